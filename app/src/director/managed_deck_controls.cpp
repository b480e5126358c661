// The director's deck feature primitives. Each takes the state the director wants for one deck
// now, compares it with what it last sent, sends only what changed and records the hold.
//
// A send the engine refuses (its command ring full, a value it cannot take) leaves the last-sent
// record as it was, so the next call sends the value again; a refused off sequence keeps the hold,
// so the next off call or release sends it again. Without an engine nothing is sent and the
// records change as if it had been.
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

using Send = AiActionDirector::SendResult;

// The callers pass the last sent value, not the last requested one, so a slow ramp adds up until
// it is sent: with 0.500 sent and a tolerance of 0.015, 0.510 is held back and 0.516 goes out.
bool changedBy(double a, double b, double tolerance) { return std::abs(a - b) >= tolerance; }

}  // namespace

// Runs a group of engine commands and turns exceptions into a result. Commands ahead of the one
// that throws have already gone out, so refused can mean partly sent; callers keep their old
// record and send the group again.
AiActionDirector::SendResult AiActionDirector::tryTransport(const std::function<void(TransportBindings&)>& action) {
  KavrelBindings& bindings = controller_.bindings();
  if (bindings.engineTable() == nullptr) return Send::noEngine;
  TransportBindings* transport = nullptr;
  try {
    transport = &bindings.transport();
  } catch (const std::exception&) {
    // A transport that cannot be obtained counts as no engine, so callers update their records
    // instead of retrying.
    return Send::noEngine;
  }
  try {
    action(*transport);
    return Send::accepted;
  } catch (const std::exception&) {
    // A non-finite value, a deck out of range or a refused command ends the action here.
    return Send::refused;
  }
}

// ---- Continuous features ----

void AiActionDirector::setAiGrooveCircuit(KavrelDeckId deck, int mode, int pattern, double gain, double rollBeats) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  // The hold is tested as well as the mode: after a refused on call nothing is recorded as sent,
  // yet the hold is set and the off sequence still has to run.
  if (mode <= 0) {
    if (!h.groove && !h.grooveMode) {
      h.grooveSent.reset();
      return;
    }
    const Send r = tryTransport([i](TransportBindings& t) {
      // Gain, roll and release go back to neutral before the mode is switched off.
      t.setGrooveCircuitGainRoll(i, 1.0, 0.0);
      t.setGrooveCircuitTransRelease(i, 0.0, 0);
      t.setGrooveCircuitMode(i, 0, 0);
    });
    // Returning with the hold intact makes the next off call try the whole sequence again.
    if (r == Send::refused) return;
    h.groove = false;
    h.grooveMode.reset();
    h.grooveSent.reset();
    return;
  }
  // The hold is recorded before the send, so a release knows about this deck even if the engine
  // refuses the command.
  h.groove = true;
  h.grooveMode = mode;
  const auto& sent = h.grooveSent;
  // Mode and pattern are compared exactly; gain and roll get a tolerance. Only the group that
  // changed is sent, and without a record both are.
  const bool modeChanged = !sent || sent->mode != mode || sent->pattern != pattern;
  const bool gainChanged =
      !sent || changedBy(gain, sent->gain, 0.015) || changedBy(rollBeats, sent->rollBeats, 0.005);
  if (!modeChanged && !gainChanged && std::abs(sent->transBeats) < 0.005) return;
  const Send r = tryTransport([&](TransportBindings& t) {
    if (modeChanged) t.setGrooveCircuitMode(i, mode, pattern);
    if (gainChanged) t.setGrooveCircuitGainRoll(i, gain, rollBeats);
  });
  if (r != Send::refused) h.grooveSent = DeckHolds::Groove{mode, pattern, gain, rollBeats, 0.0};
}

