// The mid-track performer: the per-deck snapshot of the plan with its statuses and texts (the
// level's density and rest budgets applied), the frame step that performs the active entry of each
// visible playing deck, the action clock, and the per-kind envelopes that drive the deck and mixer
// controls through the managed primitives.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "autodj/brain/dj_craft_repertoire.h"
#include "autodj/heard_deck.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

using K = AiActionKind;
using L = KavrelAiActionLevel;
using T = AiControlTarget;

constexpr double kEnvelopePi = std::numbers::pi;
// Positions below this are left alone unless an action is already anchored there.
constexpr double kHandledFromS = 6.0;
// Progress is elapsed time divided by the window, so this floor also keeps an entry of zero or
// negative length from dividing by zero.
constexpr double kShortestActionS = 0.25;
// A fresh anchor keeps this much of the window free, so it never completes in its first frame.
constexpr double kAnchorHeadroomS = 0.05;

// A quarter-sine rise over seven eighths, a straight fall over the last eighth.
double shapeSwell(double p) {
  // The curve peaks at 1 when p is 0.875, with 0.71 at 0.4375 and 0.5 on the way down at 0.9375.
  // From 1 on it gives exactly 0, so a control driven by it ends neutral.
  if (p >= 1) return 0;
  if (p < 0.875) return std::sin(p / 0.875 * kEnvelopePi / 2);
  return std::max(0.0, (1 - p) / 0.125);
}
// Zero at both ends and 1 at p = 0.5, so effects on this curve fade in and out without a step.
double shapeArch(double p) { return p < 1 ? std::sin(kEnvelopePi * p) : 0.0; }
// A straight rise that reaches 1 at 0.9375 and then drops to 0 at once: the last sixteenth of the
// window is already the release.
double shapeRise(double p) { return p < 0.9375 ? std::clamp(p / 0.9375, 0.0, 1.0) : 0.0; }

// The mix-in and mix-out entries share the plan but are never performed here. They also neither
// use up the budgets nor fall under them.
bool isMidTrackKind(K kind) { return kind != K::mixIn && kind != K::mixOut; }

double actionWindowS(const AiScheduledAction& a) { return std::max(a.endS - a.startS, kShortestActionS); }

QString actionTargetLabel(T target) {
  switch (target) {
    case T::trim: return QStringLiteral("Trim");
    case T::eqHigh: return QStringLiteral("High EQ");
    case T::eqMid: return QStringLiteral("Mid EQ");
    case T::eqLow: return QStringLiteral("Low EQ");
    case T::filter: return QStringLiteral("Filter");
    case T::fader: return QStringLiteral("Channel Fader");
    case T::crossfader: return QStringLiteral("Crossfader");
    case T::fx0: return QStringLiteral("Echo FX");
    case T::fx1: return QStringLiteral("Reverb FX");
    case T::fx2: return QStringLiteral("Phaser FX");
    case T::stems: return QStringLiteral("Stems");
    case T::transport: return QStringLiteral("Transport");
  }
  return {};
}

// density is the largest number of mid-track moves kept per plan, and restBars the least gap in
// bars between the end of one kept move and the start of the next.
struct LevelBudgets {
  int density;
  int restBars;
};

// More promoted actions widen the density. Subtle goes from 3 moves with 12 bars of rest at none
// promoted to 7 moves with 6 bars at four; balanced adds one move per two promoted (integer
// division), so five give 12. Wild ignores the count.
LevelBudgets levelBudgetsFor(L level, int promoted) {
  switch (level) {
    case L::off: return {0, 999};
    case L::subtle: return {promoted + 3, promoted == 0 ? 12 : 6};
    case L::balanced: return {10 + promoted / 2, 4};
    case L::wild: return {18, 1};
  }
  return {0, 999};
}

QString deckTrackId(const KavrelDeckState& d) { return d.track ? d.track->id : QString(); }

}  // namespace

// Scales the depth of most envelopes. The value also selects behaviour: dropImpact and loopBuild
// cut the fader only at a gain of 0.82 or more, which balanced (0.84) and wild reach and subtle
// does not. Moving the balanced value below 0.82 would silently remove those cuts.
double AiActionDirector::midTrackLevelGain(KavrelAiActionLevel level) {
  switch (level) {
    case L::off: return 0;
    case L::subtle: return 0.55;
    case L::balanced: return 0.84;
    case L::wild: return 1.0;
  }
  return 0;
}

// ---- Snapshot ----

AiDeckTimelineSnapshot AiActionDirector::snapshotForDeck(KavrelDeckId deck) const {
  AiDeckTimelineSnapshot out;
  // The walk fills the plan cache and forgets overrides that ran out; neither is visible state.
  (void)const_cast<AiActionDirector*>(this)->walkDeckPlan(deck, &out);
  return out;
}

