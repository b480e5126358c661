// Sink doubles, file helpers and outside readers for the recorder tests.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "../support/temp_dir.h"
#include "recording/media_sink.h"
#include "recording/wav.h"

namespace kavrel::recording_test {

using namespace kavrel::engine::recording;
using test_support::TempDir;
namespace io = kavrel::engine::io;
namespace fs = std::filesystem;

// An in-memory file with a position that cannot grow past `budget` bytes: a write beyond it fails
// with ENOSPC (a full disk) after accepting what still fits; overwriting within it always works.
class MemorySink final : public MediaSink {
 public:
  explicit MemorySink(std::vector<std::uint8_t>& bytes, std::uint64_t budget = UINT64_MAX)
      : bytes_(bytes), budget_(budget) {}
  IoResult<std::size_t> write(Bytes b) override {
    if (pos_ >= budget_) return os_error(ENOSPC);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), budget_ - pos_));
    if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ += n;
    return n;
  }
  IoStatus flush() override { return io::Ok{}; }
  IoResult<std::uint64_t> seek(SeekOrigin o, std::int64_t off) override {
    const std::int64_t base = o == SeekOrigin::Start ? 0 : o == SeekOrigin::End ? static_cast<std::int64_t>(bytes_.size()) : static_cast<std::int64_t>(pos_);
    if (base + off < 0) return os_error(EINVAL);
    pos_ = static_cast<std::size_t>(base + off);
    return static_cast<std::uint64_t>(pos_);
  }
  IoStatus sync_data() override {
    ++syncs;
    return io::Ok{};
  }
  IoStatus set_len(std::uint64_t len) override {
    bytes_.resize(len);
    return io::Ok{};
  }
  int syncs = 0;

 private:
  std::vector<std::uint8_t>& bytes_;
  std::uint64_t budget_;
  std::size_t pos_ = 0;
};

// A sink in front of another one that passes every call on; tests override what they disturb.
class ForwardingSink : public MediaSink {
 public:
  explicit ForwardingSink(std::unique_ptr<MediaSink> inner) : inner_(std::move(inner)) {}
  IoResult<std::size_t> write(Bytes b) override { return inner_->write(b); }
  IoStatus flush() override { return inner_->flush(); }
  IoResult<std::uint64_t> seek(SeekOrigin o, std::int64_t off) override { return inner_->seek(o, off); }
  IoStatus sync_data() override { return inner_->sync_data(); }
  IoStatus set_len(std::uint64_t len) override { return inner_->set_len(len); }

 protected:
  std::unique_ptr<MediaSink> inner_;
};

// A real file that cannot grow past `budget` bytes (a full disk).
class FullDiskSink final : public ForwardingSink {
 public:
  FullDiskSink(std::unique_ptr<MediaSink> inner, std::uint64_t budget) : ForwardingSink(std::move(inner)), budget_(budget) {}
  IoResult<std::size_t> write(Bytes b) override {
    auto pos = inner_->stream_position();
    if (!pos) return pos.take_error();
    if (pos.value() >= budget_) return os_error(ENOSPC);
    return inner_->write(b.first(static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), budget_ - pos.value()))));
  }

 private:
  std::uint64_t budget_;
};

inline std::vector<StereoFrame> sine(std::size_t frames, std::uint32_t rate, float amp = 0.5f) {
  std::vector<StereoFrame> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = amp * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    out[i] = {v, -v};
  }
  return out;
}

inline std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// One stream field as ffprobe reports it ("" when ffprobe fails).
inline std::string ffprobe_stream(const fs::path& file, const std::string& field) {
  const auto r = test_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=" + field, "-of", "default=nw=1:nk=1", file.string()});
  if (r.status != 0) return "";
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Writes a finished WAV recording of `frames` frames of a sine through a FileSink.
inline void write_wav_file(const fs::path& path, std::uint32_t rate, SampleFormat format, std::size_t frames) {
  auto sink = open_new_file_sink(path);
  ASSERT_TRUE(sink) << sink.error().message;
  auto w = WavStreamWriter::create(std::move(sink.value()), rate, format);
  ASSERT_TRUE(w) << w.error().message;
  const auto audio = sine(frames, rate);
  ASSERT_TRUE(w.value()->write_frames(audio));
  ASSERT_TRUE(w.value()->finalize());
}

}  // namespace kavrel::recording_test
