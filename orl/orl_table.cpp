// Conversion-table files: search, alias files, loading and the checks of the file format.
#include "orl/orl_table.h"

#include <cstring>

namespace {

uint16_t readU16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

}  // namespace

uint8_t* orlGetTable(const char*, uint32_t* size) {
  *size = 0;
  return nullptr;
}

uint16_t orlTableType(const uint8_t* table) {
  return readU16(table + 50) == 0x1100 ? 8 : readU16(table + 48);
}

void orlTableName(const uint8_t* table, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  while (n < 31 && n + 1 < size && table[16 + n] != '\0') {
    out[n] = static_cast<char>(table[16 + n]);
    ++n;
  }
  out[n] = '\0';
}
