// kavrel-mp3enc <in> <out.mp3> [kbps]: encodes any audio file the engine can decode with the
// recorder's own MP3 writer (for checks against outside decoders and for benchmarks; not shipped).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "io/audio_decode.h"
#include "recording/mp3/mp3_stream_writer.h"

using namespace kavrel::engine;

// Decodes the whole input into memory, feeds it to the MP3 writer in blocks of at most 4096
// frames, then finalizes the output. Control runs straight down, and each step's result is tested
// before the next step uses its value. A failed step prints its message and returns 1, while a
// wrong argument count returns 2.
int main(int argc, char** argv) {
  try {
    if (argc < 3 || argc > 4) {
      std::fprintf(stderr, "usage: kavrel-mp3enc <in> <out.mp3> [kbps]\n");
      return 2;
    }
    const std::uint32_t kbps = argc == 4 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 320;
    auto audio = io::decode_audio_file(argv[1], 0);
    if (!audio) {
      std::fprintf(stderr, "kavrel-mp3enc: %s\n", audio.error().message.c_str());
      return 1;
    }
    // Tries the sample rate and bitrate first, so a refused pair ends the run before the output
    // path is handed to open_new_file_sink.
    if (auto check = recording::mp3::Mp3Encoder::create(audio.value().sample_rate, kbps); !check) {
      std::fprintf(stderr, "kavrel-mp3enc: %s\n", check.error().c_str());
      return 1;
    }
    auto sink = recording::open_new_file_sink(argv[2]);
    if (!sink) {
      std::fprintf(stderr, "kavrel-mp3enc: %s\n", sink.error().message.c_str());
      return 1;
    }
    auto writer = recording::Mp3StreamWriter::create(std::move(sink).value(), audio.value().sample_rate, kbps);
    if (!writer) {
      std::fprintf(stderr, "kavrel-mp3enc: %s\n", writer.error().message.c_str());
      return 1;
    }
    const auto& a = audio.value();
    std::vector<recording::StereoFrame> block;
    for (std::size_t i = 0; i < a.left.size(); i += 4096) {
      block.clear();
      // The last block may be short: 10000 frames go out as 4096, 4096 and 1808.
      for (std::size_t j = i; j < std::min(a.left.size(), i + 4096); ++j) block.push_back({a.left[j], a.right[j]});
      if (auto s = writer.value()->write_frames(block); !s) {
        std::fprintf(stderr, "kavrel-mp3enc: %s\n", s.error().message.c_str());
        return 1;
      }
    }
    // Reached only when write_frames has accepted every block; an input without frames skips the
    // loop and still comes here.
    if (auto s = writer.value()->finalize(); !s) {
      std::fprintf(stderr, "kavrel-mp3enc: %s\n", s.error().message.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavrel-mp3enc: %s\n", e.what());
    return 1;
  }
}
