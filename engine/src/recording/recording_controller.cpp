#include "recording/recording_controller.h"

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "recording/media_sink.h"
#include "recording/mp3/mp3_stream_writer.h"
#include "recording/recording_tap.h"

namespace kavrel::engine {

namespace {

using recording::FileSink;
using recording::MediaSink;
using recording::Mp3StreamWriter;
using recording::StereoFrame;

std::int32_t to_int(float v, int bits) {
  const double full = static_cast<double>((1 << (bits - 1)) - 1);
  const double x = std::isfinite(v) ? std::clamp(static_cast<double>(v), -1.0, 1.0) : 0.0;
  return static_cast<std::int32_t>(std::lround(x * full));
}

}  // namespace

// Where the writer puts the frames: a WAV file (16 or 24 bit integer, sizes patched at the end) or
// a FLAC stream at 24 bit, or an MP3 stream at the chosen bit rate. All learn the rate from the tap
// once the first block arrived.
struct RecordingController::Sink {
  RecordingOptions options;
  std::FILE* wav = nullptr;
  FLAC__StreamEncoder* flac = nullptr;
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
  std::vector<std::int32_t> pcm;
  std::unique_ptr<MediaSink> mp3_file;  // until the rate is known
  std::unique_ptr<Mp3StreamWriter> mp3;
  std::vector<StereoFrame> mp3_block;

  ~Sink() {
    if (wav) std::fclose(wav);
    if (flac) FLAC__stream_encoder_delete(flac);
  }
  int bits() const { return options.sample_format == RecordingSampleFormat::Pcm16 ? 16 : 24; }

