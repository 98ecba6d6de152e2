/*
 * Follows events from creation to written text. Events get a fixed time and properties, set by
 * hand or by a problem-determination logger, and the basic, XML and trace formatters turn them
 * into text that is compared byte for byte. Other tests look at the event itself: its parsed
 * message id, its cached rendering and the storage of its properties. Tests that use library
 * objects hold a qul_test::Toolkit scope and release those objects before it closes, while each
 * event is freed by the test that made it. The locale and the host name source are shared by the
 * whole process, so tests that change them reset them at the end.
 */
#include "quill/src/qul_pd_formatter.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "orl/orl_codeset_impl.h"
#include "qul_test_capture.h"
#include "quill/src/qul_basic_formatter.h"
#include "quill/src/qul_containers.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_pd_logger.h"
#include "quill/src/util/mek_msg_id.h"
#include "tests/unit/orl/orl_test_support.h"
#include "tests/unit/zone_scope.h"

namespace {

// In UTC this is 2008-03-14 08:26:53.058, from which the expected dates below follow. The fraction
// 058 starts with a zero, so output that forgot to pad the milliseconds would differ.
constexpr int64_t MILLIS = 1205483213058;

using Zone = kestrun_test::ZoneScope;

// Passes the printf-style text and its typed parameters on to the library. The parameter list has
// no count, so every call must end it with 0. The time is overwritten with MILLIS to make the
// output repeatable. The caller owns the event and ends it with QulFreeEvent.
QulEvent* makeEvent(QulLevel level, bool isMessage, const char* catalog, int32_t set,
                    int32_t number, const char* text, ...) {
    va_list args;
    va_start(args, text);
    QulEvent* ev = QulVaAllocEvent(level, catalog, set, number, text, args);
    va_end(args);
    ev->isMessage = isMessage;
    QulSetEventTime(ev, MILLIS);
    return ev;
}

// The problem-determination properties of the examples, in the logger's order.
void stamp(QulEvent* ev) {
    // These values reappear in different places of the output: client becomes Principal in XML and
    // the host field of a trace line, organization goes into LogAttribs, and serverFormat becomes
    // an attribute of Server.
    QulSetEventProp(ev, "organization", "CORVANE");
    QulSetEventProp(ev, "product", "PLU");
    QulSetEventProp(ev, "client", "host1");
    QulSetEventProp(ev, "server", "host1.example.com");
    QulSetEventProp(ev, "serverFormat", "IP");
}

std::string take(char* text) {
    std::string s = text != nullptr ? text : "<none>";
    FermMemoryFree(text);
    return s;
}

TEST(QulFormatterDate, DefaultFormInPosixZones) {
    // POSIX zone strings count hours west of Greenwich, so their sign is the reverse of the
    // printed offset: CET-1 gives +01:00 and 08:26 UTC becomes 09:26. The half-hour zones check
    // that the minutes of the offset are kept too, with NST+3:30 moving 08:26 back to 04:56.
    struct Case {
        const char* tz;
        const char* text;
    } cases[] = {
        {"CET-1", "2008-03-14 09:26:53.058+01:00"},
        {"IST-5:30", "2008-03-14 13:56:53.058+05:30"},
        {"NST+3:30", "2008-03-14 04:56:53.058-03:30"},
        {"UTC0", "2008-03-14 08:26:53.058+00:00"},
    };
    for (const Case& c : cases) {
        Zone zone(c.tz);
        EXPECT_EQ(take(QulBasicFormatterFormatDate(nullptr, MILLIS)), c.text) << c.tz;
    }
    // Five milliseconds after the epoch: the fraction must be padded to .005, and a null formatter
    // still selects the default form.
    Zone utc("UTC0");
    EXPECT_EQ(take(QulBasicFormatterFormatDate(nullptr, 5)), "1970-01-01 00:00:00.005+00:00");
}

// A "dateTimeFormat" text is made in the locale's code set and written as UTF-8.
TEST(QulFormatterDate, DateTimeFormatTextIsUtf8) {
    const char* locale = "de_DE.ISO-8859-1";
    // A failed setlocale leaves the current locale as it was, so the skip has nothing to restore.
    if (setlocale(LC_ALL, locale) == nullptr)
        GTEST_SKIP() << locale << " is not generated (tools/setup.sh generates it)";
    // The locale and LC_ALL are both in place before the code set name is reset, because the next
    // lookup has to find ISO-8859-1 and not a name remembered from earlier tests.
    setenv("LC_ALL", locale, 1);
    orlSetOsCodesetName(nullptr); // read the code set of the locale again
    orl_set_dir(orltest::buildDir().c_str());
    Zone zone("UTC0");
    {
        // The toolkit lives in an inner block so that it closes while the German locale is still
        // active; the clean-up below comes after it.
        qul_test::Toolkit tk;
        QulObject* basic = QulGetObject("b", "qul_basicformatter");
        QulSetObjProp(basic, "dateTimeFormat", "%B");
        // March is "März" in German. Its second letter is the single byte E4 in ISO-8859-1 and the
        // two bytes C3 A4 in UTF-8, so an unconverted text would fail here.
        EXPECT_EQ(take(QulBasicFormatterFormatDate(basic, MILLIS)), "M\xC3\xA4rz");
        QulReleaseObject(basic);
    }
    // Undoes all three settings, the remembered code set included, or later tests would go on
    // working with ISO-8859-1.
    unsetenv("LC_ALL");
    setlocale(LC_ALL, "C");
    orlSetOsCodesetName(nullptr);
}

TEST(QulFormatterDate, DatesPastThirtyTwoBitSeconds) {
    Zone utc("UTC0");
    // The values lie around the limits of 32-bit seconds: 2147483647 is the largest signed value,
    // 2147483648 the first beyond it, and 4294967296 is 2 to the power 32, which would wrap to
    // 1970 in an unsigned 32-bit count. The last entry is the final millisecond with a four-digit
    // year.
    struct Case {
        int64_t millis;
        const char* text;
    } cases[] = {
        {2147483647999, "2038-01-19 03:14:07.999+00:00"},
        {2147483647001, "2038-01-19 03:14:07.001+00:00"}, // the same second again
        {2147483648000, "2038-01-19 03:14:08.000+00:00"},
        {4294967296000, "2106-02-07 06:28:16.000+00:00"},
        {253402300799999, "9999-12-31 23:59:59.999+00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(take(QulBasicFormatterFormatDate(nullptr, c.millis)), c.text) << c.millis;
}

TEST(QulFormatterRecords, BasicXmlAndTraceBytes) {
    Zone zone("CET-1");
    qul_test::Toolkit tk;
    QulObject* basic = QulGetObject("b", "qul_basicformatter");
    QulObject* xml = QulGetObject("x", "qul_xmlformatter");
    QulObject* trace = QulGetObject("t", "qul_haltraceformatter");

    QulSetObjProp(basic, "separator", "|");
    QulSetObjProp(basic, "locale", "fr_FR");
    QulSetObjProp(basic, "locale", "C");
    // Neither a catalogue nor a message number is given, so the record is built from the literal
    // text alone. The three properties set next appear between the date and the text, joined by
    // the separator set above.
    QulEvent* ev = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "TEXT", 0);
    QulSetEventProp(ev, "qul_prop_srcfile", "F");
    QulSetEventProp(ev, "qul_prop_srcline", "12");
    QulSetEventProp(ev, "server", "S");
    EXPECT_EQ(take(QulBasicFormatterFFormat(basic, ev)),
              "2008-03-14 09:26:53.058+01:00|F|12|S|TEXT\n");
    QulFreeEvent(ev);

    const char* started = "PLUMO001I Agent started successfully.\n";
    const std::string message =
        " <Time Millis=\"1205483213058\">2008-03-14 09:26:53.058+01:00</Time>\n"
        " <Server Format=\"IP\">host1.example.com</Server>\n"
        " <ProductId>PLU</ProductId>\n"
        " <LogText><![CDATA[PLUMO001I Agent started successfully.\n]]></LogText>\n"
        " <LogAttribs><Key>organization</Key><Value>CORVANE</Value></LogAttribs>\n"
        " <TranslationInfo Type=\"XPG4\" Catalog=\"marlagt\" MsgKey=\"1\" "
        "SetId=\"2\"></TranslationInfo>\n"
        " <Principal>host1</Principal>\n"
        "</Message>\n";
    // Only the opening tag depends on the level. ALWAYS gives no Severity at all, FATAL is folded
    // into ERROR, and 4500, which is none of the named levels used here, comes out as OTHER. The
    // rest of the record is the same in all four cases.
    struct MessageCase {
        QulLevel level;
        const char* firstLine;
    } messages[] = {
        {QUL_LEVEL_ALWAYS, "<Message Id=\"PLUMO001I\">\n"},
        {QUL_LEVEL_INFO, "<Message Id=\"PLUMO001I\" Severity=\"INFO\">\n"},
        {QUL_LEVEL_FATAL, "<Message Id=\"PLUMO001I\" Severity=\"ERROR\">\n"},
        {4500, "<Message Id=\"PLUMO001I\" Severity=\"OTHER\">\n"},
    };
    for (const MessageCase& c : messages) {
        ev = makeEvent(c.level, true, "nosuchcatalog_marlagt", 2, 1, started, 0);
        // The catalogue name only travels in the record; the default text is the message.
        FermMemoryFree(ev->message->catalog);
        // The event's string is replaced by a heap copy from the library's own allocator, because
        // the event is freed as usual afterwards. Set 2 and number 1 stay as given to makeEvent
        // and show up as SetId and MsgKey.
        ev->message->catalog = FermStringDup("marlagt");
        stamp(ev);
        EXPECT_EQ(take(QulPDXMLFormatterFFormat(xml, ev)), c.firstLine + message) << c.level;
        QulFreeEvent(ev);
    }

    ev = makeEvent(QUL_LEVEL_DEBUG_MAX, false, nullptr, 0, 0, "Entering", 0);
    QulSetEventProp(ev, "qul_prop_srcfile", "../../../agent/main/cmdsthr");
    QulSetEventProp(ev, "qul_prop_srcline", "120");
    QulSetEventProp(ev, "qul_prop_srcfunction", "scheduleCommands");
    stamp(ev);
    QulSetEventProp(ev, "processId", "4242");
    QulSetEventProp(ev, "threadId", "7");
    EXPECT_EQ(take(QulPDXMLFormatterFFormat(xml, ev)),
              "<Trace Level=\"MAX\">\n"
              " <Time Millis=\"1205483213058\">2008-03-14 09:26:53.058+01:00</Time>\n"
              " <Server Format=\"IP\">host1.example.com</Server>\n"
              " <ProductId>PLU</ProductId>\n"
              " <LogText><![CDATA[Entering]]></LogText>\n"
              " <LogAttribs><Key>organization</Key><Value>CORVANE</Value></LogAttribs>\n"
              " <Source FileName=\"../../../agent/main/cmdsthr\" Method=\"scheduleCommands\" "
              "Line=\"120\"/>\n"
              " <Thread>7</Thread>\n"
              " <Process>4242</Process>\n"
              " <Principal>host1</Principal>\n"
              "</Trace>\n");
    // The trace formatter ignores the date-time format and the locale.
    QulSetObjProp(trace, "dateTimeFormat", "%Y");
    // The line begins with the byte 1E and has the fields date, level, client, process and thread,
    // source position, one that is empty here, and text. MAX gets a blank on both sides, which
    // makes it as wide as OTHER in the next record.
    EXPECT_EQ(take(QulHalTraceFormatterFFormat(trace, ev)),
              "\x1e[2008-03-14 09:26:53.058+01:00] -  MAX  - host1 - p4242:t7 - "
              "../../../agent/main/cmdsthr:scheduleCommands(120) -  - Entering\n");
    QulFreeEvent(ev);

    // No properties are set this time, which shows what each formatter does with absent values.
    // The trace line keeps its separators and leaves the fields between them empty, so the text
    // stays in the same field position.
    ev = makeEvent(QUL_LEVEL_ALWAYS, false, nullptr, 0, 0, "hello ]]> <x/>", 0);
    EXPECT_EQ(take(QulHalTraceFormatterFFormat(trace, ev)),
              "\x1e[2008-03-14 09:26:53.058+01:00] - OTHER -  -  -  -  - hello ]]> <x/>\n");
    // In XML an absent value drops its whole element, except for Source, which is still written
    // with None for file and method and without Line. The level ALWAYS likewise leaves out the
    // Level attribute.
    EXPECT_EQ(take(QulPDXMLFormatterFFormat(xml, ev)),
              "<Trace>\n"
              " <Time Millis=\"1205483213058\">2008-03-14 09:26:53.058+01:00</Time>\n"
              " <LogText><![CDATA[hello ]]> <x/>]]></LogText>\n"
              " <Source FileName=\"None\" Method=\"None\"/>\n"
              "</Trace>\n");
    QulFreeEvent(ev);

    for (QulObject* o : {basic, xml, trace})
        QulReleaseObject(o);
}

TEST(QulFormatterRecords, SingleElementsStandOnceBeforeTheFirstRecordAfterTheHeader) {
    Zone zone("UTC0");
    qul_test::Toolkit tk;
    const std::string server = " <Server Format=\"IP\">host1.example.com</Server>\n";
    const std::string product = " <ProductId>PLU</ProductId>\n";
    const std::string component = " <Component>AGT</Component>\n";
    const std::string instance = " <ProductInstance>7</ProductInstance>\n";
    const std::string* const elements[] = {&server, &product, &component, &instance};
    // The property names don't match the element names one to one: singleProduct moves ProductId,
    // while singleProductId moves ProductInstance.
    const struct {
        const char* property;
        const std::string* element; // the one element that moves out of the records
    } cases[] = {
        {"singleServer", &server},
        {"singleProduct", &product},
        {"singleComponent", &component},
        {"singleProductId", &instance},
    };
    for (const auto& c : cases) {
        QulObject* xml = QulGetObject(c.property, "qul_xmlformatter");
        QulSetObjProp(xml, c.property, "true");
        // The event is marked as a message, yet these two settings make it come out as a Trace
        // element, which is why the check below looks for that tag.
        QulSetObjProp(xml, "forceAsMessage", "false");
        QulSetObjProp(xml, "forceAsTrace", "true");
        QulEvent* ev = makeEvent(QUL_LEVEL_ALWAYS, true, nullptr, 0, 0, "m", 0);
        stamp(ev);
        QulSetEventProp(ev, "component", "AGT");
        QulSetEventProp(ev, "productInstance", "7");
        // The formatter remembers that it has written the single element, so the same event gives
        // two different texts. A new formatter is made for each case to start without that memory.
        std::string first = take(QulPDXMLFormatterFFormat(xml, ev));
        std::string second = take(QulPDXMLFormatterFFormat(xml, ev));
        // Searching backwards from position 0 can match only at the very start, so this demands
        // that the element stands directly in front of the first record.
        EXPECT_EQ(first.rfind(*c.element + "<Trace>\n", 0), 0u) << c.property << "\n" << first;
        EXPECT_EQ(second.find(*c.element), std::string::npos) << c.property << "\n" << second;
        for (const std::string* other : elements) {
            if (other != c.element) {
                EXPECT_NE(second.find(*other), std::string::npos) << c.property << " " << *other;
            }
        }
        // The header text itself is not needed. Asking for it starts a new output, after which the
        // single element must be written once more and the record equal the first one exactly.
        FermMemoryFree(QulPDXMLFormatterFGetHeader(xml));
        EXPECT_EQ(take(QulPDXMLFormatterFFormat(xml, ev)), first) << c.property;
        QulFreeEvent(ev);
        QulReleaseObject(xml);
    }
}

TEST(QulMessageIds, ParseTable) {
    // The code packs the shape of the id into decimal digits: letters in the prefix times 100,
    // digits times 10, plus 1 for the closing letter. QULFF0061E has 5 letters and 4 digits, hence
    // 541. Text after the id is ignored, so ABC123E4 yields ABC123E. A two-letter prefix, a blank
    // or a lower-case letter at the end, and empty text all give no id, code 0 and length 0.
    struct Case {
        const char* text;
        const char* id; // "" for none
        int32_t code;
    } cases[] = {
        {"QULFF0061E x", "QULFF0061E", 541}, {"QULLG01E", "QULLG01E", 521},
        {"QUL0051E", "QUL0051E", 341},       {"PLUMO001I Agent", "PLUMO001I", 531},
        {"ABC123E4", "ABC123E", 331},        {"ABCD1234W", "ABCD1234W", 441},
        {"ABCDEF123I", "ABCDEF123I", 631},   {"AB1234I", "", 0},
        {"WXYZ1234 ", "", 0},                {"ABCDEFG1I", "", 0},
        {"QULFF0061e", "", 0},               {"", "", 0},
    };
    for (const Case& c : cases) {
        MekRMQID r = MekParseRMQID(c.text);
        EXPECT_STREQ(r.length > 0 ? r.id : "", c.id) << c.text;
        EXPECT_EQ(r.formatCode, c.code) << c.text;
        EXPECT_EQ(r.length, static_cast<int32_t>(strlen(c.id))) << c.text;
    }
}

MekStatus failingHost(char*, size_t) { return mekError(MEK_CODE_NO_HOST); }
MekStatus fixedHost(char* buffer, size_t size) {
    snprintf(buffer, size, "host1.example.com");
    return mekOk();
}

// Each lookup puts its own number into the name it returns, so a test can tell from a stamped
// event which lookup the name came from.
int hostLookups = 0;
MekStatus countingHost(char* buffer, size_t size) {
    ++hostLookups;
    snprintf(buffer, size, "host%d.example.com", hostLookups);
    return mekOk();
}

TEST(QulPDLogger, LooksTheHostNameUpOncePerProcessAndAgainAfterFork) {
    qul_test::Toolkit tk;
    hostLookups = 0;
    qulPDLoggerSetHostnameSource(countingHost);
    QulObject* loggers[] = {QulGetObject("pd1", "qul_pdlogger"), QulGetObject("pd2", "qul_pdlogger"),
                            QulGetObject("pd3", "qul_pdlogger")};
    // The lookup happens while the first logger is made, before anything is logged, and the other
    // two loggers share its result.
    EXPECT_EQ(hostLookups, 1);
    for (QulObject* logger : loggers) {
        QulEvent* ev = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "t", 0);
        QulPDLoggerFLog(logger, ev);
        EXPECT_EQ(qul_test::eventProp(ev, "server"), "host1.example.com");
        QulFreeEvent(ev);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child starts with a copy of the parent's memory, so hostLookups is 1 here. A new
        // logger must notice the new process and look again, giving count 2 and the name
        // host2.example.com.
        QulObject* own = QulGetObject("pd4", "qul_pdlogger");
        QulEvent* ev = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "t", 0);
        QulPDLoggerFLog(own, ev);
        bool fresh = hostLookups == 2 && qul_test::eventProp(ev, "server") == "host2.example.com";
        // The child reports only through its exit status. It leaves with _exit so that it neither
        // runs the remaining tests nor flushes buffers inherited from the parent.
        _exit(fresh ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    qulPDLoggerSetHostnameSource(nullptr);
    for (QulObject* logger : loggers)
        QulReleaseObject(logger);
}

TEST(QulPDLogger, StampsEveryEventAndCachesItsId) {
    qul_test::Toolkit tk;
    qulPDLoggerSetHostnameSource(fixedHost);
    QulObject* logger = QulGetObject("pd", "qul_pdlogger");
    // The source can go back at once because the logger obtained the name when it was made; the
    // server stamp checked below still shows it.
    qulPDLoggerSetHostnameSource(nullptr);
    QulObject* sink = QulGetObject("sink", qul_test::CAPTURE_CLASS);
    QulSetObjProp(logger, "listenerNames", "sink");
    QulSetObjProp(logger, "organization", "CORVANE");
    QulEvent* ev = makeEvent(QUL_LEVEL_INFO, true, nullptr, 0, 0, "PLUMO031I done", 0);
    // The caller's value is set first to show that the logger's own organization replaces it
    // instead of giving way.
    QulSetEventProp(ev, "organization", "other");
    QulPDLoggerFLog(logger, ev);
    EXPECT_EQ(qul_test::eventProp(ev, "organization"), "CORVANE");
    EXPECT_EQ(qul_test::eventProp(ev, "server"), "host1.example.com");
    EXPECT_EQ(qul_test::eventProp(ev, "serverFormat"), "IP");
    EXPECT_EQ(qul_test::eventProp(ev, "processId"), std::to_string(getpid()));
    EXPECT_EQ(qul_test::eventProp(ev, "threadId"), std::to_string(gettid()));
    EXPECT_STREQ(ev->messageId, "PLUMO031I");
    QulFreeEvent(ev);
    ASSERT_FALSE(qul_test::records().empty());
    EXPECT_EQ(qul_test::records().back().handler, "sink");

    // Removes the record that went to the sink, so that the failed lookup can be checked as the
    // only report.
    qul_test::records().clear();
    qulPDLoggerSetHostnameSource(failingHost);
    QulObject* blind = QulGetObject("pd2", "qul_pdlogger");
    qulPDLoggerSetHostnameSource(nullptr);
    ASSERT_EQ(qul_test::records().size(), 1u);
    EXPECT_EQ(qul_test::records()[0].text,
              "QULLG0035E A logger of class qul_pdlogger could not get the host name. The host "
              "name will not be logged.");
    ev = makeEvent(QUL_LEVEL_INFO, true, nullptr, 0, 0, "no id here", 0);
    QulPDLoggerFLog(blind, ev);
    EXPECT_EQ(qul_test::eventProp(ev, "server"), "<none>");
    // An event without an id gets an empty string, not null. A new event has null here, so the two
    // states differ: not yet examined, and examined without finding an id.
    EXPECT_STREQ(ev->messageId, "");
    QulFreeEvent(ev);
    for (QulObject* o : {logger, sink, blind})
        QulReleaseObject(o);
}

int bindCalls = 0;

// Counts calls and then renders as usual. An unchanged count after QulBindEventMsg therefore means
// that the text came from the event's cache.
char* countingBinder(QulI18Msg* msg) {
    ++bindCalls;
    return qulIntlBindI18Msg(msg);
}

TEST(QulEventBinding, OneRenderingPerBinderAndLocale) {
    qul_test::Toolkit tk;
    QulEvent* ev = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "record %d", QUL_PARM_INT, 7, 0);
    int locale = 0;
    // The cache holds one rendering, valid for the binder and locale that made it. The second step
    // reuses it. The third renders with another binder and displaces it, so the fourth must call
    // countingBinder again. The last step changes only the locale pointer, for which any distinct
    // address will do, and that too forces a new rendering.
    struct Step {
        QulFBindMsg binder;
        void* locale;
        int calls; // binder calls so far
    } steps[] = {
        {countingBinder, nullptr, 1},
        {countingBinder, nullptr, 1},
        {qulIntlBindI18Msg, nullptr, 1},
        {countingBinder, nullptr, 2},
        {countingBinder, &locale, 3},
    };
    bindCalls = 0;
    for (const Step& step : steps) {
        ev->locale = step.locale;
        EXPECT_EQ(take(QulBindEventMsg(ev, step.binder)), "record 7");
        EXPECT_EQ(bindCalls, step.calls);
    }
    QulFreeEvent(ev);
}

// An event made after another one was freed (whose block it may take) starts empty.
TEST(QulEventBinding, AnEventMadeAfterAFreedOneStartsEmpty) {
    qul_test::Toolkit tk;
    // Fills every part that the second event is checked for: catalogue, parameters, properties,
    // message id and, through the bind below, the cached text. A leftover from a reused block
    // would then be visible.
    QulEvent* first = makeEvent(QUL_LEVEL_ERROR, true, "cat", 2, 3, "first %s", QUL_PARM_STRING,
                                "x", QUL_PARM_PROPERTY, "p", QUL_PARM_STRING, "v", 0);
    stamp(first);
    QulSetEventMessageId(first, "ABC0001E");
    EXPECT_EQ(take(QulBindEventMsg(first, qulIntlBindI18Msg)), "first x");
    QulFreeEvent(first);
    QulEvent* next = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "next", 0);
    EXPECT_EQ(qulIntlStringToStringMapIterator(next->properties), nullptr);
    EXPECT_EQ(next->messageId, nullptr);
    EXPECT_EQ(next->boundText, nullptr);
    EXPECT_EQ(next->message->catalog, nullptr);
    EXPECT_EQ(qulIntlParmListIterator(next->message->parms), nullptr);
    EXPECT_EQ(take(QulBindEventMsg(next, qulIntlBindI18Msg)), "next");
    QulFreeEvent(next);
}

