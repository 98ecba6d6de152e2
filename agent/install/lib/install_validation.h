// Validation of installation parameters (response-file values) by parameter name.
#pragma once

#include <cstdint>

#include "agent/common/utility/property_file.h"

// Results of get_bool_value.
enum BoolWordResult : int32_t {
    BOOL_WORD_OK = 0,
    BOOL_WORD_UNKNOWN = 1,
};

// Longest usable scan-group name, in characters.
constexpr int SCAN_GROUP_MAX_LENGTH = 120;

// 1 when `value` is valid for the parameter `name` (compared without regard to case), else 0;
// a missing name gives 0, a missing value 1. Port names take a decimal 0..65535 (empty counts
// as 0), security_level 0..2; useProxy, fips_enabled and dsd a yes/no word, rewritten to "y"
// or "n"; installCertificate a yes/no word, rewritten to "yes" or "no"; install paths no blank
// or tab; certificate_path empty, "none" or an existing path; scanGroup a usable scan-group
// name; server, serverAddress and proxyName a decodable text; any other name is valid. The
// normal form is written over `value` only when it fits in its text.
int validateProp(const char* name, char* value);

// The value of the first pair `name` of `list` (as getPropValue) with its validity
// (validateProp) in `*valid`; a yes/no value is replaced in the list by its normal form.
// Returns none for a missing name or out argument.
char* getAndValidatePropValue(PropList* list, const char* name, int* valid);

// Normalises a yes/no answer (without regard to case): "false", "no" or "n" write `noWord` to
// `out`, "true", "yes" or "y" write `yesWord`. Returns BOOL_WORD_OK, or BOOL_WORD_UNKNOWN for
// anything else or a missing argument (out untouched). `out` must hold the longer word.
[[nodiscard]] BoolWordResult get_bool_value(char* out, const char* text, const char* yesWord,
                                            const char* noWord);

// 1 when `text` may be URL-decoded: printable ASCII only, and every "%" followed by two
// characters of "0"-"9" and "A"-"F"; else 0 (also for none).
int decodable(const char* text);

// 1 when `text` is a usable scan-group name: not empty, at most SCAN_GROUP_MAX_LENGTH
// characters, none of "#&;<>"; else 0.
int isValidScanGroup(const char* text);
