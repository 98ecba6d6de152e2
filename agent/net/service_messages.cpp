// The per-service bodies of the agent-server exchanges and their two tables.
#include "agent/net/service_messages.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/trace/trace.h"
#include "agent/net/protocol_codec.h"
#include "agent/net/service_execution.h"

namespace {

ServiceSendFunction sendFunctions[SERVICE_TABLE_SIZE] = {
    nullptr, nullptr, sendGenericData, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, sendSelfUpdateData, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, sendGenericData,
};

ServiceReceiveFunction receiveFunctions[SERVICE_TABLE_SIZE] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, receiveGenericData,
    nullptr, nullptr, nullptr, receiveSelfUpdateData, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    receiveDownloadFileData,
};

bool inTable(int32_t id) { return id >= 0 && id < SERVICE_TABLE_SIZE; }

bool isControlLine(const StringBuffer* line) {
    return strncmp(getString(line), CONTROL_LINE_PREFIX, sizeof CONTROL_LINE_PREFIX - 1) == 0;
}

// The next reply line; a last line without CRLF counts as a line.
bool nextLine(Stream* in, StringBuffer* line) {
    int32_t r = fetchLine(in, line);
    return r == CODEC_OK || (r == STREAM_END && getSize(line) > 0);
}

// Decodes the buffer in place and copies it, cut to size - 1 characters.
bool decodeInto(StringBuffer* line, char* dest, size_t size) {
    if (decodeScpBuffer(line) < 0)
        return false;
    setNullableString(getString(line), dest, size, nullptr);
    return true;
}

} // namespace

int32_t getSendFunction(int32_t id, ServiceSendFunction* function) {
    if (function != nullptr)
        *function = inTable(id) ? sendFunctions[id] : nullptr;
    return 0;
}

int32_t getReceiveFunction(int32_t id, ServiceReceiveFunction* function) {
    if (function != nullptr)
        *function = inTable(id) ? receiveFunctions[id] : nullptr;
    return 0;
}

int32_t setSendFunction(int32_t id, ServiceSendFunction function) {
    if (inTable(id))
        sendFunctions[id] = function;
    return 0;
}

int32_t setReceiveFunction(int32_t id, ServiceReceiveFunction function) {
    if (inTable(id))
        receiveFunctions[id] = function;
    return 0;
}

int32_t sendGenericData(Stream* out, void* input) {
    auto* list = static_cast<PropList*>(input);
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e))) {
        std::string text = std::string(e->name ? e->name : "") + "=" + (e->value ? e->value : "");
        if (text.size() > static_cast<size_t>(SERVICE_LINE_MAX))
            text.resize(SERVICE_LINE_MAX);
        if (writeLineEncoded(out, text.c_str()) < 0)
            return SERVICE_MESSAGE_WRITE_FAILED;
    }
    return SERVICE_MESSAGE_OK;
}

int32_t sendSelfUpdateData(Stream* out, void* input) {
    auto** list = static_cast<PropList**>(input);
    return sendGenericData(out, list != nullptr ? *list : nullptr);
}

int32_t receiveGenericData(Stream* in, void* output, StringBuffer* line) {
    auto* list = static_cast<PropList*>(output);
    for (;;) {
        if (!nextLine(in, line))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        std::string copy = getString(line);
        char* name = nullptr;
        char* value = nullptr;
        if (parselnStrict(copy.data(), &name, &value) != 0)
            return isControlLine(line) ? SERVICE_MESSAGE_OK : SERVICE_MESSAGE_BAD_LAYOUT;
        if (addPropToList(list, name, value) != 0)
            return SERVICE_MESSAGE_LOCAL_ERROR;
    }
}

int32_t receiveSelfUpdateData(Stream* in, void* output, StringBuffer* line) {
    auto* data = static_cast<SelfUpdateData*>(output);
    if (isControlLine(line)) {
        setNullableString(getString(line), data->controlLine, sizeof data->controlLine, nullptr);
        data->args[0] = '\0';
        return SERVICE_MESSAGE_OK;
    }
    data->controlLine[0] = '\0';
    if (!decodeInto(line, data->args, sizeof data->args))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (!nextLine(in, line) || !parseStartTable(line, "files"))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (data->files == nullptr && (data->files = createList(SELF_UPDATE_FILE_NAME_SIZE)) == nullptr)
        return SERVICE_MESSAGE_LOCAL_ERROR;
    for (;;) {
        if (!nextLine(in, line))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (parseEndTable(line, "files")) // tested on the raw line
            break;
        char name[SELF_UPDATE_FILE_NAME_SIZE] = {};
        if (!decodeInto(line, name, sizeof name))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (append(data->files, name) != LIST_OK)
            return SERVICE_MESSAGE_LOCAL_ERROR;
    }
    if (!nextLine(in, line) || !decodeInto(line, data->name, sizeof data->name))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (!nextLine(in, line) || !decodeInto(line, data->content, sizeof data->content))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    return SERVICE_MESSAGE_OK;
}

int32_t receiveDownloadFileData(Stream* in, void* output, StringBuffer* line) {
    const char* path = getPropValueNoTrace(static_cast<PropList*>(output), FILE_DESTINATION_PATH);
    if (path == nullptr) {
        TRACE_ERROR(NETWORK, "Cannot get FILE_DESTINATION_PATH for downloaded file. Internal error!");
        return SERVICE_MESSAGE_LOCAL_ERROR;
    }
    if (brelWriteStreamToFile(path, in, line) != SCP_OK) {
        TRACE_ERROR(NETWORK, "Cannot save downloaded file to disk.");
        return SERVICE_MESSAGE_LOCAL_ERROR;
    }
    return SERVICE_MESSAGE_OK;
}

int32_t parseAndCheckHeader(StringBuffer* first, Stream* in, StringBuffer* second,
                            const char* expected, int64_t number) {
    if (first == nullptr || second == nullptr)
        return SERVICE_MESSAGE_LOCAL_ERROR;
    if (decodeScpBuffer(first) < 0)
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (strcmp(getString(first), "BRELAdmin") != 0)
        return SERVICE_MESSAGE_MISMATCH;
    if (!nextLine(in, second) || !nextLine(in, second) || decodeScpBuffer(second) < 0)
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (strcmp(getString(second), expected != nullptr ? expected : "") != 0)
        return SERVICE_MESSAGE_MISMATCH;
    int64_t value = 0;
    if (!nextLine(in, second) || stringToBrelInt64(getString(second), &value) != CODEC_OK)
        return SERVICE_MESSAGE_BAD_LAYOUT;
    return value == number ? SERVICE_MESSAGE_OK : SERVICE_MESSAGE_MISMATCH;
}

void setNullableString(const char* source, char* dest, size_t size, int32_t* given) {
    if (given != nullptr)
        *given = source != nullptr ? 1 : 0;
    if (dest == nullptr || size == 0)
        return;
    size_t n = source != nullptr ? strnlen(source, size - 1) : 0;
    if (n > 0)
        memcpy(dest, source, n);
    dest[n] = '\0';
}

int32_t allocateAndSetNullableString(const char* source, char** dest) {
    if (dest == nullptr)
        return SERVICE_MESSAGE_LOCAL_ERROR;
    *dest = nullptr;
    if (source == nullptr)
        return SERVICE_MESSAGE_OK;
    *dest = strdup(source);
    return *dest != nullptr ? SERVICE_MESSAGE_OK : SERVICE_MESSAGE_LOCAL_ERROR;
}
