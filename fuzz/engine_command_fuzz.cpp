// Feeds arbitrary bytes to the strict command readers. Whatever reads must write back to a text
// that reads to the same value and writes identically; nothing may crash, leak or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "contracts/audio_routing.h"
#include "contracts/dsp.h"
#include "contracts/json/reader.h"

using namespace kavrel::contracts;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void round_trip(const T& value) {
  const std::string written = value.to_json();
  auto again = T::from_json(written);
  if (!again) {
    // Only a number that is not finite is written as null and does not read back.
    check(written.find("null") != std::string::npos);
    return;
  }
  check(*again == value);
  check(again->to_json() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = json::Document::parse(text);
  if (doc && !doc->trailing_error()) check(nlohmann::json::accept(text));

  if (auto cmd = EngineCommand::from_json(text)) {
    round_trip(*cmd);
    if (const auto* rec = std::get_if<EngineCommand::StartRecording>(&cmd->value))
      check(!check_recording_output_path(rec->output_path));
  }
  if (auto mix = MixerOutputCommand::from_json(text)) round_trip(*mix);
  if (auto map = AudioChannelMap::from_json(text)) round_trip(*map);
  return 0;
}
