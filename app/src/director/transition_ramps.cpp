// The control ramps of an automatic transition, by mix move: channel faders, the three EQ bands,
// the channel filter, stems, the two deck effect slots, the extended, colour and merge effects,
// loops, slip rolls, the groove circuit and the brake of both decks, each a function of the
// transition's progress. Only the brake start and the merge slam are one-shots.
#include "director/transition_ramps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "autodj/brain/pro_dj_brain.h"
#include "controller/kavrel_controller.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

using S = DjTransitionSignature;
using M = KavrelMixMove;
using L = KavrelAiActionLevel;

constexpr double kPi = std::numbers::pi;
// Indices into the deck's stem gains.
constexpr int kVocals = 0, kDrums = 1, kBass = 2, kMelody = 3;
// Stem choice for the extended effect, not a stem gain index: vocals are 0 there but 1 here, so
// the two must not be swapped.
constexpr int kVocalStemOnly = 1;

// Straight ramp from 0 at `a` to 1 at `a + w`, flat outside; `w` must be above 0. `rampOf(0.5,
// 0.34, 0.32)` is 0.16 / 0.32 = 0.5.
double rampOf(double t, double a, double w) { return std::clamp((t - a) / w, 0.0, 1.0); }
double atMostOne(double x) { return std::min(x, 1.0); }
double atLeastZero(double x) { return std::max(x, 0.0); }
double unit(double x) { return std::clamp(x, 0.0, 1.0); }
bool atLeastBalancedLevel(L level) { return level == L::balanced || level == L::wild; }

}  // namespace

// ---- Managed setters ----

void AiActionDirector::setManagedFader(KavrelDeckId deck, double value) { (void)setAiFader(deck, unit(value)); }

// Only cuts: a positive value becomes 0 dB, so no ramp can boost the bass.
void AiActionDirector::setManagedLow(KavrelDeckId deck, double db) {
  (void)setAiEq(deck, std::clamp(db, -24.0, 0.0), std::nullopt, std::nullopt);
}

void AiActionDirector::setManagedMidHigh(KavrelDeckId deck, std::optional<double> midDb, std::optional<double> highDb) {
  // An override on either band stops both, so a ramp does not go on shaping one band beside the
  // DJ's setting of the other.
  if (isOverridden(deck, AiControlTarget::eqMid) || isOverridden(deck, AiControlTarget::eqHigh)) return;
  if (midDb) midDb = std::clamp(*midDb, -24.0, 2.0);
  if (highDb) highDb = std::clamp(*highDb, -24.0, 2.0);
  (void)setAiEq(deck, std::nullopt, midDb, highDb);
}

void AiActionDirector::setManagedFilter(KavrelDeckId deck, double value) {
  (void)setAiFilter(deck, std::clamp(value, -0.85, 0.85));
}

// Fades one stem and records the hold. The deck state is written together with the engine because
// the next step compares its gain with that state.
void AiActionDirector::setManagedStemGain(KavrelDeckId deck, int stem, double gain) {
  if (disposed_ || isOverridden(deck, AiControlTarget::stems)) return;
  KavrelDeckState& d = deckState(deck);
  DeckHolds& h = hold(deck);
  // Saved once, before the first write. Saving on every call would replace the gains from before
  // the mix with ones set here.
  if (!h.stemRestore) h.stemRestore = std::vector<double>(d.stemGains.begin(), d.stemGains.end());
  gain = unit(gain);
  const auto s = static_cast<std::size_t>(std::clamp(stem, 0, 5));
  // Small changes are not sent to the engine. The difference is taken from the last written gain,
  // so a slow fade still moves: from 1.0, a step to 0.99 is skipped and 0.98 goes through.
  if (std::abs(gain - d.stemGains[s]) >= 0.015) {
    d.stemGains[s] = gain;
    d.stemMuted[s] = gain <= 0.01;
    controller_.bindings().setStemGain(deckIndex(deck), static_cast<int>(s), gain);
  }
  h.stems = true;
  holdPair(deck, AiControlTarget::stems);
}

