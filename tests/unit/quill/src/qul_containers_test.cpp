/*
 * Exercises the string map, the groups, the lists and the tokenizer through their C functions,
 * each test building its own container and freeing it. The iterators share one convention: an
 * empty container yields a null iterator, and a loop asks HasNext before it reads the current
 * element and then moves on with Next. Texts returned by the map and the tokenizer belong to the
 * caller and go through one helper that frees them, while list elements are read in place.
 */
#include "quill/src/qul_containers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qul_test_capture.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/util/ferm_string.h"

namespace {

std::string take(char* text) {
    std::string s = text != nullptr ? text : "<none>";
    FermMemoryFree(text);
    return s;
}

TEST(QulContainersTest, PutOnAnExistingKeyReplacesInPlace) {
    QulStringToStringMap* m = qulIntlAllocStringToStringMap();
    qulIntlStringToStringMapPut(m, "a", "1");
    qulIntlStringToStringMapPut(m, "b", "2");
    qulIntlStringToStringMapPut(m, "a", "3");
    std::vector<std::string> seen;
    for (QulStringToStringMapIter it = qulIntlStringToStringMapIterator(m);
         qulIntlStringToStringMapIterHasNext(it) != 0; it = qulIntlStringToStringMapIterNext(it))
        seen.push_back(take(qulIntlStringToStringMapIterGetKey(it)) + "=" +
                       take(qulIntlStringToStringMapIterGetVal(it)));
    EXPECT_EQ(seen, (std::vector<std::string>{"a=3", "b=2"}));

    // The copy is made before the entries are removed and still finds "3" under "a" afterwards, so
    // it shares no entries with its source.
    QulStringToStringMap* c = qulIntlCopyStringToStringMap(m);
    qulIntlStringToStringMapRem(m, "a");
    qulIntlStringToStringMapRem(m, "b");
    EXPECT_EQ(qulIntlStringToStringMapIterator(m), nullptr);
    EXPECT_EQ(qulIntlStringToStringMapPut(m, "z", "9"), 1); // still usable
    EXPECT_EQ(take(qulIntlStringToStringMapGet(m, "z")), "9");
    EXPECT_EQ(take(qulIntlStringToStringMapGet(c, "a")), "3");
    qulIntlFreeStringToStringMap(m);
    qulIntlFreeStringToStringMap(c);
}

// Keys that share their first letters or are the start of one another are distinct keys.
TEST(QulContainersTest, KeysThatShareAPrefixAreDistinct) {
    QulStringToStringMap* m = qulIntlAllocStringToStringMap();
    // The set mixes a key with its own beginnings and extensions, the empty key, and one that
    // differs in a single capital. A lookup that compared just the shorter length, or ignored
    // case, would return another key's value.
    const char* const keys[] = {"server", "serverFormat", "s", "se", "", "servers", "sErver"};
    for (const char* key : keys)
        EXPECT_EQ(qulIntlStringToStringMapPut(m, key, (std::string("v-") + key).c_str()), 1);
    for (const char* key : keys)
        EXPECT_EQ(take(qulIntlStringToStringMapGet(m, key)), std::string("v-") + key) << key;
    // These two are near misses on either side: one letter short of a stored key and one letter
    // beyond another. Neither was put, so both must give null.
    EXPECT_EQ(qulIntlStringToStringMapGet(m, "serve"), nullptr);
    EXPECT_EQ(qulIntlStringToStringMapGet(m, "serverFormats"), nullptr);
    qulIntlStringToStringMapPut(m, "se", "again");
    EXPECT_EQ(take(qulIntlStringToStringMapGet(m, "se")), "again");
    EXPECT_EQ(take(qulIntlStringToStringMapGet(m, "s")), "v-s");
    qulIntlFreeStringToStringMap(m);
}

TEST(QulContainersTest, GroupsKeepOneMemberPerValue) {
    QulStringGroup* g = qulIntlAllocStringGroup();
    EXPECT_EQ(qulIntlStringGroupAdd(g, "x"), 1);
    EXPECT_EQ(qulIntlStringGroupAdd(g, "x"), 0);
    EXPECT_EQ(qulIntlStringGroupRem(g, "x"), 1);
    EXPECT_EQ(qulIntlStringGroupRem(g, "x"), 0);
    EXPECT_EQ(qulIntlStringGroupIterator(g), nullptr);
    qulIntlFreeStringGroup(g);

    qul_test::Toolkit tk;
    QulObject* obj = QulGetObject("c.handler", "qul_consolehandler");
    ASSERT_NE(obj, nullptr);
    // The count is compared with this starting value, not with a fixed number. Joining the group
    // takes one reference, the refused duplicate takes none, and freeing the group gives the one
    // back.
    int32_t held = obj->refCount;
    QulListenerGroup* lg = QulAllocListenerGroup();
    EXPECT_EQ(QulListenerGroupAdd(lg, obj), 1);
    EXPECT_EQ(QulListenerGroupAdd(lg, obj), 0);
    EXPECT_EQ(obj->refCount, held + 1);
    QulFreeListenerGroup(lg);
    EXPECT_EQ(obj->refCount, held);
    QulReleaseObject(obj);
}

TEST(QulContainersTest, ListsIndexFromZeroAndSort) {
    QulParmList* parms = qulIntlAllocParmList();
    QulParm i{QUL_PARM_INT, 7, 0, 0, nullptr};
    QulParm s{QUL_PARM_STRING, 0, 0, 0, const_cast<char*>("text")};
    qulIntlParmListAppend(parms, &i);
    qulIntlParmListAppend(parms, &s);
    ASSERT_NE(qulIntlParmListGetIndex(parms, 1), nullptr);
    EXPECT_STREQ(qulIntlParmListGetIndex(parms, 1)->text, "text");
    EXPECT_EQ(qulIntlParmListGetIndex(parms, 2), nullptr);
    EXPECT_EQ(qulIntlParmListFind(parms, &s), 1);
    qulIntlFreeParmList(parms);

    QulStringList* l = qulIntlAllocStringList();
    for (const char* t : {"b", "c", "a", "b"})
        qulIntlStringListAppend(l, t);
    // The comparison function gets the addresses of the list's elements, which are themselves
    // pointers to text, hence the extra dereference.
    qulIntlSortStringList(l, [](const void* a, const void* b) {
        return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
    });
    std::string joined;
    for (int32_t n = 0; n < qulIntlStringListGetCount(l); n++)
        joined += qulIntlStringListGetIndex(l, n);
    EXPECT_EQ(joined, "abbc");
    // After sorting, the iterator stands on "a". Removing that element returns the iterator for
    // the one after it, the first "b", and leaves three of the four; the old iterator is
    // overwritten because its element is gone.
    QulStringListIter it = qulIntlStringListIterator(l);
    it = qulIntlStringListIterRem(it);
    EXPECT_STREQ(it->value, "b");
    EXPECT_EQ(qulIntlStringListGetCount(l), 3);
    qulIntlFreeStringList(l);
}

// Separators at the ends or in a row produce no empty tokens, so a text of nothing but blanks
// gives none at all. An empty separator set switches to one token per character, and then the
// blank in "a b" is a token too.
TEST(QulContainersTest, TokenizerSplitsAtSeparatorsOrPerCharacter) {
    struct Case {
        const char* text;
        const char* separators;
        std::vector<std::string> expected;
    } cases[] = {
        {"  a  bc ", " ", {"a", "bc"}},
        {"a b", "", {"a", " ", "b"}},
        {"x\ty\nz", " \t\r\n\f\v", {"x", "y", "z"}},
        {"   ", " ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (QulStrTok t = QulStrTokIterator(c.text, c.separators); QulStrTokIterHasNext(t) != 0;
             t = QulStrTokIterNext(t))
            got.push_back(take(QulStrTokIterGet(t)));
        EXPECT_EQ(got, c.expected) << '[' << c.text << ']';
    }
}

} // namespace
