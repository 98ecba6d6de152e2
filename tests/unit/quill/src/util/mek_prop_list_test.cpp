/*
 * Checks a growable list of text properties through its put, peek, remove and iterate calls. Lists
 * start zeroed, allocate on the first put and are discarded at the end.
 */
#include "quill/src/util/mek_prop_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> keys(MekPropList* list) {
    std::vector<std::string> out;
    // The iterator drops its list pointer after the last entry, and that ends the loop.
    for (MekPropListIter it = MekPropListIterator(list); it.list != nullptr;
         MekPropListIterNext(&it))
        out.push_back(MekPropListIterPeekKey(&it));
    return out;
}

TEST(MekPropListTest, RemoveMovesTheLastEntryIntoThePlace) {
    MekPropList list{0, 0, nullptr};
    for (const char* k : {"k1", "k2", "k3"})
        ASSERT_EQ(MekPropListPutStr(&list, k, "v"), 1);
    EXPECT_EQ(list.capacity, MEK_PROP_LIST_FIRST);
    MekPropListRemove(&list, "k1");
    // "k3" fills the gap left by "k1", so a removal does not keep the order of insertion.
    EXPECT_EQ(keys(&list), (std::vector<std::string>{"k3", "k2"}));
    MekPropListDiscard(&list);
    EXPECT_EQ(list.count, 0);
}

TEST(MekPropListTest, PutReplacesOnAnExactKeyAndGrowsByDoubling) {
    MekPropList list{0, 0, nullptr};
    MekPropListPutStr(&list, "Key", "a");
    MekPropListPutStr(&list, "key", "b");
    MekPropListPutStr(&list, "Key", "c");
    int found = 0;
    EXPECT_STREQ(MekPropListPeekStr(&list, "Key", &found), "c");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(MekPropListPeekStr(&list, "KEY", &found), nullptr);
    EXPECT_EQ(found, 0);
    for (int i = 0; i < 40; i++)
        MekPropListPutStr(&list, std::to_string(i).c_str(), "x");
    // "Key" and "key" are two entries, the second put of "Key" replaced the first, and the loop
    // added 40.
    EXPECT_EQ(list.count, 42);
    EXPECT_EQ(list.capacity, 2 * MEK_PROP_LIST_FIRST);
    MekPropListIter it = MekPropListIterator(&list);
    while (MekPropListIterNext(&it) != 0) {
    }
    EXPECT_EQ(it.list, nullptr);
    EXPECT_EQ(it.index, 0);
    MekPropListDiscard(&list);
}

} // namespace
