// Helpers of the mixer tests: a graph rendered block by block with microphone inputs, in-memory
// tracks, real-time records, outside programs (sox, ffprobe) and a 24-bit WAV reader.
#pragma once

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "../support/run_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/audio_graph.h"

namespace kavrel::engine::mixer_testing {

namespace fs = std::filesystem;

// One folder per test program, removed with everything in it when the program ends.
inline const fs::path& scratch_dir() {
  static const kavrel::test_support::TempDir dir("kavrel_mixer");
  return dir.path;
}

using kavrel::test_support::ProcessResult;
using kavrel::test_support::run;

// ffprobe's view of a file's first audio stream: "codec_name=...", "sample_rate=...", ...
inline std::string probe(const std::string& path) {
  const ProcessResult r = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                               "stream=codec_name,sample_rate,channels,duration_ts", "-of", "default=nw=1", path});
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// Interleaved samples of a PCM WAV file (16, 24 or 32-bit integer, or 32-bit float).
struct WavData {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::vector<float>> ch;
};

inline WavData read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WavData w;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return w;
  std::uint16_t format = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    std::uint32_t size;
    std::memcpy(&size, b.data() + at + 4, 4);
    const char* body = b.data() + at + 8;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
      std::memcpy(&format, body, 2);
      std::memcpy(&w.channels, body + 2, 2);
      std::memcpy(&w.rate, body + 4, 4);
      std::memcpy(&bits, body + 14, 2);
      if (format == 0xFFFE) std::memcpy(&format, body + 24, 2);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0 && w.channels > 0) {
      const std::size_t bytes = bits / 8u;
      const std::size_t frames = std::min<std::size_t>(size, b.size() - at - 8) / (bytes * w.channels);
      w.ch.assign(w.channels, std::vector<float>(frames));
      for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < w.channels; ++c) {
          const auto* p = reinterpret_cast<const unsigned char*>(body + (i * w.channels + c) * bytes);
          float v = 0;
          if (format == 3 && bits == 32) {
            std::memcpy(&v, p, 4);
          } else if (bits == 24) {
            std::int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
            if (x & 0x800000) x -= 0x1000000;
            v = static_cast<float>(x) / 8388608.0f;
          } else if (bits == 16) {
            std::int16_t x;
            std::memcpy(&x, p, 2);
            v = static_cast<float>(x) / 32768.0f;
          }
          w.ch[c][i] = v;
        }
      return w;
    }
    at += 8 + size + (size & 1u);
  }
  return w;
}

inline float peak(const std::vector<float>& s, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

// A track holding a stereo signal given per frame, at 48 kHz.
template <typename Fn>
std::shared_ptr<TrackAudioBuffer> make_track(double seconds, Fn fn, double rate = 48000) {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->set_track_id("mixer-test");
  t->sample_rate = rate;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  t->mix.left.resize(frames);
  t->mix.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto [l, r] = fn(i);
    t->mix.left[i] = l;
    t->mix.right[i] = r;
  }
  t->duration = seconds;
  t->bpm = 120;
  return t;
}

// A graph with its producer ends and six output buffers, rendered block by block, with up to
// two device inputs.
struct GraphRig {
  GraphHandles h;
  std::unique_ptr<AudioGraph> g;
  std::array<std::vector<float>, 6> out;
  std::vector<std::vector<float>> inputs;
  std::vector<std::uint16_t> input_ids;
  std::uint64_t clock_ns = 0;
  double rate;

  explicit GraphRig(std::uint32_t frames = 512, double r = 48000) : rate(r) {
    g = AudioGraph::create(frames, rate, h);
    for (auto& o : out) o.assign(4096, 0.0f);
  }
  std::uint64_t render(std::size_t frames) {
    RenderIo io;
    for (std::size_t s = 0; s < 6; ++s) io.outputs[s] = std::span<float>(out[s].data(), frames);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      io.inputs[i] = std::span<const float>(inputs[i].data(), std::min(frames, inputs[i].size()));
      io.input_ids[i] = i < input_ids.size() ? input_ids[i] : static_cast<std::uint16_t>(i);
    }
    io.input_count = inputs.size();
    io.frames = frames;
    io.sample_rate = rate;
    io.host_time_ns = clock_ns;
    clock_ns += static_cast<std::uint64_t>(static_cast<double>(frames) * 1e9 / rate);
    return g->render_io(io);
  }
  void apply(const RtAudioCommand& c) { g->apply_command(c, 0.0); }
  // Puts a track on a deck and starts it.
  void play(std::uint8_t deck, std::shared_ptr<TrackAudioBuffer> track) {
    g->decks[deck]->apply_track_swap(std::move(track));
    g->decks[deck]->set_play_pause(true, 0.0);
  }
};

inline RtAudioCommand record(RtKind kind) { return RtAudioCommand::of(kind); }

inline RtAudioCommand mixer_output(const MixerOutputBytes& m) {
  RtAudioCommand c = RtAudioCommand::of(RtKind::MixerOutput);
  c.put_bytes(8, m.bytes.data(), 16);
  return c;
}

}  // namespace kavrel::engine::mixer_testing
