#pragma once
// Strict readers of the engine telemetry document and the audio device list.

#include <string_view>
#include <vector>

#include "contracts/audio_devices.h"
#include "contracts/json/reader.h"
#include "contracts/telemetry.h"

namespace kavrel::hw {

// A complete EngineTelemetry, or the first failure (duplicate keys, missing required keys,
// wrong forms, unknown enumeration names, a dBFS value that is neither finite nor "-inf").
contracts::json::Result<contracts::EngineTelemetry> parse_engine_telemetry(std::string_view text);

// The devices of a JSON array in document order, or the first failure.
contracts::json::Result<std::vector<contracts::AudioDeviceDescriptor>> parse_audio_device_list(std::string_view text);

}  // namespace kavrel::hw