void AiActionDirector::setManagedFxSlot(KavrelDeckId deck, int slot, bool enabled, double wet) {
  const AiControlTarget target = slot == 0 ? AiControlTarget::fx0 : AiControlTarget::fx1;
  if (disposed_ || isOverridden(deck, target)) return;
  // Has to come before the slot is changed, or the remembered wet level would be the ramp's own.
  rememberFxSlotWet(deck, slot);
  setFxSlot(deck, slot, slot == 0 ? KavrelFxType::echo : KavrelFxType::reverb, enabled, wet);
  (slot == 0 ? hold(deck).echoSlot : hold(deck).reverbSlot) = true;
  holdPair(deck, target);
}

// ---- By move ----

void AiActionDirector::runTransitionRamps(const RampInputs& r) {
  // `stepTransition` calls this on every step unless the level is off. The move picks the ramp,
  // and the signature adds to it or picks a branch inside it. A refused signature arrives here as
  // a plain `phraseBlend`.
  switch (r.move) {
    case M::fade:
    case M::phraseBlend: rampFadeOrPhrase(r); break;
    case M::eqSwap: rampEqSwap(r); break;
    case M::bassSwap: rampBassSwap(r); break;
    case M::filterBlend: rampFilterBlend(r); break;
    case M::cut: rampCut(r); break;
    case M::dropMix: rampDropMix(r); break;
    case M::dropSwap: rampDropSwap(r); break;
    case M::doubleDrop: rampDoubleDrop(r); break;
    case M::fxExit: rampFxExit(r); break;
    case M::stemBuild:
    case M::tease: rampStems(r); break;
  }
}

// Brings the incoming fader up to 0.82 by a quarter of the way, holds it there until the middle
// while the outgoing one eases down to the same 0.82, then opens one and closes the other.
void AiActionDirector::rampFadeOrPhrase(const RampInputs& r) {
  const double t = r.t;
  const bool gradual = !r.decision || r.decision->gradualBass;
  // The bass changes hands over 0.34 to 0.66, or quickly over 0.47 to 0.53 when the decision does
  // not ask for a gradual swap.
  const double b = gradual ? rampOf(t, 0.34, 0.32) : rampOf(t, 0.47, 0.06);
  setManagedFader(r.in, t < 0.25 ? 0.15 + 0.67 * t / 0.25 : t < 0.5 ? 0.82 : 0.82 + 0.18 * atMostOne((t - 0.5) / 0.2));
  setManagedFader(r.out, t < 0.25 ? 1.0 : t < 0.5 ? 1 - 0.18 * (t - 0.25) / 0.25 : unit(0.82 * (1 - (t - 0.5) / 0.5)));
  if (r.bass) {
    // The sine and cosine cross at equal cuts: at `b` = 0.5 both decks sit near -7 dB, where a
    // straight ramp in dB would put both at -12.
    setManagedLow(r.in, -24 * (1 - std::sin(b * kPi / 2)));
    setManagedLow(r.out, -24 * (1 - std::cos(b * kPi / 2)));
  }
  setManagedMidHigh(r.in, -5 * (1 - rampOf(t, 0.42, 0.24)), -8 * (1 - rampOf(t, 0.1, 0.4)));
  setManagedMidHigh(r.out, -7.5 * rampOf(t, 0.42, 0.24), -6 * atLeastZero((t - 0.3) / 0.7));
  if (r.sounds && t > 0.52) setManagedFilter(r.out, 0.32 * r.g * (t - 0.52) / 0.48);
  if (r.stemMuteVocal && t >= 0.38) setManagedStemGain(r.out, kVocals, 0);
}

