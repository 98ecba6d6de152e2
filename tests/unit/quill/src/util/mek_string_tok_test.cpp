/*
 * Checks a tokenizer that walks a text by start and end indexes and copies a token out only on
 * request. The iterator stands on the first token from the start, so a loop tests, gets and then
 * advances.
 */
#include "quill/src/util/mek_string_tok.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quill/src/util/ferm_string.h"

namespace {

std::vector<std::string> tokens(const char* text, const char* delimiters, int quotes) {
    std::vector<std::string> out;
    for (MekStringTok t = MekStringTokIterator(text, delimiters, quotes);
         MekStringTokIterHasNext(&t) != 0; MekStringTokIterNext(&t)) {
        // Each get allocates a new copy that the caller has to free.
        char* tok = MekStringTokIterGet(&t);
        out.push_back(tok);
        FermMemoryFree(tok);
    }
    return out;
}

TEST(MekStringTokTest, QuotesGroupDelimitersOnlyInQuoteMode) {
    // In quote mode the quotes are dropped and do not end a token: x"y z"w is one token, xy zw.
    struct Case {
        const char* text;
        const char* delimiters;
        int quotes;
        std::vector<std::string> expected;
    } cases[] = {
        {"a \"b c\" d", " ", 1, {"a", "b c", "d"}},
        {"a \"b c\" d", " ", 0, {"a", "\"b", "c\"", "d"}},
        {"  a,, b  ", " ,", 0, {"a", "b"}},
        {"x\"y z\"w v", " ", 1, {"xy zw", "v"}},
        {"", " ", 1, {}},
        {"   ", " ", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens(c.text, c.delimiters, c.quotes), c.expected) << c.text;
}

TEST(MekStringTokTest, IndexesMarkBeforeAndEnd) {
    MekStringTok t = MekStringTokIterator("ab cd", " ", 0);
    EXPECT_EQ(t.start, 0);
    // The end index is exclusive: "ab" covers 0 and 1.
    EXPECT_EQ(t.end, 2);
    MekStringTokIterNext(&t);
    MekStringTokIterNext(&t);
    EXPECT_EQ(t.start, MEK_TOK_END);
    EXPECT_EQ(MekStringTokIterGet(&t), nullptr);
}

} // namespace
