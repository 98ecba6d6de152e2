// Typed reading and writing of the property texts that objects, events and configuration
// nodes share, over a text-to-text map.
//
// Reading: bool "true"/"false" (case-insensitive), char its first character, int and long a
// leading decimal integer (long read as 64 bits, kept as its 32-bit value), float and double
// a leading decimal number. *found is 1 when the value could be read, else 0 and the value
// false, 0 or 0.0; an int beyond 32 bits is clamped. Writing: "true"/"false", one
// character, "%d", "%f", text unchanged.
// Setters make the map on first use and give 1, or 0 for a missing argument or no memory.
// Lock-free: callers hold the library lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct QulStringToStringMap;

// The "%d" text of an int or long property value, written at the end of `text` and followed
// by its terminator.
constexpr size_t QUL_INT_TEXT_SIZE = 12; // "-2147483648" and the terminator
std::string_view qulIntText(int32_t value, char (&text)[QUL_INT_TEXT_SIZE]);

char* QulGetMapProp(QulStringToStringMap* map, const char* name, int* found);
int QulGetMapPropBool(QulStringToStringMap* map, const char* name, int* found);
char QulGetMapPropChar(QulStringToStringMap* map, const char* name, int* found);
int32_t QulGetMapPropInt(QulStringToStringMap* map, const char* name, int* found);
int32_t QulGetMapPropLong(QulStringToStringMap* map, const char* name, int* found);
float QulGetMapPropFloat(QulStringToStringMap* map, const char* name, int* found);
double QulGetMapPropDouble(QulStringToStringMap* map, const char* name, int* found);

int QulSetMapProp(QulStringToStringMap** map, const char* name, const char* value);
int QulSetMapPropBool(QulStringToStringMap** map, const char* name, int value);
int QulSetMapPropChar(QulStringToStringMap** map, const char* name, char value);
int QulSetMapPropInt(QulStringToStringMap** map, const char* name, int32_t value);
int QulSetMapPropLong(QulStringToStringMap** map, const char* name, int32_t value);
int QulSetMapPropFloat(QulStringToStringMap** map, const char* name, float value);
int QulSetMapPropDouble(QulStringToStringMap** map, const char* name, double value);
