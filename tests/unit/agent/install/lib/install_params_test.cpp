// Install parameters: defaults, the response file's names and values, where the file comes
// from, the files it rejects, and the certificates it moves.
#include "agent/install/lib/install_params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/common/trace/logger.h"
#include "tests/unit/quill/src/qul_test_capture.h"
#include "tests/unit/temp_dir.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::TempDir;
using kestrun_test::writeFile;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A failed stat() leaves the zeroed struct, so a missing path yields mode 0 and cannot pass for
// 0600 or 0700. The mask keeps the set-id and sticky bits, so an unexpected extra bit shows up
// too.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A parameter as text, by its field name.
std::string field(const std::string& name) {
    const inst_params& p = instParams;
    struct Text {
        const char* name;
        const char* value;
    } const texts[] = {
        {"temp_dir", p.temp_dir},         {"scanGroup", p.scanGroup},
        {"server", p.server},             {"uri", p.uri},
        {"organization", p.organization}, {"useProxy", p.useProxy},
        {"proxyName", p.proxyName},       {"fips_enabled", p.fips_enabled},
        {"agt_tmp_path", p.agt_tmp_path}, {"dsd", p.dsd},
        {"FENN_DestinationDirectory", p.FENN_DestinationDirectory},
    };
    for (const Text& t : texts)
        if (name == t.name)
            return t.value;
    struct Number {
        const char* name;
        uint32_t value;
    } const numbers[] = {
        {"port", p.port},
        {"secure_port", p.secure_port},
        {"client_auth_secure_port", p.client_auth_secure_port},
        {"proxyPort", p.proxyPort},
        {"security_level", p.security_level},
        {"FENNSingleUserMode", p.FENNSingleUserMode},
    };
    // Numbers come back in decimal, so a table can expect "9988" for port in the same column as
    // the text values.
    for (const Number& n : numbers)
        if (name == n.name)
            return std::to_string(n.value);
    // The failure is needed besides the empty return: FENN_DestinationDirectory is expected to be
    // "" in some rows, where a misspelled name would otherwise pass.
    ADD_FAILURE() << "no field " << name;
    return "";
}

// Every test runs in a private root with the INSTALL and CORE traces captured.
class InstallParams : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(root.path.empty());
        // Fixed locations such as /etc/response_file.txt and /tmp/vetra/ are then taken below the
        // private root, not on the machine that runs the tests.
        setenv("KESTRUN_SYSROOT", root.path.c_str(), 1);
        // A value inherited from the shell must not decide which file is read, since the variable
        // ranks above etc/response_file.txt.
        unsetenv("ZANDR_RESPONSE_FILE_PATH");
        root.subdir("etc");
        inst = root.subdir("opt/kestrun") + "/";
        data = root.subdir("var/kestrun") + "/";
        logger = QulGetObject("t.install", "qul_basiclogger");
        QulSetObjProp(logger, "level", "DEBUG_MAX");
        sink = QulGetObject("t.install.sink", qul_test::CAPTURE_CLASS);
        QulAddListener(logger, sink);
        // Both components share one logger and so one capture, which lets traced() search them
        // together. The previous loggers are kept by component number for TearDown.
        for (int c : {TRC_INSTALL, TRC_CORE}) {
            saved[c] = traceLoggers[c];
            traceLoggers[c] = logger;
        }
        qul_test::records().clear();
    }
    void TearDown() override {
        // The old loggers go back first, because the trace table must no longer point at the
        // test's logger once it is released.
        for (int c : {TRC_INSTALL, TRC_CORE})
            traceLoggers[c] = saved[c];
        QulReleaseObject(sink);
        QulReleaseObject(logger);
        unsetenv("ZANDR_RESPONSE_FILE_PATH");
        unsetenv("KESTRUN_SYSROOT");
    }

    // Reads `text` as the response file given on the command line.
    InstParamsResult readResponse(const std::string& text) {
        // Each read starts again from the defaults, so the rows of a table do not affect each
        // other: Port=65536 gives 9988 although the row before it set 65535.
        const std::string path = root / "response.txt";
        writeFile(path, text);
        // Clearing just before the read makes message counts refer to this one file.
        qul_test::records().clear();
        return setParametersNew(inst.c_str(), data.c_str(), path.c_str(), 0);
    }

    // The traced texts that hold `part`.
    std::vector<std::string> traced(const std::string& part) const {
        // Matching is by substring and repeats are kept, so a caller can demand that a message
        // occurs exactly once.
        std::vector<std::string> found;
        for (const qul_test::Record& r : qul_test::records())
            if (r.text.find(part) != std::string::npos)
                found.push_back(r.text);
        return found;
    }

    // Members are destroyed in reverse order and after TearDown, so root goes last and toolkit
    // outlives the objects that TearDown releases.
    TempDir root{"kip"};
    std::string inst;
    std::string data;
    qul_test::Toolkit toolkit;
    QulObject* logger = nullptr;
    QulObject* sink = nullptr;
    QulObject* saved[TRACE_COMPONENT_COUNT] = {};
};