// Properties beyond the room of the event's own block live on their own; all are read back
// and all are released with the event (the sanitizer build checks the release).
TEST(QulEventBinding, PropertiesBeyondTheEventsRoomAreKeptAndReleased) {
    QulEvent* ev = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "x", 0);
    // Forty values of more than 100 characters each make over 4000 characters. The index at the
    // end makes each value unique, so a mix-up between entries is noticed.
    const std::string value(100, 'v');
    for (int i = 0; i < 40; ++i)
        QulSetEventProp(ev, ("p" + std::to_string(i)).c_str(), (value + std::to_string(i)).c_str());
    // Replaces an early entry after all the others exist, with a shorter value; its neighbours
    // must stay unchanged.
    QulSetEventProp(ev, "p3", "replaced");
    for (int i = 0; i < 40; ++i) {
        int found = 0;
        EXPECT_EQ(take(QulGetEventProp(ev, ("p" + std::to_string(i)).c_str(), &found)),
                  i == 3 ? std::string("replaced") : value + std::to_string(i));
    }
    QulFreeEvent(ev);
}

// Whole-number properties are their decimal text.
TEST(QulEventBinding, WholeNumberPropertiesAreTheirDecimalText) {
    // INT32_MIN is the special case: its positive counterpart does not fit into 32 bits, so a
    // conversion that simply negates the number first would go wrong.
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {1234567890, "1234567890"},
                 {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    QulEvent* ev = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "x", 0);
    for (const auto& c : cases) {
        // Both names are reused in each turn, so every value after the first also tests
        // replacement.
        QulSetEventPropInt(ev, "i", c.value);
        QulSetEventPropLong(ev, "l", c.value);
        int found = 0;
        EXPECT_EQ(take(QulGetEventProp(ev, "i", &found)), c.text);
        EXPECT_EQ(take(QulGetEventProp(ev, "l", &found)), c.text);
        EXPECT_EQ(QulGetEventPropInt(ev, "i", &found), c.value);
    }
    QulFreeEvent(ev);
}

} // namespace

