// The mixer setters of KavrelBindings, the two strict families it hands out and the engine's
// room mix.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ffi/binding_errors.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_bindings.h"
#include "ffi/transport_bindings.h"
#include "kavrel/engine.h"

namespace kavrel::app {

// The position is limited to 0..1 before the engine check. The result is the engine's own status,
// or -1 when there is no engine.
int KavrelBindings::setCrossfader(double position) {
  const auto p = static_cast<float>(clampHigh(position, 0, 1));
  if (!hasEngine()) return -1;
  return table_->set_crossfader(handle_, p);
}

int KavrelBindings::setCrossfaderCurve(int curve) {
  const auto c = static_cast<std::uint8_t>(clampIndex(curve, 0, 2));
  if (!hasEngine()) return -1;
  return table_->set_crossfader_curve(handle_, c);
}

int KavrelBindings::setFilter(int deck, double value) {
  // Both ends are limited, so 1.4 crosses as 1.
  const auto v = static_cast<float>(clampHigh(value, -1, 1));
  if (!hasEngine()) return -1;
  return table_->set_filter(handle_, deckByte(deck), v);
}

// The bands cross in the order high, mid, low, as given.
int KavrelBindings::setEq(int deck, double highDb, double midDb, double lowDb) {
  // The three gains are narrowed to float but not limited here, so the engine receives whatever
  // the caller passes.
  if (!hasEngine()) return -1;
  return table_->set_eq(handle_, deckByte(deck), static_cast<float>(highDb), static_cast<float>(midDb),
                        static_cast<float>(lowDb));
}

int KavrelBindings::setEqMode(int deck, int mode) {
  if (!hasEngine()) return -1;
  return table_->set_eq_mode(handle_, deckByte(deck), static_cast<std::uint8_t>(clampIndex(mode, 0, 1)));
}

int KavrelBindings::setHeadphonePfl(int deck, bool on) {
  if (!hasEngine()) return -1;
  return table_->set_headphone_pfl(handle_, deckByte(deck), on);
}

// decodeEngineRoomMix copies sizeof(KavrelRoomMix) bytes out of a buffer that pollRoomMix sizes by
// kRecordBytes. A field added on one side alone has to stop the build, or the copy would run past
// the buffer or miss data.
static_assert(sizeof(KavrelRoomMix) == EngineRoomMix::kRecordBytes);

// The pointer must refer to at least kRecordBytes readable bytes; neither null nor length is
// checked.
std::optional<EngineRoomMix> decodeEngineRoomMix(const std::uint8_t* record) {
  KavrelRoomMix m;
  // Copying the bytes, rather than casting the pointer, lets the record sit at any alignment.
  std::memcpy(&m, record, sizeof m);
  // Sequence 0 means there is no mix to report, even when the poll itself succeeded.
  if (m.sequence == 0) return std::nullopt;
  const auto side = [](std::uint8_t code) {
    // Code 1 is thru and 2 is b; 0 and any unknown code fall back to a.
    return code == 1 ? CrossfaderAssign::thru : code == 2 ? CrossfaderAssign::b : CrossfaderAssign::a;
  };
  EngineRoomMix r;
  r.sequence = m.sequence;
  r.crossfader = m.crossfader;
  r.reverse = m.reverse != 0;
  r.fusion = m.fusion;
  r.contour = m.contour;
  r.cutIn = m.cut_in;
  for (std::size_t d = 0; d < 4; ++d) {
    const KavrelRoomMixDeck& k = m.decks[d];
    // The initializer is positional, so this order must match the member order of the target type.
    // The four gains are easy to swap unnoticed.
    r.decks[d] = {k.master_gain, k.fader_gain, k.crossfader_gain, k.channel_fader, side(k.assign)};
  }
  // The raw bytes stay beside the decoded fields because roomMixSideGain hands them back to the
  // engine. Editing a decoded field such as crossfader therefore does not change what that method
  // computes.
  std::memcpy(r.record.data(), record, r.record.size());
  return r;
}

std::optional<EngineRoomMix> KavrelBindings::pollRoomMix() const {
  if (!hasEngine() || disposed_ || table_->poll_room_mix == nullptr) return std::nullopt;
  // The buffer starts zeroed, so an export that reports success without writing leaves sequence at
  // 0 and the decode yields nullopt.
  alignas(8) std::array<std::uint8_t, EngineRoomMix::kRecordBytes> record{};
  if (table_->poll_room_mix(handle_, record.data()) != 0) return std::nullopt;
  return decodeEngineRoomMix(record.data());
}

std::optional<EngineMixerCells> KavrelBindings::pollMixerCells() const {
  if (!hasEngine() || disposed_ || table_->poll_mixer_cells == nullptr) return std::nullopt;
  KavrelMixerCells m{};
  // The size goes in as an argument and must come back in the struct. As m starts zeroed, a
  // mismatch also catches a call that filled nothing in, and the whole result is refused instead
  // of being read with the wrong layout.
  if (table_->poll_mixer_cells(handle_, &m, sizeof m) != 0 || m.size != sizeof m) return std::nullopt;
  const auto cell = [](const KavrelMixerCell& c) { return EngineMixerCell{c.value, c.version, c.from_bridge != 0}; };
  EngineMixerCells r;
  for (std::size_t d = 0; d < 4; ++d) {
    const KavrelMixerChannelCells& k = m.channels[d];
    // This is positional too: all nine cells share one type, so two swapped entries would still
    // compile.
    r.channels[d] = {cell(k.trim),    cell(k.channel_fader), cell(k.eq_low), cell(k.eq_mid), cell(k.eq_high),
                     cell(k.filter),  cell(k.pfl),           cell(k.eq_mode), cell(k.assign)};
  }
  r.crossfader = cell(m.crossfader);
  r.curve = cell(m.curve);
  r.contour = cell(m.contour);
  r.cutIn = cell(m.cut_in);
  r.reverse = cell(m.reverse);
  return r;
}

// This needs the table but no engine handle, since everything it works from is in the mix record.
// A deck outside 0..3 gives nullopt instead of being moved to a neighbour, and NaN is refused up
// front because std::clamp would let it through.
std::optional<double> KavrelBindings::roomMixSideGain(const EngineRoomMix& mix, int deck, double position) const {
  if (table_ == nullptr || table_->room_mix_side_gain == nullptr || deck < 0 || deck > 3 || std::isnan(position))
    return std::nullopt;
  const float gain = table_->room_mix_side_gain(mix.record.data(), static_cast<std::uint8_t>(deck),
                                                static_cast<float>(std::clamp(position, 0.0, 1.0)));
  // The negated test rejects a NaN gain as well as a negative one; `gain < 0` would let NaN pass.
  if (!(gain >= 0)) return std::nullopt;
  return gain;
}

// The three optional-export setters drop the engine's status.

void KavrelBindings::setCrossfaderFusion(int mode) {
  if (!hasEngine() || table_->set_crossfader_fusion == nullptr) return;
  (void)table_->set_crossfader_fusion(handle_, static_cast<std::uint8_t>(clampIndex(mode, 0, 5)));
}

void KavrelBindings::setTalkover(bool on, double depthDb) {
  if (!hasEngine() || table_->set_talkover == nullptr) return;
  (void)table_->set_talkover(handle_, on, static_cast<float>(clampHigh(depthDb, 0, 24)));
}

void KavrelBindings::setClubMaximizer(bool on) {
  // Just the on flag is the caller's; 2.4 and 0.3 are fixed and already inside their limits.
  if (!hasEngine() || table_->set_club_maximizer == nullptr) return;
  (void)table_->set_club_maximizer(handle_, on, static_cast<float>(clampHigh(2.4, 0, 12)),
                                   static_cast<float>(clampHigh(0.3, 0, 1)));
}

MixerBindings& KavrelBindings::mixer() {
  // A reference cannot express "no engine", so this throws where the setters return early. The
  // check runs on every call, so an instance made earlier is not handed out after disposal.
  if (disposed_ || table_ == nullptr || handle_ == nullptr)
    throw StateError("A live native engine is required for mixer controls");
  // Built on first use and then reused. The lambda captures this and asks for the handle each time
  // it runs, so it must not be called after this object is destroyed.
  if (!mixer_) mixer_ = std::make_shared<MixerBindings>(*table_->library, [this] { return engineHandle(); });
  return *mixer_;
}

TransportBindings& KavrelBindings::transport() {
  if (disposed_ || table_ == nullptr || handle_ == nullptr)
    throw StateError("A live native engine is required for transport controls");
  if (!transport_) transport_ = std::make_shared<TransportBindings>(*table_->library, [this] { return engineHandle(); });
  return *transport_;
}

}  // namespace kavrel::app
