/*
 * Checks the readers and writers of service bodies one by one on a memory stream, without a
 * network: readers consume its source, and writers fill its sink. Several readers expect the first
 * line to have been read already, so the tests put it into a Line buffer beforehand; the parameter
 * and file readers use that buffer to hand back the control line. Lists that a reader creates
 * belong to the test, which frees them after failed reads as well.
 */
#include "agent/net/service_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "../../temp_dir.h"
#include "../common/utility/memory_stream.h"
#include "agent/common/utility/property_file.h"

namespace {

// Owns a string buffer for one scope. As the destructor frees it, an object of this type must not
// be copied.
struct Line {
    StringBuffer* sb = newStringBuffer(64);
    ~Line() { freeStringBuffer(sb); }
    std::string text() const { return getString(sb); }
};

struct Props {
    PropList* list = createList(sizeof(PropEntry));
    ~Props() { deletePropList(list); }
    // Walks the list by handing the previous entry back to getNext, starting with nullptr. Unlike
    // a lookup by name, the result shows the order and repeated names.
    std::vector<std::pair<std::string, std::string>> pairs() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
             e = static_cast<PropEntry*>(getNext(list, e)))
            out.emplace_back(e->name, e->value);
        return out;
    }
};

TEST(ServiceMessages, GenericWriterEscapesWholeLineCutBeforeEscaping) {
    Props in;
    ASSERT_EQ(addPropToList(in.list, "scanGroupName", "a|b&c"), 0);
    ASSERT_EQ(addPropToList(in.list, "serverGUID", ""), 0);
    // Only the line feed in this value is escaped; the second equals sign and the hash sign go out
    // as they are.
    ASSERT_EQ(addPropToList(in.list, "k", "x=y\n#"), 0);
    // The line is cut to 1023 characters before escaping. The name and equals sign take 5, which
    // leaves 1018 ampersands, and each of them then grows to five characters, so the line sent is
    // far longer than the limit.
    ASSERT_EQ(addPropToList(in.list, "long", std::string(1100, '&').c_str()), 0);
    MemoryStream out;
    ASSERT_EQ(sendGenericData(&out.stream, in.list), SERVICE_MESSAGE_OK);
    std::string cut;
    for (int i = 0; i < 1023 - 5; ++i)
        cut += "&amp;";
    EXPECT_EQ(out.sink, "scanGroupName=a&vbar;b&amp;c\r\nserverGUID=\r\nk=x=y&lf;#\r\nlong=" + cut +
                            "\r\n");
    MemoryStream failing;
    // The same list is sent again to a stream whose writes fail, so the different result can come
    // only from the stream.
    failing.writeResult = STREAM_IO_ERROR;
    EXPECT_EQ(sendGenericData(&failing.stream, in.list), SERVICE_MESSAGE_WRITE_FAILED);
}