// One pass serves both callers, so the texts shown and the moves performed come from the same
// decisions. Without a snapshot only the first active entry is returned. The pointer leads into
// the plan from basePlanFor, so it must not be kept beyond the current frame.
const AiScheduledAction* AiActionDirector::walkDeckPlan(KavrelDeckId deck, AiDeckTimelineSnapshot* out) {
  const KavrelControllerState& s = controller_.state();
  const KavrelDeckState& d = controller_.deck(deck);
  const L level = s.aiActionLevel;
  const QString levelLabel = aiActionLevelLabel(level);
  // Written as a negated comparison so that a NaN duration is turned away together with zero and
  // negative ones.
  if (!d.track || !(d.durationS > 0)) {
    if (out)
      out->statusLine = level != L::off ? QStringLiteral("Load a track to map AI actions")
                                        : QStringLiteral("Manual mixing · AI Actions off");
    return nullptr;
  }
  const std::vector<AiScheduledAction>& plan = basePlanFor(deck, *d.track, d.durationS, d.bpm);
  const DeckPlanState& state = planState(deck);
  const double pos = d.positionS;
  const bool plays = d.isLoaded && d.isPlaying;
  // Four beats in seconds: 2 s at 120 BPM. The floor of 40 BPM keeps a zero or missing tempo from
  // dividing by zero and limits a bar to 6 s.
  const double barF = 240.0 / std::max(d.bpm, 40.0);
  const double barS = std::max(barF, 0.5);
  const LevelBudgets budgets = levelBudgetsFor(level, static_cast<int>(matrix_.promotedActionCountForLevel(level)));

  // Finished entries keep counting towards both budgets. The choice of kept moves therefore does
  // not shift as the playhead advances and the done list grows.
  int kept = 0;
  std::optional<double> lastEnd;
  const AiScheduledAction* active = nullptr;
  std::optional<std::size_t> nextIndex;
  int upcoming = 0;
  for (const AiScheduledAction& entry : plan) {
    const bool mid = isMidTrackKind(entry.kind);
    // The frame step walks without a snapshot: the reasons are put into words only for one.
    QString reason;
    bool dimmed = isDimmed(entry, s.autoDjOn, s.aiPerformerLayers, level, out ? &reason : nullptr);
    // An hpfSweep is never dropped for budget reasons, yet further down it still takes a density
    // slot and restarts the rest gap for the moves after it.
    if (!dimmed && mid && entry.kind != K::hpfSweep) {
      if (kept >= budgets.density) {
        dimmed = true;
        if (out)
          reason = QStringLiteral("Skipped · ") + levelLabel + QStringLiteral(" musical density budget (") +
                   QString::number(budgets.density) + QStringLiteral(" moves max)");
      } else if (lastEnd && entry.startS - *lastEnd < budgets.restBars * barF - 0.0001) {
        // With 4 rest bars at 120 BPM the gap is 8 s: after a move ending at 40 s, one starting at
        // 47.9 s is dimmed and one at 48 s passes, the small tolerance absorbing rounding. An
        // overlapping entry has a negative gap and is dimmed too. A dimmed entry does not move
        // lastEnd.
        dimmed = true;
        if (out)
          reason = QStringLiteral("Skipped · ") + QString::number(budgets.restBars) +
                   QStringLiteral("-bar musical rest budget keeps the groove uncluttered");
      }
    }
    if (dimmed) {
      if (out) {
        AiScheduledAction copy = entry;
        copy.status = AiActionStatus::dimmed;
        copy.statusDetail = std::move(reason);
        copy.barsUntilStart.reset();
        out->actions.push_back(std::move(copy));
      }
      continue;
    }
    if (mid) {
      ++kept;
      lastEnd = entry.endS;
    }
    const bool done = state.done.count(entry.id) > 0;
    // Loops, rolls and scratches can hold the playhead back or throw it out of the window. An
    // anchored action therefore stays active by its own clock, whatever the position says, until
    // its window has been used up.
    const bool running = mid && !done && plays && state.anchor && state.anchor->actionId == entry.id &&
                         computeMonotonicActionElapsedS(deck, entry) < actionWindowS(entry);
    AiActionStatus status;
    std::optional<int> bars;
    double fires = 0;
    // The position may declare an entry over only when that entry is not running, otherwise a jump
    // past its end would cut the envelope short.
    if (done || (!running && pos > entry.endS)) {
      status = AiActionStatus::done;
    } else if (!running && (pos < entry.startS || !plays)) {
      // A stopped deck inside a window also lands here, so a paused move is shown as armed and not
      // as active.
      status = AiActionStatus::upcoming;
      // With 2 s bars, a start at 48 s and the playhead at 43 s, this gives ceil(2.5) = 3 bars.
      // Paused 2 s into the window it gives -1, which is raised to 1 below. The lower limit is
      // applied before the cast so that a far negative value cannot leave the range of int.
      fires = std::ceil((entry.startS - pos) / barS);
      bars = std::max(static_cast<int>(std::max(fires, -1.0)), 1);
      ++upcoming;
    } else {
      status = AiActionStatus::active;
      // If windows overlap, the first active entry in plan order wins; the snapshot's activeAction
      // follows the same rule.
      if (!active) active = &entry;
    }
    if (!out) continue;
    AiScheduledAction copy = entry;
    copy.status = status;
    copy.barsUntilStart = bars;
    const QString window = entry.timeWindowLabel();
    switch (status) {
      case AiActionStatus::done: copy.statusDetail = QStringLiteral("Completed at ") + window; break;
      case AiActionStatus::upcoming:
        copy.statusDetail = !plays ? QStringLiteral("Armed at ") + window + QStringLiteral(" · press Play to perform")
                                   : QStringLiteral("Armed · fires in ") + QString::number(*bars) +
                                         QStringLiteral(" bar") + (fires > 1 ? QStringLiteral("s") : QString()) +
                                         QStringLiteral(" (") + window + QStringLiteral(")");
        // An index and not a pointer, because the vector still grows and may move its elements. It
        // is taken before the push below, so it names exactly this copy.
        if (!nextIndex) nextIndex = out->actions.size();
        break;
      case AiActionStatus::active: {
        QStringList labels;
        for (T target : entry.targets) labels << actionTargetLabel(target);
        copy.statusDetail = QStringLiteral("Active now · animating ") + labels.join(QStringLiteral(" + "));
        if (!out->activeAction) out->activeAction = copy;
        break;
      }
      case AiActionStatus::dimmed: break;
    }
    out->actions.push_back(std::move(copy));
  }
  if (!out) return active;

  // The order of the tests is the priority of the messages: level off, a live move, a stopped
  // deck, nothing left to do, then the next move.
  if (level == L::off) {
    out->statusLine = QStringLiteral("Manual mixing · AI Actions off");
  } else if (out->activeAction) {
    out->statusLine = QStringLiteral("LIVE · ") + aiActionKindLabel(out->activeAction->kind) + QStringLiteral(" (") +
                      out->activeAction->timeWindowLabel() + QStringLiteral(")");
  } else if (!plays) {
    out->statusLine = QStringLiteral("Ready · ") + QString::number(upcoming) + QLatin1Char(' ') + levelLabel.toLower() +
                      QStringLiteral(" moves armed");
  } else if (!nextIndex) {
    out->statusLine = levelLabel + QStringLiteral(" · all track moves complete");
  } else {
    const AiScheduledAction& next = out->actions[*nextIndex];
    out->statusLine = QStringLiteral("NEXT · ") + aiActionKindTag(next.kind) + QStringLiteral(" in ") +
                      QString::number(next.barsUntilStart.value_or(1)) + QStringLiteral("B (") +
                      aiActionKindLabel(next.kind) + QStringLiteral(")");
  }
  return active;
}

