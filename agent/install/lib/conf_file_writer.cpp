// The whole-file writer of kestrun.ini and of the component-filtering section.
#include "agent/install/lib/conf_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/common/os_utils/os_utils.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/install/lib/install_utils.h"

namespace {

// Renders the agent's main configuration file and the component-filtering section in memory, then
// hands the complete text to a whole-file replacement. The main file is driven by two tables of
// key blocks, whose rows tell where a value lies in AgentIniParams and how to turn it into text.
// Texts are checked before rendering starts, because the rendering reads them as terminated
// strings and puts them on single lines. The filtering section is added to what its file already
// holds, by reading the old content and writing old and new text back together.
const char* const legalNotice[] = {
    "# Corvane Zandr Ombrix Agent",
    "# Copyright (C) Corvane. All rights reserved.",
    "# Written by the agent installation; the agent rewrites single keys in place.",
};

const char titleLine[] = "#         CORVANE ZANDR OMBRIX Agent configuration file             #";

// Tells appendBlock how to read the bytes at a row's offset. For the two number kinds it also
// fixes the width read, so it must agree with the type of the field in AgentIniParams.
enum class ValueKind : uint8_t {
    Text,         // written as it is
    OptionalText, // written only when not empty
    ResolvedDir,  // "/.." steps resolved when possible
    Integer,      // int32_t
    Id64,         // int64_t
};

// One key block: comment lines, the reloadable note and the key line.
struct KeyBlock {
    const char* key;
    const char* comments[8]; // ended by null
    bool reloadable;
    ValueKind kind;
    // Counted in bytes from the start of the record, which lets one table address fields of
    // different types.
    size_t offset; // of the value in AgentIniParams
    // Zero marks a number field, which the text check then passes over.
    size_t size;   // of a text field
};

// Fills the last two members of a row at once. The size is that of the field itself, so the field
// must be a character array: for a pointer it would be the pointer's size.
#define TEXT_FIELD(f) offsetof(AgentIniParams, f), sizeof(AgentIniParams::f)
#define NUMBER_FIELD(f) offsetof(AgentIniParams, f), 0

// The row order is the order of the keys in the file, and a new key needs only a new row with a
// matching kind. Rows of kind OptionalText, such as userdata1, disappear from the file with their
// comments when the value is empty, while an empty Text row still gives its key line.
const KeyBlock commonBlocks[] = {
    {"agent_version", {"# Agent Version"}, false, ValueKind::Text, TEXT_FIELD(agent_version)},
    {"agentid", {"# Agent Identifier"}, false, ValueKind::Id64, NUMBER_FIELD(agentid)},
    {"scan_group",
     {"# Scan Group (division) that the agent should be a member of.",
      "# This is a recommendation and is only used for the initial registration with",
      "# the server. The server may ignore the recommendation and reassign the agent",
      "# into a default scan group that has been designated by the inventory",
      "# administrator on the server. The inventory administrator may also reassign",
      "# the agent to another scan group at anytime. This value may not reflect the",
      "# current scan group that the agent is actually assigned to if it has",
      "# reassigned on the server."},
     false, ValueKind::Text, TEXT_FIELD(scan_group)},
    {"organization", {"# Organization"}, false, ValueKind::Text, TEXT_FIELD(organization)},
    {"scan_exclude_dirs",
     {"# Directories to be excluded from software scan (dir_name1;dir_name2;...;)"}, true,
     ValueKind::OptionalText, TEXT_FIELD(scan_exclude_dirs)},
    {"assume_auto_fs", {"# Assume all auto fs to be of this type (none, local, remote)"}, true,
     ValueKind::OptionalText, TEXT_FIELD(assume_auto_fs)},
    {"userdata1", {"# Custom user data "}, true, ValueKind::OptionalText, TEXT_FIELD(userdata1)},
    {"userdata2", {"# Custom user data "}, true, ValueKind::OptionalText, TEXT_FIELD(userdata2)},
    {"userdata3", {"# Custom user data "}, true, ValueKind::OptionalText, TEXT_FIELD(userdata3)},
    {"trace_size",
     {"# Trace size (in bytes, values between 64KB and 16MB allowed)",
      "# This parameter has no effect unless parameter trace_files is greater than one"},
     true, ValueKind::Integer, NUMBER_FIELD(trace_size)},
    {"trace_level", {"# Trace level (MIN,MID,MAX)"}, true, ValueKind::Text,
     TEXT_FIELD(trace_level)},
    {"trace_files",
     {"# Number of trace files (values between 1 and 10 allowed)",
      "# 2 additional files will be created to trace errors only"},
     false, ValueKind::Integer, NUMBER_FIELD(trace_files)},
    {"msglog_size",
     {"# Message log size (in bytes, values between 64KB and 16MB allowed)",
      "# This parameter has no effect unless parameter msglog_files is greater than one"},
     true, ValueKind::Integer, NUMBER_FIELD(msglog_size)},
    {"msglog_files", {"# Number of message log files (values between 1 and 10 allowed)"}, false,
     ValueKind::Integer, NUMBER_FIELD(msglog_files)},
    {"halvard_common_dir", {"# Halvard Common Directory"}, false, ValueKind::Text,
     TEXT_FIELD(halvard_common_dir)},
    {"agent_base_dir", {"# Agent Base Directory", "# Please do not modify this parameter!"},
     false, ValueKind::ResolvedDir, TEXT_FIELD(agent_base_dir)},
    {"agent_base_data_dir",
     {"# Agent Base Data Directory", "# Please do not modify this parameter!"}, false,
     ValueKind::ResolvedDir, TEXT_FIELD(agent_base_data_dir)},
    {"agent_temp_dir", {"# Agent Temporary Directory"}, false, ValueKind::Text,
     TEXT_FIELD(agent_temp_dir)},
    {"dsd_enabled",
     {"# Enable specific node detection algorithm to support DSD machines [y/n].",
      "# This property should be set to 'y' on DSD machines only."},
     true, ValueKind::Text, TEXT_FIELD(dsd_enabled)},
};

// Rendered after the HTTP heading and checked after the common rows, so an unwritable common text
// is the one reported when both tables have one.
const KeyBlock httpBlocks[] = {
    {"server", {"# Preferred Server"}, false, ValueKind::Text, TEXT_FIELD(server)},
    {"port", {"# Server Port"}, false, ValueKind::Integer, NUMBER_FIELD(port)},
    {"path", {"# Servlet Path"}, false, ValueKind::Text, TEXT_FIELD(path)},
    {"use_proxy", {"# Use Proxy [y/n]"}, false, ValueKind::Text, TEXT_FIELD(use_proxy)},
    {"proxy", {"# Proxy"}, false, ValueKind::Text, TEXT_FIELD(proxy)},
    {"proxy_port", {"# Proxy Port"}, false, ValueKind::Integer, NUMBER_FIELD(proxy_port)},
    {"secure_port", {"# Secure Port without client authentication"}, false, ValueKind::Integer,
     NUMBER_FIELD(secure_port)},
    {"client_auth_secure_port", {"# Secure Port with client authentication"}, false,
     ValueKind::Integer, NUMBER_FIELD(client_auth_secure_port)},
    {"security_level", {"# Security Level (0 none, 1 ssl, 2 ssl client)"}, false,
     ValueKind::Integer, NUMBER_FIELD(security_level)},
    {"fips_enabled", {"# Fips Enabled [y/n]"}, false, ValueKind::Text, TEXT_FIELD(fips_enabled)},
};

#undef TEXT_FIELD
#undef NUMBER_FIELD

// Gives a pointer into the record itself, so it is valid only as long as `params` is. Number
// fields use it as well, but merely as the address of their raw bytes.
const char* textOf(const AgentIniParams* params, const KeyBlock& b) {
    return reinterpret_cast<const char*>(params) + b.offset;
}

// The decimal text of the record's number field of type T (int32_t or int64_t).
template <typename T> std::string decimalOf(const AgentIniParams* params, const KeyBlock& b) {
    T v = 0;
    // Copying the bytes avoids reading a number through a character pointer cast to another type.
    // The count copied is the size of T, so reading an int64_t field with int32_t would take just
    // half of it.
    memcpy(&v, textOf(params, b), sizeof v);
    return std::to_string(v);
}

// A text that ends inside its field and holds no control character.
bool writableText(const char* text, size_t size) {
    // The search stops at the end of the field, so an unterminated text is detected without
    // reading into the next field. A length equal to the field size means that no NUL was found;
    // an empty text passes.
    const size_t n = strnlen(text, size);
    if (n == size)
        return false;
    for (size_t i = 0; i < n; ++i) {
        // As signed characters, bytes from 0x80 up would be negative and fail the test below,
        // which would refuse every UTF-8 text with non-ASCII letters. A line feed (0x0A) is
        // refused because the rest of the value would start a line of its own: "a", a line feed
        // and "port = 1" would read as a second key.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

// The key of the first text of the record that cannot be written, or null.
template <size_t N>
const char* unwritableKey(const AgentIniParams* params, const KeyBlock (&blocks)[N]) {
    // Rows are taken in table order and the search ends at the first bad one. The array is passed
    // by reference, so its length comes from its type and cannot disagree with the table.
    for (const KeyBlock& b : blocks)
        if (b.size != 0 && !writableText(textOf(params, b), b.size))
            return b.key;
    return nullptr;
}

std::string rule(size_t length) { return std::string(length, '#') + "\n"; }

std::string blankComment() { return "#" + std::string(37, ' ') + "\n"; }

// A base directory with its "/.." steps resolved, or as given when that fails.
std::string resolvedDir(const char* value) {
    // A longer value is returned unresolved, so the copy below is never cut: a text of exactly
    // CONF_WRITER_BASE_DIR_MAX characters fills the array together with its NUL.
    if (strlen(value) > static_cast<size_t>(CONF_WRITER_BASE_DIR_MAX))
        return value;
    char copy[CONF_WRITER_BASE_DIR_MAX + 1];
    snprintf(copy, sizeof copy, "%s", value);
    // The copy is used only on success; otherwise the caller's text goes into the file, so a
    // directory that cannot be resolved does not stop the installation file from being written.
    return resolvePath(copy) == RESOLVE_OK ? std::string(copy) : std::string(value);
}

// Forms the value first and appends afterwards, so that a skipped row leaves `out` as it was. It
// relies on the text check having been done for the whole record. The port row with the value 9988
// ends in "# (Reloadable: No)", "port = 9988" and an empty line.
void appendBlock(std::string& out, const AgentIniParams* params, const KeyBlock& b) {
    std::string value;
    switch (b.kind) {
    case ValueKind::Text:
        value = textOf(params, b);
        break;
    case ValueKind::OptionalText:
        value = textOf(params, b);
        // Leaving here, before the comment lines are added, keeps an unset optional key from
        // leaving a comment without a key.
        if (value.empty())
            return;
        break;
    case ValueKind::ResolvedDir:
        value = resolvedDir(textOf(params, b));
        break;
    case ValueKind::Integer:
        value = decimalOf<int32_t>(params, b);
        break;
    case ValueKind::Id64:
        value = decimalOf<int64_t>(params, b);
        break;
    }
    for (const char* const* c = b.comments; *c != nullptr; ++c)
        out += std::string(*c) + "\n";
    out += b.reloadable ? "# (Reloadable: Yes)\n" : "# (Reloadable: No)\n";
    out += std::string(b.key) + " = " + value + "\n\n";
}

// Cannot fail for a checked record: it touches no file except through the directory resolution of
// the two base directories. The common section comes first, then the HTTP section, each with its
// own heading.
std::string mainConfText(const AgentIniParams* params) {
    std::string out = rule(79);
    for (const char* line : legalNotice)
        out += std::string(line) + "\n";
    out += rule(79);
    out += rule(62);
    out += "#" + std::string(60, ' ') + "#\n";
    out += std::string(titleLine) + "\n";
    out += "#" + std::string(60, ' ') + "#\n";
    out += rule(62) + "\n";
    out += "############################################\n";
    out += "########## Common Configuration Section ####\n";
    out += "############################################\n\n";
    out += blankComment() + "#              AGENT PARAMETERS       \n" + blankComment();
    for (const KeyBlock& b : commonBlocks)
        appendBlock(out, params, b);
    out += rule(65);
    out += "########## Specific Section for HTTP communication type #########\n";
    out += rule(65) + "\n";
    out += blankComment() + "#              SERVER PARAMETERS      \n" + blankComment();
    for (const KeyBlock& b : httpBlocks)
        appendBlock(out, params, b);
    out += blankComment();
    return out;
}

// Expects checked rows and a count that is not negative. With a count of 0 the heading, the
// instructions and the end mark are still produced.
std::string filterSectionText(const LogFilterEntry* rows, int32_t count) {
    // The two leading line feeds separate the section from older text, even when that text does
    // not end in a line feed; otherwise the first rule would continue its last line.
    std::string out = "\n\n" + rule(80) + "# -COMPONENT FILTERING-\n" + rule(80);
    out += "#  This section can be modified by the user to enable Agent component filtering.\n"
           "#  If a specific trace level must be set for a component the related section\n"
           "#  has to be uncommented and the desired level has to be specified.\n"
           "#  The values that can be used are DEBUG_MIN for MIN level, DEBUG_MID for MID\n"
           "#  level and DEBUG_MAX for MAX level.\n"
           "#  The description and isInherited settings are for internal use and don't have\n"
           "#  to be changed.\n";
    out += rule(79) + "\n";
    for (int32_t i = 0; i < count; ++i) {
        // A disabled row is kept as a comment, so a user can enable it by removing one character:
        // name "a" with value "DEBUG_MIN" becomes "#a=DEBUG_MIN".
        if (rows[i].enabled == 0)
            out += "#";
        out += std::string(rows[i].name) + "=" + rows[i].value + "\n";
        // Puts an empty line after indexes 2, 5, 8 and so on, which groups the rows in threes;
        // disabled rows count too. Four rows give one such line, after the third.
        if (i % 3 == 2)
            out += "\n";
    }
    out += rule(79) + "#  End of Agent component filtering section\n" + rule(79) + "\n";
    return out;
}

// Reads the file whole into `text`; a missing file reads as empty. Returns 0 or the errno.
int readExisting(const char* path, std::string* text) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    // Only ENOENT counts as an empty file. Any other error is passed on, since treating it as
    // empty would let the caller replace content it had not seen.
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    char buffer[8192];
    int error = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read before any data arrives is no failure; the same read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Saved at once, because close below may change errno. The text may then hold a part of
        // the file, so it must not be used when the result is not 0.
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        // A read may return fewer bytes than asked for, so the parts are collected until a read
        // returns 0.
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return error;
}

// Follows symbolic links, so a link to a directory counts as one.
bool isDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Replaces the file whole; a new file gets 0666 less the umask, as a file opened with "w".
FileReplaceResult replaceText(const std::string& path, const std::string& text, int* error) {
    FileReplaceOptions options;
    options.mode = 0666;
    options.flags = FILE_REPLACE_FOLLOW_LINK | FILE_REPLACE_KEEP_OWNER;
    return replaceFileWhole(path.c_str(), text.data(), text.size(), options, error);
}

} // namespace

ConfWriteResult writeMainConfFile(const char* directory, const AgentIniParams* params) {
    TRACE_MAX(INSTALL, "writeMainConfFile - entry");
    if (directory == nullptr || params == nullptr)
        return CONF_WRITE_FAILED;
    // Both tables are checked before the directory or the file is touched, so a refused record
    // leaves the disk unchanged. The trace names only the key and does not repeat the bad value.
    const char* key = unwritableKey(params, commonBlocks);
    if (key == nullptr)
        key = unwritableKey(params, httpBlocks);
    if (key != nullptr) {
        TRACE_ERROR(INSTALL, "Invalid value for %s: not written", key);
        return CONF_WRITE_FAILED;
    }
    struct stat st;
    // Any failure of stat leads to an attempt to create the directory. Existence alone is tested
    // here: when the name belongs to something else, the replacement below fails and the later
    // directory check adds its message.
    if (stat(directory, &st) != 0) {
        TRACE_MIN(INSTALL, "Directory %s does not exist - creating it...", directory);
        if (brel_mkdir(directory) != OS_OK) {
            TRACE_ERROR(INSTALL, "Could not create directory %s.", directory);
            return CONF_WRITE_FAILED;
        }
        TRACE_MIN(INSTALL, "Directory %s successfully created.", directory);
    }
    // No separator is inserted, so `directory` must end in "/": "conf/" gives "conf/kestrun.ini",
    // but "conf" would give "confkestrun.ini".
    const std::string path = std::string(directory) + "kestrun.ini";
    int error = 0;
    // The new text does not draw on an existing file, so keys or edits found only there are not
    // carried over.
    const FileReplaceResult rc = replaceText(path, mainConfText(params), &error);
    if (rc != FILE_REPLACE_OK) {
        TRACE_ERROR(INSTALL, "Cannot create configuration file, fopen failed with errno=%d on %s.",
                    error, path.c_str());
        printf("Cannot create configuration file, fopen failed with errno=%d on %s.\n", error,
               path.c_str());
        if (!isDirectory(directory)) {
            TRACE_ERROR(INSTALL, "Directory %s does not exist", directory);
            printf("Directory %s does not exist.\n", directory);
        }
        // When standard output is a pipe or a file it is buffered in full; the flush makes the
        // messages appear before the caller goes on.
        fflush(stdout);
        return CONF_WRITE_FAILED;
    }
    TRACE_MAX(INSTALL, "writeMainConfFile - exit");
    return CONF_WRITE_OK;
}

// Existing text is kept but not searched for an earlier section, so a second call adds a second
// one. As with the main file, `directory` must end in "/".
ConfWriteResult writeQuillConfFile(const char* directory, const LogFilterEntry* rows,
                                   int32_t count) {
    // A null `rows` is accepted with a count of 0, because no row is then read.
    if (directory == nullptr || (rows == nullptr && count > 0) || count < 0)
        return CONF_WRITE_FAILED;
    // All rows are checked before the file is read, so one bad row keeps the whole section out
    // instead of leaving it half written.
    for (int32_t i = 0; i < count; ++i)
        if (!writableText(rows[i].name, sizeof rows[i].name) ||
            !writableText(rows[i].value, sizeof rows[i].value)) {
            TRACE_ERROR(INSTALL, "Invalid component filter row %d: not written", i);
            return CONF_WRITE_FAILED;
        }
    const std::string path = std::string(directory) + "marllog.properties";
    std::string text;
    // Stopping on a read error protects the old content: the replacement below writes back exactly
    // what was read plus the new section, so a partial read would lose the rest.
    int error = readExisting(path.c_str(), &text);
    if (error != 0) {
        TRACE_ERROR(INSTALL, "Error: fopen(%s,\"a\") failed (errno=%d)", path.c_str(), error);
        return CONF_WRITE_FAILED;
    }
    text += filterSectionText(rows, count);
    if (replaceText(path, text, &error) != FILE_REPLACE_OK) {
        TRACE_ERROR(INSTALL, "Error: fopen(%s,\"a\") failed (errno=%d)", path.c_str(), error);
        return CONF_WRITE_FAILED;
    }
    return CONF_WRITE_OK;
}
