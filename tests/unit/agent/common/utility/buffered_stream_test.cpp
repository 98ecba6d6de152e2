/*
 * Drives a buffer placed between callers and an inner stream, which here is an in-memory one that
 * records calls and can be told to give short or failing results. Reads are served from the buffer
 * and refill it from the source; writes collect in it and reach the sink when it overflows or is
 * flushed. The remaining tests cover growing, refilling by hand and splitting the input at
 * delimiters. Several checks read the buffer's own fields to see what is still held.
 */
#include "agent/common/utility/buffered_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "memory_stream.h"

namespace {

// The letters repeat every 26 bytes. Since 4096 leaves a remainder of 14 when divided by 26, a
// buffer load delivered twice or left out would shift the letters and show up in the comparison.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(BufferedStream, SingleByteReadsDeliverTheSourceInOrderThenEndForEver) {
    MemoryStream mem;
    // 10000 bytes need three loads of the 4096-byte buffer: two full ones and one of 1808.
    mem.source = pattern(10000);
    BufferedStream* bs = initBufferStream(4096, 1, &mem.stream);
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(mem.opens, 1);
    std::string got;
    char c;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(readBufferStr(bs, &c, 1, 0), 1) << i;
        got += c;
    }
    EXPECT_EQ(got, mem.source);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readBufferStr(bs, &c, 1, 0), STREAM_END);
    EXPECT_EQ(getStreamStatus(bs), STREAM_END);
    closeBufferedStream(bs);
    EXPECT_EQ(mem.closes, 1);
}

TEST(BufferedStream, ReadsAcrossTheBufferSizeReturnWhatIsLeftThenTheStatus) {
    // {source size, read limit per inner call, first read count, expected results after}
    struct Case {
        size_t size;
        int32_t readLimit;
        int32_t endCode;
        // The two lists run in parallel: the request counts[i] must return results[i]. A source of
        // 130 bytes read in hundreds gives 100, then the 30 left, and the end code only on the
        // third read.
        std::vector<int32_t> counts, results;
    } const cases[] = {
        {30, INT32_MAX, STREAM_END, {100, 100}, {30, STREAM_END}},
        {130, INT32_MAX, STREAM_END, {100, 100, 1}, {100, 30, STREAM_END}},
        {5000, 7, STREAM_END, {4096, 4096, 10}, {4096, 904, STREAM_END}},
        {9000, INT32_MAX, STREAM_END, {9000, 1}, {9000, STREAM_END}},
        // an I/O error is sticky like the end
        {10, INT32_MAX, STREAM_IO_ERROR, {4, 100, 1}, {4, 6, STREAM_IO_ERROR}},
    };
    for (const Case& c : cases) {
        MemoryStream mem;
        mem.source = pattern(c.size);
        // With a limit of 7 per inner call a request for 4096 bytes is still met in full, so one
        // read has to refill many times.
        mem.readLimit = c.readLimit;
        mem.endCode = c.endCode;
        BufferedStream* bs = initBufferStream(4096, 1, &mem.stream);
        ASSERT_NE(bs, nullptr);
        std::string got, buf(10000, '\0');
        for (size_t i = 0; i < c.counts.size(); ++i) {
            int32_t r = readBufferStr(bs, buf.data(), c.counts[i], 0);
            EXPECT_EQ(r, c.results[i]) << c.size << " read " << i;
            // Negative results are status codes, not lengths, and add nothing to the collected
            // text.
            if (r > 0)
                got.append(buf.data(), static_cast<size_t>(r));
        }
        EXPECT_EQ(got, mem.source) << c.size;
        closeBufferedStream(bs);
    }
}

TEST(BufferedStream, WriteFlushesOnlyWhenFullAndAnotherByteComes) {
    MemoryStream mem;
    BufferedStream* bs = initBufferStream(4096, 1, &mem.stream);
    ASSERT_NE(bs, nullptr);
    std::string data = pattern(5000);
    EXPECT_EQ(writeBufferStr(bs, data.data(), 4096, 0), 4096);
    EXPECT_TRUE(mem.writes.empty()); // full, but no further byte yet
    EXPECT_EQ(writeBufferStr(bs, data.data() + 4096, 904, 0), 904);
    // The first byte beyond 4096 forces one write of the full buffer; the other 904 bytes of the
    // 5000 stay stored.
    EXPECT_EQ(mem.writes, std::vector<int32_t>{4096});
    EXPECT_EQ(getStoredBytes(bs), 904);
    EXPECT_EQ(writeBufferStr(bs, data.data(), 0, 0), 0);
    EXPECT_EQ(writeBufferStr(bs, data.data(), -5, 0), 0);
    EXPECT_EQ(flushBufferedStream(bs), 904);
    EXPECT_EQ(mem.sink, data);
    EXPECT_EQ(getStoredBytes(bs), 0);
    closeBufferedStream(bs);
}

TEST(BufferedStream, ShortInnerWritesAreContinuedByTheFlush) {
    MemoryStream mem;
    // The inner stream takes at most 1000 bytes per call, so emptying one full buffer needs
    // several calls.
    mem.writeLimit = 1000;
    BufferedStream* bs = initBufferStream(4096, 1, &mem.stream);
    ASSERT_NE(bs, nullptr);
    std::string data = pattern(10000);
    EXPECT_EQ(writeBufferStr(bs, data.data(), 10000, 0), 10000);
    // Two full buffers, 8192 bytes, went out during the write, so the flush reports only the
    // remaining 1808.
    EXPECT_EQ(flushBufferedStream(bs), 10000 - 8192);
    EXPECT_EQ(mem.sink, data);
    closeBufferedStream(bs);
}