// ---- Action clock ----

double AiActionDirector::computeMonotonicActionElapsedS(KavrelDeckId deck, const AiScheduledAction& action) const {
  const KavrelDeckState& d = controller_.deck(deck);
  const std::optional<ActionAnchor>& anchor = planState(deck).anchor;
  // Used as long as this action has no anchor of its own, for example when the walk examines an
  // entry that has not started.
  const double fromPlayhead = std::max(d.positionS - action.startS, 0.0);
  if (!anchor || anchor->actionId != action.id) return fromPlayhead;
  // If the playback clock is missing, this falls to zero or below for an anchor taken at a
  // positive reading, and the frame clock takes over through the maximum at the end.
  const double pe = d.shadow.playbackElapsedS.value_or(0) - anchor->playbackElapsedS;
  // Real seconds are turned into track seconds: 10 s at a tempo ratio of 1.05 count as 10.5 s. The
  // floor keeps the clock moving at very low ratios, and the anchor code divides by the same
  // floored ratio.
  const double fe = (controller_.runningSeconds() - anchor->frameClockS) * std::max(d.tempoRatio, 0.25);
  // Just after anchoring at the very start of a window neither clock has moved yet, so the
  // position decides.
  if (pe <= 0.000001 && fe <= 0.000001) return fromPlayhead;
  // The larger of the two lets the envelope go on when one clock stalls.
  return std::max(pe, fe);
}

// ---- Frame step ----