// A negative amount is the one-shot drop, up to 0.01 is off, anything above is a continuous
// amount. Off is therefore reached at 0.008 as well as at 0.
void AiActionDirector::setAiMergeFx(KavrelDeckId deck, int effect, double amount) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  if (amount < 0) {
    // The merge drop: always sent; the next positive amount goes out whatever its value.
    const Send r = tryTransport([i, effect](TransportBindings& t) { t.setMergeFx(i, effect, -1.0); });
    h.mergeFx = true;
    // A zero here still counts as a hold, so a later off call is not skipped after the drop.
    h.mergeFxAmount = 0.0;
    h.mergeFxSent.reset();
    if (r != Send::refused) {
      // Recording -1.0 puts any later positive amount well beyond the tolerance, so it cannot be
      // mistaken for a repeat.
      h.mergeFxSent = DeckHolds::EffectAmount{effect, -1.0};
      h.mergeDropFired = true;
    }
    return;
  }
  amount = std::clamp(amount, 0.0, 1.0);
  if (amount <= 0.01) {
    if (!h.mergeFx && !h.mergeFxAmount) {
      h.mergeFxSent.reset();
      return;
    }
    // The hold is cleared only once the off command was not refused.
    if (tryTransport([i, effect](TransportBindings& t) { t.setMergeFx(i, effect, 0.0); }) == Send::refused) return;
    h.mergeFx = false;
    h.mergeFxAmount.reset();
    h.mergeFxSent.reset();
    return;
  }
  h.mergeFx = true;
  h.mergeFxAmount = amount;
  if (h.mergeFxSent && h.mergeFxSent->effect == effect && !changedBy(amount, h.mergeFxSent->amount, 0.015)) return;
  if (tryTransport([i, effect, amount](TransportBindings& t) { t.setMergeFx(i, effect, amount); }) != Send::refused)
    h.mergeFxSent = DeckHolds::EffectAmount{effect, amount};
}

void AiActionDirector::setAiColorFx(KavrelDeckId deck, int effect, double amount) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  // The amount is signed, and the band within 0.01 on either side of zero means off. A sweep from
  // -0.5 to 0.5 thus passes through an off command in the middle if a step lands in that band.
  amount = std::clamp(amount, -1.0, 1.0);
  if (effect <= 0 || std::abs(amount) <= 0.01) {
    if (!h.colorFx && !h.colorFxKind) {
      h.colorFxSent.reset();
      return;
    }
    if (tryTransport([i](TransportBindings& t) { t.setColorFx(i, 0, 0.0); }) == Send::refused) return;
    h.colorFx = false;
    h.colorFxKind.reset();
    h.colorFxSent.reset();
    return;
  }
  h.colorFx = true;
  h.colorFxKind = effect;
  if (h.colorFxSent && h.colorFxSent->effect == effect && !changedBy(amount, h.colorFxSent->amount, 0.015)) return;
  if (tryTransport([i, effect, amount](TransportBindings& t) { t.setColorFx(i, effect, amount); }) != Send::refused)
    h.colorFxSent = DeckHolds::EffectAmount{effect, amount};
}

void AiActionDirector::setAiExtendedFx(KavrelDeckId deck, int effect, double amount, double divisionBeats,
                                       double param, int stemMask, double tone) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  amount = std::clamp(amount, 0.0, 1.0);
  // No effect and a negligible amount both mean off. Clearing the record afterwards makes the next
  // on call send division, stems, parameters and effect anew, since the off sequence has reset
  // part of them.
  if (effect <= 0 || amount <= 0.01) {
    if (!h.extendedFx && !h.extendedFxKind) {
      h.extendedFxSent.reset();
      return;
    }
    const Send r = tryTransport([i](TransportBindings& t) {
      t.setExtendedFx(i, 0, 0.0);
      t.setExtendedFxDivStem(i, 15, 0.5);
    });
    if (r == Send::refused) return;
    h.extendedFx = false;
    h.extendedFxKind.reset();
    h.extendedFxSent.reset();
    return;
  }
  h.extendedFx = true;
  h.extendedFxKind = effect;
  const auto& sent = h.extendedFxSent;
  if (sent && sent->effect == effect && !changedBy(amount, sent->amount, 0.015) &&
      !changedBy(divisionBeats, sent->divisionBeats, 0.005) && !changedBy(param, sent->param, 0.015) &&
      !changedBy(tone, sent->tone, 0.015) && sent->stemMask == stemMask)
    return;
  // Past the early return at least one value differs. Division with stem mask and param with tone
  // travel as pairs, so a change in one resends its partner too.
  const bool divStem = !sent || changedBy(divisionBeats, sent->divisionBeats, 0.005) || sent->stemMask != stemMask;
  const bool params = !sent || changedBy(param, sent->param, 0.015) || changedBy(tone, sent->tone, 0.015);
  const Send r = tryTransport([&](TransportBindings& t) {
    // The settings go ahead of the effect itself, so it does not start on the previous division or
    // tone. The effect and its amount are sent even when only a setting changed.
    if (divStem) t.setExtendedFxDivStem(i, stemMask, divisionBeats);
    if (params) t.setExtendedFxParams(i, param, tone);
    t.setExtendedFx(i, effect, amount);
  });
  if (r != Send::refused) h.extendedFxSent = DeckHolds::Extended{effect, amount, divisionBeats, param, tone, stemMask};
}