// Swaps the bands one after another: highs over 0.12 to 0.36, bass over 0.45 to 0.55, mids over
// 0.52 to 0.76. Bass and mids overlap briefly.
void AiActionDirector::rampEqSwap(const RampInputs& r) {
  const double t = r.t;
  setManagedFader(r.in, t < 0.45 ? 0.2 + 0.62 * t / 0.45 : 0.82 + 0.18 * atMostOne((t - 0.45) / 0.2));
  setManagedFader(r.out, t < 0.45 ? 1 - 0.18 * t / 0.45 : unit(0.82 * (1 - (t - 0.45) / 0.55)));
  if (r.bass) {
    const double b = rampOf(t, 0.45, 0.1);
    setManagedLow(r.in, -24 * (1 - b));
    setManagedLow(r.out, -24 * b);
  }
  setManagedMidHigh(r.in, -6.5 * (1 - rampOf(t, 0.52, 0.24)), -10 * (1 - rampOf(t, 0.12, 0.24)));
  setManagedMidHigh(r.out, -9 * rampOf(t, 0.52, 0.24), -9 * rampOf(t, 0.12, 0.24));
  if (r.signature == S::spiralHelixLift) {
    // Clearing does not depend on the effects layer, so an effect already running is still ended
    // if that layer is switched off during the mix.
    if (t >= 0.9) {
      setAiExtendedFx(r.out, 0, 0);
    } else if (r.fx && t >= 0.28) {
      const bool odd = DjCraftRepertoire::stableHash(r.outTrack ? r.outTrack->id : QString()) % 2 == 1;
      // Half a sine wave from 0.28 to 0.9, zero at both ends so that the effect enters and leaves
      // without a jump; it peaks at 0.59.
      const double amount = std::clamp(0.62 * r.g * std::sin(kPi * (t - 0.28) / 0.62), 0.0, 0.72);
      setAiExtendedFx(r.out, odd ? 33 : 24, amount, 0.5);
      holdPair(r.out, AiControlTarget::fx0);
    }
  }
  if (r.stemMuteVocal && t >= 0.35) setManagedStemGain(r.out, kVocals, 0);
}

// Everything turns on the swap point `p`: the bass ramp is centred on it, and with `p` = 0.5 both
// faders meet at 0.84 there.
void AiActionDirector::rampBassSwap(const RampInputs& r) {
  const double t = r.t;
  const double p = r.decision ? r.decision->swapPoint : 0.5;
  const double b = rampOf(t, p - 0.04, 0.08);
  setManagedFader(r.in, t >= p ? 0.84 + 0.16 * atMostOne((t - p) / 0.15) : 0.28 + 0.56 * atMostOne(t / std::max(p, 0.25)));
  // The lower limits keep the divisors away from zero when the swap point lies near either end of
  // the transition.
  setManagedFader(r.out, t >= p ? unit(0.84 * (1 - (t - p) / std::max(1 - p, 0.15))) : 1 - 0.16 * t / std::max(p, 0.25));
  if (r.bass) {
    // The depth follows the level here, unlike in the EQ and phrase blends: at subtle the cut is
    // 24 * 0.68, about 16.3 dB.
    setManagedLow(r.in, -24 * r.g * (1 - b));
    setManagedLow(r.out, -24 * r.g * b);
  }
  setManagedMidHigh(r.in, -4 * (1 - b), -3.5 * (1 - atMostOne(t / 0.38)));
  setManagedMidHigh(r.out, -7 * b, -4 * atLeastZero((t - p) / 0.5));
  if (r.signature == S::grooveCircuitDrumBridge) {
    if (t >= 0.18 && t < 0.72) {
      const int pattern = DjCraftRepertoire::groovePatternForTrack(r.inTrack ? r.inTrack : r.outTrack);
      setAiGrooveCircuit(r.out, 1, pattern, 0.96, t >= 0.42 && t < 0.52 ? 0.5 : 0.0);
      holdPair(r.out, AiControlTarget::transport);
    } else {
      setAiGrooveCircuit(r.out, 0, 0);
    }
  }
  if (r.sounds && atLeastBalancedLevel(r.level) && t > 0.55) setManagedFilter(r.out, 0.36 * r.g * (t - 0.55) / 0.45);
  if (r.stemMuteVocal && t >= 0.35) setManagedStemGain(r.out, kVocals, 0);
  if (r.fx && r.wild && t >= 0.68) setManagedFxSlot(r.out, 0, true, std::clamp(0.45 * r.g * (t - 0.68) / 0.32, 0.0, 0.55));
}