TEST(ServiceMessages, ParameterReplyReadsPairsUpToTheControlLine) {
    // Pairs read before an error stay in the list, so a caller cannot take a filled list for
    // success. A control line with an equals sign in its message is taken for a pair: that row
    // counts 2 pairs and then fails because no control line follows.
    struct Case {
        const char* reply;
        int32_t result;
        size_t pairs;
    } cases[] = {
        {"a=1\r\nb=\"x y\"\r\na=3\r\n<response:0,0,0:>\r\n", SERVICE_MESSAGE_OK, 3},
        {"a=1\r\n<response:0,0,0:>", SERVICE_MESSAGE_OK, 1}, // no final CRLF
        {"a=1\r\n# c\r\n<response:0,0,0:>\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 1},
        {"a=1\r\n\r\n<response:0,0,0:>\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 1},
        {"a=1\r\n<response:0,0,0:a=b>\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 2},
        {"a=1\r\nb=2\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 2},
        {"garbage\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 0},
    };
    for (const Case& c : cases) {
        MemoryStream in;
        in.source = c.reply;
        Props out;
        Line line;
        EXPECT_EQ(receiveGenericData(&in.stream, out.list, line.sb), c.result) << c.reply;
        EXPECT_EQ(out.pairs().size(), c.pairs) << c.reply;
    }
    MemoryStream in;
    // Quotes around a value are removed, but &lf; is passed on undecoded, although the writer for
    // the same kind of list produces it.
    in.source = "a=1\r\nb=\"x y\"\r\na=3\r\nv=&lf;\r\n<response:0,0,0:>\r\n";
    Props out;
    Line line;
    ASSERT_EQ(receiveGenericData(&in.stream, out.list, line.sb), SERVICE_MESSAGE_OK);
    std::vector<std::pair<std::string, std::string>> want = {
        {"a", "1"}, {"b", "x y"}, {"a", "3"}, {"v", "&lf;"}};
    EXPECT_EQ(out.pairs(), want);
    // With two entries named a, the lookup returns the first one, while the list keeps both.
    EXPECT_STREQ(getPropValue(out.list, "a"), "1");
    EXPECT_EQ(line.text(), "<response:0,0,0:>");
}

TEST(ServiceMessages, SelfUpdateReplyLayouts) {
    {
        // The stream stays empty: a control line as the first line is a complete reply, meaning
        // that there is no update. It is moved to controlLine, and the file list exists but has no
        // entries.
        MemoryStream in;
        Line line;
        ASSERT_GT(appendStringNullTerminated(line.sb, "<response:0,-5,0:no new agent>"), 0);
        SelfUpdateData data{};
        ASSERT_EQ(receiveSelfUpdateData(&in.stream, &data, line.sb), SERVICE_MESSAGE_OK);
        EXPECT_STREQ(data.args, "");
        EXPECT_STREQ(data.controlLine, "<response:0,-5,0:no new agent>");
        EXPECT_EQ(entries(data.files), 0);
        deleteList(data.files);
    }
    {
        MemoryStream in;
        in.source = "<files>\r\n/f1\r\nS&amp;cert.arm\r\n</files>\r\ninst.cfg\r\nk=v&lf;x\r\n";
        Line line;
        // Any other first line holds the arguments. They are decoded, as are the file names and
        // the content that follow on the stream.
        ASSERT_GT(appendStringNullTerminated(line.sb, "-a &lt;b&gt;"), 0);
        SelfUpdateData data{};
        ASSERT_EQ(receiveSelfUpdateData(&in.stream, &data, line.sb), SERVICE_MESSAGE_OK);
        EXPECT_STREQ(data.args, "-a <b>");
        ASSERT_EQ(entries(data.files), 2);
        auto* first = static_cast<char*>(getNext(data.files, nullptr));
        EXPECT_STREQ(first, "/f1");
        EXPECT_STREQ(static_cast<char*>(getNext(data.files, first)), "S&cert.arm");
        EXPECT_STREQ(data.name, "inst.cfg");
        EXPECT_STREQ(data.content, "k=v\nx");
        // With a full layout the reader stops after the content line, so controlLine stays empty
        // and the control line is still to be read from the stream.
        EXPECT_STREQ(data.controlLine, "");
        deleteList(data.files);
    }
    // Each reply breaks one rule of the layout. The first line is valid in all four, so the error
    // has to come from the lines after it.
    const char* broken[] = {
        "/f1\r\n</files>\r\nn\r\nc\r\n",          // no <files>
        "<files>\r\n/f1\r\n",                     // cut inside the list
        "<files>\r\n</files>\r\nn\r\n",           // no content line
        "<files>\r\n&bad;\r\n</files>\r\nn\r\nc\r\n", // undecodable name
    };
    for (const char* reply : broken) {
        MemoryStream in;
        in.source = reply;
        Line line;
        ASSERT_GT(appendStringNullTerminated(line.sb, "args"), 0);
        SelfUpdateData data{};
        EXPECT_EQ(receiveSelfUpdateData(&in.stream, &data, line.sb), SERVICE_MESSAGE_BAD_LAYOUT)
            << reply;
        // The reader may have filled part of the list before it failed, so it is deleted here too.
        deleteList(data.files);
    }
}

TEST(ServiceMessages, DownloadFileReplyGoesToThePartFileInLfLines) {
    kestrun_test::TempDir dir;
    std::string path = dir / "catalog_12.xml";
    MemoryStream in;
    // Only CR followed by LF ends a line. The single CR inside the second line is data and is
    // stored unchanged.
    in.source = "l1\r\nl2\rx\r\nl3\r\n<response:0,0,0:>";
    Props out;
    // The property holds the final path. The reader writes to that name with .part added and does
    // not rename the file, which leaves this step to its caller.
    ASSERT_EQ(addPropToList(out.list, FILE_DESTINATION_PATH, path.c_str()), 0);
    Line line;
    ASSERT_EQ(receiveDownloadFileData(&in.stream, out.list, line.sb), SERVICE_MESSAGE_OK);
    EXPECT_EQ(kestrun_test::readFile(path + ".part"), "l1\nl2\rx\nl3\n");
    struct stat st {};
    ASSERT_EQ(stat((path + ".part").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(line.text(), "<response:0,0,0:>");

    Props none;
    // The list has no destination entry, so the reader reports a local error instead of blaming
    // the reply.
    MemoryStream in2;
    in2.source = "x\r\n";
    EXPECT_EQ(receiveDownloadFileData(&in2.stream, none.list, line.sb), SERVICE_MESSAGE_LOCAL_ERROR);
}

TEST(ServiceMessages, TablesHoldEachServicesWriterAndReader) {
    struct Case {
        int32_t id;
        bool writer, reader;
    } cases[] = {{0, false, false},  {1, false, false}, {2, true, false},   {3, true, true},   {8, false, true},
                 {12, true, true},   {19, true, false}, {20, true, false},  {23, true, true},
                 {25, false, false}, {26, true, true},  {27, false, false}, {-1, false, false}};
    for (const Case& c : cases) {
        // Both pointers start out set, so a null afterwards proves that the lookup stored it. The
        // return value is 0 even for unknown ids such as -1; only the pointer tells whether there
        // is a function.
        ServiceSendFunction w = sendGenericData;
        ServiceReceiveFunction r = receiveGenericData;
        EXPECT_EQ(getSendFunction(c.id, &w), 0);
        EXPECT_EQ(getReceiveFunction(c.id, &r), 0);
        EXPECT_EQ(w != nullptr, c.writer) << c.id;
        EXPECT_EQ(r != nullptr, c.reader) << c.id;
    }
}

TEST(ServiceMessages, InventoryBodies) {
    List* records = createList(sizeof(InventoryRecord));
    // The third field tells whether the fourth is present and is not sent itself. With 1 the 9 is
    // written; with 0, as in the second record, &nil; takes its place. A null text is written as
    // &nil; too.
    InventoryRecord withText{7, "a|b", 1, 9, 10, -1};
    InventoryRecord without{8, nullptr, 0, 0, 11, 2};
    ASSERT_EQ(append(records, &withText), LIST_OK);
    ASSERT_EQ(append(records, &without), LIST_OK);
    UploadInventoryData inventory{1, -2, 3, records};
    MemoryStream out;
    ASSERT_EQ(sendUploadInventoryData(&out.stream, &inventory), SERVICE_MESSAGE_OK);
    // This body goes to the same stream, so the expected text below holds both, one after the
    // other.
    UploadHwScanData hw{123, nullptr};
    ASSERT_EQ(sendUploadHwScanData(&out.stream, &hw), SERVICE_MESSAGE_OK);
    EXPECT_EQ(out.sink, "1\r\n-2\r\n3\r\n<inventory_records>\r\n7|a&vbar;b|9|10|-1\r\n"
                        "8|&nil;|&nil;|11|2\r\n</inventory_records>\r\n123\r\n");
    deleteList(records);

    List* requests = createList(sizeof(RemoteInventoryRequest));
    // An empty string is sent as &es;, which keeps it apart from a null.
    RemoteInventoryRequest req{"n|1", "", 5};
    ASSERT_EQ(append(requests, &req), LIST_OK);
    RemoteInventoryData remote{requests, nullptr};
    MemoryStream request;
    ASSERT_EQ(sendDownloadRemoteInventoryData(&request.stream, &remote), SERVICE_MESSAGE_OK);
    EXPECT_EQ(request.sink, "<remoteInventories>\r\nn&vbar;1|&es;|5\r\n</remoteInventories>\r\n");
    // A row needs four fields with a number in the last one. The row count covers what was read
    // before an error: when the end marker is missing, the one good row is still in the list.
    struct Case {
        const char* first;
        const char* rest;
        int32_t result;
        int32_t rows;
    } cases[] = {
        {"<inventoryFiles>", "a|b&amp;c|f|42\r\nx|y|z|-1\r\n</inventoryFiles>\r\n", SERVICE_MESSAGE_OK, 2},
        {"<inventoryFiles>", "</inventoryFiles>\r\n", SERVICE_MESSAGE_OK, 0},
        {"<files>", "</inventoryFiles>\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 0},
        {"<inventoryFiles>", "a|b|c\r\n</inventoryFiles>\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 0},
        {"<inventoryFiles>", "a|b|c|x\r\n</inventoryFiles>\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 0},
        {"<inventoryFiles>", "a|&bad;|c|1\r\n</inventoryFiles>\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 0},
        {"<inventoryFiles>", "a|b|c|1\r\n", SERVICE_MESSAGE_BAD_LAYOUT, 1},
    };
    for (const Case& c : cases) {
        MemoryStream in;
        in.source = c.rest;
        Line line;
        ASSERT_GT(appendStringNullTerminated(line.sb, c.first), 0);
        RemoteInventoryData reply{nullptr, nullptr};
        EXPECT_EQ(receiveDownloadRemoteInventoryData(&in.stream, &reply, line.sb), c.result) << c.rest;
        EXPECT_EQ(entries(reply.files), c.rows) << c.rest;
        if (c.rows == 2) {
            auto* first = static_cast<RemoteInventoryEntry*>(getNext(reply.files, nullptr));
            // The escape is decoded after the line is split at the bars, so an escaped bar could
            // not be mistaken for a separator.
            EXPECT_STREQ(first->path, "b&c");
            EXPECT_EQ(first->number, 42);
        }
        deleteList(reply.files);
    }
    deleteList(requests);
}

// Feeds `reply` to the catalog reader as executeService does (first line already read).
int32_t readCatalog(const std::string& reply, CatalogRecord* record) {
    MemoryStream in;
    // The reply must contain a CRLF. Without one, find returns npos, and adding 2 would wrap
    // around to 1.
    size_t end = reply.find("\r\n");
    in.source = reply.substr(end + 2);
    Line line;
    EXPECT_GT(appendStringNullTerminated(line.sb, reply.substr(0, end).c_str()), 0);
    return receiveDownloadCatalogData(&in.stream, record, line.sb);
}

TEST(ServiceMessages, CatalogWrittenAndReadBack) {
    // The text covers the special field values: an escaped bar, a missing path, a missing text and
    // an empty number list. It must come out byte for byte when the record is written again below.
    const std::string reply = "3\r\n200\r\n<components>\r\n1|2|3|4\r\n</components>\r\n<files>\r\n"
                              "9|a&vbar;b|100|1|2|&nil;|&lt;x&gt;|5 6\r\n"
                              "10|c|0|0|0|p|&nil;| \r\n</files>\r\n77\r\n";
    CatalogRecord record{};
    // The time already held goes in with the record. A reply must be newer, so 200 is accepted
    // here, while the same 199 gives SERVICE_MESSAGE_CATALOG_TIME in the table below.
    record.timestamp = 199;
    ASSERT_EQ(readCatalog(reply, &record), SERVICE_MESSAGE_OK);
    EXPECT_EQ(record.kind, 3);
    EXPECT_EQ(record.timestamp, 200);
    EXPECT_EQ(record.last, 77);
    ASSERT_EQ(entries(record.components), 1);
    ASSERT_EQ(entries(record.modules), 2);
    auto* m = static_cast<CatalogModule*>(getNext(record.modules, nullptr));
    EXPECT_STREQ(m->name, "a|b");
    // A path sent as &nil; is reported through this flag, whereas a missing text becomes a null
    // pointer.
    EXPECT_EQ(m->hasPath, 0);
    EXPECT_STREQ(m->text, "<x>");
    EXPECT_EQ(entries(m->numbers), 2);
    auto* second = static_cast<CatalogModule*>(getNext(record.modules, m));
    EXPECT_EQ(second->text, nullptr);
    // A numbers field with just a space gives an empty list, not an error.
    EXPECT_EQ(entries(second->numbers), 0);
    MemoryStream out;
    ASSERT_EQ(sendCatalogToFile(&out.stream, &record), SERVICE_MESSAGE_OK);
    EXPECT_EQ(out.sink, reply);
    freeCatalogRecord(&record);

    // Beyond the time, the rows break one rule each: too few fields, a letter in a numeric field,
    // a missing module name, a bad entry among the numbers, no last line, and a first line that is
    // not a number.
    struct Case {
        std::string reply;
        int32_t result;
    } cases[] = {
        {"3\r\n199\r\n<components>\r\n</components>\r\n<files>\r\n</files>\r\n1\r\n",
         SERVICE_MESSAGE_CATALOG_TIME},
        {"3\r\n200\r\n<components>\r\n1|2|3\r\n</components>\r\n", SERVICE_MESSAGE_BAD_LAYOUT},
        {"3\r\n200\r\n<components>\r\n1|2|x|4\r\n</components>\r\n", SERVICE_MESSAGE_BAD_LAYOUT},
        {"3\r\n200\r\n<components>\r\n</components>\r\n<files>\r\n9|&nil;|1|1|2|p|t|5\r\n",
         SERVICE_MESSAGE_BAD_LAYOUT},
        {"3\r\n200\r\n<components>\r\n</components>\r\n<files>\r\n9|n|1|1|2|p|t|5 x\r\n",
         SERVICE_MESSAGE_BAD_LAYOUT},
        {"3\r\n200\r\n<components>\r\n</components>\r\n<files>\r\n</files>\r\n", SERVICE_MESSAGE_BAD_LAYOUT},
        {"x\r\n200\r\n", SERVICE_MESSAGE_BAD_LAYOUT},
    };
    for (const Case& c : cases) {
        CatalogRecord r{};
        r.timestamp = 199;
        EXPECT_EQ(readCatalog(c.reply, &r), c.result) << c.reply;
        // The record is freed after a failed read as well, since the lists may have been partly
        // filled.
        freeCatalogRecord(&r);
    }
    CatalogRecord request{};
    snprintf(request.name, sizeof request.name, "Linux|x");
    request.kind = 2;
    request.timestamp = 5;
    MemoryStream sent;
    ASSERT_EQ(sendDownloadCatalogData(&sent.stream, &request), SERVICE_MESSAGE_OK);
    // The request uses just three fields of the record, one per line, with the name escaped.
    EXPECT_EQ(sent.sink, "Linux&vbar;x\r\n2\r\n5\r\n");
}

TEST(ServiceMessages, TrimStringRemovesUnicodeWhiteSpace) {
    // White space is judged by whole UTF-8 characters, so the three bytes of U+3000 go together.
    // The byte FF is not valid UTF-8 and stops the trimming from the right, which leaves the space
    // before the end only if that byte were last; here the trailing space is removed first.
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\xe3\x80\x80x\xc2\xa0", "x"},         // U+3000 and U+00A0
        {"\xc2\x85x\xc2\x85", "\xc2\x85x\xc2\x85"}, // U+0085 is not white space
        {"   ", ""},
        {"", ""},
        {" \xff ", "\xff "}, // bytes that are not UTF-8 stop the trimming
    };
    for (const Case& c : cases) {
        // The function takes a modifiable buffer, so the literal is copied. The copy has to live
        // until the comparison is done.
        std::string text = c.text;
        EXPECT_STREQ(trim_string(text.data()), c.trimmed) << c.text;
    }
}

TEST(ServiceMessages, HeaderCheck) {
    // The header has four lines: the first is already read, the second is not compared, and the
    // name and number must equal the values passed in. A wrong but readable value such as 43 is a
    // mismatch; a number that cannot be parsed or a missing line is a layout error.
    struct Case {
        const char* first;
        const char* rest;
        int32_t result;
    } cases[] = {
        {"BRELAdmin", "skip\r\nname\r\n42\r\n", SERVICE_MESSAGE_OK},
        {"BRELAgent", "skip\r\nname\r\n42\r\n", SERVICE_MESSAGE_MISMATCH},
        {"BRELAdmin", "skip\r\nother\r\n42\r\n", SERVICE_MESSAGE_MISMATCH},
        {"BRELAdmin", "skip\r\nname\r\n43\r\n", SERVICE_MESSAGE_MISMATCH},
        {"BRELAdmin", "skip\r\nname\r\nx\r\n", SERVICE_MESSAGE_BAD_LAYOUT},
        {"BRELAdmin", "skip\r\n", SERVICE_MESSAGE_BAD_LAYOUT},
    };
    for (const Case& c : cases) {
        MemoryStream in;
        in.source = c.rest;
        // The first buffer holds the line already read, and the second is handed over empty for
        // the lines that follow.
        Line first, second;
        ASSERT_GT(appendStringNullTerminated(first.sb, c.first), 0);
        EXPECT_EQ(parseAndCheckHeader(first.sb, &in.stream, second.sb, "name", 42), c.result)
            << c.first << " " << c.rest;
    }
}

} // namespace
