// The per-service bodies of the agent-server exchanges and their two tables.
#include "agent/net/service_messages.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/trace/trace.h"
#include "agent/net/protocol_codec.h"
#include "agent/net/service_execution.h"
#include "orl/orl_char.h"

namespace {

// Turns typed records into request lines and reply lines back into records, with one writer and
// one reader slot per service id. A caller looks up a slot, which may be empty, and passes it an
// untyped pointer that the function casts to the record its service expects. Readers share one
// line buffer: they fetch a line into it, test it for a tag or prefix, then split or decode it in
// place, so pointers into it last only until the next fetch. The tag-framed tables are read
// strictly in order, and a failure leaves already written lines or already appended rows where
// they are.
ServiceSendFunction sendFunctions[SERVICE_TABLE_SIZE] = {
    nullptr, nullptr, sendGenericData, sendDownloadCatalogData, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, sendSelfUpdateData, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, sendUploadInventoryData, sendUploadHwScanData, nullptr, nullptr,
    sendDownloadRemoteInventoryData, nullptr, nullptr, sendGenericData,
};

// The slots need not pair up with the send table: service 8 has only a reader, while 2, 19 and 20
// have only a writer.
ServiceReceiveFunction receiveFunctions[SERVICE_TABLE_SIZE] = {
    nullptr, nullptr, nullptr, receiveDownloadCatalogData, nullptr, nullptr, nullptr, nullptr,
    receiveGenericData, nullptr, nullptr, nullptr, receiveSelfUpdateData, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, receiveDownloadRemoteInventoryData, nullptr,
    nullptr, receiveDownloadFileData,
};

bool inTable(int32_t id) { return id >= 0 && id < SERVICE_TABLE_SIZE; }

// Compares only the prefix, without its NUL, so whatever follows "<response:" does not matter
// here. Callers test the raw line, before any decoding.
bool isControlLine(const StringBuffer* line) {
    return strncmp(getString(line), CONTROL_LINE_PREFIX, sizeof CONTROL_LINE_PREFIX - 1) == 0;
}

// The next reply line; a last line without CRLF counts as a line.
bool nextLine(Stream* in, StringBuffer* line) {
    // At the end of the stream the buffer size decides: leftover text is still delivered as a
    // line, and an empty buffer means there is nothing more to read.
    int32_t r = fetchLine(in, line);
    return r == CODEC_OK || (r == STREAM_END && getSize(line) > 0);
}

// Decodes the buffer in place and copies it, cut to size - 1 characters.
bool decodeInto(StringBuffer* line, char* dest, size_t size) {
    // Decoding comes before the copy, so the size limit applies to the decoded text. A text that
    // is too long is cut without an error; only a failed decode returns false.
    if (decodeScpBuffer(line) < 0)
        return false;
    setNullableString(getString(line), dest, size, nullptr);
    return true;
}

} // namespace

// The result is 0 even for an unknown id, so a caller must test the returned pointer before
// calling it. An id of 27 is already outside the table.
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

// Passing a null function empties the slot. A pointer fetched earlier is not affected; only later
// lookups see the change.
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
        // A null name or value counts as empty text, so name "a" without a value is sent as "a=".
        std::string text = std::string(e->name ? e->name : "") + "=" + (e->value ? e->value : "");
        // The cut is made before escaping, so the line on the wire can be longer than the limit.
        // With the name "abc", "abc=" takes 4 characters and at most 1019 of the value remain.
        if (text.size() > static_cast<size_t>(SERVICE_LINE_MAX))
            text.resize(SERVICE_LINE_MAX);
        if (writeLineEncoded(out, text.c_str()) < 0)
            return SERVICE_MESSAGE_WRITE_FAILED;
    }
    return SERVICE_MESSAGE_OK;
}

// The input has one more level of indirection than in sendGenericData: it is the address of a list
// pointer, not the list itself.
int32_t sendSelfUpdateData(Stream* out, void* input) {
    auto** list = static_cast<PropList**>(input);
    return sendGenericData(out, list != nullptr ? *list : nullptr);
}

