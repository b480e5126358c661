/*
 * Keeps one watch pointer per thread, through which reads and decodes report progress and see a
 * stop request.
 */
#include "io/decode_watch.h"

namespace kavrel::engine::io {

namespace {
thread_local DecodeWatch* t_watch = nullptr;
}  // namespace

// Remembering the outer watch lets scopes nest; they must end in reverse order on the same thread.
ScopedDecodeWatch::ScopedDecodeWatch(DecodeWatch* watch) : previous_(t_watch) { t_watch = watch; }

ScopedDecodeWatch::~ScopedDecodeWatch() { t_watch = previous_; }

void note_bytes_read(std::uint64_t bytes) {
  if (t_watch != nullptr && bytes > 0) t_watch->bytes_read.fetch_add(bytes, std::memory_order_relaxed);
}

void note_frames_decoded(std::uint64_t frames) {
  if (t_watch != nullptr && frames > 0) t_watch->frames_decoded.fetch_add(frames, std::memory_order_relaxed);
}

bool decode_stop_requested() { return t_watch != nullptr && t_watch->stop.load(std::memory_order_relaxed); }

}  // namespace kavrel::engine::io
