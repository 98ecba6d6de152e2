// Default texts of the logging library's own catalogues.
#include "quill/src/qul_messages.h"

#include <cstddef>

namespace {

struct MsgText {
    int32_t number;
    const char* text;
};

const MsgText qulMessages[] = {
    {1, "QULLG01E No listeners are registered with the logger %s."},
    {2, "QULBC02E The message catalog file %s could not be opened."},
    {3, "QULBC03E The message with set index %1$d and key index %2$d was not found in the "
        "message catalog %3$s."},
    {4, "QULBC04E Property '%1$s' will be ignored for '%2$s' because the value is empty or "
        "blank."},
    {10, "QULBC0010E The following FERM error occurred: %s"},
    {20, "QULBC0020E Out of memory."},
    {33, "QULBC0033E A \"NULL\" value for parameter %1$s was passed to the function %2$s. The "
         "function call will be ignored."},
    {34, "QUL0034E A negative value for parameter %1$s was passed to the function %2$s. The "
         "function call will be ignored."},
    {50, "QULTK0050W Failed to initialize the Quill toolkit."},
    {51, "QUL0051E The log manager could not read the properties file %s."},
    {60, "QULBC0060W The object named '%s' is corrupt."},
    {61, "QULBC0061W Object '%1$s' exists but is of class '%2$s' instead of '%3$s' ."},
    {62, "QULBC0062W Class '%1$s' must be defined before object '%2$s' can be created."},
    {63, "QULBC0063W A class must be specified before object '%1$s' can be created."},
    {70, "QULBC0070W The logging method parameter list did not end with a NULL."},
    {71, "QULBC0071W The logging method's parameter list is missing type markers."},
    {100, "Logger for basic messages"},
    {101, "Logger for messages with detailed problem data"},
    {110, "Filters messages by level"},
    {120, "Handles output to the console"},
    {121, "Handles output to local log files"},
    {130, "Formats a basic message summary."},
    {131, "Formats all message data as an XML record."},
    {140, "Filters events based on their RMQ message ids"},
    {141, "Performs First Failure Data Capture (FFDC) actions based on the RMQ message ids of "
          "incoming events."},
    {142, "Copies local files to a problem determination directory, based on the RMQ message "
          "ids of incoming events."},
};

const MsgText qffdcMessages[] = {
    {10, "QULFF0010E Out of memory."},
};

template <size_t N> const char* lookUp(const MsgText (&table)[N], int32_t number) {
    for (const MsgText& m : table)
        if (m.number == number)
            return m.text;
    return nullptr;
}

} // namespace

const char* qulMsgText(int32_t number) { return lookUp(qulMessages, number); }

const char* qffdcMsgText(int32_t number) { return lookUp(qffdcMessages, number); }
