// Per-deck transport exports: values are checked before the handle, then one record is queued.
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace {

using kavrel::engine::RtAudioCommand;
using kavrel::engine::RtKind;
using namespace kavrel::engine::ffi;
namespace rt = kavrel::engine::rt;

// Deck and value checks first (-2), then the handle (-1), then the push. A fault answers
// `fault` (the older exports -5, the newer ones -9).
template <typename Build>
std::int32_t deck_command(KavrelEngineHandle* handle, std::uint8_t deck, bool values_ok, RtKind kind,
                          Build&& build, std::int32_t fault = kOlderFamilyFault) {
  // The record is filled before the deck and values are checked, so `build` must cope with
  // arguments that are about to be refused. It should only write to the record.
  RtAudioCommand c = RtAudioCommand::for_deck(kind, deck);
  build(c);
  return push_checked(handle, deck_ok(deck) && values_ok, c, fault);
}

// Refuses NaN, infinities and negative times. There is no upper limit, so a position past the end
// of the track passes.
bool position_ok(double s) { return is_finite(s) && s >= 0.0; }
// Decks 0 to 3 are kept, and both negative numbers and those above 3 become 255, the byte for no
// master.
std::uint8_t master_or_none(int8_t master) { return master >= 0 && master <= 3 ? static_cast<std::uint8_t>(master) : 255; }

}  // namespace

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_play_pause(KavrelEngineHandle* h, uint8_t deck, bool play) noexcept {
  return push_checked(h, deck_ok(deck), rt::play_pause(deck, play));
}

KAVREL_EXPORT int32_t kavrel_engine_seek(KavrelEngineHandle* h, uint8_t deck, double position_s) noexcept {
  return push_checked(h, deck_ok(deck) && position_ok(position_s), rt::seek(deck, position_s));
}

KAVREL_EXPORT int32_t kavrel_engine_cue(KavrelEngineHandle* h, uint8_t deck, double position_s,
                                        bool play_while_held) noexcept {
  return push_checked(h, deck_ok(deck) && position_ok(position_s), rt::cue(deck, position_s, play_while_held));
}

KAVREL_EXPORT int32_t kavrel_engine_sync(KavrelEngineHandle* h, uint8_t deck, int8_t master_deck) noexcept {
  // A master above 3 is refused, while a negative one is accepted as none: 4 fails the check and
  // -1 is stored as 255.
  return deck_command(h, deck, master_deck <= 3, RtKind::Sync,
                      [&](RtAudioCommand& c) { c.put<std::uint8_t>(9, master_or_none(master_deck)); });
}

KAVREL_EXPORT int32_t kavrel_engine_set_tempo(KavrelEngineHandle* h, uint8_t deck, double ratio) noexcept {
  // Zero is refused along with negative ratios, but no upper limit is applied here.
  return push_checked(h, deck_ok(deck) && is_finite(ratio) && ratio > 0.0, rt::set_tempo(deck, ratio));
}

KAVREL_EXPORT int32_t kavrel_engine_set_pitch_cents(KavrelEngineHandle* h, uint8_t deck, float cents) noexcept {
  return push_checked(h, deck_ok(deck) && is_finite(cents), rt::set_pitch_cents(deck, cents));
}

KAVREL_EXPORT int32_t kavrel_engine_set_key_lock(KavrelEngineHandle* h, uint8_t deck, bool on) noexcept {
  return deck_command(h, deck, true, RtKind::SetKeyLock, [&](RtAudioCommand& c) { c.put<std::uint8_t>(9, on); });
}

KAVREL_EXPORT int32_t kavrel_engine_set_sync_lock(KavrelEngineHandle* h, uint8_t deck, bool on,
                                                  int8_t master_deck) noexcept {
  // Unlike sync, this does not check the master: 4 is queued as 255 instead of being refused. The
  // flag goes to byte 9 and the master to byte 10.
  return deck_command(h, deck, true, RtKind::SetSyncLock, [&](RtAudioCommand& c) {
    c.put<std::uint8_t>(9, on).put<std::uint8_t>(10, master_or_none(master_deck));
  });
}

KAVREL_EXPORT int32_t kavrel_engine_set_deck_load_point(KavrelEngineHandle* h, uint8_t deck, double seconds) noexcept {
  return deck_command(h, deck, position_ok(seconds), RtKind::SetLoadPoint,
                      [&](RtAudioCommand& c) { c.put<double>(16, seconds); });
}

KAVREL_EXPORT int32_t kavrel_engine_set_sync_mode(KavrelEngineHandle* h, uint8_t deck, uint8_t mode) noexcept {
  // A mode above 3 falls back to 0 and is still queued, so the caller is not told of the change.
  return deck_command(
      h, deck, true, RtKind::SetSyncMode, [&](RtAudioCommand& c) { c.put<std::uint8_t>(9, mode > 3 ? 0 : mode); },
      kNewerFamilyFault);
}

KAVREL_EXPORT int32_t kavrel_engine_set_tempo_range(KavrelEngineHandle* h, uint8_t deck, float range) noexcept {
  // Both ends are allowed: 6 and 100 pass, 5.9 is refused. Unlike the mode above, a value out of
  // range is refused and not replaced.
  return deck_command(
      h, deck, is_finite(range) && range >= 6.0f && range <= 100.0f, RtKind::SetTempoRange,
      [&](RtAudioCommand& c) { c.put<float>(12, range); }, kNewerFamilyFault);
}
}