void AiActionDirector::stepMidTrackActions(double) {
  if (disposed_) return;
  const KavrelControllerState& s = controller_.state();
  const L level = s.aiActionLevel;
  const std::shared_ptr<CoPilotPort>& coPilot = controller_.neighbours().coPilot;
  // Without a co-pilot the mode does not count as manual, and the level alone decides.
  const bool manual = coPilot && coPilot->assistanceMode() == AssistanceMode::manual;
  if (manual || level == L::off) {
    // The controls of an automatic mix belong to the transition performer, which moves the
    // crossfader at every level: releasing them here would put the crossfader back on the outgoing
    // side on every frame, and the blend would only be heard as a jump at its end. They are let go
    // when the mix ends; anything left over goes on the first frame after it.
    if (s.autoMixInProgress) return;
    // Release only while something is still held or active, so that idle frames in manual mode or
    // at level off do not write to the controls again.
    const bool performing =
        std::any_of(planStates_.begin(), planStates_.end(), [](const DeckPlanState& p) { return p.active.has_value(); });
    if (!managedControls_.empty() || performing) releaseAllControls(true);
    return;
  }
  const double g = midTrackLevelGain(level);
  bool changed = false;
  std::optional<KavrelDeckId> liveDeck;
  std::optional<K> liveKind;
  // The visible decks in the controller's order, without building a list each frame.
  static constexpr std::array<KavrelDeckId, 4> kFourDecks{KavrelDeckId::c, KavrelDeckId::a, KavrelDeckId::b,
                                                          KavrelDeckId::d};
  static constexpr std::array<KavrelDeckId, 2> kTwoDecks{KavrelDeckId::a, KavrelDeckId::b};
  const KavrelDeckId* first = s.fourDeck ? kFourDecks.data() : kTwoDecks.data();
  const std::size_t count = s.fourDeck ? kFourDecks.size() : kTwoDecks.size();
  for (const KavrelDeckId id : std::span(first, count)) {
    // The transition performer drives A and B while the auto-DJ mixes.
    if (s.autoMixInProgress && (id == KavrelDeckId::a || id == KavrelDeckId::b)) continue;
    const KavrelDeckState& d = controller_.deck(id);
    DeckPlanState& state = planState(id);
    bool handled = false;
    if (d.isLoaded && d.isPlaying && d.track) {
      state.lastSeenS = d.positionS;
      // The anchor is accepted as well because a running loop or scratch may carry the playhead
      // back below the limit, which must not cancel the action.
      handled = d.positionS >= kHandledFromS || state.anchor.has_value();
    }
    if (handled) {
      // An expired action is closed before the walk, so the walk already finds it in the done set
      // and can return the following entry in this same frame.
      if (state.active && state.anchor && state.anchor->actionId == state.active->id &&
          computeMonotonicActionElapsedS(id, *state.active) >= actionWindowS(*state.active)) {
        const AiScheduledAction& ending = *state.active;
        state.done.insert(ending.id);
        // A progress of exactly 1.0 selects the neutral branch of the envelope. It has to run
        // before the release, while the action still holds its controls; ending refers into
        // state.active and is not read after the release.
        applyMidTrackEnvelope(id, ending.kind, ending.id, 1.0, g);
        releaseDeckManagedControls(id, true);
        changed = true;
      }
      const AiScheduledAction* entry = walkDeckPlan(id, nullptr);
      // A mix-in or mix-out can be the first active entry too. It hides any mid-track move that
      // overlaps it later in the plan, and the deck falls through to the release below.
      if (entry && isMidTrackKind(entry->kind)) {
        // The walk has moved to a different entry, as after a jump. The old one counts as done and
        // is released without its closing envelope call.
        if (state.active && state.active->id != entry->id) {
          state.done.insert(state.active->id);
          releaseDeckManagedControls(id, true);
        }
        // After a change of entry this takes effect only because the release has emptied
        // state.active; the envelope below reads its kind and id from there.
        if (!state.active) setActiveMidTrackEntry(id, *entry);
        if (!state.anchor || state.anchor->actionId != entry->id) {
          // Joining an entry of 40 to 56 s at 43 s gives an offset of 3 s, and at 56 s the offset
          // is capped at 15.95 s. The inner maximum keeps the upper bound of the clamp from
          // falling below the lower one in very short windows.
          const double offset =
              std::clamp(d.positionS - entry->startS, 0.0, std::max(0.0, entry->endS - entry->startS - kAnchorHeadroomS));
          // Both clocks are dated back by the offset so that they agree from the first frame. An
          // offset of 3 track seconds at a tempo ratio of 1.2 is 2.5 s on the frame clock, which
          // the elapsed calculation multiplies back to 3.
          state.anchor = ActionAnchor{entry->id, d.shadow.playbackElapsedS.value_or(0) - offset,
                                      controller_.runningSeconds() - offset / std::max(d.tempoRatio, 0.25)};
        }
        const AiScheduledAction& a = *state.active;
        const double progress = std::clamp(computeMonotonicActionElapsedS(id, a) / actionWindowS(a), 0.0, 1.0);
        applyMidTrackEnvelope(id, a.kind, a.id, progress, g);
        if (progress >= 1) {
          state.done.insert(a.id);
          releaseDeckManagedControls(id, true);
        }
        // Several decks may perform at once; the status line names the first one in the order
        // walked.
        if (!liveDeck) {
          liveDeck = id;
          liveKind = entry->kind;
        }
        changed = true;
        continue;
      }
    }
    // Reached when the deck has stopped, lost its track or has no mid-track entry active. Nothing
    // is added to the done set here, unlike on the paths for a finished or replaced action.
    if (state.active) {
      releaseDeckManagedControls(id, true);
      changed = true;
    }
  }

  // The line is built only when what it says changes, not on every frame.
  const PerformerStatusKey key{liveDeck, liveKind, level, s.autoDjOn};
  if (!performerStatus_ || performerStatus_->first != key) {
    QString line;
    if (liveDeck)
      line = QStringLiteral("LIVE · Deck ") + deckLetter(*liveDeck) + QLatin1Char(' ') + aiActionKindLabel(*liveKind);
    else if (s.autoDjOn)
      line = QStringLiteral("AUTO DIRECTOR · ") + aiActionLevelLabel(level).toUpper() + QStringLiteral(" ARMED");
    else
      line = QStringLiteral("AI ACTIONS · ") + aiActionLevelLabel(level).toUpper() + QStringLiteral(" READY");
    performerStatus_ = std::make_pair(key, std::move(line));
  }
  const QString& status = performerStatus_->second;
  // A new text is passed on even if no deck moved; with the same text, the frame goes on to the UI
  // only if a deck performed or was released.
  if (status != statusText_) {
    statusText_ = status;
  } else if (!changed) {
    return;
  }
  notifyUiThrottled(!liveDeck);
}

// ---- Envelope writes ----

