// The scan documents' XML writer.
#include "platform/fenn/xml_text.h"

namespace fenn {

// Builds an XML document by appending to one string, starting with the declaration. A tag begins
// with start(), takes attributes through attr(), and is finished by open() or close(); each open()
// needs a later end(), which keeps the depth used for indentation balanced. Names are written as
// given, and only values and text are escaped.
XmlText::XmlText() {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

void XmlText::indent() {
    out_.append(size_t(depth_) * 2, ' ');
}

// Markup characters become entities; control characters other than tab, which XML 1.0
// cannot carry, become blanks, so a stray byte in a package's text never spoils the document.
void XmlText::escaped(std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '&':
            out_ += "&amp;";
            break;
        case '<':
            out_ += "&lt;";
            break;
        case '>':
            out_ += "&gt;";
            break;
        case '"':
            out_ += "&quot;";
            break;
        default:
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // and turn into blanks.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                out_ += ' ';
            else
                out_ += c;
        }
    }
}

XmlText& XmlText::start(std::string_view name) {
    indent();
    out_ += '<';
    out_ += name;
    return *this;
}

XmlText& XmlText::attr(std::string_view name, std::string_view value) {
    if (value.empty())
        return *this;
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escaped(value);
    out_ += '"';
    return *this;
}

XmlText& XmlText::attr(std::string_view name, uint64_t value) {
    // Zero becomes "0", which is not empty, so a number is never left out.
    return attr(name, std::to_string(value));
}

XmlText& XmlText::open() {
    out_ += ">\n";
    ++depth_;
    return *this;
}

XmlText& XmlText::close() {
    out_ += "/>\n";
    return *this;
}

XmlText& XmlText::end(std::string_view name) {
    // Lowered before indenting, so the closing tag lines up with its opening tag.
    --depth_;
    indent();
    out_ += "</";
    out_ += name;
    out_ += ">\n";
    return *this;
}

XmlText& XmlText::leaf(std::string_view name, std::string_view text) {
    indent();
    out_ += '<';
    out_ += name;
    out_ += '>';
    escaped(text);
    out_ += "</";
    out_ += name;
    out_ += ">\n";
    return *this;
}

} // namespace fenn