// Moves the two filters in opposite directions: the outgoing one leaves 0 from 0.18 on, the
// incoming one starts negative and is back at 0 by 0.56. The outgoing fader holds 0.88 until 0.58,
// so up to then the filter and bass carry the change.
void AiActionDirector::rampFilterBlend(const RampInputs& r) {
  const double t = r.t;
  const double p = r.decision ? r.decision->swapPoint : 0.5;
  const double b = rampOf(t, p - 0.06, 0.12);
  setManagedFader(r.in, 0.76 + 0.24 * atMostOne(t / 0.4));
  setManagedFader(r.out, t > 0.58 ? unit(0.88 * (1 - (t - 0.58) / 0.42)) : 0.88);
  if (r.bass) {
    setManagedLow(r.in, -24 * (1 - b));
    setManagedLow(r.out, -24 * b);
  }
  if (r.sounds) {
    setManagedFilter(r.out, std::clamp(0.64 * r.g * atLeastZero((t - 0.18) / 0.82), 0.0, 0.74));
    setManagedFilter(r.in, std::clamp(-0.5 * r.g * (1 - atMostOne(t / 0.56)), -0.62, 0.0));
  }
  if (r.signature == S::infiniteLoopTexture) {
    // The whole loop block is skipped while the DJ has the transport, including the release.
    if (!isOverridden(r.out, AiControlTarget::transport)) {
      if (t >= 0.12 && t < 0.88) {
        setAiLoop(r.out, true, t >= 0.58 ? 2 : 4);
        holdPair(r.out, AiControlTarget::transport);
      } else if (hold(r.out).loop) {
        setAiLoop(r.out, false, 0);
      }
    }
    if (t >= 0.9) {
      setAiExtendedFx(r.out, 0, 0);
      setAiColorFx(r.out, 0, 0);
    } else if (r.fx && t >= 0.22) {
      setAiExtendedFx(r.out, 10, std::clamp(0.58 * r.g * std::sin(kPi * (t - 0.22) / 0.68), 0.0, 0.7), 2);
      setAiColorFx(r.out, 1, 0.4 * r.g);
      holdPair(r.out, AiControlTarget::fx0);
    }
  }
  if (r.stemMuteVocal && t >= 0.25) setManagedStemGain(r.out, kVocals, 0);
  if (r.fx && r.decision && r.decision->exitFx == KavrelExitFx::echo && t >= 0.68)
    setManagedFxSlot(r.out, 0, true, std::clamp(0.48 * r.g * (t - 0.68) / 0.32, 0.0, 0.58));
}

// Keeps the outgoing channel open until the landing, then swaps both faders in a single step, the
// same moment at which `stepTransition` throws the crossfader.
void AiActionDirector::rampCut(const RampInputs& r) {
  const double t = r.t;
  // Crossfader flips and scratches before the landing can only be heard if the incoming channel is
  // already open. 0.48 is also where the flip window of a cut starts in `stepTransition`.
  const bool preview = (r.flip || r.scratch) && t >= 0.48 && t < r.landing;
  setManagedFader(r.out, t < r.landing ? 1 : 0);
  setManagedFader(r.in, t >= r.landing || preview ? 1 : 0);
  // A scratch without flips gets half the usual bass cut, so it does not stack its full low end on
  // the outgoing track, which still has its bass.
  setManagedLow(r.in, preview && r.scratch && !r.flip ? -12 : 0);
  setManagedLow(r.out, t >= r.landing ? -24 : 0);
  if (r.signature == S::xfaderFlipCut) {
    if (r.fx && t >= 0.68 && t < 0.96)
      setAiExtendedFx(r.out, 12, 0.48 * r.g, 0.5, 0.62, kVocalStemOnly);
    else
      setAiExtendedFx(r.out, 0, 0);
  }
}

