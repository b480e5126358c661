// The mixer setters of KavrelBindings and the two strict families it hands out.
#include "ffi/binding_errors.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_bindings.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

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
  const auto v = static_cast<float>(clampHigh(value, -1, 1));
  if (!hasEngine()) return -1;
  return table_->set_filter(handle_, deckByte(deck), v);
}

// The bands cross in the order high, mid, low, as given.
int KavrelBindings::setEq(int deck, double highDb, double midDb, double lowDb) {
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
  if (!hasEngine() || table_->set_club_maximizer == nullptr) return;
  (void)table_->set_club_maximizer(handle_, on, static_cast<float>(clampHigh(2.4, 0, 12)),
                                   static_cast<float>(clampHigh(0.3, 0, 1)));
}

MixerBindings& KavrelBindings::mixer() {
  if (disposed_ || table_ == nullptr || handle_ == nullptr)
    throw StateError("A live native engine is required for mixer controls");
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