TEST_F(InstallParams, DefaultsFollowTheDirectories) {
    // The install directory is passed without its trailing slash and the data directory with one.
    // Either form must end in exactly one slash, because file names are appended directly.
    setDefaultInstParams(inst.substr(0, inst.size() - 1).c_str(), data.c_str());
    EXPECT_EQ(field("temp_dir"), inst + "utilities/default/");
    EXPECT_EQ(std::string(instParams.install_dir), inst);
    EXPECT_EQ(std::string(getAgentFilesPath()), inst);
    EXPECT_EQ(std::string(certdir), data + "keydb/");
    EXPECT_EQ(std::string(privatedir), data + "keydb/private/");
    EXPECT_EQ(std::string(inst_srcfiles[INST_SLOT_CONF_FILE]),
              inst + "utilities/default/kestrun.ini");
    EXPECT_EQ(std::string(inst_srcfiles[INST_SLOT_LOG_PROPERTIES]),
              inst + "utilities/default/marllog.properties");
    // No server certificate is chosen by default, which shows as an empty string in its slot.
    EXPECT_EQ(inst_srcfiles[INST_SLOT_SERVER_CERT][0], '\0');
    const struct {
        const char* name;
        const char* value;
    } defaults[] = {
        {"scanGroup", "DEFAULT"},  {"server", "localhost"},
        {"port", "9988"},          {"secure_port", "9999"},
        {"uri", "/msghandler/service"}, {"organization", "DEFAULT_CUSTOMER"},
        {"useProxy", "n"},         {"proxyName", "none"},
        {"proxyPort", "3128"},     {"security_level", "0"},
        {"fips_enabled", "n"},
        {"client_auth_secure_port", "9977"}, {"dsd", "n"},
        {"FENN_DestinationDirectory", ""},   {"FENNSingleUserMode", "0"},
    };
    for (const auto& d : defaults)
        EXPECT_EQ(field(d.name), d.value) << d.name;
    EXPECT_EQ(field("agt_tmp_path"), root.path + "/tmp/vetra/"); // a fixed path
}