// Works in two parts split at 0.35. Before it the outgoing track stays full and the incoming one
// is held back; from it on the bass changes hands in one step and the outgoing fader runs down to
// 0 at the end.
void AiActionDirector::rampDropMix(const RampInputs& r) {
  const double t = r.t;
  if (r.signature == S::slipRollSwitch && !isOverridden(r.out, AiControlTarget::transport)) {
    if (t >= 0.1 && t < 0.36) {
      const double x = (t - 0.1) / 0.26;
      // The roll shortens as it goes: 1 until about 0.217, 0.5 until about 0.303, then 0.25 until
      // 0.36.
      setAiSlipRoll(r.out, true, x < 0.45 ? 1 : x < 0.78 ? 0.5 : 0.25);
      holdPair(r.out, AiControlTarget::transport);
    } else {
      setAiSlipRoll(r.out, false, 0.5);
    }
  }
  if (t < 0.35) {
    setManagedFader(r.out, 1);
    // A scratch needs a steady, open channel, so it skips the slow rise. Its window for this move
    // ends at 0.34, just before the second part returns the filter to 0.
    setManagedFader(r.in, r.scratch ? 0.85 : 0.65 * t / 0.35);
    if (r.bass) setManagedLow(r.in, -24);
    if (r.scratch && r.sounds) setManagedFilter(r.in, r.wild ? 0.38 : 0.32);
    if (r.stemMuteVocal) setManagedStemGain(r.out, kVocals, 0);
    return;
  }
  const double x = rampOf(t, 0.35, 0.65);
  setManagedFader(r.in, 0.85 + 0.15 * x);
  setManagedFader(r.out, 1 - x);
  if (r.scratch && r.sounds) setManagedFilter(r.in, 0);
  if (r.bass) {
    setManagedLow(r.in, 0);
    setManagedLow(r.out, -24 * r.g);
  }
  const bool wordplay = r.signature == S::wordplayQuickDrop;
  if (r.fx && t >= 0.38 && t <= 0.88) {
    // Starts at its strongest and fades to nothing at 0.88. The echo slot is switched off once the
    // amount is 0.03 or less.
    const double amount = std::clamp(0.52 * r.g * (1 - (t - 0.38) / 0.5), 0.0, 0.65);
    if (wordplay)
      setAiExtendedFx(r.out, 12, amount, 0.75, 0.62, kVocalStemOnly);
    else
      setManagedFxSlot(r.out, 0, amount > 0.03, amount);
    holdPair(r.out, AiControlTarget::fx0);
  }
  if (t > 0.88 && wordplay) setAiExtendedFx(r.out, 0, 0);
}

// Runs through up to four phases: the outgoing track alone, a tension part from 0.7, an optional
// silent breath from `a`, and the landing at 1. The crossfader lands on the same step as the
// faders, because `stepTransition` also waits for `t` to reach 1.
void AiActionDirector::rampDropSwap(const RampInputs& r) {
  const double t = r.t;
  const bool merge = r.signature == S::mergeFxSlam;
  // The breath lasts one beat of the blend: with 8 bars, `a` is 1 - 1/32, about 0.969. Without a
  // decision, or with `dropBreath` below 1, `a` is 1 and there is no breath. Counting at least one
  // bar avoids a division by zero.
  const double a = !r.decision || r.decision->dropBreath < 1 ? 1.0 : 1.0 - 1.0 / (4.0 * std::max(r.decision->blendBars, 1));
  const bool preview = (r.flip || r.scratch) && t >= 0.52 && t < 0.88;
  const int variant = static_cast<int>(DjCraftRepertoire::stableHash(r.outTrack ? r.outTrack->id : QString()) % 4);
  // Progress of the merge effect, 0 at 0.4 and 1 at 0.88. The caps of 0.95 and 0.98 hold it just
  // short of full until the landing fires the slam.
  const double m = (t - 0.4) / 0.48;
  const auto stopLoop = [&] {
    if (hold(r.out).loop) setAiLoop(r.out, false, 0);
  };
  if (t < 0.7) {
    setManagedFader(r.out, 1);
    setManagedFader(r.in, preview ? 0.92 : 0);
    if (r.bass) setManagedLow(r.in, -24);
    if (merge && t >= 0.4) {
      setAiMergeFx(r.out, variant, std::min(atLeastZero(m), 0.95) * r.g);
      holdPair(r.out, AiControlTarget::fx0);
    }
    return;
  }
  if (t < a) {
    const double x = rampOf(t, 0.7, a - 0.7);
    setManagedFader(r.out, 1 - 0.18 * r.g * x);
    setManagedFader(r.in, preview ? 0.92 : 0);
    if (merge) {
      setAiMergeFx(r.out, variant, std::min(atLeastZero(m), 0.98) * r.g);
      holdPair(r.out, AiControlTarget::fx0);
    } else if (atLeastBalancedLevel(r.level)) {
      if (!isOverridden(r.out, AiControlTarget::transport)) {
        // The loop halves at 42, 74 and 90 % of the tension part, going 2, 1, 0.5, 0.25.
        setAiLoop(r.out, true, x < 0.42 ? 2 : x < 0.74 ? 1 : x < 0.9 ? 0.5 : 0.25);
        holdPair(r.out, AiControlTarget::transport);
      }
      setAiColorFx(r.out, 4, 0.45 * r.g * x);
    }
    if (r.sounds) setManagedFilter(r.out, 0.7 * r.g * x);
    if (r.bass) {
      setManagedLow(r.out, -22 * r.g * x);
      setManagedLow(r.in, -24);
    }
    if (r.fx) setManagedFxSlot(r.out, 0, x > 0.22, 0.48 * r.g * x);
    return;
  }
  if (t < 1) {
    stopLoop();
    setAiColorFx(r.out, 0, 0);
    // Both channels are shut here, so the gap is silent on both decks until the landing.
    setManagedFader(r.out, 0);
    setManagedFader(r.in, 0);
    if (r.bass) setManagedLow(r.out, -24);
    return;
  }
  // Repeats the clean-up of the breath, since `t` can reach 1 without a step inside it, and there
  // may be no breath at all.
  setAiColorFx(r.out, 0, 0);
  stopLoop();
  DeckHolds& h = hold(r.out);
  // The latch is set before firing because further steps at `t` = 1 would otherwise fire the slam
  // again.
  if (merge && !h.mergeDropFired) {
    h.mergeDropFired = true;
    setAiMergeFx(r.out, variant, -1);
  }
  setManagedFader(r.out, 0);
  setManagedFader(r.in, 1);
  setManagedLow(r.in, 0);
  setManagedLow(r.out, -24);
  setManagedMidHigh(r.in, 0, 0);
  setManagedFilter(r.in, 0);
  if (r.fx) setManagedFxSlot(r.out, 0, false, 0);
}

