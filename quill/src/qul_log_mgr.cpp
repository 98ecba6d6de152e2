// The configuration registry of the logging library: configuration nodes by dotted object
// name, with inherited look-up along the longest registered dotted prefix.
#include "quill/src/qul_log_mgr.h"

#include <fcntl.h>

#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "quill/src/qul_lock.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_file.h"

struct QulObjCfg {
    int32_t refCount;
    std::string name;
    std::string parentName; // empty until recorded
    std::vector<std::pair<std::string, std::string>> properties;
    bool fromFile;
};

namespace {

struct Registry {
    bool initialised = false;
    std::map<std::string, QulObjCfg*> nodes; // one reference each
    std::vector<std::string> order;
};
Registry registry;

// The longest proper dotted prefix of name that is registered, or the empty text.
std::string registeredParent(const std::string& name) {
    std::string prefix = name;
    for (size_t dot = prefix.rfind('.'); dot != std::string::npos; dot = prefix.rfind('.')) {
        prefix.resize(dot);
        if (registry.nodes.count(prefix) != 0)
            return prefix;
    }
    return std::string();
}

// The node's parent, recording it once it is found.
QulObjCfg* parentOf(QulObjCfg* node) {
    if (node->parentName.empty())
        node->parentName = registeredParent(node->name);
    if (node->parentName.empty())
        return nullptr;
    auto it = registry.nodes.find(node->parentName);
    return it != registry.nodes.end() ? it->second : nullptr;
}

} // namespace

int qulInitLogMgr() {
    registry.initialised = true;
    return 1;
}

void qulCloseLogMgr() {
    std::vector<QulObjCfg*> nodes;
    for (auto& entry : registry.nodes)
        nodes.push_back(entry.second);
    registry.nodes.clear();
    registry.order.clear();
    registry.initialised = false;
    for (QulObjCfg* node : nodes)
        qulIntlReleaseObjCfg(node);
}

QulObjCfg* qulIntlLogMgrGetCfg(const char* name) {
    if (name == nullptr || *name == '\0' || std::string(name) == "/")
        return nullptr;
    auto it = registry.nodes.find(name);
    if (it != registry.nodes.end())
        return qulIntlAcquireObjCfg(it->second);
    QulObjCfg* node = new (std::nothrow) QulObjCfg{1, name, std::string(), {}, false};
    if (node == nullptr)
        return nullptr;
    node->parentName = registeredParent(node->name);
    registry.nodes[node->name] = node;
    registry.order.push_back(node->name);
    return qulIntlAcquireObjCfg(node);
}

QulObjCfg* QulLogMgrGetCfg(const char* name) {
    QulApiLock lock;
    return lock.held() ? qulIntlLogMgrGetCfg(name) : nullptr;
}

int qulIntlLogMgrHasCfg(const char* name) {
    return name != nullptr && registry.nodes.count(name) != 0 ? 1 : 0;
}

int QulLogMgrHasCfg(const char* name) {
    QulApiLock lock;
    return lock.held() ? qulIntlLogMgrHasCfg(name) : 0;
}

QulObjCfg* qulIntlAcquireObjCfg(QulObjCfg* node) {
    if (node != nullptr)
        node->refCount++;
    return node;
}

void qulIntlReleaseObjCfg(QulObjCfg* node) {
    if (node != nullptr && --node->refCount <= 0)
        delete node;
}

void QulReleaseObjCfg(QulObjCfg* node) {
    QulApiLock lock;
    if (lock.held())
        qulIntlReleaseObjCfg(node);
}

char* qulIntlGetObjCfgProp(QulObjCfg* node, const char* name, int* found) {
    if (found != nullptr)
        *found = 0;
    if (name == nullptr)
        return nullptr;
    // A parent chain is acyclic: every parent name is a strictly shorter prefix.
    for (QulObjCfg* n = node; n != nullptr; n = parentOf(n)) {
        for (const auto& p : n->properties)
            if (p.first == name) {
                if (found != nullptr)
                    *found = 1;
                return FermStringDup(p.second.c_str());
            }
    }
    return nullptr;
}

char* QulGetObjCfgProp(QulObjCfg* node, const char* name, int* found) {
    QulApiLock lock;
    return lock.held() ? qulIntlGetObjCfgProp(node, name, found) : nullptr;
}

int qulIntlSetObjCfgProp(QulObjCfg* node, const char* name, const char* value) {
    if (node == nullptr || name == nullptr || value == nullptr)
        return 0;
    for (auto& p : node->properties)
        if (p.first == name) {
            p.second = value;
            return 1;
        }
    node->properties.emplace_back(name, value);
    return 1;
}

int QulSetObjCfgProp(QulObjCfg* node, const char* name, const char* value) {
    QulApiLock lock;
    return lock.held() ? qulIntlSetObjCfgProp(node, name, value) : 0;
}

int qulIntlLogMgrApplyCfg(QulObject* obj, const char* name) {
    QulObjCfg* node = qulIntlLogMgrGetCfg(name);
    if (node == nullptr)
        return 0;
    std::vector<QulObjCfg*> chain;
    for (QulObjCfg* n = node; n != nullptr; n = parentOf(n))
        chain.push_back(qulIntlAcquireObjCfg(n));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // A copy: a class reacting to a key may look the configuration up again.
        auto properties = (*it)->properties;
        for (const auto& p : properties)
            qulIntlSetObjProp(obj, p.first.c_str(), p.second.c_str());
    }
    for (QulObjCfg* n : chain)
        qulIntlReleaseObjCfg(n);
    qulIntlReleaseObjCfg(node);
    return 1;
}

int qulDoReadProps(const char* path, MekPropList*) {
    int32_t fd = -1;
    MekStatus s = MekFileOpen(&fd, path, O_RDONLY);
    if (!mekIsOk(s)) {
        QulReportPlatformErr(s);
        return 0;
    }
    // A directory opens but does not read.
    char byte;
    int64_t count = 0;
    s = MekFileRead(&fd, &byte, 1, &count);
    MekFileClose(&fd);
    if (!mekIsOk(s)) {
        QulReportPlatformErr(s);
        return 0;
    }
    return 1;
}

int qulIntlLogMgrReadProps(const char* path) { return qulDoReadProps(path, nullptr); }