double AiActionDirector::envelopeFaderBase(KavrelDeckId deck) const {
  // The value saved before the first move; before that, the value that move would save.
  const DeckHolds& h = holds(deck);
  return h.faderRestore.value_or(faderReading(deck));
}

bool AiActionDirector::djKeepsOutOfRoom(KavrelDeckId deck) const {
  // Where the DJ left the channel and the crossfader: the values saved before the first move, or
  // the engine's before any.
  const std::optional<double> crossfader =
      crossfaderRestore_ ? crossfaderRestore_ : std::optional<double>(controller_.mixer().appliedCrossfader().position);
  return keptOutOfRoom(RoomMix::of(controller_), deck, KeptOutAt{envelopeFaderBase(deck), crossfader})
      .has_value();
}

void AiActionDirector::envelopeFxSlot(KavrelDeckId deck, int slot, bool enabled, double wet) {
  bool& held = slot == 0 ? hold(deck).echoSlot : hold(deck).reverbSlot;
  // Never switch off a slot the performer did not switch on: it may be the DJ's effect.
  if (!enabled && !held) return;
  // The DJ's wet value has to be remembered before the next line overwrites it.
  rememberFxSlotWet(deck, slot);
  setFxSlot(deck, slot, slot == 0 ? KavrelFxType::echo : KavrelFxType::reverb, enabled, enabled ? wet : 0.0);
  // Set on a switch-off as well, so the slot stays with the performer between pulses and later
  // calls can still turn it off.
  held = true;
  holdPair(deck, slot == 0 ? T::fx0 : T::fx1);
}

void AiActionDirector::envelopeStemMute(KavrelDeckId deck, KavrelStemRole stem, bool muted) {
  // An override blocks unmuting as well as muting: once the DJ has taken the stems, the envelope
  // no longer writes to them.
  if (isOverridden(deck, T::stems)) return;
  setStemMute(deck, stem, muted);
  hold(deck).stems = true;
  holdPair(deck, T::stems);
}

// The scratch envelope calls this on each frame of its last eighth. The held flags are cleared as
// they are read, so a repeated call does not write slip, crossfader or fader a second time.
void AiActionDirector::endVinylScratch(KavrelDeckId deck) {
  DeckHolds& h = hold(deck);
  const int i = deckIndex(deck);
  setAiRtScratchRoutine(deck, 0);
  h.liveScratch = false;
  h.liveScratchRoutine.reset();
  h.liveScratchTechnique.reset();
  // Slip goes off only if the scratch had switched it on and no roll, reverse or loop still
  // depends on it. The exchange comes first, so scratchSlip is cleared in either case.
  if (std::exchange(h.scratchSlip, false) && !h.slipRoll && !h.slipReverse && !h.loopSlip) {
    deckState(deck).slipOn = false;
    (void)tryTransport([i](TransportBindings& t) { t.slip(i, false); });
  }
  MixerController& mixer = controller_.mixer();
  if (crossfaderHeld_) {
    crossfaderHeld_ = false;
    // The saved position and the hold are dropped even under an override, but the old value is
    // written back only without one, so the crossfader stays where the DJ has moved it.
    const std::optional<double> saved = std::exchange(crossfaderRestore_, std::nullopt);
    dropPair(std::nullopt, T::crossfader);
    if (saved && !isOverridden(std::nullopt, T::crossfader)) (void)mixer.setCrossfader(*saved, ActionSource::ai);
  }
  if (std::exchange(h.fader, false)) {
    // A held fader without a saved value goes to fully open.
    const double value = std::exchange(h.faderRestore, std::nullopt).value_or(1.0);
    dropPair(deck, T::fader);
    if (!isOverridden(deck, T::fader)) (void)mixer.setFader(deck, value, ActionSource::ai);
  }
}

// ---- Envelopes ----

