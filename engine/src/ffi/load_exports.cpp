// Track load and unload exports.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/camelot.h"
#include "contracts/text_util.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {

// Callers outside this library rely on this size, so a field change that alters it stops the build
// instead of shifting their data.
static_assert(sizeof(FfiDeckLoadProgress) == 104, "the load progress record is part of the C interface");

namespace {

// Tries Camelot notation first, then a musical key name, so both 8A and Am can be given. Null,
// unreadable or blank text yields no key, and the load goes on without one.
std::optional<contracts::CamelotKey> read_key(const char* key) {
  if (key == nullptr) return std::nullopt;
  const auto text = read_text_arg(key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = contracts::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  if (auto camelot = contracts::CamelotKey::parse(trimmed)) return *camelot;
  return contracts::CamelotKey::from_musical_key(trimmed);
}

// Values out of range are dropped, not clamped: a bpm of 300 leaves the hint unset, while 40 and
// 240 are both kept. A grid offset of 0 is a valid first beat. The finite check matters for the
// offset, since infinity would pass the comparison with 0.
LoadHints load_hints(double bpm, const char* key, double grid_offset) {
  LoadHints hints;
  if (std::isfinite(bpm) && bpm >= 40.0 && bpm <= 240.0) hints.bpm = bpm;
  if (std::isfinite(grid_offset) && grid_offset >= 0.0) hints.first_beat_s = grid_offset;
  hints.key = read_key(key);
  return hints;
}

// Dispatch and Sync make the same engine call and differ in the hints passed; Queued hands the
// load to the engine's queue.
enum class LoadMode { Dispatch, Sync, Queued };

std::int32_t load(KavrelEngineHandle* handle, std::uint8_t deck, const char* track_id, const char* path,
                  double bpm, const char* key, double grid_offset, LoadMode mode) {
  // Null pointers are checked before the deck number, so a call with both mistakes reports
  // kErrNullPtr.
  if (handle == nullptr || track_id == nullptr || path == nullptr) return kErrNullPtr;
  if (!deck_ok(deck)) return kErrInvalidArg;
  const auto id = read_text_arg(track_id);
  const auto uri = read_text_arg(path);
  if (!id || !uri) return kErrInvalidArg;
  const std::string id_s(*id), uri_s(*uri);
  AudioEngine& engine = *handle->engine;
  // The engine serialises the commit itself; the decode of a synchronous load holds no lock
  // that the telemetry poll takes.
  switch (mode) {
    case LoadMode::Dispatch:
      // The bpm, key and grid offset arguments are ignored in this mode; the engine gets empty
      // hints.
      return status_of_engine_error(engine.load_track_with_meta(deck, id_s, uri_s, LoadHints{}));
    case LoadMode::Sync:
      return status_of_engine_error(engine.load_track_with_meta(deck, id_s, uri_s, load_hints(bpm, key, grid_offset)));
    case LoadMode::Queued:
      return status_of_engine_error(
          engine.enqueue_track_load_with_meta(deck, id_s, uri_s, load_hints(bpm, key, grid_offset)));
  }
  // Each named mode returns above, so this is reached only by a value outside the enumeration.
  return kErrBackend;
}

}  // namespace
}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_load_track(KavrelEngineHandle* h, uint8_t deck, const char* track_id,
                                               const char* path) noexcept {
  using namespace kavrel::engine::ffi;
  // The NAN and null arguments only fill the parameter list, and load_hints would drop them as
  // well.
  return guard_status(kOlderFamilyFault,
                      [&] { return load(h, deck, track_id, path, NAN, nullptr, NAN, LoadMode::Dispatch); });
}

KAVREL_EXPORT int32_t kavrel_engine_load_track_with_meta(KavrelEngineHandle* h, uint8_t deck, const char* track_id,
                                                         const char* path, double bpm, const char* key,
                                                         double grid_offset) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault,
                      [&] { return load(h, deck, track_id, path, bpm, key, grid_offset, LoadMode::Sync); });
}

KAVREL_EXPORT int32_t kavrel_engine_load_track_async(KavrelEngineHandle* h, uint8_t deck, const char* track_id,
                                                     const char* path, double bpm, const char* key,
                                                     double grid_offset) noexcept {
  using namespace kavrel::engine::ffi;
  // The status covers the queueing alone; kavrel_engine_deck_load_progress is the way to follow
  // the load afterwards.
  return guard_status(kOlderFamilyFault,
                      [&] { return load(h, deck, track_id, path, bpm, key, grid_offset, LoadMode::Queued); });
}

KAVREL_EXPORT int32_t kavrel_engine_deck_load_progress(KavrelEngineHandle* h, uint8_t deck,
                                                       FfiDeckLoadProgress* out) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr || out == nullptr) return kErrNullPtr;
    if (!deck_ok(deck)) return kErrInvalidArg;
    const kavrel::engine::LoadProgress p = h->engine->load_progress(deck);
    // Filled as a zeroed local and copied out at the end, so an early return leaves the caller's
    // record untouched and the unused bytes of track_id are zero.
    FfiDeckLoadProgress r{};
    r.state = static_cast<std::uint8_t>(p.state);
    r.abandoned_reads = p.abandoned_reads;
    r.waits_for_read = p.waits_for_read ? 1 : 0;
    // An id longer than the field is cut to fit, and readers must use the length, as a full field
    // has no terminator. The minimum is taken before narrowing: a 300-byte id cast first would
    // give a length of 44.
    r.track_id_len = static_cast<std::uint8_t>(std::min<std::size_t>(p.track_id.size(), sizeof r.track_id));
    std::memcpy(r.track_id, p.track_id.data(), r.track_id_len);
    r.generation = p.generation;
    r.load_generation = p.load_generation;
    r.bytes_read = p.bytes_read;
    r.frames_decoded = p.frames_decoded;
    *out = r;
    return kOk;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_cancel_track_load(KavrelEngineHandle* h, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    if (!deck_ok(deck)) return kErrInvalidArg;
    // Here 1 and 0 pass on the engine's yes or no, so callers should not read the result as a
    // plain status.
    return h->engine->cancel_track_load(deck) ? 1 : 0;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_unload_deck(KavrelEngineHandle* h, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (h == nullptr) return kErrNullPtr;
    if (!deck_ok(deck)) return kErrInvalidArg;
    // An empty answer from the engine counts as success. Anything else is reported as a full
    // queue, and its content is not passed on.
    return h->engine->unload_deck(deck).empty() ? kOk : kErrQueueFull;
  });
}
}
