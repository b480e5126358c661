// Feeds one input to the readers of the contract documents and byte records; the first byte picks
// the reader. Besides not crashing, each checks the property its callers rely on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "contracts/ai_plan.h"
#include "contracts/availability.h"
#include "contracts/camelot.h"
#include "contracts/json/reader.h"
#include "contracts/kwvf.h"
#include "contracts/telemetry.h"

using namespace kavrel::contracts;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0] % 6;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (pick) {
    case 0: {  // set-plan request: read, then validate what was read
      if (auto request = SetPlanRequest::deserialize(text)) (void)request->validate();
      break;
    }
    case 1: {  // KWVF header: what reads writes back to the same bytes
      if (auto header = KwvfHeader::from_bytes(bytes, bytes.size() >= 36 ? bytes.size() - 36 : 0)) {
        check(header->payload_bytes() + 36 <= bytes.size());
        const auto again = header->to_bytes();
        check(std::equal(again.begin(), again.end(), bytes.begin()));
      }
      break;
    }
    case 2: {  // telemetry: any full frame converts and its document always writes
      std::vector<std::uint8_t> frame(kTelemetryFrameSize, 0);
      std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
      auto telemetry = EngineTelemetry::try_from(frame);
      check(telemetry.has_value());
      check(telemetry->to_json().has_value());
      break;
    }
    case 3: {  // feature-availability document
      (void)availability::parse(text);
      break;
    }
    case 4: {  // Camelot text: a parsed key's text form parses back to it
      if (auto key = CamelotKey::parse(text)) check(*CamelotKey::parse(key->to_string()) == *key);
      if (auto key = CamelotKey::from_musical_key(text)) check(key->number >= 1 && key->number <= 12);
      break;
    }
    default: {  // Camelot JSON: every key read has a text form that parses back
      if (auto key = json::read(text, camelot_key_from_json)) {
        check(*CamelotKey::parse(key->to_string()) == *key);
      }
      break;
    }
  }
  return 0;
}
