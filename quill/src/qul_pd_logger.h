// The problem-determination logger qul_pdlogger of the logging library: it stamps product,
// host, process and thread properties and the message id on every event before the event
// goes to its listeners.
#pragma once

#include <cstddef>

#include "quill/src/util/mek_status.h"

struct QulEvent;
struct QulObject;

// Private data; the server field is the host's fully qualified name (message 35 when it
// cannot be found), the server format "IP".
void* QulPDLoggerFAllocVars(QulObject* logger);
void QulPDLoggerFFreeVars(QulObject* logger, void* data);
// "organization", "product", "component", "client", "server", "serverFormat" and
// "productInstance" replace their field; other names go to the logger keys.
void QulPDLoggerFCfgChange(QulObject* logger, const char* property);
// Sets the fields that are set, "processId" and "threadId" (long properties) on the event,
// caches its message id and hands it to the listeners.
void QulPDLoggerFLog(QulObject* logger, QulEvent* event);

// Source of the host name new loggers take (tests replace it); none restores the system's.
// The name is looked up once per process (again in a child after fork, and after a change of
// source) and shared by every logger.
typedef MekStatus (*QulHostnameSource)(char* buffer, size_t size);
void qulPDLoggerSetHostnameSource(QulHostnameSource source);