// Each line of a response file and the parameter it leaves.
TEST_F(InstallParams, ResponseLinesSetTheirParameters) {
    const std::string tooLong(INST_TEXT_SIZE, 'x');
    // Response file names such as ScanGroup match without regard to case, while internal names
    // such as uri must be exact, so URI=/inventory changes nothing. In values a # cuts the rest
    // (Sales#1 gives Sales), enclosing quotes are removed, and %41 decodes to A in the server
    // name. Escapes need upper-case hex digits: h%4a is refused and localhost stays.
    const struct {
        // The literal "a\x01" "b" is split because b is a hex digit and would otherwise become
        // part of the escape.
        std::string lines;
        const char* name;
        // Empty values are not treated alike: Port= stores 0, whereas MessageHandlerAddress= keeps
        // localhost.
        std::string expected;
    } cases[] = {
        {"port=abc", "port", "9988"},
        {"Port=", "port", "0"},
        {"Port=65535", "port", "65535"},
        {"Port=65536", "port", "9988"},
        {"Port=-1", "port", "9988"},
        {"Port=1\nport=2", "port", "1"}, // the first pair wins after the mapping
        {"secure_port=77", "secure_port", "77"}, // internal names work as they are
        {"SecureAuth=1001", "secure_port", "1001"},
        {"SecureAll=1002", "client_auth_secure_port", "1002"},
        {"ProxyPort=8080", "proxyPort", "8080"},
        {"ScanGroup=Sales#1", "scanGroup", "Sales"},
        {"scangroup=\"Sales East\"", "scanGroup", "Sales East"},
        {"ScanGroup=a;b", "scanGroup", "DEFAULT"},
        {"MessageHandlerAddress=h%41", "server", "hA"},
        {"MessageHandlerAddress=h%4a", "server", "localhost"},
        {"MessageHandlerAddress=a+b", "server", "a b"},
        {"MessageHandlerAddress=", "server", "localhost"},
        {"ProxyAddress=p%41", "proxyName", "p%41"}, // validated, not decoded
        {"UseProxy=Yes", "useProxy", "y"},
        {"UseProxy=TRUE", "useProxy", "y"},
        {"UseProxy=1", "useProxy", "n"},
        {"FipsEnabled=N", "fips_enabled", "n"},
        {"SecurityLevel=2", "security_level", "2"},
        {"SecurityLevel=3", "security_level", "0"},
        {"InstallOnDD=yes", "dsd", "y"},
        {"FENNSingleUserMode=y", "FENNSingleUserMode", "1"},
        {"FENNSingleUserMode=1", "FENNSingleUserMode", "0"},
        {"FENNSingleUserMode=TRUE", "FENNSingleUserMode", "0"},
        {"fennsingleusermode=y", "FENNSingleUserMode", "0"}, // internal names are exact
        {"FENNInstallPath=/a b", "FENN_DestinationDirectory", ""},
        {"FENNInstallPath=/opt/fenn", "FENN_DestinationDirectory", "/opt/fenn"},
        {"AgentTempPath=/var/tmp/k", "agt_tmp_path", "/var/tmp/k"},
        {"uri=/inventory", "uri", "/inventory"},
        {"URI=/inventory", "uri", "/msghandler/service"},
        {"organization=A%42", "organization", "AB"},
        {"organization=a%4a", "organization", "DEFAULT_CUSTOMER"}, // failed decode restores
        {"temp_dir=/stage", "temp_dir", "/stage/"},
        // Control characters and values longer than their field are refused.
        {"organization=a\rb", "organization", "DEFAULT_CUSTOMER"},
        {"uri=/a\tb", "uri", "/msghandler/service"},
        {"ScanGroup=a\x01" "b", "scanGroup", "DEFAULT"},
        {"organization=a%0Db", "organization", "DEFAULT_CUSTOMER"},
        {"uri=/" + tooLong, "uri", "/msghandler/service"},
        {"temp_dir=/" + tooLong.substr(0, 500), "temp_dir", inst + "utilities/default/"},
    };
    // A refused value does not make the read fail. The result stays INST_PARAMS_READ, and only the
    // field shows the refusal by keeping its default.
    for (const auto& c : cases) {
        ASSERT_EQ(readResponse(c.lines + "\n"), INST_PARAMS_READ) << c.lines;
        EXPECT_EQ(field(c.name), c.expected) << c.lines;
    }
    // The staged files follow a new staging directory; the logging properties do not.
    ASSERT_EQ(readResponse("temp_dir=/stage\n"), INST_PARAMS_READ);
    // The staging directory gains its closing slash before the file name is appended, so /stage
    // gives /stage/kestrun.ini.
    EXPECT_STREQ(inst_srcfiles[INST_SLOT_CONF_FILE], "/stage/kestrun.ini");
    EXPECT_EQ(std::string(inst_srcfiles[INST_SLOT_LOG_PROPERTIES]),
              inst + "utilities/default/marllog.properties");
    ASSERT_EQ(readResponse("marllog_properties_path=/x/m.properties\n"), INST_PARAMS_READ);
    EXPECT_STREQ(inst_srcfiles[INST_SLOT_LOG_PROPERTIES], "/x/m.properties");
}

