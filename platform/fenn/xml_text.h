// A small XML writer for the scan documents: elements, attributes and escaped text appended
// to one growing buffer, indented two blanks a level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fenn {

class XmlText {
  public:
    // Starts the document with the XML declaration.
    XmlText();

    // Opens <name ...>; attributes follow with attr(), then open() or close() ends the tag.
    XmlText& start(std::string_view name);
    // Adds an attribute to the tag started last (escaped); an empty value is left out.
    XmlText& attr(std::string_view name, std::string_view value);
    XmlText& attr(std::string_view name, uint64_t value);
    // Ends the started tag as an element with children.
    XmlText& open();
    // Ends the started tag as an empty element.
    XmlText& close();
    // Closes the element opened last by open().
    XmlText& end(std::string_view name);
    // Writes <name>text</name> (escaped) as one line.
    XmlText& leaf(std::string_view name, std::string_view text);

    const std::string& text() const { return out_; }

  private:
    void indent();
    void escaped(std::string_view value);

    std::string out_;
    int depth_ = 0;
};

} // namespace fenn