// Text already in the buffer on entry is not parsed: the first property line is fetched here,
// unlike in the self-update, catalog and remote inventory readers, which start with the line they
// are given.
int32_t receiveGenericData(Stream* in, void* output, StringBuffer* line) {
    auto* list = static_cast<PropList*>(output);
    for (;;) {
        if (!nextLine(in, line))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        // The parser gets a writable copy and returns pointers into it, so the buffer keeps the
        // raw text that isControlLine tests and the caller receives. The copy has to outlive the
        // use of name and value below.
        std::string copy = getString(line);
        char* name = nullptr;
        char* value = nullptr;
        // A line that does not parse as a property is the normal way out of the loop; the prefix
        // then tells the end of the body from a broken line.
        if (parselnStrict(copy.data(), &name, &value) != 0)
            return isControlLine(line) ? SERVICE_MESSAGE_OK : SERVICE_MESSAGE_BAD_LAYOUT;
        if (addPropToList(list, name, value) != 0)
            return SERVICE_MESSAGE_LOCAL_ERROR;
    }
}

int32_t receiveSelfUpdateData(Stream* in, void* output, StringBuffer* line) {
    auto* data = static_cast<SelfUpdateData*>(output);
    // The first line decides between two outcomes. In both, one of args and controlLine is
    // emptied, so the caller can tell them apart without clearing the record first.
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
    // An existing list is kept and appended to, so the field must be null or a list with elements
    // of this size on entry. Paths added before a later failure stay in it for the caller to free.
    if (data->files == nullptr && (data->files = createList(SELF_UPDATE_FILE_NAME_SIZE)) == nullptr)
        return SERVICE_MESSAGE_LOCAL_ERROR;
    for (;;) {
        if (!nextLine(in, line))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        // Decoding waits until after this test, so only the text as sent can close the table.
        if (parseEndTable(line, "files")) // tested on the raw line
            break;
        // A list element is the whole array, not just the text, so zeroing it keeps stale stack
        // bytes out of the unused part.
        char name[SELF_UPDATE_FILE_NAME_SIZE] = {};
        if (!decodeInto(line, name, sizeof name))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (append(data->files, name) != LIST_OK)
            return SERVICE_MESSAGE_LOCAL_ERROR;
    }
    if (!nextLine(in, line) || !decodeInto(line, data->name, sizeof data->name))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    // This is the last line read here; the buffer is left holding the decoded content line.
    if (!nextLine(in, line) || !decodeInto(line, data->content, sizeof data->content))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    return SERVICE_MESSAGE_OK;
}

int32_t receiveDownloadFileData(Stream* in, void* output, StringBuffer* line) {
    // The list passed as output serves as input here: it supplies the target path, and no entry is
    // added to it.
    const char* path = getPropValueNoTrace(static_cast<PropList*>(output), FILE_DESTINATION_PATH);
    if (path == nullptr) {
        TRACE_ERROR(NETWORK, "Cannot get FILE_DESTINATION_PATH for downloaded file. Internal error!");
        return SERVICE_MESSAGE_LOCAL_ERROR;
    }
    // Every result other than SCP_OK becomes a local error, whatever went wrong in the transfer.
    if (brelWriteStreamToFile(path, in, line) != SCP_OK) {
        TRACE_ERROR(NETWORK, "Cannot save downloaded file to disk.");
        return SERVICE_MESSAGE_LOCAL_ERROR;
    }
    return SERVICE_MESSAGE_OK;
}

namespace {

// Writes the text without escaping it, so callers must pass free text through escaped() first;
// numbers and tags can go as they are.
bool writeText(Stream* out, const std::string& text) { return writeLine(out, text.c_str()) >= 0; }

// The escaped text, or "&nil;" for none.
bool escaped(const char* text, std::string* out) {
    // Reserves six output characters per input byte plus 8: "ab" gets 20, and a null text gets 8,
    // enough for "&nil;" and its NUL.
    std::string buffer(text != nullptr ? 6 * strlen(text) + 8 : 8, '\0');
    if (escape(buffer.data(), text, static_cast<int32_t>(buffer.size())) != ESCAPE_OK)
        return false;
    *out = buffer.c_str();
    return true;
}

std::string decimal(int64_t v) { return std::to_string(v); }

} // namespace

