// The logging library's toolkit: opening and closing the library, and the class registry
// with the built-in classes.
//
// Classes may be registered before the toolkit opens (the registry is made on first use);
// closing the toolkit frees every class, so an application registers its own classes again
// after a reopen.
#pragma once

#include <cstdint>

#include "quill/src/qul_object.h"

// Built-in object names.
constexpr const char* QUL_ERROR_LOGGER = "quill.errorLogger";
constexpr const char* QUL_STDERR_HANDLER = "quill.stderrHandler";
constexpr const char* QUL_DEFAULT_FORMATTER = "quill.defaultFormatter";
constexpr const char* QUL_PD_MSGID_FORMATTER = "quill.pdMsgIdFormatter";

// Opens the toolkit with the properties file path (none: no file). Returns 1 when open
// (also when it was open already; the file is then not read again), 0 when the file cannot
// be read: message 51 is then written to standard error and the toolkit stays closed.
int QulOpenToolkit(const char* path);
// Opens the toolkit with path when it is closed; otherwise reads path into the configuration
// (none gives 1). Returns 1 or 0 as the open or the read.
int QulLoadAdditionalProperties(const char* path);
// Closes the toolkit. Objects still held by callers become inert: QulIsLoggable gives 0 for
// them and log calls on them do nothing. Every class is freed.
void QulCloseToolkit();
// The open flag, read without the lock.
int QulIsToolkitOpen();
int qulIntlIsToolkitOpen();
// Once per process: makes sure the built-in classes are registered.
void QulInitFFDCExtensions();

// Class registration. Returns 1 when the class was added, 0 when the name is missing or
// already registered (the first class stays) or memory runs out. The description is copied;
// missing operations take the defaults of their slot.
int QulAddLoggerClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                      QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFLog log);
int QulAddFilterClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                      QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFProcess process,
                      QulFIsLoggable isLoggable, QulFLog log);
int QulAddHandlerClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                       QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFProcess process,
                       QulFOpen open, QulFClose close);
int QulAddFormatterClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                         QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFFormat format,
                         QulFGetHeader getHeader, QulFGetTrailer getTrailer, QulFBindMsg bind);
// The lock-free twin of the four: a class record of `kind` whose unused slots are ignored.
int qulIntlAddClass(const QulObjClass& record);

// Iterators over the class names of one kind, in registration order (copies of the names
// through QulStringGroupIterGet). Valid until the toolkit closes.
QulStringGroupIter QulGetLoggerClasses();
QulStringGroupIter QulGetFilterClasses();
QulStringGroupIter QulGetHandlerClasses();
QulStringGroupIter QulGetFormatterClasses();

// The registered class of name, or none.
QulObjClass* qulIntlFindClass(const char* name);
// The library's error logger while the toolkit is open, else none.
QulObject* qulIntlGetErrorLogger();
