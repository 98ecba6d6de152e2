// Token iterator of the logging library's portable layer.
#include "quill/src/util/mek_string_tok.h"

#include <cstdlib>
#include <cstring>

namespace {

// strchr also matches the terminating NUL of the set, so a NUL is ruled out first. With null
// delimiters nothing separates and the whole text is one token.
bool isDelimiter(const MekStringTok* tok, char c) {
    return tok->delimiters != nullptr && c != '\0' && strchr(tok->delimiters, c) != nullptr;
}

} // namespace

MekStringTok MekStringTokIterator(const char* text, const char* delimiters, int32_t quotes) {
    MekStringTok tok{text, text != nullptr ? static_cast<int32_t>(strlen(text)) : 0, delimiters,
                     quotes, MEK_TOK_BEFORE, MEK_TOK_BEFORE};
    // MEK_TOK_BEFORE makes this call scan from index 0, so the caller gets an iterator already on
    // the first token, or at the end for null, empty or all-delimiter text.
    MekStringTokIterNext(&tok);
    return tok;
}

int MekStringTokIterHasNext(const MekStringTok* tok) {
    return tok != nullptr && tok->start >= 0 ? 1 : 0;
}

char* MekStringTokIterGet(const MekStringTok* tok) {
    if (MekStringTokIterHasNext(tok) == 0)
        return nullptr;
    // The span is an upper bound, as dropping quotes can only shorten the copy.
    char* out = static_cast<char*>(malloc(static_cast<size_t>(tok->end - tok->start) + 1));
    if (out == nullptr)
        return nullptr;
    size_t n = 0;
    for (int32_t i = tok->start; i < tok->end; i++)
        if (tok->quotes == 0 || tok->text[i] != '"')
            out[n++] = tok->text[i];
    out[n] = '\0';
    return out;
}

void MekStringTokIterNext(MekStringTok* tok) {
    if (tok == nullptr || tok->text == nullptr || tok->start == MEK_TOK_END) {
        if (tok != nullptr)
            tok->start = tok->end = MEK_TOK_END;
        return;
    }
    // The old end is a delimiter or the text's length, so skipping from there merges runs of
    // delimiters and yields no empty tokens.
    int32_t i = tok->start == MEK_TOK_BEFORE ? 0 : tok->end;
    while (i < tok->length && isDelimiter(tok, tok->text[i]))
        i++;
    if (i >= tok->length) {
        tok->start = tok->end = MEK_TOK_END;
        return;
    }
    int32_t start = i;
    bool quoted = false;
    // With "," and quotes on, a,"b,c" gives [0,1) and then [2,7), which is copied out as b,c. An
    // unclosed quote runs to the end of the text.
    for (; i < tok->length; i++) {
        char c = tok->text[i];
        if (tok->quotes != 0 && c == '"')
            quoted = !quoted;
        else if (!quoted && isDelimiter(tok, c))
            break;
    }
    tok->start = start;
    tok->end = i;
}