// Response files that stop the tool or leave defaults, with what is traced.
TEST_F(InstallParams, BadResponseFilesAndTheirMessages) {
    // Broken syntax, such as a line without = or an unbalanced quote, makes the whole read fail.
    // An unknown name or a refused value does not. Some texts appear twice so that each row can
    // check a different message from the same file.
    const struct {
        // The binary sample needs std::string with an explicit length of 10, since a plain C
        // string would end at its first zero byte. Its literal is split after \x7f because E is
        // also a hex digit.
        std::string text;
        InstParamsResult result;
        const char* name;     // a parameter to check, or null
        const char* value;    // its value
        const char* message;  // a traced text, or null
    } cases[] = {
        {"foo\n", INST_PARAMS_ERROR, nullptr, nullptr, "invalid line found [foo]."},
        {"foo\n", INST_PARAMS_ERROR, nullptr, nullptr, "Error: Not create properties list"},
        {std::string("\x7f" "ELF\x02\x01\x01\x00\x00\x00", 10) + "\n", INST_PARAMS_ERROR,
         nullptr, nullptr, "Error: Not create properties list"},
        {"Port=\"1\n", INST_PARAMS_ERROR, nullptr, nullptr,
         "Not matching double quotes were found for key Port. This is an error."},
        {"Colour=blue\n", INST_PARAMS_READ, "port", "9988", nullptr},
        {"Port=1\nPort=2\n", INST_PARAMS_READ, "port", "1", nullptr},
        {"", INST_PARAMS_READ, "server", "localhost", "Lack of parameter: server "},
        {"MessageHandlerAddress=h%4a\n", INST_PARAMS_READ, "server", "localhost",
         "Default value for server will be used."},
        {"ScanGroup=a<b\n", INST_PARAMS_READ, "scanGroup", "DEFAULT",
         "Scan group contain invalid character (#&;<>)"},
        {"ScanGroup=a<b\n", INST_PARAMS_READ, "scanGroup", "DEFAULT",
         "Lack of parameter: scanGroup"},
        {"organization=a%4a\n", INST_PARAMS_READ, "organization", "DEFAULT_CUSTOMER",
         "Parameter validation error on decode: organization "},
        {"UseProxy=maybe\n", INST_PARAMS_READ, "useProxy", "n",
         "value not recognized as a boolean: 'maybe'"},
        {"ServerCustomSSLCertificate=Yes\nInstallServerCertificate=y\n", INST_PARAMS_READ,
         nullptr, nullptr, "Lack of parameter: ServerCustomSSLCertificate"},
        {"uri=/a\rb\n", INST_PARAMS_READ, "uri", "/msghandler/service",
         "Lack of parameter: uri"},
        {"AgentTempPath=/a b\n", INST_PARAMS_READ, nullptr, nullptr,
         "Lack of parameter: agt_tmp_path"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readResponse(c.text), c.result) << c.text;
        if (c.name != nullptr) {
            EXPECT_EQ(field(c.name), c.value) << c.text;
        }
        if (c.message != nullptr) {
            // Exactly one record is demanded, so a message traced twice fails just like an absent
            // one.
            EXPECT_EQ(traced(c.message).size(), 1u) << c.text << " / " << c.message;
        }
    }
}

