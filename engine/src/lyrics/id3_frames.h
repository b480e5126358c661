#pragma once
// The lyrics frames of the ID3v2.3/v2.4 tag at the start of a track file, and the reader of
// synchronised lyrics (SYLT) frame content.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/io_error.h"
#include "lyrics/error.h"
#include "lyrics/lrc.h"

namespace kavrel::engine::lyrics {

struct Id3LyricsFrames {
  std::optional<std::vector<std::uint8_t>> sylt_payload;  // the first SYLT frame's content
  std::optional<std::string> sylt_note;                   // why the first SYLT frame was skipped
  bool has_uslt = false;
};

inline constexpr std::uint32_t kMaxId3TagSize = 16'777'206;  // header and body within 16 MiB

namespace id3_frames {

LyricsResult<Id3LyricsFrames> read(const std::string& track_path);
LyricsResult<std::uint32_t> synchsafe(const std::uint8_t* bytes);
LyricsError unsupported(std::string_view text);

}  // namespace id3_frames

// UTF-16 byte order shared by the texts of one SYLT frame.
enum class SyltByteOrder : std::uint8_t { unknown, little, big };

io::IoResult<std::vector<LyricLine>> parse_id3_sylt(const std::vector<std::uint8_t>& content);
io::IoResult<std::string> decode_sylt_text(std::uint8_t encoding, std::string_view bytes,
                                           SyltByteOrder& order);

}  // namespace kavrel::engine::lyrics
