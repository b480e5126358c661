// Fuzzes the WAV reader, the AIFF/AIFC header walk and sample decoding, the ID3 frame walk and
// the tag text rules over arbitrary bytes held in memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/aiff.h"
#include "io/audio_tags.h"
#include "io/byte_source.h"
#include "io/tag_text.h"
#include "io/wav_reader.h"

using namespace kavrel::engine::io;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // WAV: header, then up to a bounded number of samples.
  {
    std::string error;
    auto reader = WavReader::open(std::make_unique<MemorySource>(data, size), error);
    if (reader) {
      (void)reader->available_samples();
      float x;
      for (int i = 0; i < 1 << 16; ++i)
        if (reader->read_sample(x, error) != WavReader::ReadStatus::Sample) break;
    }
  }
  // AIFF: header walk, then decode the first frames of sound data.
  {
    MemorySource src(data, size);
    if (auto info = parse_aiff_header(src)) {
      if (info->encoding && info->sound_data_offset && *info->sound_data_offset <= size) {
        const std::size_t bps = info->encoding->bytes_per_sample();
        std::size_t pos = static_cast<std::size_t>(*info->sound_data_offset);
        for (int i = 0; i < 4096 && pos + bps <= size; ++i, pos += bps) (void)info->encoding->decode_sample(data + pos);
      }
      AudioFileTags tags;
      if (info->id3_chunk) parse_aiff_id3_chunk(*info->id3_chunk, tags);
    }
  }
  // ID3 and tag text rules straight over the input.
  {
    AudioFileTags tags;
    parse_aiff_id3_chunk({data, size}, tags);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)decode_id3_frame_text({data, size});
    (void)clean_genre_value(utf8_lossy(text));
    (void)parse_rating_stars(text);
    (void)parse_bpm_tag(text);
    (void)parse_artist_title_from_filename(std::string(text));
  }
  return 0;
}
