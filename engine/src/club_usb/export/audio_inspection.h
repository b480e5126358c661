#pragma once
// Player audio file inspection: which codec a track's file holds, its rate, depth and channels, and
// whether stand-alone DJ players take it as it is or it must become a 24-bit PCM WAV first, with
// the reasons. Only the start of a file is read (headers, at most 64 KiB of MPEG frames), except
// for AAC and MP4 audio, whose rate and channels come from decoding the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "io/byte_source.h"
#include "io/io_error.h"

namespace kavrel::engine::club_usb {

namespace fs = std::filesystem;

struct ClubAudioInspection {
  std::string codec;                 // "wav", "aiff", "flac", "mp3", "aac", else the extension
  std::optional<std::string> issue;  // every reason, joined by "; "; present exactly when transcoding is needed
  std::uint64_t size = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;  // 0 when known by the extension only
  std::uint16_t channels = 0;
  bool is_float = false;
  bool needs_transcoding = false;
};

struct MpegFrameHeader {
  std::uint64_t frame_length = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint8_t version_id = 0;  // 0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1
  std::uint8_t layer_id = 0;    // 1 Layer III, 2 Layer II, 3 Layer I
  std::uint8_t sample_rate_index = 0;
};

// Four bytes; nothing when they are no valid frame header.
std::optional<MpegFrameHeader> parse_mpeg_frame_header(const std::uint8_t* bytes);
// Ten bytes of an IEEE 754 80-bit extended value (big-endian).
double decode_ieee80_sample_rate(const std::uint8_t* bytes);

// The PCM sample rates the club players take (44.1, 48, 88.2 and 96 kHz).
inline bool is_pcm_rate(std::uint32_t r) { return r == 44100 || r == 48000 || r == 88200 || r == 96000; }

io::IoResult<ClubAudioInspection> inspect_club_audio_file(const fs::path& path, bool legacy_flac);
// The inspection without the legacy FLAC mode; a file that needs transcoding, or a WAV without a
// single frame, is refused.
io::IoResult<ClubAudioInspection> validate_club_audio_file(const fs::path& path);

// What decoding an AAC or MP4 file tells.
struct DecodedStreamFacts {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};
using StreamDecoder = std::function<io::IoResult<DecodedStreamFacts>()>;

// The inspection over any bytes (a file, or memory in tests and fuzzing): everything after the
// file checks. `path_text` names the file in messages; `extension` is lower-case; `decode` is
// called for AAC and MP4 audio once its boxes have been walked.
io::IoResult<ClubAudioInspection> inspect_club_audio_source(io::ByteSource& src, std::string_view path_text,
                                                            std::string_view extension, bool legacy_flac,
                                                            const StreamDecoder& decode);

}  // namespace kavrel::engine::club_usb