  std::string open() {
    std::error_code ec;
    const auto parent = std::filesystem::path(options.output_path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (options.format == 1) {
      // The encoder is built with the first frames, once the engine's rate is known.
      const int fd = ::open(options.output_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return "cannot create recording file `" + options.output_path + "`";
      mp3_file = std::make_unique<FileSink>(fd);
      return {};
    }
    if (options.format == 0) {
      wav = std::fopen(options.output_path.c_str(), "wb");
      if (!wav) return "cannot create recording file `" + options.output_path + "`";
      write_wav_header();  // sizes are patched when the run ends
      return {};
    }
    flac = FLAC__stream_encoder_new();
    if (!flac) return std::string("failed to allocate the FLAC encoder");
    // The encoder opens the file once the rate is known; make sure it can be created now.
    std::FILE* probe = std::fopen(options.output_path.c_str(), "wb");
    if (!probe) return "cannot create recording file `" + options.output_path + "`";
    std::fclose(probe);
    return {};
  }

  void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void write_wav_header() {
    const std::uint32_t r = rate ? rate : 48000;
    const std::uint16_t bytes = static_cast<std::uint16_t>(bits() / 8);
    const std::uint64_t data = frames * 2 * bytes;
    const std::uint32_t data32 = data > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<std::uint32_t>(data);
    std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
    put_u32(h + 4, 36 + data32);
    put_u32(h + 24, r);
    put_u32(h + 28, r * 2 * bytes);
    h[32] = static_cast<std::uint8_t>(2 * bytes);
    h[34] = static_cast<std::uint8_t>(bits());
    h[36] = 'd', h[37] = 'a', h[38] = 't', h[39] = 'a';
    put_u32(h + 40, data32);
    std::fseek(wav, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, wav);
    std::fseek(wav, 0, SEEK_END);
  }

  bool start_flac() {
    FLAC__stream_encoder_set_channels(flac, 2);
    FLAC__stream_encoder_set_bits_per_sample(flac, 24);
    FLAC__stream_encoder_set_sample_rate(flac, rate);
    FLAC__stream_encoder_set_compression_level(flac, 5);
    return FLAC__stream_encoder_init_file(flac, options.output_path.c_str(), nullptr, nullptr) ==
           FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  }

  // Writes interleaved frames; false when the output failed.
  bool write(const std::vector<TapFrame>& block, std::uint32_t tap_rate) {
    if (block.empty()) return true;
    if (rate == 0) {
      rate = tap_rate ? tap_rate : 48000;
      if (flac && !start_flac()) return false;
      if (mp3_file) {
        auto writer = Mp3StreamWriter::create(std::move(mp3_file), rate, options.mp3_kbps);
        if (!writer) return false;
        mp3 = std::move(writer).value();
      }
    }
    if (options.format == 1) {
      if (!mp3) return false;
      mp3_block.clear();
      for (const TapFrame& f : block) mp3_block.push_back({f.left, f.right});
      frames += block.size();
      return mp3->write_frames(mp3_block).ok();
    }
    const int b = flac ? 24 : bits();
    pcm.resize(block.size() * 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
      pcm[2 * i] = to_int(block[i].left, b);
      pcm[2 * i + 1] = to_int(block[i].right, b);
    }
    frames += block.size();
    if (flac) return FLAC__stream_encoder_process_interleaved(flac, pcm.data(), static_cast<unsigned>(block.size()));
    const int bytes = b / 8;
    std::vector<std::uint8_t> out(pcm.size() * bytes);
    for (std::size_t i = 0; i < pcm.size(); ++i)
      for (int k = 0; k < bytes; ++k) out[i * bytes + k] = static_cast<std::uint8_t>(pcm[i] >> (8 * k));
    return std::fwrite(out.data(), 1, out.size(), wav) == out.size();
  }

  void finish() {
    if (wav) {
      write_wav_header();
      std::fflush(wav);
    }
    if (flac && rate) FLAC__stream_encoder_finish(flac);
    if (mp3 && !mp3->finalize()) mp3->salvage();
  }
};

RecordingController::RecordingController(std::shared_ptr<RecordingTapReader> reader) : reader_(std::move(reader)) {}

RecordingController::~RecordingController() { shutdown(); }

bool RecordingController::active() const { return state_.load() == kRunning; }

void RecordingController::join_finished() {
  if (writer_.joinable() && state_.load() == kIdle) writer_.join();
}

std::string RecordingController::start_with_sink(const RecordingOptions& options) {
  if (!reader_ || !reader_->shared) return "recording tap not available";
  join_finished();
  if (state_.load() != kIdle) return "a recording is already running";
  auto sink = std::make_unique<Sink>();
  sink->options = options;
  if (std::string err = sink->open(); !err.empty()) return err;

  // Wait (briefly) for a tap call in progress, then start a fresh run on the tap.
  TapShared& tap = *reader_->shared;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (tap.in_use.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  TapFrame drop;
  while (reader_->pop_frame(drop)) {
  }
  tap.frames_pushed.store(0);
  tap.frames_dropped.store(0);
  tap.events_dropped.store(0);
  tap.recording_rate.store(0);
  tap.changed_rate.store(0);
  tap.run_counter.fetch_add(1, std::memory_order_acq_rel);

  stop_.store(false);
  state_.store(kRunning);
  try {
    writer_ = std::thread(&RecordingController::writer_main, this, std::move(sink));
    pthread_setname_np(writer_.native_handle(), kThreadName);
  } catch (const std::system_error& e) {
    state_.store(kIdle);
    return std::string("failed to spawn recording writer thread: ") + e.what();
  }
  tap.active.store(true, std::memory_order_release);
  return {};
}

void RecordingController::writer_main(std::unique_ptr<Sink> sink) {
  try {
    std::vector<TapFrame> block;
    block.reserve(4096);
    TapEvent event;
    bool failed = false;
    for (;;) {
      const bool stopping = stop_.load(std::memory_order_acquire);
      block.clear();
      TapFrame f;
      while (block.size() < 4096 && reader_->pop_frame(f)) block.push_back(f);
      while (reader_->pop_event(event)) {
      }
      if (!failed && !sink->write(block, reader_->shared->recording_rate.load())) failed = true;
      if (block.empty()) {
        if (stopping) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    sink->finish();
  } catch (...) {
  }
  reader_->shared->active.store(false, std::memory_order_release);
  state_.store(kIdle);
}

void RecordingController::request_stop() {
  if (state_.load() != kRunning) return;
  reader_->shared->active.store(false, std::memory_order_release);
  std::uint8_t running = kRunning;
  state_.compare_exchange_strong(running, kStopping);
  stop_.store(true, std::memory_order_release);
}

void RecordingController::shutdown() {
  request_stop();
  if (writer_.joinable()) writer_.join();
}

void RecordingController::note_deck_track(std::uint8_t deck, std::string track_id, std::string path) {
  std::lock_guard<std::mutex> lock(notes_mutex_);
  notes_[deck & 3] = std::make_pair(std::move(track_id), std::move(path));
}

std::optional<std::pair<std::string, std::string>> RecordingController::noted_track(std::uint8_t deck) const {
  std::lock_guard<std::mutex> lock(notes_mutex_);
  return notes_[deck & 3];
}

}  // namespace kavrel::engine
