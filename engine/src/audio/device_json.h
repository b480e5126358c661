// JSON forms of the device records that cross the back-end interface: the open request (read
// strictly), the device descriptor, the stream description and the device listing entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_backend.h"
#include "contracts/json/reader.h"

namespace kavrel::engine {

// Reads {"deviceId": string|null (optional), "sampleRate": u32, "bufferFrames": u32,
// "shareMode": "shared"|"exclusive"}. Unknown, repeated, missing or mistyped keys refuse the
// whole document. Ranges are checked afterwards by AudioDeviceOpenOptions::validate.
contracts::json::Result<AudioDeviceOpenOptions> read_open_options(std::string_view text);

std::string descriptor_json(const AudioDeviceDescriptor& device);
std::string stream_info_json(const AudioStreamInfo& info);
// One listing entry: the descriptor's keys, "stream" when given, then the capabilities.
std::string device_status_json(const AudioDeviceDescriptor& device, const std::optional<AudioStreamInfo>& stream,
                               const DeviceCapabilities& caps);

}  // namespace kavrel::engine