// Builds the incoming track up to 0.32, holds both near the same level until `p`, then lets the
// outgoing one go. In the first two parts the incoming bass stays cut, so the two basses do not
// play at full together.
void AiActionDirector::rampDoubleDrop(const RampInputs& r) {
  const double t = r.t;
  const double p = r.decision ? r.decision->swapPoint : 0.65;
  if (t < 0.32) {
    const double x = t / 0.32;
    setManagedFader(r.out, 1 - 0.16 * x);
    setManagedFader(r.in, 0.2 + 0.62 * x);
    if (r.bass) {
      setManagedLow(r.out, 0);
      setManagedLow(r.in, -24);
    }
    setManagedMidHigh(r.in, -4.5 * (1 - 0.4 * x), -3 * (1 - 0.6 * x));
    return;
  }
  if (t < p) {
    setManagedFader(r.out, 0.84);
    setManagedFader(r.in, 0.82);
    if (r.bass) {
      setManagedLow(r.out, 0);
      setManagedLow(r.in, -24);
    }
    setManagedMidHigh(r.out, -1.5, -1);
    setManagedMidHigh(r.in, -2, 0);
    return;
  }
  // Tail from the swap point to the end. The incoming fader is full halfway through it, while the
  // outgoing one takes all of it to close.
  const double x = rampOf(t, p, 1 - p);
  setManagedFader(r.in, 0.84 + 0.16 * atMostOne(2 * x));
  setManagedFader(r.out, 0.84 * (1 - x));
  if (r.bass) {
    setManagedLow(r.out, -24);
    setManagedLow(r.in, 0);
  }
  setManagedMidHigh(r.in, 0, 0);
  setManagedMidHigh(r.out, -8 * x, -6 * x);
  if (r.sounds) setManagedFilter(r.out, 0.55 * r.g * x);
}

