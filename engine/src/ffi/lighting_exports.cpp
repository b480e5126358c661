// The lighting frame export: evaluates one frame from the request, applies the manual override,
// answers the frame with its WLED state text and, when asked, sends it once over UDP.

#include <nlohmann/json.hpp>

#include "ffi/guard.h"
#include "kavrel/engine.h"
#include "lighting/packets.h"
#include "lighting/request.h"

namespace kavrel::engine::ffi {
namespace {

constexpr std::string_view kExportName = "kavrel_engine_lighting_frame_json";

char* failure(std::string_view sentence) {
  return json_to_c_char(nlohmann::json{{"ok", false}, {"error", std::string(sentence)}});
}

char* lighting_frame(const char* request_json) {
  using namespace lighting;
  const auto text = read_text_arg(request_json);
  if (!text) return failure("null lighting JSON");
  auto request = read_light_request(*text);
  if (!request) return failure("invalid lighting request JSON");

  const LightingBridge& bridge = request->bridge;
  LightingCueFrame frame =
      bridge.evaluate_frame(request->phrase, request->bar_index, request->beat_phase, request->bass_energy);
  // A blackout wins over the override; a disabled output still shows it but sends nothing.
  if (request->manual_override && !bridge.blackout) frame.apply(*request->manual_override);

  bool transmitted = false;
  nlohmann::json transmit_error = nullptr;
  if (request->transmit && bridge.enabled) {
    const std::uint8_t sequence = request->sequence == 0 ? 1 : request->sequence;
    const std::string destination = request->target_host.value_or("255.255.255.255");
    if (auto error = LightingBridge::transmit_udp(frame, sequence, destination, request->fixtures))
      transmit_error = std::move(*error);
    else
      transmitted = true;
  }
  return json_to_c_char(nlohmann::json{{"ok", true},
                                       {"frame", frame.to_json()},
                                       {"wledJson", wled_state_json(frame)},
                                       {"artNetHeaderLen", kArtDmxHeaderLen},
                                       {"artNetPacketLen", kArtDmxPacketLen},
                                       {"transmitted", transmitted},
                                       {"transmitError", std::move(transmit_error)}});
}

}  // namespace
}  // namespace kavrel::engine::ffi

KAVREL_EXPORT char* kavrel_engine_lighting_frame_json(const char* request_json) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    if (char* reply = lighting_frame(request_json)) return reply;
    return internal_panic_object(kExportName);
  } catch (...) {
    return internal_panic_object(kExportName);
  }
}
