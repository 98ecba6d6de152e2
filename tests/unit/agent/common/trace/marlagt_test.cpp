// The marlagt default texts: entry count, exact texts and the message id of every entry.
#include "agent/common/trace/marlagt.h"

#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// The message id that begins each entry, by entry number; "-" for an entry without one.
const char* const messageIds =
    "0 - 1 PLUMO001I 2 PLUMO002E 3 PLUMO003I 4 PLUMO004E 5 PLUMO005W 6 PLUMO006W 7 PLUMO007W "
    "8 PLUMO008W 9 - 10 - 11 - 12 - 13 - 14 PLUMO010I 15 PLUMO011E 16 PLUMO012W 17 PLUMO013W "
    "18 PLUMO014E 19 PLUMO015E 20 PLUMO016E 21 PLUMO028E 22 PLUMO017E 23 PLUMO019E "
    "24 PLUMO020E 25 PLUMO021I 26 PLUMO022I 27 PLUMO023E 28 PLUMO024E 29 PLUMO026W "
    "30 PLUMO027W 31 PLUMO029W 32 PLUMO030E 33 PLUMO031I 34 PLUMO032E 35 PLUMO033E "
    "36 PLUMO034E 37 PLUMO035E 38 - 39 PLUMO036E 40 PLUMO037E 41 PLUMO038E 42 PLUMO039E "
    "43 PLUMO040E 44 PLUMO041W 45 PLUMO042E 46 PLUMO043E 47 PLUMO044E 48 PLUMO045E "
    "49 PLUMO046E 50 PLUMO047E 51 PLUMO032I 52 PLUMO033I 53 PLUMO048E 54 PLUMO049E "
    "55 PLUMO050E 56 PLUMO051E 57 PLUMO052E 58 PLUMO053E 59 PLUMO054E 60 PLUMO055E "
    "61 PLUMO056E 62 PLUMO057E 63 PLUMO058E 64 PLUMO059W 65 PLUMO060I 66 PLUMO061W "
    "67 PLUMO062E 68 PLUMO063E 69 PLUMO064E 70 PLUMO065E 71 PLUMO066I 72 PLUMO067E "
    "73 PLUMO068E 74 PLUMO069E 75 PLUMO070E 76 PLUMO071E 77 PLUMO072E 78 PLUMO073E "
    "79 PLUMO074E 80 PLUMO075E 81 PLUMO076E 82 PLUMO077E 83 PLUMO078E 84 PLUMO079E "
    "85 PLUMO080E 86 PLUMO081E 87 PLUMO082E 88 PLUMO083E 89 PLUMO084E 90 PLUMO085E "
    "91 PLUMO086E 92 PLUMO087E 93 PLUMO088E 94 PLUMO089E 95 PLUMO090E 96 PLUMO091E "
    "97 PLUMO092E 98 PLUMO093E 99 PLUMO094E 100 PLUMO095E 101 PLUMO096E 102 PLUMO097E "
    "103 PLUMO098E 104 PLUMO099E 105 PLUMO100E 106 PLUMO101E 107 PLUMO102E 108 PLUMO103I "
    "109 PLUMO104W 110 PLUMO105E 111 - 112 - 113 - 114 - 115 - 116 - 117 PLUMO111I "
    "118 PLUMO112I 119 PLUMO113E 120 - 121 - 122 - 123 - 124 - 125 - 126 - 127 - 128 - "
    "129 - 130 - 131 - 132 - 133 - 134 -";

// Decides whether a text opens with an id of nine characters: PLUMO, three digits and one of the
// letters I, W or E. The checks run from left to right and stop at the first mismatch, so a text
// shorter than an id is never read past its terminator.
bool startsWithMessageId(const char* text) {
    // strncmp stops at the end of a short text, so an empty entry is simply a mismatch.
    if (strncmp(text, "PLUMO", 5) != 0)
        return false;
    // Positions 5 to 7 hold the digits. A terminator found here is below '0' and ends the check,
    // as with "PLUMO01", which fails at position 7.
    for (int i = 5; i < 8; i++)
        if (text[i] < '0' || text[i] > '9')
            return false;
    // strchr also finds the terminator of "IWE" when asked for '\0', so without the second
    // condition a text ending right after its digits, such as "PLUMO001", would count as having an
    // id.
    return strchr("IWE", text[8]) != nullptr && text[8] != '\0';
}

} // namespace