// Plays an exit effect on the outgoing track and swaps the channels at `landing`. The backspin
// signature goes first and ignores the chosen exit effect; otherwise the choice is brake, wash or
// echo, and no choice counts as echo.
void AiActionDirector::rampFxExit(const RampInputs& r) {
  const double t = r.t;
  const double landing = r.landing;
  const auto landed = [&] {
    setManagedFader(r.out, 0);
    setManagedFader(r.in, 1);
    setManagedLow(r.in, 0);
  };
  const auto before = [&] {
    setManagedFader(r.out, 1);
    setManagedFader(r.in, 0);
  };
  const KavrelDeckState& outDeck = controller_.deck(r.out);
  if (r.signature == S::backspinSlam) {
    const double division = r.wild ? 2 : 1;
    const double beats = std::max(r.blendSeconds * outDeck.bpm * outDeck.tempoRatio / 60.0, 1.0);
    // Turns a length in beats into progress so that the spin ends on the landing. A 16 s blend at
    // 120 BPM has 32 beats, so two beats are 0.0625, and a landing at 0.5 starts the spin at
    // 0.4375.
    const double start = std::max(landing - division / beats, 0.0);
    if (t >= landing) {
      setAiExtendedFx(r.out, 0, 0);
      landed();
      setManagedFilter(r.in, 0);
    } else if (t >= start) {
      setAiExtendedFx(r.out, 28, 1.0, division);
      holdPair(r.out, AiControlTarget::transport);
      before();
    } else {
      setAiExtendedFx(r.out, 0, 0);
      before();
    }
    return;
  }
  const KavrelExitFx exit = r.exitFx == KavrelExitFx::none ? KavrelExitFx::echo : r.exitFx;
  if (exit == KavrelExitFx::brake) {
    if (t >= landing) {
      landed();
      setManagedFilter(r.in, 0);
      return;
    }
    // The brake takes at most 4.5 s and does not start before 0.15. With an 8 s blend and a
    // landing at 0.75 the length is min(0.5625, 0.6), so it starts at 0.1875.
    const double length = std::min(4.5 / r.blendSeconds, landing - 0.15);
    if (t >= landing - length) {
      DeckHolds& h = hold(r.out);
      const int i = deckIndex(r.out);
      KavrelBindings& bindings = controller_.bindings();
      // Started once per hold; the engine then slows down by itself. The time is what is left
      // until the landing, so a late first step gets a shorter brake. Key lock goes off first so
      // that the pitch falls with the speed.
      if (!h.brakeStarted) {
        h.brakeStarted = true;
        const double seconds = std::clamp(r.blendSeconds * (landing - t), 0.001, 4.5);
        bindings.setKeyLock(i, false);
        (void)tryTransport([i, seconds](TransportBindings& tb) {
          tb.rampTimes(i, seconds);
          tb.brake(i, true);
        });
      }
      // Without the engine library nothing slows the deck, so the ratio is written here on each
      // step: halfway through it is 0.25, and at the landing it nears 0.
      if (bindings.engineTable() == nullptr) {
        const double x = rampOf(t, landing - length, length);
        deckState(r.out).tempoRatio = (1 - x) * (1 - x);
      }
      holdPair(r.out, AiControlTarget::transport);
    }
    before();
    return;
  }
  if (exit == KavrelExitFx::wash) {
    if (t >= landing) {
      // The tail starts at full strength on the landing and is gone 0.36 later, running on after
      // the outgoing fader has shut. Below the small thresholds the effects are switched off
      // instead of being left on at almost nothing.
      const double y = unit(1 - (t - landing) / 0.36);
      landed();
      if (y > 0.05)
        setAiColorFx(r.out, 1, 0.58 * r.g * y);
      else
        setAiColorFx(r.out, 0, 0);
      if (r.fx) setManagedFxSlot(r.out, 1, y > 0.04, std::clamp(0.64 * r.g * y, 0.0, 0.76));
      return;
    }
    const double x = rampOf(t, 0.12, 0.44);
    setManagedFader(r.out, 1 - 0.12 * x);
    setManagedFader(r.in, 0);
    if (r.sounds) setManagedFilter(r.out, 0.52 * r.g * x);
    setAiColorFx(r.out, 1, 0.65 * r.g * x);
    if (r.fx) setManagedFxSlot(r.out, 1, x > 0.08, std::clamp(0.72 * r.g * x, 0.0, 0.82));
    return;
  }
  const double division = r.decision ? r.decision->echoDivisionBeats : 0.75;
  if (t >= landing) {
    // Same shape as the wash tail, over 0.34. The echo slot and the extended effect fade together.
    const double y = unit(1 - (t - landing) / 0.34);
    landed();
    if (r.fx) {
      setManagedFxSlot(r.out, 0, y > 0.04, std::clamp(0.58 * r.g * y, 0.0, 0.7));
      if (y > 0.04)
        setAiExtendedFx(r.out, 2, std::clamp(0.62 * r.g * y, 0.0, 0.75), division);
      else
        setAiExtendedFx(r.out, 0, 0);
    }
    return;
  }
  // Builds the filter and both echoes up over 0.16 to 0.56 under fully open outgoing faders. With
  // a landing at 0.5 the build is cut off at 85 %.
  const double x = rampOf(t, 0.16, 0.4);
  before();
  if (r.sounds) setManagedFilter(r.out, 0.36 * r.g * x);
  if (r.fx) {
    setManagedFxSlot(r.out, 0, x > 0.08, std::clamp(0.66 * r.g * x, 0.0, 0.78));
    setAiExtendedFx(r.out, 2, std::clamp(0.68 * r.g * x, 0.0, 0.82), division);
  }
}

