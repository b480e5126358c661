// The JSON command entry and the read side: telemetry frames, the spectrum and per-deck readers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/command_records.h"
#include "contracts/dsp.h"
#include "contracts/json/writer.h"
#include "contracts/telemetry.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "hw_bridge/mirror.h"
#include "mixer/mixer_stages.h"

namespace kavrel::engine::ffi {

// Commands arrive here as JSON text, are parsed and go to dispatch_command, which picks a path by
// variant and turns the engine's answer into a status code. Engine errors are plain strings, so a
// full queue is recognised by exact comparison with two known messages. The remaining exports
// read: they copy telemetry, room mix or control-mirror values to the caller, or return JSON. Both
// telemetry frame polls first run the engine's upkeep under the handle's maintenance mutex, which
// dispatch_command also holds for everything but deck loads and unloads, and then read with it
// released.
std::int32_t status_of_engine_error(const std::string& error) {
  if (error.empty()) return kOk;
  if (error == kQueueFullMessage || error == kSwapQueueFullMessage) return kErrQueueFull;
  return kErrBackend;
}

// Hands one parsed command to the engine: real-time variants are queued, loads and unloads run
// on the caller's thread, and the device variants go to the device selection.
std::int32_t dispatch_command(KavrelEngineHandle* handle, const contracts::EngineCommand& command) {
  using E = contracts::EngineCommand;
  AudioEngine& engine = *handle->engine;
  // A load decodes on this thread: it must not hold up the polls, so it takes no lock here.
  if (std::holds_alternative<E::LoadTrack>(command.value) || std::holds_alternative<E::UnloadDeck>(command.value))
    return status_of_engine_error(engine.dispatch_command(command, engine.now()));
  // Held until the function returns, so the remaining commands overlap neither each other nor the
  // upkeep of the telemetry polls. Loads and unloads have already returned above; locking before
  // them would make a poll wait for a whole decode.
  std::lock_guard<std::mutex> lock(handle->maintenance);
  if (const auto* select = std::get_if<E::SelectOutputDevice>(&command.value))
    return engine.select_output_device(select->device_id, engine.now()).ok() ? kOk : kErrBackend;
  if (const auto* map = std::get_if<E::SetAudioChannelMap>(&command.value)) {
    const auto applied = engine.set_audio_channel_map(map->map, engine.now());
    if (applied.ok()) return kOk;
    // This path has a typed error, so a full queue is told by its kind and not by message text as
    // in status_of_engine_error.
    return applied.error().kind == BackendErrorKind::QueueFull ? kErrQueueFull : kErrBackend;
  }
  return status_of_engine_error(engine.dispatch_command(command, engine.now()));
}

// Splices two four-entry arrays, indexed by deck, into an already serialised object by reopening
// its closing brace. Text that does not end in a brace is left untouched.
void append_load_failures(std::string& object_text, AudioEngine& engine) {
  if (object_text.empty() || object_text.back() != '}') return;
  contracts::json::Writer w;
  w.begin_array();
  for (std::uint8_t deck = 0; deck < 4; ++deck) {
    const auto failure = engine.load_failure(deck);
    // A failure text that is not valid UTF-8 would spoil the whole reply, so a fixed text takes
    // its place; null means the deck has no failure to report.
    if (failure && is_valid_utf8(*failure)) w.string(*failure);
    else if (failure) w.string("track load failed");
    else w.null();
  }
  w.end_array();
  contracts::json::Writer loading;
  loading.begin_array();
  for (std::uint8_t deck = 0; deck < 4; ++deck) loading.boolean(engine.load_in_progress(deck));
  loading.end_array();
  object_text.pop_back();
  // The comma is needed only after an existing member: {"a":1} becomes {"a":1,"loadFailures":...,
  // while {} has shrunk to a single brace of size 1 and gets none.
  if (object_text.size() > 1) object_text += ',';
  object_text += "\"loadFailures\":";
  object_text += w.take();
  object_text += ",\"loadsInProgress\":";
  object_text += loading.take();
  object_text += '}';
}

}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_push_command_json(KavrelEngineHandle* handle, const char* json) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || json == nullptr) return kErrNullPtr;
    const auto text = read_text_arg(json);
    // Unreadable text and text that does not parse as a command share kErrInvalidJson; only a null
    // pointer is told apart.
    if (!text) return kErrInvalidJson;
    auto command = kavrel::contracts::EngineCommand::from_json(*text);
    if (!command) return kErrInvalidJson;
    return dispatch_command(handle, *command);
  });
}