// tonePlayCents doubles as the last-sent record: it stays empty until a send is not refused.
// tonePlay alone already marks the hold, so off is sent even after a refused on.
void AiActionDirector::setAiTonePlay(KavrelDeckId deck, bool on, double cents) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  if (!on) {
    if (!h.tonePlay && !h.tonePlayCents) return;
    if (tryTransport([i](TransportBindings& t) { t.setTonePlay(i, false, 0.0); }) == Send::refused) return;
    h.tonePlay = false;
    h.tonePlayCents.reset();
    return;
  }
  // Two octaves either way, at 1200 cents each. Changes under half a cent are not sent.
  cents = std::clamp(cents, -2400.0, 2400.0);
  h.tonePlay = true;
  if (h.tonePlayCents && !changedBy(cents, *h.tonePlayCents, 0.5)) return;
  if (tryTransport([i, cents](TransportBindings& t) { t.setTonePlay(i, true, cents); }) != Send::refused)
    h.tonePlayCents = cents;
}

void AiActionDirector::setAiRtFlipRhythmFlip(KavrelDeckId deck, int pattern) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  if (pattern <= 0) {
    dropFlip(deck);
    return;
  }
  // Patterns above the range are pulled in, so 7 plays as 3. The comparison with the last pattern
  // is exact, as these are whole choices and not levels.
  pattern = std::clamp(pattern, 1, 3);
  h.flip = true;
  if (h.flipPattern == pattern) return;
  if (tryTransport([i, pattern](TransportBindings& t) { t.setFlipRhythmCrossfaderFlip(i, pattern); }) != Send::refused)
    h.flipPattern = pattern;
}

void AiActionDirector::setAiRtScratchRoutine(KavrelDeckId deck, int routine, double intensity) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  // Zero or less stops the routine; disarmLiveDeckScratchCleanly relies on this.
  if (routine <= 0) {
    if (!h.scratchRoutine && !h.scratchRoutineSent) return;
    if (tryTransport([i](TransportBindings& t) { t.setScratchRoutine(i, 0); }) == Send::refused) return;
    h.scratchRoutine = false;
    h.scratchRoutineSent.reset();
    return;
  }
  intensity = std::clamp(intensity, 0.1, 1.5);
  h.scratchRoutine = true;
  const auto& sent = h.scratchRoutineSent;
  const bool hamster = hamsterScratch_;
  // The hamster flag is part of the record, so flipping that style resends a routine whose number
  // and intensity have not moved.
  if (sent && sent->routine == routine && !changedBy(intensity, sent->intensity, 0.02) && sent->hamster == hamster)
    return;
  const Send r = tryTransport(
      [i, routine, hamster, intensity](TransportBindings& t) { t.setScratchRoutine(i, routine, hamster, intensity); });
  if (r != Send::refused) h.scratchRoutineSent = DeckHolds::Routine{routine, intensity, hamster};
}

// ---- Slip, roll and loop ----

void AiActionDirector::slipOffUnlessHeld(KavrelDeckId deck, bool byRoll, bool byReverse, bool byLoop, bool byScratch) {
  // Changes the deck state only; the caller has already dealt with the engine. The four flags
  // choose which holds may keep the switch on, and the caller must clear its own hold first.
  const DeckHolds& h = hold(deck);
  if ((byRoll && h.slipRoll) || (byReverse && h.slipReverse) || (byLoop && h.loopSlip) ||
      (byScratch && h.scratchSlip))
    return;
  deckState(deck).slipOn = false;
}