TEST(MarlagtTable, HoldsEveryEntryWithTheCatalogueNameFirst) {
    // Entries run from 0 to 134. The assertion ends the test on another count, because the loop
    // below takes its bound from the same constant.
    ASSERT_EQ(MARLAGT_COUNT, 135);
    EXPECT_EQ(MARLAGT_SET, 2);
    for (int i = 0; i < MARLAGT_COUNT; i++) {
        // A null entry has to end the test here, since strlen on the next line would read through
        // it.
        ASSERT_NE(marlagt[i], nullptr) << i;
        EXPECT_GT(strlen(marlagt[i]), 0u) << i;
    }
    // Entry 0 holds the catalogue name instead of a message, which is why the id list marks it
    // with "-".
    EXPECT_STREQ(marlagt[0], "marlagt");
}

// Compares chosen entries in full, including whether they end in a newline: entry 30 does and
// entry 33 does not. Placeholders such as %1$s are compared as raw text, because nothing is
// formatted here.
TEST(MarlagtTable, TextsAreExact) {
    struct Case {
        int n;
        const char* text;
    };
    // Each row gives the entry number and its whole text. The sample mixes messages with an id,
    // usage and schedule texts without one, and the "unused" fillers that keep the later entry
    // numbers in place.
    const Case cases[] = {
        {1, "PLUMO001I Agent started successfully.\n"},
        {8, "PLUMO008W - The agent is not installed and cannot be removed\n"},
        {9, "\n%1$s version %2$s - Build %3$s\n\n"},
        {10, "Usage: \"%1$s [option]\" where the option may be:\n\t-v : Print agent version\n"
             "\t-p : Perform agent plugin to the server\n\t-s : Perform inventory scan\n"
             "\t-i : Install agent service\n\t-r : Remove agent service\n"
             "\t-set <property_name> <property_value> : Set or modify properties in agent "
             "configuration file\n\t-reload : Reload agent configuration file\n"
             "\t-impcert <filename.kdb> <cms_password>: Import agent certificate to the "
             "keystore\n\t-sslreload : Reload security configuration\n"
             "\t-capture : Assemble the trace and message logs in the Halvard Common "
             "Directory\n\t-clone : Prepare the agent to be cloned together with the operating "
             "system image for serial deployment\n\t-cmds : Display the most important "
             "information about the schedule of the commands\n"},
        {11, "unused000"},
        {12, "\t-g : Start agent service\n\t-e : Stop agent service\n"},
        {27, "PLUMO023E An error occurred loading the agent configuration file: kestrun.ini.\n"},
        {28, "PLUMO024E An error occurred loading the logger configuration file: "
             "marllog.properties.\n"},
        {30, "PLUMO027W The configuration file is corrupt.\n"},
        {33, "PLUMO031I The first failure data capture (FFDC) has been requested and completed "
             "successfully. Output data is located in '%s' directory."},
        {36, "PLUMO034E The import failed bacause the certificate organization name is "
             "different from the organization name in the agent configuration.\n"},
        {38, "unused001"},
        {59, "PLUMO054E The parameter you are attempting to change does not exist in the agent "
             "configuration file."},
        {112, "Next execution time      \t%1$s\nLast successful execution\t%2$s\n"
              "Last failed execution    \t%3$s"},
        {113, "Period (seconds)         \t%1$d\n"},
        {114, "Period (days)            \t%1$d\n"},
        {115, "Period (weeks)           \t%1$d\n"},
        {116, "Period (months)          \t%1$d\n"},
        {131, "Self Update"},
        {132, "unused002"},
        {133, "unused003"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every differing entry by
    // number.
    for (const Case& c : cases)
        EXPECT_STREQ(marlagt[c.n], c.text) << "entry " << c.n;
}

// Ids cannot be computed from entry numbers: entry 14 carries PLUMO010I and entry 21 carries
// PLUMO028E. Numbers 032 and 033 even occur twice with different letters, so the list spells out
// each pair.
TEST(MarlagtTable, EveryEntryBeginsWithItsMessageId) {
    std::istringstream in(messageIds);
    int n = 0;
    std::string id;
    int seen = 0;
    // Extraction skips blanks and takes a number and an id per round; it fails at the end of the
    // list, which ends the loop.
    while (in >> n >> id) {
        // The numbers must count up from 0 without gaps or repeats, otherwise an entry could be
        // left out unnoticed.
        ASSERT_EQ(n, seen) << "id list out of order";
        if (id == "-")
            EXPECT_FALSE(startsWithMessageId(marlagt[n])) << "entry " << n;
        else
            EXPECT_EQ(std::string(marlagt[n]).rfind(id + " ", 0), 0u)
                << "entry " << n << ": " << marlagt[n];
        seen++;
    }
    // Guards against a list that stops early, which the loop alone would accept.
    EXPECT_EQ(seen, MARLAGT_COUNT);
}
