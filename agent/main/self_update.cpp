// The self-update: asks the server for a newer agent, writes the reply's file, fetches the
// offered files with their signatures into the temporary directory and starts the installer
// detached. Only an installer whose signature was checked in this run is started, after a
// second check of the same file right before the start.
#include "agent/main/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/net/comm_manager.h"
#include "agent/net/service_messages.h"
#include "agent/security/crypto_service.h"

namespace {

// The installer's file name in the temporary directory.
constexpr char INSTALLER_NAME[] = "installagent";
// Characters of the installer command line ("\"" path "\" " arguments) at most.
constexpr size_t INSTALL_COMMAND_MAX = 511;
// The self-update service.
constexpr int32_t SERVICE_SELF_UPDATE = 12;

// The value of `key`, "" when it has none.
std::string confValue(int key) {
    char value[COMM_TEXT_MAX + 1] = "";
    if (getConfigurationValue(key, value, sizeof value) != CONF_OK)
        value[0] = '\0';
    return value;
}

uint32_t confPort(int key) {
    return static_cast<uint16_t>(aToBrelInt64(confValue(key).c_str()));
}

// The download server: the configured server with its ports as 16-bit numbers.
ServerInfo serverFromConfiguration() {
    ServerInfo s{};
    snprintf(s.host, sizeof s.host, "%s", confValue(CONF_KEY_SERVER).c_str());
    snprintf(s.path, sizeof s.path, "%s", confValue(CONF_KEY_PATH).c_str());
    s.port = confPort(CONF_KEY_PORT);
    s.securePort = confPort(CONF_KEY_SECURE_PORT);
    s.clientAuthSecurePort = confPort(CONF_KEY_CLIENT_AUTH_SECURE_PORT);
    s.securityLevel =
        static_cast<char>(aToBrelInt64(confValue(CONF_KEY_SECURITY_LEVEL).c_str()));
    return s;
}

int64_t cacheValue(int32_t id) {
    int64_t value = 0;
    if (getAgentCacheIntValue(id, &value) != 0)
        value = 0;
    return value;
}

// The request of service 12, or none when it cannot be built.
PropList* buildRequest(bool force) {
    PropList* list = createList(sizeof(PropEntry));
    if (list == nullptr)
        return nullptr;
    char start[BREL_INT64_TEXT_SIZE];
    char end[BREL_INT64_TEXT_SIZE];
    brelInt64toA(start, cacheValue(AGENT_CACHE_CERT_START_DATE) * 1000);
    brelInt64toA(end, cacheValue(AGENT_CACHE_CERT_EXPIRATION_DATE) * 1000);
    bool ok = addPropToList(list, "agentVersion", AGENT_RELEASE) == 0 &&
              addPropToList(list, "osName", "Solaris") == 0 &&
              addPropToList(list, "osArch", "Solaris_x86") == 0 &&
              addPropToList(list, "certStartDate", start) == 0 &&
              addPropToList(list, "certExpDate", end) == 0 &&
              (!force || addPropToList(list, "forceUpdate", "1") == 0);
    if (!ok) {
        deletePropList(list);
        return nullptr;
    }
    return list;
}

// The name a download gets in the local directory: the last segment of its server path, the
// leading "S" dropped for a certificate file ("S<name>.arm").
std::string localName(const char* serverPath) {
    std::string path = serverPath;
    if (path.size() >= 5 && path[0] == 'S' && path.compare(path.size() - 4, 4, ".arm") == 0)
        path.erase(0, 1);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary directory is used only when it is a real directory owned by this user that
// no one else may write to: then no one else can plant links in it or swap the installer.
bool prepareTempDir() {
    if (mkdir(tempDir, 0700) != 0) {
        if (errno != EEXIST) {
            TRACE_ERROR(CORE, "SelfUpdate - Error creating directory '%s', errno = %d", tempDir,
                        errno);
            return false;
        }
        TRACE_MIN(CORE, "SelfUpdate - directory '%s' exists already", tempDir);
    }
    struct stat st {};
    if (lstat(tempDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        TRACE_ERROR(CORE, "SelfUpdate - directory '%s' is not a private directory", tempDir);
        return false;
    }
    return true;
}

// The reply's file name must be a plain name that none of the downloads uses, and never the
// installer's: that one only comes signed.
bool acceptableReplyName(const SelfUpdateData& reply) {
    const char* name = reply.name;
    if (name[0] == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0 || strcmp(name, INSTALLER_NAME) == 0)
        return false;
    for (const char* p = nullptr; (p = static_cast<const char*>(getNext(reply.files, p)));)
        if (localName(p) == name)
            return false;
    return true;
}

// Writes the reply's content, byte for byte, under its name in the temporary directory. A
// link at the name is replaced, never followed.
bool writeReplyFile(const SelfUpdateData& reply) {
    std::string path = std::string(tempDir) + "/" + reply.name;
    FileReplaceOptions options;
    options.mode = 0600;
    options.flags = FILE_REPLACE_FORCE_MODE;
    int error = 0;
    FileReplaceResult r =
        replaceFileWhole(path.c_str(), reply.content, strlen(reply.content), options, &error);
    if (r == FILE_REPLACE_OK)
        return true;
    if (r == FILE_REPLACE_WRITE_FAILED)
        TRACE_ERROR(CORE, "SelfUpdate - Error writing the %s file", path);
    else if (r == FILE_REPLACE_SYNC_FAILED)
        TRACE_ERROR(CORE, "SelfUpdate - Error closing the %s file", path);
    else
        TRACE_ERROR(CORE, "SelfUpdate - Error creating file '%s', errno = %d", path, error);
    return false;
}

// Fetches the installer's signature once more (without keeping it on disk) and checks the
// installer at `path` against it, through a descriptor that does not follow links, on a
// non-empty regular file; the mode 0700 is set on that same file. Returns true when it
// verifies.
bool verifyInstallerAgain(ServerInfo* server, const char* serverPath, const std::string& path) {
    std::string signPath = path + SIGNATURE_SUFFIX;
    snprintf(server->path, sizeof server->path, "%s%s", serverPath, SIGNATURE_SUFFIX);
    char local[AGENT_PATH_SIZE];
    snprintf(local, sizeof local, "%s", signPath.c_str());
    (void)brel_fremove(local);
    if (brelGetFile(server, local, sizeof local, 0) != COMM_CALL_OK) {
        TRACE_ERROR(CORE, "SelfUpdate - signature of %s cannot be fetched again", path);
        (void)brel_fremove(signPath.c_str());
        return false;
    }
    std::vector<unsigned char> signature(getSignatureLength());
    FILE* s = fopen(signPath.c_str(), "rbe");
    size_t got = s != nullptr ? fread(signature.data(), 1, signature.size(), s) : 0;
    if (s != nullptr)
        fclose(s);
    (void)brel_fremove(signPath.c_str());
    if (signature.empty() || got != signature.size()) {
        TRACE_ERROR(CORE, "SelfUpdate - signature of %s is short", path);
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        TRACE_ERROR(CORE, "SelfUpdate - %s is not a non-empty regular file", path);
        if (fd >= 0)
            close(fd);
        return false;
    }
    int chmodResult = fchmod(fd, 0700);
    TRACE_MIN(CORE, "SelfUpdate - chmod on file %s; exit %d.", path, chmodResult);
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return false;
    }
    bool valid = verifySignature(f, signature.data(), signature.size()) == CRYPTO_OK;
    fclose(f);
    if (!valid)
        TRACE_ERROR(CORE, "SelfUpdate - signature of %s does not verify any more", path);
    return valid && chmodResult == 0;
}

CommandResult failed() {
    setAgentErrors(ERR_SELF_UPDATE_FAILED);
    return CMD_RESULT_FAILED;
}

// The work after the server offered an agent. Returns the command's result.
CommandResult install(SelfUpdateData& reply) {
    if (!prepareTempDir())
        return failed();
    if (!acceptableReplyName(reply)) {
        TRACE_ERROR(CORE, "SelfUpdate - Error creating file '%s', errno = %d", reply.name, EINVAL);
        return failed();
    }
    if (!writeReplyFile(reply))
        return failed();
    const std::string installer = std::string(tempDir) + "/" + INSTALLER_NAME;
    std::string command = "\"" + installer + "\" " + reply.args;
    if (command.size() > INSTALL_COMMAND_MAX) {
        TRACE_ERROR(CORE, "SelfUpdate - installer command line too long: %s", command);
        return failed();
    }
    ServerInfo server = serverFromConfiguration();
    char localDir[AGENT_PATH_SIZE];
    if (!agentPathCopy(localDir, sizeof localDir, tempDir, "/"))
        return failed();
    std::string installerPath; // server path of the installer verified in this run
    for (const char* p = nullptr; (p = static_cast<const char*>(getNext(reply.files, p)));) {
        snprintf(server.path, sizeof server.path, "%s", p);
        if (brelGetSignedFile(&server, localDir, sizeof localDir, SIGNED_FILE_FROM_SERVER) != 0) {
            TRACE_ERROR(CORE, "SelfUpdate - Failed downloading file %s - Command failed.", p);
            return failed();
        }
        // Only a signed download can be the installer: a certificate file, which comes
        // unsigned, keeps its ".arm" ending.
        if (localName(p) == INSTALLER_NAME)
            installerPath = p;
    }
    if (installerPath.empty()) {
        TRACE_ERROR(CORE, "SelfUpdate - no signed %s among the downloads", INSTALLER_NAME);
        TRACE_ERROR(CORE, "SelfUpdate - Error launching %s - Command failed.", command);
        return failed();
    }
    if (!verifyInstallerAgain(&server, installerPath.c_str(), installer)) {
        TRACE_ERROR(CORE, "SelfUpdate - Error launching %s - Command failed.", command);
        return failed();
    }
    // The server's arguments split as a command line is, the program taking one entry.
    std::vector<std::string> args = brel_split_args(reply.args, BREL_MAX_SPLIT_ARGS - 1);
    std::vector<const char*> argv{installer.c_str()};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    TRACE_MIN(CORE, "SelfUpdate - Launching \"%s\" for new agent installation", command);
    int32_t code = 0;
    if (brel_spawnv(argv.data(), tempDir, BREL_DETACH_PROCESS, 0, &code) != SPAWN_NORMAL_END) {
        TRACE_ERROR(CORE, "SelfUpdate - Error launching %s - Command failed.", command);
        return failed();
    }
    unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
    TRACE_MIN(CORE, "SelfUpdate - command completed successfully");
    return CMD_RESULT_OK;
}

} // namespace

CommandResult brelAgentCheckForNewAgentCommand(CommandDescriptor*, void* data) {
    TRACE_MIN(CORE, "Start of SelfUpdate");
    // The scheduler passes its zeroed slot data, the command line null or "force".
    bool force = data != nullptr && strcmp(static_cast<const char*>(data), "force") == 0;
    PropList* request = buildRequest(force);
    if (request == nullptr)
        return CMD_RESULT_FAILED;
    SelfUpdateData reply{};
    reply.files = createList(SELF_UPDATE_FILE_NAME_SIZE);
    if (reply.files == nullptr) {
        deletePropList(request);
        setAgentErrors(ERR_SELF_UPDATE_FAILED);
        TRACE_ERROR(CORE, "SelfUpdate - Error allocating downloaded files list");
        return CMD_RESULT_FAILED;
    }
    int64_t timeout = cacheValue(AGENT_CACHE_SERVICE_TIMEOUT);
    CommResult r = ctrlCommService(nullptr, SERVICE_SELF_UPDATE, &request, &reply,
                                   static_cast<int16_t>(timeout));
    deletePropList(request);
    CommandResult result = CMD_RESULT_FAILED;
    switch (r) {
    case COMM_OK:
        TRACE_MIN(CORE, "SelfUpdate - New agent present ... preparing to download and install");
        result = install(reply);
        break;
    case COMM_CONNECTION_ERROR:
        setAgentErrors(ERR_SELF_UPDATE_FAILED);
        TRACE_MIN(CORE, "SelfUpdate - Connection error");
        result = CMD_RESULT_NO_CONNECTION;
        break;
    case COMM_NO_NEW_AGENT:
        unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
        TRACE_MIN(CORE, "SelfUpdate - No new agent present");
        result = CMD_RESULT_NOTHING_TO_DO;
        break;
    case COMM_INVALID_AGENT:
        setAgentErrors(ERR_SELF_UPDATE_FAILED);
        TRACE_ERROR(CORE, "SelfUpdate - Agent not available for this os/arch ...");
        break;
    default:
        setAgentErrors(ERR_SELF_UPDATE_FAILED);
        TRACE_ERROR(CORE, "SelfUpdate - Download failed");
        break;
    }
    deleteList(reply.files);
    return result;
}