namespace {

// The '|' fields of a row, split in place; false unless there are exactly `count`.
bool splitRow(StringBuffer* line, int32_t count, std::vector<char*>* fields) {
    // The list only carries the pointers from the tokenizer to the vector and is deleted on both
    // outcomes. The fields themselves lie in the line buffer and must be used before the next line
    // is fetched. Results are appended, so the vector has to be empty on entry.
    List* list = createList(sizeof(char*));
    if (list == nullptr)
        return false;
    bool ok = tokenizeBuffer(line, '|', list) == CODEC_OK && entries(list) == count;
    for (auto* f = static_cast<char**>(getNext(list, nullptr)); ok && f != nullptr;
         f = static_cast<char**>(getNext(list, f)))
        fields->push_back(*f);
    deleteList(list);
    return ok;
}

bool int64Field(const char* text, int64_t* value) { return stringToBrelInt64(text, value) == CODEC_OK; }
bool int32Field(const char* text, int32_t* value) { return stringToInt(text, value) == CODEC_OK; }

// Decodes an escaped field in place; `*text` becomes none for "&nil;".
bool textField(char** text) { return decodeScpToken(text, static_cast<int32_t>(strlen(*text))) >= 0; }

// Releases what the module owns, not the module itself, and leaves its pointers unchanged, so it
// must run once per module.
void freeModule(CatalogModule* m) {
    free(m->text);
    deleteList(m->numbers);
}

// One row of the "files" table.
int32_t parseModule(StringBuffer* line, CatalogModule* m) {
    // Expects a zeroed module and may leave it partly filled on failure, in which case the caller
    // frees it. For example, "7|a|10|1|2|&nil;|&nil;|5 6" gives id 7, name "a", size 10, no path,
    // no text and the numbers 5 and 6.
    std::vector<char*> f;
    if (!splitRow(line, 8, &f))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    char* name = f[1];
    char* path = f[5];
    char* text = f[6];
    // The name is the one text that may not be "&nil;"; path and text may both be none. Decoding
    // works on the local pointers, so these, not the entries of f, hold the results.
    if (!int64Field(f[0], &m->id) || !textField(&name) || name == nullptr ||
        !int64Field(f[2], &m->size) || !int32Field(f[3], &m->first) ||
        !int32Field(f[4], &m->second) || !textField(&path) || !textField(&text))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    setNullableString(name, m->name, sizeof m->name, nullptr);
    // hasPath keeps a missing path distinct from an empty one, since both leave an empty string in
    // the array. sendCatalogToFile relies on it to write "&nil;" back.
    setNullableString(path, m->path, sizeof m->path, &m->hasPath);
    // The helper's local error is translated to the catalog reader's own code for list and memory
    // failures.
    if (allocateAndSetNullableString(text, &m->text) != SERVICE_MESSAGE_OK)
        return SERVICE_MESSAGE_CATALOG_LIST;
    if ((m->numbers = createList(sizeof(int64_t))) == nullptr)
        return SERVICE_MESSAGE_CATALOG_LIST;
    if (readBrelInt64List(f[7], m->numbers) != CODEC_OK)
        return SERVICE_MESSAGE_BAD_LAYOUT;
    return SERVICE_MESSAGE_OK;
}

} // namespace

int32_t sendDownloadCatalogData(Stream* out, void* input) {
    auto* c = static_cast<CatalogRecord*>(input);
    if (c == nullptr || writeLineEncoded(out, c->name) < 0 || !writeText(out, decimal(c->kind)) ||
        !writeText(out, decimal(c->timestamp)))
        return SERVICE_MESSAGE_WRITE_FAILED;
    return SERVICE_MESSAGE_OK;
}

