// A controller record built field by field, for the bridge tests and the benchmark.
#pragma once

#include <cstdint>

#include "kavrel/hw_records.h"

namespace kavrel::test {

// Fills one KavrelHwCommand through chained setters that each return the same record, then
// converts to a plain copy where a KavrelHwCommand is expected. The constructor starts at deck 0
// with 0xFFFF in device, index and code, so a test sets just the fields its case depends on.
struct HwRecord {
  KavrelHwCommand c{};
  explicit HwRecord(std::uint16_t kind) {
    c.kind = kind;
    c.device = 0xFFFF;
    c.deck = 0;
    c.index = 0xFFFF;
    c.code = 0xFFFF;
  }
  HwRecord& deck(std::uint8_t d) { return c.deck = d, *this; }
  HwRecord& index(std::uint16_t i) { return c.index = i, *this; }
  HwRecord& code(std::uint16_t v) { return c.code = v, *this; }
  HwRecord& flags(std::uint16_t f) { return c.flags = f, *this; }
  HwRecord& value(double v) { return c.value = v, *this; }
  HwRecord& value2(double v) { return c.value2 = v, *this; }
  HwRecord& value3(double v) { return c.value3 = v, *this; }
  HwRecord& seq(std::uint32_t s) { return c.seq = s, *this; }
  operator KavrelHwCommand() const { return c; }
};

}  // namespace kavrel::test
