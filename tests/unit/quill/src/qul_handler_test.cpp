/*
 * Checks how a handler holds, replaces and gives up its formatter by watching reference counts,
 * and how header and trailer texts come from the callbacks of the formatter's class. Each test
 * starts its own toolkit and registers the framed class before getting an object of it.
 */
#include "quill/src/qul_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "qul_test_capture.h"

namespace {

std::string take(char* text) {
    std::string s = text != nullptr ? text : "<none>";
    FermMemoryFree(text);
    return s;
}

// Returns a heap copy because the receiver frees it, as take does.
char* framedHeader(QulObject*) {
    return FermStringDup("head");
}
char* framedTrailer(QulObject*) {
    return FermStringDup("tail");
}

// A formatter class with a header and a trailer (registered again after every close).
constexpr const char* FRAMED_CLASS = "test_framed";
void addFramedClass() {
    QulAddFormatterClass(FRAMED_CLASS, nullptr, nullptr, nullptr, nullptr, nullptr, framedHeader,
                         framedTrailer, nullptr);
}

TEST(QulHandlerTest, TheFormatterLinkIsHeldAndReplaced) {
    qul_test::Toolkit tk;
    addFramedClass();
    QulObject* h = QulGetObject("h", "qul_consolehandler");
    QulObject* framed = QulGetObject("framed", FRAMED_CLASS);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(framed, nullptr);

    QulObject* initial = QulHandlerGetFormatter(h);
    ASSERT_NE(initial, nullptr);
    EXPECT_STREQ(initial->name, QUL_DEFAULT_FORMATTER);
    // Read while this get still holds a reference, hence the drop by two further down. After the
    // release the pointer stays usable only because others hold the object.
    const int32_t initialRefs = initial->refCount;
    QulReleaseObject(initial);
    EXPECT_EQ(take(QulHandlerGetFmtHeader(h)), "<none>"); // the basic formatter has none

    EXPECT_EQ(QulHandlerSetFormatter(h, framed), 1);
    EXPECT_EQ(initial->refCount, initialRefs - 2);   // neither the handler nor the get holds it
    EXPECT_EQ(framed->refCount, 3);                  // registry, this caller and the handler
    EXPECT_EQ(QulHandlerSetFormatter(h, framed), 1); // the same one again stays held once
    EXPECT_EQ(framed->refCount, 3);
    QulObject* got = QulHandlerGetFormatter(h);
    EXPECT_EQ(got, framed);
    QulReleaseObject(got);
    EXPECT_EQ(take(QulHandlerGetFmtHeader(h)), "head");
    EXPECT_EQ(take(QulHandlerGetFmtTrailer(h)), "tail");

    EXPECT_EQ(QulHandlerSetFormatter(h, nullptr), 1);
    // Clearing the link gives back the handler's reference, leaving the registry and this caller.
    EXPECT_EQ(framed->refCount, 2);
    EXPECT_EQ(QulHandlerGetFormatter(h), nullptr);
    EXPECT_EQ(take(QulHandlerGetFmtHeader(h)), "<none>");
    EXPECT_EQ(take(QulHandlerGetFmtTrailer(h)), "<none>");
    QulReleaseObject(framed);
    QulReleaseObject(h);
}

TEST(QulHandlerTest, OnlyHandlersHaveAFormatter) {
    qul_test::Toolkit tk;
    addFramedClass();
    QulObject* logger = QulGetObject("notahandler", "qul_basiclogger");
    QulObject* framed = QulGetObject("framed", FRAMED_CLASS);
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(QulHandlerSetFormatter(logger, framed), 0);
    // A refused call takes no reference.
    EXPECT_EQ(framed->refCount, 2);
    EXPECT_EQ(QulHandlerGetFormatter(logger), nullptr);
    EXPECT_EQ(take(QulHandlerGetFmtHeader(logger)), "<none>");
    EXPECT_EQ(QulHandlerGetFormatter(nullptr), nullptr);
    EXPECT_EQ(QulHandlerSetFormatter(nullptr, framed), 0);
    EXPECT_EQ(take(QulHandlerGetFmtTrailer(nullptr)), "<none>");

    // A handler whose formatter is not a formatter gives no header.
    QulObject* h = QulGetObject("h", "qul_consolehandler");
    // Setting accepts an object of another kind and returns 1; only the header lookup then comes
    // back empty.
    EXPECT_EQ(QulHandlerSetFormatter(h, logger), 1);
    EXPECT_EQ(take(QulHandlerGetFmtHeader(h)), "<none>");
    QulReleaseObject(h);
    QulReleaseObject(framed);
    QulReleaseObject(logger);
}

} // namespace