TEST(BufferedStream, FailedFlushEndsTheWriteWithTheCountTakenOrTheFailure) {
    MemoryStream mem;
    mem.writeResult = STREAM_IO_ERROR;
    BufferedStream* bs = initBufferStream(16, 1, &mem.stream);
    ASSERT_NE(bs, nullptr);
    std::string data = pattern(40);
    // The buffer takes 16 of the 40 bytes, then its flush fails. Bytes already taken win over the
    // error, so the caller gets the count.
    EXPECT_EQ(writeBufferStr(bs, data.data(), 40, 0), 16);
    // Now no byte can be taken, so the failure itself is returned.
    EXPECT_EQ(writeBufferStr(bs, data.data(), 1, 0), STREAM_IO_ERROR);
    EXPECT_EQ(getStoredBytes(bs), 16); // a failed flush keeps the bytes
    closeBufferedStream(bs);
}

TEST(BufferedStream, GrowModeDoublesTheCapacityAndWritesNothing) {
    MemoryStream mem;
    BufferedStream* bs = initBufferStream(4096, 1, &mem.stream);
    ASSERT_NE(bs, nullptr);
    std::string data = pattern(10000);
    EXPECT_EQ(writeBufferStr(bs, data.data(), 10000, BUFFER_WRITE_GROW), 10000);
    // Doubling goes from 4096 to 8192 and on to 16384, the first capacity that holds 10000 bytes.
    EXPECT_EQ(bs->capacity, 16384);
    EXPECT_EQ(getStoredBytes(bs), 10000);
    EXPECT_TRUE(mem.writes.empty());
    EXPECT_EQ(std::string(bs->data), data); // NUL-terminated
    closeBufferedStream(bs);
}

TEST(BufferedStream, FailedInnerOpenGivesNone) {
    MemoryStream mem;
    mem.openResult = STREAM_IO_ERROR;
    EXPECT_EQ(initBufferStream(4096, 1, &mem.stream), nullptr);
    // An inner stream that failed to open must not be closed either.
    EXPECT_EQ(mem.closes, 0);
}

TEST(BufferedStream, RefillModes) {
    MemoryStream mem;
    mem.source = "0123456789";
    mem.readLimit = 4;
    BufferedStream* bs = initBufferStream(8, 1, &mem.stream);
    ASSERT_NE(bs, nullptr);
    // An unknown mode reads nothing and returns 0.
    EXPECT_EQ(refillBufferedStream(bs, 7), 0);
    // The inner limit of 4 makes this load "0123", although the buffer has room for 8.
    EXPECT_EQ(refillBufferedStream(bs, BUFFER_REFILL_RESET), 4);
    EXPECT_EQ(refillBufferedStream(bs, BUFFER_REFILL_COMPACT), -1); // nothing consumed yet
    char c[2];
    EXPECT_EQ(readBufferStr(bs, c, 2, 0), 2);
    // Two bytes were consumed, so "23" moves to the front and "4567" is added behind it.
    EXPECT_EQ(refillBufferedStream(bs, BUFFER_REFILL_COMPACT), 4);
    EXPECT_EQ(std::string(bs->data, static_cast<size_t>(bs->stored)), "234567");
    EXPECT_EQ(resetBufferedStream(bs), 0);
    EXPECT_EQ(getStoredBytes(bs), 0);
    closeBufferedStream(bs);
}

// A token ends where the first complete delimiter ends; when both end at the same byte the second
// one wins, as in "ab" with "b" and "ab", which gives an empty token. The delimiter is consumed
// with the token unless the position is kept.
TEST(BufferedStream, TokenizeFindsTheEarliestDelimiterEndSecondFirst) {
    struct Case {
        const char* source;
        const char* first;
        const char* second;
        int32_t mode;
        int32_t result;
        const char* token;
        const char* rest; // unread bytes afterwards
    } const cases[] = {
        {"key=value\r\n", "=", "\r\n", 0, TOKEN_FIRST_DELIMITER, "key", "value\r\n"},
        {"value\r\n", "=", "\r\n", 0, TOKEN_SECOND_DELIMITER, "value", ""},
        {"a\r\r\nb", "=", "\r\n", 0, TOKEN_SECOND_DELIMITER, "a\r", "b"},
        {"ab", "b", "ab", 0, TOKEN_SECOND_DELIMITER, "", ""},
        {"key=v", "=", "\r\n", TOKEN_KEEP_POSITION, TOKEN_FIRST_DELIMITER, "key", "key=v"},
        {"toolongtoken=", "=", "\r\n", 0, TOKEN_TOO_LONG, "", "toolongtoken="},
        {"no delimiter", "=", "\r\n", 0, TOKEN_NOT_FOUND, "", "no delimiter"},
        {"", "=", "\r\n", 0, STREAM_END, "", ""}, // the end code of the inner read
    };
    for (const Case& c : cases) {
        MemoryStream mem;
        mem.source = c.source;
        BufferedStream* bs = initBufferStream(32, 1, &mem.stream);
        ASSERT_NE(bs, nullptr);
        // Left unset on purpose of the check: where no token is found, the call itself must store
        // an empty string. Seven characters and the terminator fit, so the twelve of
        // "toolongtoken" do not.
        char token[8];
        EXPECT_EQ(tokenizeStream(bs, c.first, c.second, token, sizeof token, c.mode), c.result)
            << c.source;
        EXPECT_STREQ(token, c.token) << c.source;
        std::string rest(bs->data + bs->pos, static_cast<size_t>(bs->stored - bs->pos));
        // Unread input may lie partly in the buffer and partly in the source, so both are joined
        // before comparing.
        std::string all = rest + mem.source.substr(mem.readPos);
        EXPECT_EQ(all, c.rest) << c.source;
        closeBufferedStream(bs);
    }
}

} // namespace
