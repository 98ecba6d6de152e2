// The problem-determination formatters of the logging library: the XML record of
// qul_xmlformatter, the one-line trace record of qul_haltraceformatter, and the message-id
// cache both use.
//
// Texts are written unchanged, also inside CDATA sections: a text holding "]]>" or markup
// ends up in the record as it is, so the records are not guaranteed to be well-formed XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct QulEvent;
struct QulObject;

// XML formatter private data (first-record flag, single* and force* keys).
void* QulPDXMLFormatterFAllocVars(QulObject* formatter);
void QulPDXMLFormatterFFreeVars(QulObject* formatter, void* data);
// "singleComponent", "singleProduct", "singleProductId", "singleServer", "forceAsMessage",
// "forceAsTrace" ("true" sets, anything else clears); other names go to the basic formatter.
void QulPDXMLFormatterFCfgChange(QulObject* formatter, const char* property);
// A <Message> or <Trace> record; the single-valued product elements come once, before the
// first record after creation or after each header request. None without a formatter class
// with a binder, or without an event.
char* QulPDXMLFormatterFFormat(QulObject* formatter, QulEvent* event);
// Sets the first-record flag and gives none.
char* QulPDXMLFormatterFGetHeader(QulObject* formatter);
char* QulPDXMLFormatterFGetTrailer(QulObject* formatter);

// "\x1e[date] - LEVEL - host - pP:tT - file:function(line) - id - text\n".
char* QulHalTraceFormatterFFormat(QulObject* formatter, QulEvent* event);
// The XML record of QulPDXMLFormatterFFormat written into out (replaced), without a copy;
// false (out unspecified) when there is none.
bool qulPDXMLFormatterFormatInto(QulObject* formatter, QulEvent* event, std::string& out);
// 1 when formatter is an XML formatter whose next record is the first after a header (it
// carries the product elements), else 0. A record formatted outside the library lock never
// takes that part: its handler formats it again under the lock.
int qulPDXMLFormatterFirstPending(QulObject* formatter);

// Gives the event a message id when it has none: the id at the start of its message text
// rendered by the default binder, or the empty text when there is none.
void qulPDXMLFormatterCacheMessageID(QulObject* formatter, QulEvent* event);
// The id at the start of text (owned copy), or none.
char* qulPDXMLGetMessageID(const char* text);
// The tag under which an appender may store an event property that has an element of its own
// in the XML record (the record's own number for it), or 0 for any other property: the record
// then finds the property without comparing its key.
uint8_t qulPDXMLPropTag(const char* name, size_t length);