int32_t receiveDownloadCatalogData(Stream* in, void* output, StringBuffer* line) {
    auto* c = static_cast<CatalogRecord*>(output);
    int32_t kind = 0;
    int64_t stamp = 0;
    if (c == nullptr || !int32Field(getString(line), &kind))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    // The record is updated as the reply is read, so kind, time stamp and appended rows remain
    // after a later failure. It is complete only when the result is SERVICE_MESSAGE_OK.
    c->kind = kind;
    if (!nextLine(in, line) || !int64Field(getString(line), &stamp))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    // An equal stamp is refused too: with 100 in the record, a reply with 100 ends here and one
    // with 101 goes on. The check precedes the tables, so no row is added from a reply that is not
    // newer.
    if (stamp <= c->timestamp) {
        TRACE_ERROR(NETWORK,
                    "Catalog timestamp mismatch because new timestamp is: %lu and the one saved in "
                    "cache is: %lu",
                    static_cast<unsigned long>(stamp), static_cast<unsigned long>(c->timestamp));
        return SERVICE_MESSAGE_CATALOG_TIME;
    }
    c->timestamp = stamp;
    // Lists already in the record are reused and new rows go after the old ones; a caller that
    // wants only the new rows must empty the record first.
    if ((c->components == nullptr && (c->components = createList(sizeof(CatalogComponent))) == nullptr) ||
        (c->modules == nullptr && (c->modules = createList(sizeof(CatalogModule))) == nullptr))
        return SERVICE_MESSAGE_CATALOG_LIST;
    if (!nextLine(in, line) || !parseStartTable(line, "components"))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    for (;;) {
        if (!nextLine(in, line))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (parseEndTable(line, "components"))
            break;
        // Declared inside the loop because splitRow appends; a vector kept across rows would still
        // hold the previous row's pointers at the front.
        std::vector<char*> f;
        CatalogComponent k{};
        if (!splitRow(line, 4, &f) || !int64Field(f[0], &k.id) || !int32Field(f[1], &k.first) ||
            !int32Field(f[2], &k.second) || !int32Field(f[3], &k.third))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (append(c->components, &k) != LIST_OK)
            return SERVICE_MESSAGE_CATALOG_LIST;
    }
    TRACE_MID(NETWORK, "Download catalog: %d components successfully parsed ", entries(c->components));
    if (!nextLine(in, line) || !parseStartTable(line, "files"))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    for (;;) {
        if (!nextLine(in, line))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (parseEndTable(line, "files"))
            break;
        // Zeroing lets freeModule run after a failure at any step of parseModule. Once the append
        // succeeds, the list element owns text and numbers, so the local module must not be freed.
        CatalogModule m{};
        int32_t r = parseModule(line, &m);
        if (r == SERVICE_MESSAGE_OK && append(c->modules, &m) != LIST_OK)
            r = SERVICE_MESSAGE_CATALOG_LIST;
        if (r != SERVICE_MESSAGE_OK) {
            freeModule(&m);
            return r;
        }
    }
    TRACE_MID(NETWORK, "Download catalog: %d signatures successfully parsed ", entries(c->modules));
    if (!nextLine(in, line) || !int64Field(getString(line), &c->last))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    return SERVICE_MESSAGE_OK;
}