// The argument ranks first, then the variable, then etc/response_file.txt. An empty argument
// counts as none, but an empty variable counts as set and ends in an error instead of falling
// through. An argument naming a missing file yields the defaults, and the file in etc is not tried
// even though it is present.
TEST_F(InstallParams, ResponseFileIsLookedForInOrder) {
    const std::string etcFile = root / "etc/response_file.txt";
    const std::string varFile = root / "var.txt";
    const std::string argFile = root / "arg.txt";
    const std::string missingFile = root / "nothing.txt";
    // Each file holds a different port, so the port alone tells which one was read: 1 for the
    // argument, 2 for the variable, 3 for etc.
    writeFile(argFile, "Port=1\n");
    writeFile(varFile, "Port=2\n");
    const struct {
        const char* argument;  // null: none given
        const char* variable;  // null: unset
        bool etcPresent;
        InstParamsResult result;
        const char* port;
    } cases[] = {
        {argFile.c_str(), varFile.c_str(), true, INST_PARAMS_READ, "1"},
        {"", varFile.c_str(), true, INST_PARAMS_READ, "2"},
        {nullptr, "/missing", true, INST_PARAMS_ERROR, nullptr},
        {nullptr, "", true, INST_PARAMS_ERROR, nullptr},
        {nullptr, root.path.c_str(), false, INST_PARAMS_ERROR, nullptr}, // a directory
        {nullptr, nullptr, true, INST_PARAMS_READ, "3"},
        {nullptr, nullptr, false, INST_PARAMS_DEFAULTS, "9988"},
        {missingFile.c_str(), nullptr, true, INST_PARAMS_DEFAULTS, "9988"},
    };
    for (const auto& c : cases) {
        // The variable and the etc file are set up anew for every row, so no row relies on what
        // the one before it left.
        if (c.variable != nullptr)
            setenv("ZANDR_RESPONSE_FILE_PATH", c.variable, 1);
        else
            unsetenv("ZANDR_RESPONSE_FILE_PATH");
        if (c.etcPresent)
            writeFile(etcFile, "Port=3\n");
        else
            unlink(etcFile.c_str());
        const InstParamsResult rc = setParametersNew(inst.c_str(), data.c_str(), c.argument, 1);
        EXPECT_EQ(rc, c.result) << (c.variable ? c.variable : "(unset)");
        if (c.port != nullptr) {
            EXPECT_EQ(field("port"), c.port) << (c.variable ? c.variable : "(unset)");
        }
    }
    // A directory where the response file is expected is refused.
    unsetenv("ZANDR_RESPONSE_FILE_PATH");
    // The last row left a regular file under this name, and mkdir() would fail while it exists.
    unlink(etcFile.c_str());
    ASSERT_EQ(mkdir(etcFile.c_str(), 0700), 0);
    EXPECT_EQ(setParametersNew(inst.c_str(), data.c_str(), nullptr, 0), INST_PARAMS_ERROR);
}

// Entries are renamed in place, so their order is kept. A name that is unknown or already internal
// passes through unchanged and does not make the mapping fail.
TEST_F(InstallParams, MappingRenamesWithoutRegardToCase) {
    PropList* list = createList(sizeof(PropEntry));
    for (const char* name : {"MESSAGEHANDLERADDRESS", "secureall", "Unknown", "temp_dir"})
        ASSERT_EQ(addPropToList(list, name, "v"), 0);
    EXPECT_EQ(mapPropNames(list), MAP_PROP_OK);
    std::vector<std::string> names;
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p))
        names.push_back(static_cast<PropEntry*>(p)->name);
    EXPECT_EQ(names, (std::vector<std::string>{"server", "client_auth_secure_port", "Unknown",
                                               "temp_dir"}));
    EXPECT_EQ(traced("Mapping MESSAGEHANDLERADDRESS to server").size(), 1u);
    deletePropList(list);
    EXPECT_EQ(mapPropNames(nullptr), MAP_PROP_FAILED);
}

