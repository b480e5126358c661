#pragma once
// The request of the lighting frame export: settings, musical moment, override and patch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json/reader.h"
#include "lighting/bridge.h"

namespace kavrel::engine::lighting {

struct LightRequest {
  LightingBridge bridge;
  LightingPhrase phrase = LightingPhrase::intro;
  float beat_phase = 0.0f;
  float bass_energy = 0.0f;
  std::uint32_t bar_index = 0;
  std::uint8_t sequence = 0;                         // 0 is sent as 1
  bool transmit = false;
  std::optional<std::string> target_host;            // none: the broadcast address
  std::optional<ManualLightingOverride> manual_override;
  std::vector<DmxFixturePatch> fixtures;             // empty: the default layout
};

// Reads the whole text (object or array form, keys "bridge", "phrase", "beatPhase", "bassEnergy",
// "barIndex", "sequence", "transmit", "targetHost", "manualOverride", "fixtures").
contracts::json::Result<LightRequest> read_light_request(std::string_view text);

}  // namespace kavrel::engine::lighting