// Hands the track over stem by stem. In both variants the incoming vocal waits until 0.56, after
// the outgoing one has gone, so two voices do not sing together.
void AiActionDirector::rampStems(const RampInputs& r) {
  const double t = r.t;
  setManagedFader(r.in, 0.76 + 0.24 * atMostOne(t / 0.28));
  setManagedFader(r.out, t > 0.78 ? unit(1 - (t - 0.78) / 0.22) : 0.9);
  const bool tease = r.move == M::tease || r.signature == S::stemAcapellaTease;
  if (tease) {
    // The tease keeps the outgoing vocal over the new drums until 0.42 and has it gone by 0.48.
    // Drums, bass and melody use the same ramp on both decks, so their two gains add up to 1 at
    // each step.
    setManagedStemGain(r.out, kVocals, t < 0.42 ? 1 : t < 0.48 ? 1 - (t - 0.42) / 0.06 : 0);
    setManagedStemGain(r.out, kDrums, t < 0.22 ? 1 - t / 0.22 : 0);
    setManagedStemGain(r.out, kBass, 1 - rampOf(t, 0.34, 0.08));
    setManagedStemGain(r.out, kMelody, 1 - rampOf(t, 0.5, 0.26));
    setManagedStemGain(r.in, kVocals, t < 0.56 ? 0 : rampOf(t, 0.56, 0.2));
    setManagedStemGain(r.in, kDrums, rampOf(t, 0, 0.22));
    setManagedStemGain(r.in, kBass, rampOf(t, 0.34, 0.08));
    setManagedStemGain(r.in, kMelody, rampOf(t, 0.5, 0.26));
    if (t >= 0.6) {
      setAiExtendedFx(r.out, 0, 0);
    } else if (r.fx && t >= 0.32) {
      // The vocal effect rises and falls over 0.32 to 0.6 and peaks at 0.46, while the outgoing
      // vocal is fading.
      setAiExtendedFx(r.out, 12, std::clamp(0.68 * r.g * std::sin(kPi * (t - 0.32) / 0.28), 0.0, 0.78), 0.75, 0.62,
                      kVocalStemOnly);
      holdPair(r.out, AiControlTarget::fx0);
    }
    return;
  }
  // The build removes the outgoing vocal first, by 0.24. The new drums are full at 0.28 before the
  // old ones start to fade at 0.3, so the beat does not thin out in between.
  setManagedStemGain(r.out, kVocals, t < 0.24 ? 1 - t / 0.24 : 0);
  setManagedStemGain(r.out, kDrums, t < 0.3 ? 1 : unit(1 - (t - 0.3) / 0.22));
  setManagedStemGain(r.out, kBass, 1 - rampOf(t, 0.46, 0.08));
  setManagedStemGain(r.out, kMelody, 1 - rampOf(t, 0.54, 0.28));
  setManagedStemGain(r.in, kVocals, t < 0.56 ? 0 : rampOf(t, 0.56, 0.22));
  setManagedStemGain(r.in, kDrums, rampOf(t, 0, 0.28));
  setManagedStemGain(r.in, kBass, rampOf(t, 0.46, 0.08));
  setManagedStemGain(r.in, kMelody, rampOf(t, 0.54, 0.28));
  if (t >= 0.34) {
    setAiExtendedFx(r.out, 0, 0);
  } else if (r.fx && t >= 0.16) {
    // Covers the end of the vocal fade and a short tail after it, at a fixed amount, until 0.34
    // clears it.
    setAiExtendedFx(r.out, 12, 0.55 * r.g, 0.75, 0.62, kVocalStemOnly);
    holdPair(r.out, AiControlTarget::fx0);
  }
}

}  // namespace kavrel::app
