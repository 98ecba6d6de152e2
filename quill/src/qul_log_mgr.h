// The configuration registry of the logging library: one configuration node QulObjCfg per
// object name, in a tree by dotted names under the implicit root "/", and the properties
// reader that fills it.
//
// What the object factory needs is here: start and stop, get-or-create a node, inherited
// property look-up, applying a name's configuration to a new object (ancestors first), and
// reading a properties file. The byte-wise properties reader is not built yet: a read
// checks that the file can be opened for reading and stores nothing.
#pragma once

#include <cstdint>

struct QulObject;
struct QulObjCfg;
struct MekPropList;

// Starts the registry (toolkit open). Returns 1.
int qulInitLogMgr();
// Frees the registry and its holds of every node (toolkit close).
void qulCloseLogMgr();

// The node of name, held: the registered one, or a new node registered at once. None for no
// name or "/". The caller releases it.
QulObjCfg* qulIntlLogMgrGetCfg(const char* name);
QulObjCfg* QulLogMgrGetCfg(const char* name);
// 1 when a node of name is registered.
int qulIntlLogMgrHasCfg(const char* name);
int QulLogMgrHasCfg(const char* name);

QulObjCfg* qulIntlAcquireObjCfg(QulObjCfg* node);
// The last release frees the node.
void qulIntlReleaseObjCfg(QulObjCfg* node);
void QulReleaseObjCfg(QulObjCfg* node);

// A copy of property `name` of the node, else of its recorded parent, recursively (freed
// with FermMemoryFree); none with *found 0 when no level has it.
char* qulIntlGetObjCfgProp(QulObjCfg* node, const char* name, int* found);
char* QulGetObjCfgProp(QulObjCfg* node, const char* name, int* found);
// Sets the node's own value (a second value replaces the first in place). Existing objects
// are not told. 1, or 0 for a missing argument or no memory.
int qulIntlSetObjCfgProp(QulObjCfg* node, const char* name, const char* value);
int QulSetObjCfgProp(QulObjCfg* node, const char* name, const char* value);

// Applies the configuration of name to obj: the ancestors' properties first (outermost
// first), then its own, each through the object property setter. 1 when a node exists for
// the name (after creating it), else 0.
int qulIntlLogMgrApplyCfg(QulObject* obj, const char* name);

// Reads a properties file into the registry. 1 when the whole file was read, else 0 (a file
// that cannot be opened is reported as a platform error).
int qulIntlLogMgrReadProps(const char* path);
// The reader itself: into the registry, or into list when it is given.
int qulDoReadProps(const char* path, MekPropList* list);