// The record's name is not written, so the output starts with the kind. To read it back, fetch
// that first line into the buffer before calling receiveDownloadCatalogData, and use a record
// whose time stamp is lower than the stored one, or the reader refuses it.
int32_t sendCatalogToFile(Stream* out, const CatalogRecord* c) {
    if (c == nullptr || !writeText(out, decimal(c->kind)) || !writeText(out, decimal(c->timestamp)) ||
        !writeText(out, "<components>"))
        return SERVICE_MESSAGE_WRITE_FAILED;
    for (auto* k = static_cast<CatalogComponent*>(getNext(c->components, nullptr)); k != nullptr;
         k = static_cast<CatalogComponent*>(getNext(c->components, k)))
        if (!writeText(out, decimal(k->id) + "|" + decimal(k->first) + "|" + decimal(k->second) +
                                "|" + decimal(k->third)))
            return SERVICE_MESSAGE_WRITE_FAILED;
    if (!writeText(out, "</components>") || !writeText(out, "<files>"))
        return SERVICE_MESSAGE_WRITE_FAILED;
    for (auto* m = static_cast<CatalogModule*>(getNext(c->modules, nullptr)); m != nullptr;
         m = static_cast<CatalogModule*>(getNext(c->modules, m))) {
        std::string name, path, text, numbers;
        if (!escaped(m->name, &name) || !escaped(m->hasPath ? m->path : nullptr, &path) ||
            !escaped(m->text, &text))
            return SERVICE_MESSAGE_WRITE_FAILED;
        // Joins the numbers with single spaces and none at the start: 5 and 6 become "5 6".
        for (auto* n = static_cast<int64_t*>(getNext(m->numbers, nullptr)); n != nullptr;
             n = static_cast<int64_t*>(getNext(m->numbers, n)))
            numbers += (numbers.empty() ? "" : " ") + decimal(*n);
        // Without numbers, a single space keeps the eighth field from being empty, as the reader
        // requires exactly eight fields.
        if (numbers.empty())
            numbers = " ";
        if (!writeText(out, decimal(m->id) + "|" + name + "|" + decimal(m->size) + "|" +
                                decimal(m->first) + "|" + decimal(m->second) + "|" + path + "|" +
                                text + "|" + numbers))
            return SERVICE_MESSAGE_WRITE_FAILED;
    }
    if (!writeText(out, "</files>") || !writeText(out, decimal(c->last)))
        return SERVICE_MESSAGE_WRITE_FAILED;
    return SERVICE_MESSAGE_OK;
}

void freeCatalogRecord(CatalogRecord* c) {
    if (c == nullptr)
        return;
    // The modules' own allocations have to go before the list, whose elements hold the only
    // pointers to them.
    for (auto* m = static_cast<CatalogModule*>(getNext(c->modules, nullptr)); m != nullptr;
         m = static_cast<CatalogModule*>(getNext(c->modules, m)))
        freeModule(m);
    deleteList(c->modules);
    deleteList(c->components);
    // With both lists cleared, the reader makes new ones when the record is used again. Name, kind
    // and time stamp are kept, and the record itself is not freed.
    c->modules = nullptr;
    c->components = nullptr;
}

int32_t sendUploadInventoryData(Stream* out, void* input) {
    auto* data = static_cast<UploadInventoryData*>(input);
    if (data == nullptr || !writeText(out, decimal(data->first)) ||
        !writeText(out, decimal(data->second)) || !writeText(out, decimal(data->third)) ||
        !writeText(out, "<inventory_records>"))
        return SERVICE_MESSAGE_WRITE_FAILED;
    for (auto* r = static_cast<InventoryRecord*>(getNext(data->records, nullptr)); r != nullptr;
         r = static_cast<InventoryRecord*>(getNext(data->records, r))) {
        std::string text;
        if (!escaped(r->text, &text))
            return SERVICE_MESSAGE_WRITE_FAILED;
        // std::to_string is used directly because these values are unsigned 64-bit; decimal()
        // takes a signed number and would print those above the signed maximum as negative. With
        // id 7, no text, no number, second 9 and flag 1 the row is "7|&nil;|&nil;|9|1".
        std::string row = std::to_string(r->id) + "|" + text + "|" +
                          (r->hasNumber ? std::to_string(r->number) : std::string("&nil;")) + "|" +
                          std::to_string(r->second) + "|" + std::to_string(r->flag);
        if (!writeText(out, row))
            return SERVICE_MESSAGE_WRITE_FAILED;
    }
    return writeText(out, "</inventory_records>") ? SERVICE_MESSAGE_OK : SERVICE_MESSAGE_WRITE_FAILED;
}

int32_t sendUploadHwScanData(Stream* out, void* input) {
    auto* data = static_cast<UploadHwScanData*>(input);
    // Only the number is written here; the attachments in the record are left alone.
    return data != nullptr && writeText(out, decimal(data->value)) ? SERVICE_MESSAGE_OK
                                                                   : SERVICE_MESSAGE_WRITE_FAILED;
}

