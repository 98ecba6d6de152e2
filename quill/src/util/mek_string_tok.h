// Token iterator of the logging library's portable layer, with an optional quote mode in
// which double quotes group delimiters into a token.
#pragma once

#include <cstdint>

// Index of the current token before the first one, and after the last one.
constexpr int32_t MEK_TOK_BEFORE = -1;
constexpr int32_t MEK_TOK_END = -9;

struct MekStringTok {
    const char* text;       // borrowed
    int32_t length;
    const char* delimiters; // borrowed
    int32_t quotes;         // 1: double quotes group a token
    int32_t start;          // current token [start, end); MEK_TOK_BEFORE or MEK_TOK_END
    int32_t end;
};

// An iterator on the first token of text.
MekStringTok MekStringTokIterator(const char* text, const char* delimiters, int32_t quotes);
// 1 while a token is current.
int MekStringTokIterHasNext(const MekStringTok* tok);
// A new copy of the current token (double quotes removed in quote mode), freed with
// FermMemoryFree; none when no token is current.
char* MekStringTokIterGet(const MekStringTok* tok);
// Moves to the next token.
void MekStringTokIterNext(MekStringTok* tok);