// Reaches a new length by halving and doubling the running loop, and accepts anything within 15
// percent of the target. From 4 to 1 beats it halves twice (4, 2, 1); from 0.5 to 4 it doubles
// three times. At most six commands go out in one call.
AiActionDirector::SendResult AiActionDirector::resizeSteps(KavrelDeckId deck, double from, double to, double ceiling) {
  // The steps are worked out first and sent as one group, so a refusal at any step is reported for
  // the whole resize.
  std::vector<bool> halvings;  // true halves, false doubles
  double length = from;
  int steps = 0;
  while (length > 1.15 * to && length > 0.0625 && steps < 6) {
    halvings.push_back(true);
    length /= 2;
    ++steps;
  }
  if (!(length > 1.15 * to && length > 0.0625)) {
    while (length < 0.85 * to && length < ceiling && steps < 6) {
      halvings.push_back(false);
      length *= 2;
      ++steps;
    }
  }
  const int i = deckIndex(deck);
  return tryTransport([i, &halvings](TransportBindings& t) {
    for (bool halve : halvings) halve ? t.halveLoop(i) : t.doubleLoop(i);
  });
}

void AiActionDirector::setAiSlipReverse(KavrelDeckId deck, bool on) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  if (on) {
    // Starting twice would send slip and reverse again, so an existing hold ends the call.
    if (h.slipReverse) return;
    const Send r = tryTransport([i](TransportBindings& t) {
      // Slip goes on before the playback turns round, so the slip position is kept from the moment
      // the reverse starts.
      t.slip(i, true);
      t.reverse(i, true);
    });
    if (r == Send::refused) return;
    h.slipReverse = true;
    deckState(deck).slipOn = true;
    return;
  }
  if (!h.slipReverse) return;
  // The slip switch is shared. If the slip roll or the live scratch also holds it, only the
  // reverse is ended.
  const bool slipStays = h.slipRoll || h.scratchSlip;
  const Send r = tryTransport([i, slipStays](TransportBindings& t) {
    t.reverse(i, false);
    if (!slipStays) t.slip(i, false);
  });
  if (r == Send::refused) return;
  // Cleared before slipOffUnlessHeld, and only after the engine took the off commands; a refusal
  // leaves both hold and switch for another try.
  h.slipReverse = false;
  slipOffUnlessHeld(deck, true, false, false, true);
}

// Three cases: a first on starts the roll, a further on resizes it, off ends it. On off the beats
// argument plays no part.
void AiActionDirector::setAiSlipRoll(KavrelDeckId deck, bool on, double beats) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  beats = std::clamp(beats, 0.0625, 8.0);
  if (on && !h.slipRoll) {
    const Send r = tryTransport([i, beats](TransportBindings& t) {
      t.slip(i, true);
      t.loopRoll(i, true, beats);
    });
    if (r == Send::refused) return;
    h.slipRoll = true;
    h.slipRollBeats = beats;
    deckState(deck).slipOn = true;
    return;
  }
  if (on) {
    // Without a recorded length the requested one stands in, which makes the difference zero and
    // leaves the roll alone.
    const double held = h.slipRollBeats.value_or(beats);
    if (!changedBy(held, beats, 0.01)) return;
    // On refusal the old length stays on record, so the next call tries the resize again.
    if (resizeSteps(deck, held, beats, 8.0) != Send::refused) h.slipRollBeats = beats;
    return;
  }
  if (!h.slipRoll) {
    h.slipRollBeats.reset();
    return;
  }
  const bool slipStays = h.slipReverse || h.scratchSlip;
  const Send r = tryTransport([i, slipStays](TransportBindings& t) {
    t.loopRoll(i, false, 0.5);
    if (!slipStays) t.slip(i, false);
  });
  if (r == Send::refused) return;
  h.slipRoll = false;
  h.slipRollBeats.reset();
  slipOffUnlessHeld(deck, false, true, false, true);
}

