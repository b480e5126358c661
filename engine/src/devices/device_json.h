// JSON forms of the back-end records that the shared contracts do not carry: the open request
// (read strictly) and the stream description.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devices/audio_backend.h"
#include "contracts/json/reader.h"

namespace kavrel::engine {

// Reads {"deviceId": string|null (optional), "sampleRate": u32, "bufferFrames": u32,
// "shareMode": "shared"|"exclusive"}. Unknown, repeated, missing or mistyped keys refuse the
// whole document. Ranges are checked afterwards by AudioDeviceOpenOptions::validate.
contracts::json::Result<AudioDeviceOpenOptions> read_open_options(std::string_view text);

// The stream description as the "stream" value of a device listing entry.
std::string stream_info_json(const AudioStreamInfo& info);

}  // namespace kavrel::engine