int32_t sendDownloadRemoteInventoryData(Stream* out, void* input) {
    auto* data = static_cast<RemoteInventoryData*>(input);
    // An empty request list still produces the opening and closing tags. The record's files list
    // belongs to the reply and is not touched here.
    if (data == nullptr || !writeText(out, "<remoteInventories>"))
        return SERVICE_MESSAGE_WRITE_FAILED;
    for (auto* r = static_cast<RemoteInventoryRequest*>(getNext(data->requests, nullptr));
         r != nullptr; r = static_cast<RemoteInventoryRequest*>(getNext(data->requests, r))) {
        std::string name, path;
        if (!escaped(r->name, &name) || !escaped(r->path, &path) ||
            !writeText(out, name + "|" + path + "|" + decimal(r->number)))
            return SERVICE_MESSAGE_WRITE_FAILED;
    }
    return writeText(out, "</remoteInventories>") ? SERVICE_MESSAGE_OK
                                                  : SERVICE_MESSAGE_WRITE_FAILED;
}

int32_t receiveDownloadRemoteInventoryData(Stream* in, void* output, StringBuffer* line) {
    auto* data = static_cast<RemoteInventoryData*>(output);
    if (data == nullptr || !parseStartTable(line, "inventoryFiles"))
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (data->files == nullptr && (data->files = createList(sizeof(RemoteInventoryEntry))) == nullptr)
        return SERVICE_MESSAGE_LOCAL_ERROR;
    for (;;) {
        if (!nextLine(in, line))
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (parseEndTable(line, "inventoryFiles"))
            return SERVICE_MESSAGE_OK;
        List* fields = createList(sizeof(char*));
        if (fields == nullptr)
            return SERVICE_MESSAGE_LOCAL_ERROR;
        // The count check also protects the array below: no more than four pointers are ever
        // copied into texts.
        bool ok = tokenizeBuffer(line, '|', fields) == CODEC_OK && entries(fields) == 4;
        RemoteInventoryEntry entry{};
        char* texts[4] = {};
        int32_t i = 0;
        for (auto* f = static_cast<char**>(getNext(fields, nullptr)); ok && f != nullptr;
             f = static_cast<char**>(getNext(fields, f)))
            texts[i++] = *f;
        ok = ok && i == 4;
        // The first three fields are escaped texts, stored in name, path and file in that order. A
        // "&nil;" makes t null, which setNullableString stores as empty text, so the entry does
        // not distinguish the two.
        for (int32_t k = 0; ok && k < 3; ++k) {
            char* t = texts[k];
            ok = decodeScpToken(&t, static_cast<int32_t>(strlen(t))) >= 0;
            char* dest = k == 0 ? entry.name : k == 1 ? entry.path : entry.file;
            size_t size = k == 0 ? sizeof entry.name : k == 1 ? sizeof entry.path : sizeof entry.file;
            if (ok)
                setNullableString(t, dest, size, nullptr);
        }
        // The fourth field is a plain number and is parsed without decoding.
        ok = ok && stringToBrelInt64(texts[3], &entry.number) == CODEC_OK;
        // The list is deleted before the result is tested, so a bad row does not leak it. This
        // must stay after the last use of the tokens.
        deleteList(fields);
        if (!ok)
            return SERVICE_MESSAGE_BAD_LAYOUT;
        if (append(data->files, &entry) != LIST_OK)
            return SERVICE_MESSAGE_LOCAL_ERROR;
    }
}

// Layout errors and mismatches are kept apart: an unreadable line gives 4, a readable one with the
// wrong value gives 5. Decoding changes `first` in place, and `second` is reused for the other
// three lines, ending with the number line.
int32_t parseAndCheckHeader(StringBuffer* first, Stream* in, StringBuffer* second,
                            const char* expected, int64_t number) {
    if (first == nullptr || second == nullptr)
        return SERVICE_MESSAGE_LOCAL_ERROR;
    if (decodeScpBuffer(first) < 0)
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (strcmp(getString(first), "BRELAdmin") != 0)
        return SERVICE_MESSAGE_MISMATCH;
    // The second fetch overwrites the first, which is how one line is skipped; it must exist but
    // its content is not checked.
    if (!nextLine(in, second) || !nextLine(in, second) || decodeScpBuffer(second) < 0)
        return SERVICE_MESSAGE_BAD_LAYOUT;
    if (strcmp(getString(second), expected != nullptr ? expected : "") != 0)
        return SERVICE_MESSAGE_MISMATCH;
    int64_t value = 0;
    if (!nextLine(in, second) || stringToBrelInt64(getString(second), &value) != CODEC_OK)
        return SERVICE_MESSAGE_BAD_LAYOUT;
    return value == number ? SERVICE_MESSAGE_OK : SERVICE_MESSAGE_MISMATCH;
}