void AiActionDirector::applyMidTrackEnvelope(KavrelDeckId deck, AiActionKind kind, const QString& actionId,
                                             double p, double g) {
  if (disposed_) return;
  const KavrelControllerState& s = controller_.state();
  const L level = s.aiActionLevel;
  const bool wild = level == L::wild;
  // Apart from the fader base and a few holds, the values depend on p alone, so skipped frames or
  // a jump in progress leave no error behind. From 1 on, a branch must write its neutral state and
  // not a point on its curve.
  const bool end = p >= 1;
  const KavrelDeckState& d = controller_.deck(deck);
  // Under a transport override the loop and roll helpers do nothing, while the filter, EQ and
  // effect parts of the same envelope carry on.
  const bool transportFree = !isOverridden(deck, T::transport);
  auto low = [&](double db) { (void)setAiEq(deck, db, std::nullopt, std::nullopt); };
  auto filter = [&](double v) { (void)setAiFilter(deck, v); };
  auto fader = [&](double v) { (void)setAiFader(deck, std::clamp(v, 0.0, 1.0)); };
  auto loop = [&](bool on, double beats, bool slipLock) {
    if (!transportFree) return;
    setAiLoop(deck, on, beats, slipLock);
    // Only switching on takes a hold; switching off must not claim the transport afresh.
    if (on) holdPair(deck, T::transport);
  };
  auto roll = [&](bool on, double beats) {
    if (!transportFree) return;
    setAiSlipRoll(deck, on, beats);
    if (on) holdPair(deck, T::transport);
  };
  auto extended = [&](int effect, double amount, double division = 0.5, double param = 0.62, int stemMask = 15,
                      double tone = 0.55) { setAiExtendedFx(deck, effect, amount, division, param, stemMask, tone); };
  auto holdAll = [&](std::initializer_list<T> targets) {
    for (T t : targets) holdPair(deck, t);
  };
  const QString trackId = deckTrackId(d);

  switch (kind) {
    case K::mixIn:
    case K::mixOut: return;
    // Balanced reaches -16.8 dB at p = 0.875 and is back at 0 dB by the end of the window.
    case K::bassSwap: low(end ? 0.0 : -20 * g * shapeSwell(p)); return;
    case K::dropImpact: {
      if (end) {
        filter(0);
        low(0);
        fader(envelopeFaderBase(deck));
        setAiColorFx(deck, 0, 0);
        envelopeFxSlot(deck, 1, false, 0);
        return;
      }
      // The build runs up to c. From there to the end comes the gap before the drop: filter and
      // low cut stay at full depth while the colour effect and reverb go off. Wild starts the gap
      // earlier and so makes it twice as long.
      const double c = wild ? 0.75 : 0.875;
      const double r = std::clamp(p / c, 0.0, 1.0);
      // The exponent holds the filter back early on. Balanced at p = 0.4375 has r = 0.5 and gives
      // about 0.26, where a straight line would give 0.31.
      filter(0.74 * g * std::pow(r, 1.25));
      low(-22 * g * r);
      // The dip never lifts a fader the DJ keeps lower than its floor (a closed one stays closed).
      const double base = envelopeFaderBase(deck);
      // The dip is worked out from the saved base, because taking the current reading would deepen
      // it on every frame. At balanced a base of 1.0 falls to about 0.85; a base of 0.5 would be
      // raised to 0.65 by the floor, and the minimum keeps it at 0.5.
      fader(p >= c && g >= 0.82 ? 0.0 : std::min(base, std::clamp(base * (1 - 0.18 * g * r), 0.65, 1.0)));
      if (p < c) {
        setAiColorFx(deck, 4, 0.5 * g * r);
        const double wet = std::clamp(0.52 * g * r, 0.0, 0.68);
        envelopeFxSlot(deck, 1, wet > 0.06, wet);
      } else {
        setAiColorFx(deck, 0, 0);
        envelopeFxSlot(deck, 1, false, 0);
      }
      return;
    }
    case K::loopBuild: {
      if (end) {
        loop(false, 0, false);
        filter(0);
        low(0);
        fader(envelopeFaderBase(deck));
        setAiColorFx(deck, 0, 0);
        envelopeFxSlot(deck, 0, false, 0);
        return;
      }
      // The loop shortens from 1 beat to 1/2 and 1/4, and at wild to 1/8 for the last step. It is
      // let go at 0.9375, so the track already runs freely for the last sixteenth.
      if (p >= 0.9375)
        loop(false, 0, false);
      else
        loop(true, p < 0.5 ? 1.0 : p < 0.625 ? 0.5 : p < 0.875 ? 0.25 : wild ? 0.125 : 0.25, true);
      const double up = shapeRise(p);
      filter(0.52 * g * up);
      low(-16 * g * up);
      const double base = envelopeFaderBase(deck);
      // At balanced and wild a base of 0.8 falls to 0.176 in the last sixteenth. At subtle the
      // fader returns to its base there, since shapeRise has dropped to 0.
      fader(p >= 0.9375 && g >= 0.82 ? base * 0.22 : std::min(base, std::clamp(base * (1 - 0.12 * g * up), 0.76, 1.0)));
      if (p < 0.9375)
        setAiColorFx(deck, 4, 0.26 * g * up);
      else
        setAiColorFx(deck, 0, 0);
      // The echo joins halfway and grows to its peak just as the loop is let go; switching it off
      // from 0.9375 leaves the gap dry.
      if (p >= 0.5 && p < 0.9375) {
        const double wet = std::clamp(0.38 * g * (p - 0.5) / 0.4375, 0.0, 0.48);
        envelopeFxSlot(deck, 0, wet > 0.05, wet);
      } else {
        envelopeFxSlot(deck, 0, false, 0);
      }
      return;
    }
    case K::slipRollBuild: {
      if (end) {
        roll(false, 0.5);
        filter(0);
        return;
      }
      // Subtle and balanced let the roll go at 0.875, wild adds a 1/8 step until 0.9375. The
      // filter climbs to 0.9375 in both cases.
      if (p < 0.875)
        roll(true, p < 0.5 ? 1.0 : p < 0.625 ? 0.5 : 0.25);
      else if (wild && p < 0.9375)
        roll(true, 0.125);
      else
        roll(false, 0.5);
      filter(0.42 * g * shapeRise(p));
      setAiColorFx(deck, 0, 0);
      return;
    }
    case K::loopHold: {
      if (end) {
        loop(false, 0, false);
        envelopeFxSlot(deck, 1, false, 0);
        setAiColorFx(deck, 0, 0);
        filter(0);
        return;
      }
      loop(true, p < 0.5 ? 4.0 : 2.0, false);
      const double a = shapeArch(p);
      const double wet = std::clamp(0.38 * g * a, 0.0, 0.5);
      envelopeFxSlot(deck, 1, wet > 0.04, wet);
      setAiColorFx(deck, 1, 0.42 * g * a);
      filter(0.28 * g * a);
      return;
    }
    case K::mergeFxBuild: {
      // Taken from the track id alone, so all frames of the build and the closing call use the
      // same variant.
      const int variant = static_cast<int>(DjCraftRepertoire::stableHash(trackId) % 4);
      if (end) {
        // If the drop has already fired, neither the closing effect call nor the low EQ reset is
        // sent again.
        if (!hold(deck).mergeDropFired) {
          setAiMergeFx(deck, variant, -1);
          // The mixer's setEq takes the low band last, whereas setAiEq takes it first.
          if (!isOverridden(deck, T::eqLow))
            (void)controller_.mixer().setEq(deck, std::nullopt, std::nullopt, 0.0, ActionSource::ai);
        }
        return;
      }
      const double q = std::clamp(p, 0.0, 1.0);
      setAiMergeFx(deck, variant, q * g);
      low(-18 * g * q);
      holdAll({T::fx0, T::filter});
      return;
    }
    case K::xfaderChop: {
      if (isOverridden(std::nullopt, T::crossfader)) return;
      // Chopping would bring in a deck the DJ keeps out (the flip opens the crossfader of both
      // decks), so such a deck is not chopped, and such a partner does not count as audible.
      if (djKeepsOutOfRoom(deck)) return;
      // The deck's own end of the crossfader, by its side as the engine applies it.
      const double own = crossfaderOpening(RoomMix::of(controller_), deck).value_or(deck == KavrelDeckId::a ? 0.0 : 1.0);
      if (end) {
        setAiRtFlipRhythmFlip(deck, 0);
        (void)setAiCrossfader(own);
        extended(0, 0);
        return;
      }
      // Deck A is paired with B, and every other deck with A.
      const KavrelDeckId partner = deck == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a;
      const KavrelDeckState& pd = controller_.deck(partner);
      const bool audible = pd.isLoaded && pd.isPlaying && faderReading(partner) >= 0.45 &&
                           !djKeepsOutOfRoom(partner);
      // With an inaudible partner the crossfader stays at the deck's own end and routine 3 is
      // used, because chopping across would only cut to silence.
      setAiRtFlipRhythmFlip(deck, audible ? (wild ? 2 : 1) : 3);
      // k moves from the deck's own end (0) to the opposite one (1). With own = 0 the position
      // equals k, with own = 1 it is 1 - k, and k = 0.5 is the centre for both.
      const double k = DjCraftRepertoire::evaluateCrossfaderFlip(audible, wild, p);
      (void)setAiCrossfader(audible ? own + ((1.0 - own) - own) * k : own);
      extended(0, 0);
      if (!audible) holdPair(deck, T::fx0);
      return;
    }
    case K::vinylScratch: {
      if (!transportFree) return;
      // The scratch hands back its controls an eighth before the end, and this test also covers
      // the closing call at 1.
      if (p >= 0.875) {
        endVinylScratch(deck);
        return;
      }
      // Track and action ids give the same seed on every frame, which keeps technique and routine
      // from changing in the middle of a scratch.
      const std::int64_t seed = DjCraftRepertoire::stableHash(trackId + QLatin1Char('|') + actionId);
      const KavrelTrack* track = d.track ? &*d.track : nullptr;
      const DjScratchTechnique technique = DjCraftRepertoire::selectScratchTechnique(level, seed, track);
      const std::vector<int> moves = enabledScratchMoveIdsForLevel(level);
      // This has to come before the modulo below, which would divide by zero on an empty list.
      if (moves.empty()) {
        disarmLiveDeckScratchCleanly(deck);
        return;
      }
      const int routine = moves[static_cast<std::size_t>(seed % static_cast<std::int64_t>(moves.size()))];
      armLiveScratch(deck, routine, true);
      hold(deck).liveScratchTechnique = technique;
      holdPair(deck, T::transport);
      setAiRtScratchRoutine(deck, routine, g);
      return;
    }
    case K::hpfSweep: filter(end ? 0.0 : 0.68 * g * shapeSwell(p)); return;
    case K::stemBreak: envelopeStemMute(deck, KavrelStemRole::drums, !end); return;
    case K::stemAcapellaLift:
      envelopeStemMute(deck, KavrelStemRole::drums, !end);
      envelopeStemMute(deck, KavrelStemRole::bass, !end);
      setAiColorFx(deck, end ? 0 : 1, end ? 0.0 : 0.58 * g * shapeArch(p));
      if (!end) holdPair(deck, T::fx1);
      return;
    case K::vocalEchoThrow: {
      if (end) {
        extended(0, 0);
        return;
      }
      const double amount = wild ? 0.54 : level == L::balanced ? 0.42 : 0.28;
      // These amounts are chosen per level and not scaled by the gain, so the throw keeps a
      // constant strength over its window.
      const double param = wild ? 0.455 : level == L::balanced ? 0.273 : 0.09;
      extended(12, amount, 0.5, param, 1, p < 0.75 ? 0.68 : 0.0);
      holdAll({T::fx0, T::stems});
      return;
    }
    case K::spiralLift: {
      if (end) {
        extended(0, 0);
        low(0);
        return;
      }
      const double sw = shapeSwell(p);
      // The parity of the track hash picks one of two effects, so a given track keeps its effect
      // throughout. The division halves at the midpoint to tighten the movement.
      extended(DjCraftRepertoire::stableHash(trackId) % 2 == 0 ? 24 : 33, std::clamp(0.64 * g * sw, 0.0, 0.78),
               p < 0.5 ? 0.5 : 0.25, 0.72, 15, 0.65);
      low(-14 * g * sw);
      holdPair(deck, T::fx0);
      return;
    }
    case K::transGateChop:
      if (end) {
        extended(0, 0);
        return;
      }
      extended(wild ? 20 : 19, 1.0, 0.5, wild ? 0.7778 : 0.5, 9, 0.5);
      holdAll({T::fx0, T::stems});
      return;
    case K::vocalFusion: {
      // If the DJ has taken either band, both are left alone, since the lift is meant for the
      // pair.
      if (isOverridden(deck, T::eqMid) || isOverridden(deck, T::eqHigh)) return;
      const double a = end ? 0.0 : shapeArch(p);
      (void)setAiEq(deck, std::nullopt, 2.8 * g * a, 2.2 * g * a);
      return;
    }
    case K::echoThrow: {
      // At the end wet is 0, so the ordinary path below switches the slot off and no separate
      // closing branch is needed.
      const double wet = end ? 0.0 : std::clamp(0.64 * g * shapeArch(p), 0.0, 0.85);
      envelopeFxSlot(deck, 0, wet > 0.04, wet);
      return;
    }
    case K::grooveSwap:
      if (end) {
        setAiGrooveCircuit(deck, 0, 0);
        return;
      }
      setAiGrooveCircuit(deck, 1, DjCraftRepertoire::groovePatternForTrack(d.track ? &*d.track : nullptr), 0.98,
                         p < 0.75 ? 0.0 : p < 0.875 ? 0.5 : 0.25);
      holdPair(deck, T::transport);
      return;
    case K::tonePlayLift: {
      if (!transportFree) return;
      if (end) {
        loop(false, 0, false);
        setAiTonePlay(deck, false, 0);
        return;
      }
      loop(true, 1.0, true);
      const std::optional<QString> key =
          d.track && !d.track->camelotKey.isEmpty() ? std::optional<QString>(d.track->camelotKey) : std::nullopt;
      setAiTonePlay(deck, true, DjCraftRepertoire::tonePlayCentsForProgress(key, p));
      return;
    }
    case K::censorReverse: {
      if (end) {
        if (transportFree) setAiSlipReverse(deck, false);
        filter(0);
        return;
      }
      // Wild plays in reverse for the whole window, the other levels only in the second half, with
      // the filter neutral until then.
      const double from = wild ? 0.0 : 0.5;
      if (transportFree) {
        setAiSlipReverse(deck, p >= from);
        if (p >= from) holdPair(deck, T::transport);
      }
      // The filter runs from 0.4014 to 0.6043 over the reversed part, whatever the gain: at
      // balanced, p = 0.75 is halfway and gives about 0.503.
      filter(p >= from ? 0.4014 + 0.2029 * std::clamp((p - from) / (1 - from), 0.0, 1.0) : 0.0);
      return;
    }
    case K::backspinWhip:
      // Below wild, the first half of the window sends the off call, so the effect is heard only
      // in the second half.
      if (!end && (wild || p >= 0.5)) {
        extended(28, 1.0, wild ? 2.0 : 1.0);
        holdPair(deck, T::fx1);
      } else {
        extended(0, 0);
      }
      return;
    case K::flangerJet:
      if (end) {
        extended(0, 0);
        return;
      }
      extended(6, std::clamp(0.64 * g * shapeArch(p), 0.0, 0.78), 4.0, 0.68, 15, 0.6);
      holdPair(deck, T::fx2);
      return;
    case K::halftimeDrop:
      if (end) {
        extended(0, 0);
        return;
      }
      extended(34, 1.0, 2.0, 0.65);
      holdAll({T::transport, T::fx0});
      return;
    case K::dubWash: {
      if (end) {
        envelopeFxSlot(deck, 1, false, 0);
        setAiColorFx(deck, 0, 0);
        filter(0);
        return;
      }
      const double a = shapeArch(p);
      const double wet = std::clamp(0.68 * g * a, 0.0, 0.88);
      // The colour effect follows this wet value and not the arch itself. Balanced peaks at a wet
      // of about 0.57 and a colour amount of about 0.37.
      envelopeFxSlot(deck, 1, wet > 0.04, wet);
      if (wet > 0.05)
        setAiColorFx(deck, 1, 0.65 * wet);
      else
        setAiColorFx(deck, 0, 0);
      filter(0.35 * g * a);
      return;
    }
    // The negative sign turns the filter to the opposite side from hpfSweep, on the same swell;
    // wild reaches -0.58.
    case K::lpfTension: filter(end ? 0.0 : -0.58 * g * shapeSwell(p)); return;
  }
}

}  // namespace kavrel::app