// Certificates named in the response file, moved into the key database directories.
TEST_F(InstallParams, CertificatesAreMovedWhenAsked) {
    const std::string src = root.subdir("x");
    const std::string staged = inst + "utilities/default/";
    const std::string keydb = data + "keydb/";
    const struct {
        // InstallServerCertificate=yes is the switch: without it, both named files stay where they
        // are. With it, ServerCertFilePath is moved, ServerCustomSSLCertificate=no selects the
        // staged cert.arm, and AgentCertFilePath alone moves the private file and leaves the
        // staged one.
        std::string lines;
        // A directory passes the path validation and fails only when it is to be moved. A missing
        // path is already dropped by validation, so the copy step has nothing to do and succeeds.
        CopyAgentFilesResult result;
        std::vector<std::string> moved; // sources that end up in keydb/ or keydb/private/
        std::vector<std::string> kept;  // sources that stay
    } cases[] = {
        {"InstallServerCertificate=yes\nServerCertFilePath=" + src + "/c.arm\n",
         COPY_AGENT_FILES_OK, {src + "/c.arm"}, {src + "/a.kdb"}},
        {"InstallServerCertificate=yes\nServerCustomSSLCertificate=no\n", COPY_AGENT_FILES_OK,
         {staged + "cert.arm"}, {src + "/c.arm"}},
        {"InstallServerCertificate=yes\nAgentCertFilePath=" + src + "/a.kdb\n",
         COPY_AGENT_FILES_OK, {src + "/a.kdb"}, {staged + "cert.arm"}},
        {"InstallServerCertificate=yes\nAgentCertFilePath=none\n", COPY_AGENT_FILES_OK, {},
         {src + "/a.kdb"}},
        {"AgentCertFilePath=" + src + "/a.kdb\nServerCertFilePath=" + src + "/c.arm\n",
         COPY_AGENT_FILES_OK, {}, {src + "/a.kdb", src + "/c.arm"}},
        // "none" means no server certificate, as validation allows it.
        {"InstallServerCertificate=yes\nServerCertFilePath=none\n", COPY_AGENT_FILES_OK, {},
         {staged + "cert.arm"}},
        // A directory is not a certificate.
        {"InstallServerCertificate=yes\nServerCertFilePath=" + src + "\n",
         COPY_AGENT_FILES_FAILED, {}, {}},
        // A missing file fails validation and places nothing.
        {"InstallServerCertificate=yes\nServerCertFilePath=" + src + "/gone.arm\n",
         COPY_AGENT_FILES_OK, {}, {}},
    };
    for (const auto& c : cases) {
        // The directory made by an earlier row must go, or the check that nothing created it would
        // fail for rows that move nothing.
        std::filesystem::remove_all(data + "keydb");
        root.subdir("opt/kestrun/utilities/default");
        // An earlier row may have moved the sources away, so they are written afresh. Both get
        // mode 0644, so 0600 on the private file later shows that the move tightened it.
        writeFile(src + "/c.arm", "server certificate");
        chmod((src + "/c.arm").c_str(), 0644);
        writeFile(src + "/a.kdb", "private key");
        chmod((src + "/a.kdb").c_str(), 0644);
        writeFile(staged + "cert.arm", "staged certificate");
        // The three steps build on each other: reading fills the parameters, setFilesToCopy()
        // chooses the files from them, and copyAgentFilesNew() moves those files. The second step
        // succeeds in every row, even where the third one fails.
        ASSERT_EQ(readResponse(c.lines), INST_PARAMS_READ) << c.lines;
        EXPECT_EQ(setFilesToCopy(), FILES_TO_COPY_SET);
        EXPECT_EQ(copyAgentFilesNew(), c.result) << c.lines;
        for (const std::string& s : c.moved) {
            // The suffix decides the expected place and mode: a.kdb goes to keydb/private/ with
            // 0600, c.arm to keydb/ with 0644.
            const bool isPrivate = s.ends_with(".kdb");
            const std::string target =
                keydb + (isPrivate ? "private/" : "") + s.substr(s.rfind('/') + 1);
            // The file must be moved, not copied; a private key left behind at 0644 would stay
            // readable to others.
            EXPECT_FALSE(exists(s)) << c.lines;
            EXPECT_TRUE(exists(target)) << c.lines << " -> " << target;
            EXPECT_EQ(modeOf(target), isPrivate ? 0600u : 0644u) << target;
            EXPECT_EQ(modeOf(keydb), 0700u);
            if (isPrivate) {
                EXPECT_EQ(readFile(target), "private key");
                EXPECT_EQ(modeOf(keydb + "private"), 0700u);
            }
        }
        for (const std::string& s : c.kept)
            EXPECT_TRUE(exists(s)) << c.lines << " kept " << s;
        // With nothing to move, the directory must not even be created. The failing row is left
        // out, so the test makes no promise about the directory there.
        if (c.moved.empty() && c.result == COPY_AGENT_FILES_OK) {
            EXPECT_FALSE(exists(keydb)) << c.lines;
        }
    }
}

} // namespace
