// Fuzzes the club USB player audio inspection over bytes held in memory: the MP4 box walk, the MPEG
// frame search after ID3 tags, FLAC STREAMINFO, the AIFF chunk walk with its 80-bit rate and the
// WAV header. The first byte picks the extension the bytes are inspected under; AAC and MP4 content
// stops after its box walk (the decoder has fuzzers of its own).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "club_usb/export/audio_inspection.h"
#include "io/byte_source.h"

using namespace kavrel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kExtensions[] = {"mp3", "m4a", "mp4", "aac", "flac", "aif", "aiff",
                                                     "wav", "ogg", "m4p", "", "wma"};
  const std::string_view ext = kExtensions[data[0] % std::size(kExtensions)];
  io::MemorySource src(data + 1, size - 1);
  const club_usb::StreamDecoder decode = [] {
    return io::IoResult<club_usb::DecodedStreamFacts>(club_usb::DecodedStreamFacts{44100, 2});
  };
  for (const bool legacy : {false, true}) {
    auto r = club_usb::inspect_club_audio_source(src, "fuzz", ext, legacy, decode);
    // What the answer promises: reasons exactly when transcoding is needed, the size of the bytes.
    if (r && (r.value().issue.has_value() != r.value().needs_transcoding || r.value().size != size - 1)) std::abort();
  }
  if (size >= 5) (void)club_usb::parse_mpeg_frame_header(data + 1);
  if (size >= 11) (void)club_usb::decode_ieee80_sample_rate(data + 1);
  return 0;
}