// The logger's stamps come in the same order with the same values whether the event's own
// room takes them in one piece or is already filled by the call's other properties.
TEST(QulPDLoggerStamps, TheSameStampsWhetherOrNotTheEventsRoomHoldsThem) {
    qul_test::Toolkit tk;
    QulObject* logger = QulGetObject("stampTest", "qul_pdlogger");
    QulSetObjProp(logger, "organization", "CORVANE");
    QulSetObjProp(logger, "product", "PLU");
    // Logs one event that already carries the given number of 60-character properties and returns
    // what the logger added, in list order. The fillers are recognised by the first letter of
    // their key, so no stamp may have a key that starts with f.
    auto stamped = [&](int fillers) {
        QulEvent* ev = makeEvent(QUL_LEVEL_INFO, false, nullptr, 0, 0, "x", 0);
        for (int i = 0; i < fillers; ++i)
            QulSetEventProp(ev, ("f" + std::to_string(i)).c_str(), std::string(60, 'f').c_str());
        QulPDLoggerFLog(logger, ev);
        std::vector<std::pair<std::string, std::string>> stamps;
        for (QulStringToStringMapIter it = qulIntlStringToStringMapIterator(ev->properties);
             it != nullptr; it = it->next)
            if (it->key[0] != 'f')
                stamps.emplace_back(it->key, it->value);
        QulFreeEvent(ev);
        return stamps;
    };
    const auto alone = stamped(0);
    ASSERT_GE(alone.size(), 4u);
    EXPECT_EQ(alone[0], (std::pair<std::string, std::string>("organization", "CORVANE")));
    EXPECT_EQ(alone[1], (std::pair<std::string, std::string>("product", "PLU")));
    // The number of fillers varies how much room is left when the stamps arrive. Comparing whole
    // lists covers names, values and order together.
    for (int fillers : {5, 7, 8, 20})
        EXPECT_EQ(stamped(fillers), alone) << fillers;
    // A changed property must reach the next event, so stamps prepared for earlier events may not
    // be used again unchanged.
    QulSetObjProp(logger, "product", "OTHER");
    EXPECT_EQ(stamped(0)[1], (std::pair<std::string, std::string>("product", "OTHER")));
    QulReleaseObject(logger);
}