KAVREL_EXPORT int32_t kavrel_engine_poll_telemetry(KavrelEngineHandle* handle, void* out) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || out == nullptr) return kErrNullPtr;
    {
      // The inner block ends the lock before the image is taken, so the copy to the caller does
      // not hold up commands.
      std::lock_guard<std::mutex> lock(handle->maintenance);
      handle->engine->maintain_for_telemetry();
    }
    const kavrel::engine::TelemetryImage image = handle->engine->telemetry().poll_image();
    // The caller's buffer must have room for the whole image: no size is passed in, and
    // image.size() bytes are written.
    std::memcpy(out, image.data(), image.size());
    return kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_poll_telemetry_json(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  // An exception leaving a noexcept function would end the process, so each failure here becomes a
  // null reply, the same answer as for a null handle.
  try {
    if (handle == nullptr) return nullptr;
    {
      std::lock_guard<std::mutex> lock(handle->maintenance);
      handle->engine->maintain_for_telemetry();
    }
    auto text = handle->engine->poll_telemetry().to_json();
    if (!text) return nullptr;
    append_load_failures(*text, *handle->engine);
    return to_c_string(*text);  // null when the text holds a NUL byte
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT int32_t kavrel_engine_poll_spectrum(KavrelEngineHandle* handle, float* out31) noexcept {
  using namespace kavrel::engine::ffi;
  if (handle == nullptr || out31 == nullptr) return kErrNullPtr;
  handle->engine->telemetry().spectrum(out31);
  return kOk;
}

KAVREL_EXPORT double kavrel_engine_deck_playback_elapsed_s(KavrelEngineHandle* handle, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  // The return type has no room for a status, so a null handle or a refused deck number reads as
  // 0.0.
  if (handle == nullptr || !deck_ok(deck)) return 0.0;
  return handle->engine->telemetry().playback_elapsed_s(deck);
}

KAVREL_EXPORT double kavrel_engine_deck_shadow_playhead_s(KavrelEngineHandle* handle, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  if (handle == nullptr || !deck_ok(deck)) return 0.0;
  return handle->engine->telemetry().shadow_playhead_s(deck);
}

KAVREL_EXPORT uint64_t kavrel_engine_deck_pre_trigger_fired_count(KavrelEngineHandle* handle, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  if (handle == nullptr || !deck_ok(deck)) return 0;
  return handle->engine->telemetry().pre_trigger_fired(deck);
}

KAVREL_EXPORT int32_t kavrel_engine_poll_room_mix(KavrelEngineHandle* handle, KavrelRoomMix* out) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || out == nullptr) return kErrNullPtr;
    const kavrel::engine::RoomMixReport r = handle->engine->telemetry().room_mix();
    // The record is filled locally and assigned to the caller in one step at the end, so a refused
    // call leaves the caller's memory as it was.
    KavrelRoomMix m{};
    m.sequence = r.sequence;
    m.crossfader = r.crossfader;
    m.contour = r.contour;
    m.cut_in = r.cut_in;
    m.reverse = r.reverse;
    m.fusion = r.fusion;
    m.curve = r.curve;
    for (std::size_t d = 0; d < 4; ++d) {
      const kavrel::engine::RoomMixDeck& k = r.decks[d];
      KavrelRoomMixDeck& o = m.decks[d];
      o.master_gain = k.master_gain;
      o.fader_gain = k.fader_gain;
      o.crossfader_gain = k.crossfader_gain;
      o.channel_fader = k.channel_fader;
      o.assign = k.assign;
      o.fader_curve = k.fader_curve;
    }
    *out = m;
    return kOk;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_poll_mixer_cells(KavrelEngineHandle* handle, KavrelMixerCells* out,
                                                     uint32_t out_size) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    // A buffer shorter than four bytes gets the same status as a null pointer.
    if (handle == nullptr || out == nullptr || out_size < sizeof(std::uint32_t)) return kErrNullPtr;
    using M = kavrel::engine::EngineControlMirror;
    // The shared pointer is kept for the whole function, so the mirror stays alive while its cells
    // are read.
    const std::shared_ptr<M> mirror = handle->engine->control_mirror();
    if (!mirror) return kErrNullPtr;
    const auto put = [](KavrelMixerCell& c, const M::Cell& m) {
      c.value = m.value();
      c.version = m.version;
      c.from_bridge = m.origin ? 1 : 0;
    };
    KavrelMixerCells r{};
    for (std::size_t d = 0; d < 4; ++d) {
      KavrelMixerChannelCells& ch = r.channels[d];
      // Continuous controls of all decks lie in one run of cells, kCellsPerDeck apart: deck 2
      // starts at 2 * kCellsPerDeck. Settings are grouped the other way, by kind, so the EQ mode
      // and assign of a deck are found by adding d to the first deck's index.
      const std::size_t base = M::kCellsPerDeck * d;
      put(ch.trim, mirror->cell(base + M::kTrim));
      put(ch.channel_fader, mirror->cell(base + M::kChannelFader));
      put(ch.eq_low, mirror->cell(base + M::kEqLow));
      put(ch.eq_mid, mirror->cell(base + M::kEqMid));
      put(ch.eq_high, mirror->cell(base + M::kEqHigh));
      put(ch.filter, mirror->cell(base + M::kFilter));
      put(ch.pfl, mirror->cell(base + M::kPfl));
      put(ch.eq_mode, mirror->setting(M::kEqMode0 + d));
      put(ch.assign, mirror->setting(M::kAssign0 + d));
    }
    put(r.crossfader, mirror->cell(M::kCrossfaderCell));
    put(r.curve, mirror->setting(M::kCurve));
    put(r.contour, mirror->setting(M::kContour));
    put(r.cut_in, mirror->setting(M::kCutIn));
    put(r.reverse, mirror->setting(M::kReverse));
    // Callers may pass a shorter or longer record than this one. Only the smaller size is copied,
    // and r.size tells how many bytes were written: an out_size of 8 gets 8 bytes and a size of 8,
    // and a larger buffer keeps its tail unchanged.
    const std::uint32_t n = std::min<std::uint32_t>(out_size, sizeof(KavrelMixerCells));
    r.size = n;
    std::memcpy(out, &r, n);
    return kOk;
  });
}

KAVREL_EXPORT float kavrel_engine_room_mix_side_gain(const KavrelRoomMix* mix, uint8_t deck, float position) noexcept {
  using namespace kavrel::engine::ffi;
  // Works on a record from kavrel_engine_poll_room_mix, without a handle. NaN is refused first
  // because std::clamp would let it through; -1 marks a refusal or a gain that is not finite.
  if (mix == nullptr || !deck_ok(deck) || std::isnan(position)) return -1.0f;
  // Positions outside the range count as its ends: 1.3 is evaluated as 1.0.
  const float x = std::clamp(position, 0.0f, 1.0f);
  const float gain = kavrel::engine::crossfader_side_gain_at(mix->fusion, x, mix->reverse != 0, mix->contour,
                                                            mix->cut_in, mix->decks[deck].assign);
  return std::isfinite(gain) ? gain : -1.0f;
}
}