void AiActionDirector::setAiLoop(KavrelDeckId deck, bool on, double beats, bool slipLock) {
  DeckHolds& h = hold(deck);
  KavrelDeckState& d = deckState(deck);
  const int i = deckIndex(deck);
  if (!on) {
    const bool wasSlipLocked = h.loopSlip;
    // A loop that is active in the deck state is exited even if the director holds none; the call
    // returns early only when neither side knows of a loop.
    if (!d.loop.active && !h.loopBeats && !h.loop) {
      h.loopSlip = false;
      return;
    }
    // Slip goes off only if this loop switched it on and no roll, reverse or live scratch still
    // needs it.
    const bool slipOff = wasSlipLocked && !h.slipRoll && !h.slipReverse && !h.scratchSlip;
    const Send r = tryTransport([i, slipOff](TransportBindings& t) {
      t.exitLoop(i);
      if (slipOff) t.slip(i, false);
    });
    if (r == Send::refused) return;
    h.loop = false;
    h.loopBeats.reset();
    h.loopSlip = false;
    // Without an engine the slip switch stays as it is: it goes off only with its command.
    if (slipOff && r == Send::accepted) d.slipOn = false;
    d.loop = KavrelLoopRegion{};
    return;
  }
  beats = std::clamp(beats, 0.0625, 64.0);
  if (h.loop && h.loopBeats && !changedBy(*h.loopBeats, beats, 0.01)) return;
  // A held loop is resized in place, keeping its start point. Only a new loop applies slipLock,
  // since the resize path never touches slip.
  const bool resize = h.loop && h.loopBeats;
  double start = d.positionS;
  Send r;
  if (resize) {
    if (d.loop.active) start = d.loop.startS;
    r = resizeSteps(deck, *h.loopBeats, beats, 64.0);
  } else {
    r = tryTransport([i, beats, slipLock](TransportBindings& t) {
      if (slipLock) t.slip(i, true);
      t.autoLoop(i, beats);
    });
  }
  if (r == Send::refused) return;
  h.loopBeats = beats;
  h.loop = true;
  if (!resize && slipLock && !h.loopSlip) {
    h.loopSlip = true;
    d.slipOn = true;
  }
  // The region is computed here rather than read back: 4 beats at 120 BPM last 2 s. The floor of
  // 40 BPM avoids a division by zero on a deck without a tempo, where 4 beats count as 6 s.
  d.loop = KavrelLoopRegion{start, start + beats * 60.0 / std::max(d.bpm, 40.0), beats, true};
}

// ---- Effect slots and stems ----

void AiActionDirector::setFxSlot(KavrelDeckId deck, int slot, KavrelFxType effect, bool enabled, double wet) {
  KavrelDeckState& d = deckState(deck);
  slot = std::clamp(slot, 0, static_cast<int>(d.fx.size()) - 1);
  wet = std::clamp(wet, 0.0, 1.0);
  KavrelFxSlot& current = d.fx[static_cast<std::size_t>(slot)];
  // All three must match to skip the send; the wet level may differ by up to 0.01.
  if (current.type == effect && std::abs(current.wetDry - wet) <= 0.01 && current.enabled == enabled) return;
  KavrelBindings& b = controller_.bindings();
  const bool engine = b.engineTable() != nullptr && b.engineHandle() != nullptr;
  const bool accepted = b.setFxOwned(deckIndex(deck), slot, static_cast<int>(effect), enabled, 2, wet);
  // With an engine, a refusal leaves the deck state as it was, so the next call sees a difference
  // and sends again. Without one the state changes anyway.
  if (engine && !accepted) return;
  current = current.copyWith(enabled, effect, wet);
  // The hardware's beat effect follows slot 0 of the deck on air; other slots and decks leave it
  // alone.
  if (slot == 0 && deck == controller_.state().onAirDeck) {
    controller_.hardware().setBeatFxDepth(wet, false);
    controller_.hardware().setBeatFxEnabled(enabled, false);
  }
}

// Must run before setFxSlot changes the level. Only the first call saves, so repeated calls during
// an effect do not overwrite the original with the director's own value.
void AiActionDirector::rememberFxSlotWet(KavrelDeckId deck, int slot) {
  std::optional<double>& saved = hold(deck).fxSlotWetRestore[static_cast<std::size_t>(slot)];
  if (!saved) saved = deckState(deck).fx[static_cast<std::size_t>(slot)].wetDry;
}