namespace {

// The code point of the UTF-8 character at `p` (at most 3 bytes: the UCS-2 range) and its
// length; length 0 for bytes that are not such a character.
uint32_t utf8At(const unsigned char* p, size_t* length) {
    *length = 0;
    // Plain ASCII, including NUL, has length 1, so callers must detect a bad sequence by length 0,
    // not by a returned 0.
    if (p[0] < 0x80) {
        *length = 1;
        return p[0];
    }
    // The bytes are tested from left to right and a NUL is not a continuation byte, so a sequence
    // cut off by the end of the string is refused without reading past its NUL. For example, C2 A0
    // gives (2 << 6) | 0x20 = 0xA0.
    if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
        *length = 2;
        return (static_cast<uint32_t>(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    }
    if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
        *length = 3;
        return (static_cast<uint32_t>(p[0] & 0x0F) << 12) | (static_cast<uint32_t>(p[1] & 0x3F) << 6) |
               (p[2] & 0x3F);
    }
    return 0;
}

} // namespace

char* trim_string(char* text) {
    if (text == nullptr)
        return text;
    auto* bytes = reinterpret_cast<unsigned char*>(text);
    size_t total = strlen(text);
    size_t start = 0;
    size_t length = 0;
    while (start < total) {
        // An undecodable byte counts as text to keep, so leading trimming stops there.
        uint32_t c = utf8At(bytes + start, &length);
        if (length == 0 || !orl_iswspace(static_cast<orl_wchar>(c)))
            break;
        start += length;
    }
    // The end of the last character that is not white space.
    size_t end = start;
    // Scans forward because characters vary in length, moving the end only past those that are not
    // white space. For two spaces, "ab c" and two more spaces, start is 2 and end goes 3, 4, 6,
    // which leaves the four characters "ab c".
    for (size_t at = start; at < total;) {
        uint32_t c = utf8At(bytes + at, &length);
        if (length == 0) {
            // After an undecodable byte the character boundaries are unknown, so the rest is kept
            // whole, including any white space at its end.
            end = total;
            break;
        }
        at += length;
        if (!orl_iswspace(static_cast<orl_wchar>(c)))
            end = at;
    }
    // Source and target overlap, hence memmove. For text that is all white space end equals start,
    // nothing is moved and the result is empty.
    memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return text;
}

void setNullableString(const char* source, char* dest, size_t size, int32_t* given) {
    // Set before the destination is checked, so a caller can learn whether a source was given even
    // without a buffer.
    if (given != nullptr)
        *given = source != nullptr ? 1 : 0;
    if (dest == nullptr || size == 0)
        return;
    // The zero-size return above keeps size - 1 from wrapping around. With size 4, "abcdef" is
    // stored as "abc" and its NUL.
    size_t n = source != nullptr ? strnlen(source, size - 1) : 0;
    if (n > 0)
        memcpy(dest, source, n);
    dest[n] = '\0';
}

// An earlier value of *dest is overwritten, not freed, so the caller must release it first. The
// copy comes from strdup and is released with free; *dest is null after a failed allocation.
int32_t allocateAndSetNullableString(const char* source, char** dest) {
    if (dest == nullptr)
        return SERVICE_MESSAGE_LOCAL_ERROR;
    *dest = nullptr;
    if (source == nullptr)
        return SERVICE_MESSAGE_OK;
    *dest = strdup(source);
    return *dest != nullptr ? SERVICE_MESSAGE_OK : SERVICE_MESSAGE_LOCAL_ERROR;
}
