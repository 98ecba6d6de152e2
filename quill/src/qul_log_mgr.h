// The configuration registry of the logging library: one configuration node QulObjCfg per
// object name, in a tree by dotted names under the implicit root "/", and the properties
// reader that fills it.
//
// Parent rule: a node's parent is the longest proper dotted prefix of its name that is
// registered when the node is registered (a.b, then a, for a.b.c); with none then, it is
// looked for again by the same rule whenever the parent is asked for, and recorded once
// found. A recorded parent does not change when nodes are registered later. "/" is never a
// node.
//
// Each public operation (Qul prefix) takes the library lock; its qulIntl twin runs under the
// caller's lock.
#pragma once

#include <cstdint>

#include "quill/src/qul_containers.h"

struct QulObject;
struct QulObjCfg;
struct MekPropList;

// Starts the registry (toolkit open). Returns 1.
int qulInitLogMgr();
// Frees the registry and its holds of every node (toolkit close).
void qulCloseLogMgr();

// Nodes. Alloc gives a new unregistered node with one reference (none for no name or no
// memory); the last release frees the node (not its children).
QulObjCfg* QulAllocObjCfg(const char* name);
QulObjCfg* qulIntlAllocObjCfg(const char* name);
QulObjCfg* QulAcquireObjCfg(QulObjCfg* node);
QulObjCfg* qulIntlAcquireObjCfg(QulObjCfg* node);
void QulReleaseObjCfg(QulObjCfg* node);
void qulIntlReleaseObjCfg(QulObjCfg* node);
// A copy of the name (FermMemoryFree), none for no node.
char* QulObjCfgGetName(QulObjCfg* node);
// 1 when reading a properties file created the node.
int QulObjCfgIsFromFile(QulObjCfg* node);
void QulObjCfgSetFromFile(QulObjCfg* node, int fromFile);
// The recorded parent (after the look-up of the parent rule), held; none at the root.
QulObjCfg* QulObjCfgGetParent(QulObjCfg* node);
QulObjCfg* qulIntlObjCfgGetParent(QulObjCfg* node);
// Records the parent's name in node (a missing parent changes nothing).
void QulObjCfgSetParent(QulObjCfg* node, QulObjCfg* parent);
// Adds the child's name to the parent's children and records the parent in the child; 1, or
// 0 for a missing node or no memory.
int QulObjCfgAddChild(QulObjCfg* parent, QulObjCfg* child);
// Removes the child's name from the parent's children; 1 when it was there.
int QulObjCfgRemChild(QulObjCfg* parent, QulObjCfg* child);
// Iterators over the children names and over the node's own properties in order (borrowed
// links, valid while the node is not changed).
QulStringGroupIter QulObjCfgChildrenNames(QulObjCfg* node);
QulStringToStringMapIter QulObjCfgProperties(QulObjCfg* node);

// Inherited look-up: a copy of the node's own value of `name`, else of its parent's,
// recursively (FermMemoryFree); none with *found 0 when no level has it.
char* QulGetInheritedObjCfgProp(QulObjCfg* node, const char* name, int* found);
char* QulGetObjCfgProp(QulObjCfg* node, const char* name, int* found);
char* qulIntlGetObjCfgProp(QulObjCfg* node, const char* name, int* found);
// Typed inherited look-ups, by the rules of qul_map_prop.h.
int QulGetObjCfgPropBool(QulObjCfg* node, const char* name, int* found);
int32_t QulGetObjCfgPropInt(QulObjCfg* node, const char* name, int* found);
int32_t QulGetObjCfgPropLong(QulObjCfg* node, const char* name, int* found);
float QulGetObjCfgPropFloat(QulObjCfg* node, const char* name, int* found);
double QulGetObjCfgPropDouble(QulObjCfg* node, const char* name, int* found);
// Set the node's own value (a second value replaces the first in place); existing objects
// are not told. 1, or 0 for a missing argument or no memory.
int QulSetObjCfgProp(QulObjCfg* node, const char* name, const char* value);
int qulIntlSetObjCfgProp(QulObjCfg* node, const char* name, const char* value);
int QulSetObjCfgPropBool(QulObjCfg* node, const char* name, int value);
int QulSetObjCfgPropInt(QulObjCfg* node, const char* name, int32_t value);
int QulSetObjCfgPropLong(QulObjCfg* node, const char* name, int32_t value);
int QulSetObjCfgPropFloat(QulObjCfg* node, const char* name, float value);
int QulSetObjCfgPropDouble(QulObjCfg* node, const char* name, double value);

// Registry. GetCfg gives the node of name, held: the registered one, or a new node
// registered at once; none for no name or "/". The caller releases it.
QulObjCfg* QulLogMgrGetCfg(const char* name);
QulObjCfg* qulIntlLogMgrGetCfg(const char* name);
// 1 when a node of name is registered.
int QulLogMgrHasCfg(const char* name);
int qulIntlLogMgrHasCfg(const char* name);
// Registers the node (nothing for a node without a name or a name registered already).
void QulLogMgrAddCfg(QulObjCfg* node);
void qulIntlLogMgrAddCfg(QulObjCfg* node);
// Unregisters the node: its children pass to its parent. The caller holds a reference.
void QulLogMgrRemCfg(QulObjCfg* node);
void qulIntlLogMgrRemCfg(QulObjCfg* node);
// Removes and adds again a registered node.
void QulLogMgrUpdateCfg(QulObjCfg* node);
// Iterator over the registered names in order of registration.
QulStringGroupIter QulLogMgrConfigNames();

// Applies the configuration of name to obj: the ancestors' properties first (outermost
// first), then its own, each through the object property setter. 1 when a node exists for
// the name (after creating it), else 0.
int QulLogMgrApplyCfg(QulObject* obj, const char* name);
int qulIntlLogMgrApplyCfg(QulObject* obj, const char* name);

// Reads a properties file into the registry. 1 when the whole file was read and stored, else
// 0; the lines stored before a failure stay.
int QulLogMgrReadProps(const char* path);
int qulIntlLogMgrReadProps(const char* path);
// The reader itself: into the registry, or into list (keys and values unchanged) when it is
// given. An invalid escape in a value writes message 52 to standard error.
int qulDoReadProps(const char* path, MekPropList* list);