void AiActionDirector::handBackFxSlot(KavrelDeckId deck, int slot, bool switchOff) {
  const auto s = static_cast<std::size_t>(slot);
  // Takes the saved level out, so the next effect saves afresh. Without one the slot's starting
  // level is used.
  const double wet = std::exchange(hold(deck).fxSlotWetRestore[s], std::nullopt).value_or(kFxSlotStartWet[s]);
  const bool enabled = !switchOff && deckState(deck).fx[s].enabled;
  setFxSlot(deck, slot, slot == 0 ? KavrelFxType::echo : KavrelFxType::reverb, enabled, wet);
  // Ownership goes last, because setFxSlot above still sends as that owner.
  controller_.bindings().releaseFxOwner(deckIndex(deck), slot, 2);
}

void AiActionDirector::setStemMute(KavrelDeckId deck, KavrelStemRole stem, bool muted) {
  KavrelDeckState& d = deckState(deck);
  DeckHolds& h = hold(deck);
  // All gains are saved once, before the first change, even if this stem already has the wanted
  // state. Unmuting sets full gain, not the earlier level; the saved gains are what bring that
  // back.
  if (!h.stemRestore) h.stemRestore = std::vector<double>(d.stemGains.begin(), d.stemGains.end());
  const auto s = static_cast<std::size_t>(stem);
  if (d.stemMuted[s] == muted) return;
  d.stemMuted[s] = muted;
  d.stemGains[s] = muted ? 0.0 : 1.0;
  controller_.bindings().setStemGain(deckIndex(deck), static_cast<int>(s), d.stemGains[s]);
}

// Stems beyond the saved list, or all of them when nothing was saved, go to full gain. The mute
// flag follows from the gain: 0.001 or less counts as muted.
void AiActionDirector::restoreDeckStems(KavrelDeckId deck, const std::optional<std::vector<double>>& saved) {
  KavrelDeckState& d = deckState(deck);
  for (std::size_t s = 0; s < d.stemGains.size(); ++s) {
    const double gain = saved && saved->size() > s ? (*saved)[s] : 1.0;
    d.stemGains[s] = gain;
    d.stemMuted[s] = gain <= 0.001;
    controller_.bindings().setStemGain(deckIndex(deck), static_cast<int>(s), gain);
  }
}

// ---- Live scratch ----

void AiActionDirector::armLiveScratch(KavrelDeckId deck, int routine, bool slip) {
  DeckHolds& h = hold(deck);
  h.liveScratch = true;
  h.liveScratchRoutine = routine;
  // Slip is switched on once per arming period; arming again with another routine changes only the
  // routine on record.
  if (slip && !h.scratchSlip) {
    h.scratchSlip = true;
    deckState(deck).slipOn = true;
    const int i = deckIndex(deck);
    (void)tryTransport([i](TransportBindings& t) { t.slip(i, true); });
  }
}

// Stops the routine, gives back slip, then the filter. Safe to repeat: each std::exchange clears
// its hold, so a second call finds nothing more to hand back.
void AiActionDirector::disarmLiveDeckScratchCleanly(KavrelDeckId deck) {
  DeckHolds& h = hold(deck);
  setAiRtScratchRoutine(deck, 0);
  h.liveScratch = false;
  h.liveScratchRoutine.reset();
  // The scratch's own claim is dropped in any case, but slip goes off only if no roll, reverse or
  // loop still holds it.
  if (std::exchange(h.scratchSlip, false) && !h.slipRoll && !h.slipReverse && !h.loopSlip) {
    deckState(deck).slipOn = false;
    const int i = deckIndex(deck);
    (void)tryTransport([i](TransportBindings& t) { t.slip(i, false); });
  }
  if (std::exchange(h.filter, false)) {
    const double value = std::exchange(h.filterRestore, std::nullopt).value_or(0.0);
    // A filter the DJ has taken over stays where the DJ put it; the saved value is discarded all
    // the same.
    if (!isOverridden(deck, AiControlTarget::filter))
      (void)controller_.mixer().setFilter(deck, value, ActionSource::ai);
  }
}

}  // namespace kavrel::app
