#pragma once
// What a decode has done so far, for a caller on another thread, and its way to stop it: the
// track loader watches each of its decodes through one of these. The readers and decoders of
// this module count into the watch of their own thread, when one is set.

#include <atomic>
#include <cstdint>

namespace kavrel::engine::io {

struct DecodeWatch {
  std::atomic<std::uint64_t> bytes_read{0};
  std::atomic<std::uint64_t> frames_decoded{0};
  // Set by the watcher: the decode ends at its next block with a cancelled error.
  std::atomic<bool> stop{false};
};

// Makes `watch` the watch of the decodes on this thread while it lives (null: none).
class ScopedDecodeWatch {
 public:
  explicit ScopedDecodeWatch(DecodeWatch* watch);
  ~ScopedDecodeWatch();
  ScopedDecodeWatch(const ScopedDecodeWatch&) = delete;
  ScopedDecodeWatch& operator=(const ScopedDecodeWatch&) = delete;

 private:
  DecodeWatch* previous_;
};

// Counted into this thread's watch; nothing without one.
void note_bytes_read(std::uint64_t bytes);
void note_frames_decoded(std::uint64_t frames);
// Whether this thread's watch asks its decode to stop.
bool decode_stop_requested();

}  // namespace kavrel::engine::io
