/*
 * Checks how a level is read from text and how levels then decide whether a logger or a filter
 * lets an event pass. Each test runs a table of cases on plain structs, so no toolkit is opened.
 */
#include "quill/src/qul_level.h"

#include <gtest/gtest.h>

#include "quill/src/qul_event.h"
#include "quill/src/qul_object.h"

namespace {

// A name matches without regard to case and may have more text after it, so "fatalx" gives 7000.
// Blanks are skipped before a number ("  -5") but not before a name (" INFO"). Text that fits
// neither, and null, give -9999.
TEST(QulLevelTest, TextGivesTheFirstMatchingLevel) {
    struct Case {
        const char* text;
        QulLevel level;
    } cases[] = {
        {nullptr, -9999},   {"warning", 5000},  {"Maximum", 1000},   {"MINIMAL", 3000},
        {"fatalx", 7000},   {"12abc", 12},      {"  -5", -5},        {"verbose", -9999},
        {"DEBUG_NULL", -9999}, {" INFO", -9999}, {"off", 9999},      {"All", 0},
        {"debug_mid", 2000}, {"ERR", -9999},    {"", -9999},         {"  ", -9999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QulGetLevelFromString(c.text), c.level) << (c.text ? c.text : "none");
}

TEST(QulLevelTest, IsLoggableComparesLevelsWithoutTheLock) {
    QulObject logger{};
    struct Case {
        bool present;
        bool enabled;
        QulLevel own;
        QulLevel asked;
        int expected;
    } cases[] = {
        {false, true, 0, -9999, 0},      {true, false, 0, 7000, 0},
        {true, true, 3000, 2000, 0},     {true, true, 3000, 3000, 1},
        {true, true, 9999, 7000, 0},     {true, true, 9999, -9999, 1},
        {true, true, -9999, 1000, 1},    {true, true, 0, 1000, 1},
    };
    for (const Case& c : cases) {
        logger.enabled = c.enabled;
        logger.level = c.own;
        EXPECT_EQ(QulIsLoggable(c.present ? &logger : nullptr, c.asked), c.expected)
            << c.own << " asked " << c.asked;
    }
}

// A filter at 5000 stops an event at 4000 and passes one at 5000, yet an event at -9999 passes
// even a filter at 7000. A null filter passes nothing.
TEST(QulLevelTest, LevelFilterPassesAtZeroAndAlwaysEvents) {
    QulObject filter{};
    QulEvent ev{};
    struct Case {
        QulLevel filterLevel;
        QulLevel eventLevel;
        int expected;
    } cases[] = {
        {0, 1000, 1}, {7000, -9999, 1}, {5000, 4000, 0}, {5000, 5000, 1}, {-9999, 1000, 1},
    };
    for (const Case& c : cases) {
        filter.level = c.filterLevel;
        ev.level = c.eventLevel;
        EXPECT_EQ(QulLevelFilterFIsLoggable(&filter, &ev), c.expected)
            << c.filterLevel << " / " << c.eventLevel;
    }
    EXPECT_EQ(QulLevelFilterFIsLoggable(nullptr, &ev), 0);
}

} // namespace
