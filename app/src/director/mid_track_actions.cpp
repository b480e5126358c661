// The director's mid-track plans: the per-deck plan cache, why an entry may not run, and the
// bookkeeping that a track load and a user seek change (done actions, the running action's
// anchor, the last position seen).
#include <algorithm>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"

namespace kavrel::app {

namespace {

// Indexed by the number from aiActionKindLayer, so the order must match those layers and the count
// the five flags isDimmed receives.
const char* const kLayerNames[] = {"BEATS", "BASS", "SOUNDS", "MASHUPS", "FX"};

}  // namespace

// Returns a reference into the deck's cache. It holds until the plan is rebuilt, invalidated or
// dropped by a track load, so callers must not keep it.
const std::vector<AiScheduledAction>& AiActionDirector::basePlanFor(KavrelDeckId deck, const KavrelTrack& track,
                                                                    double durationS, double bpm) {
  DeckPlanState& state = planState(deck);
  const std::shared_ptr<RoutinePackPort>& routine = controller_.neighbours().routinePacks;
  const std::optional<double> firstBeat = routine ? routine->firstBeatForTrack(track) : std::nullopt;
  const double gridOffset = controller_.deck(deck).beatGridOffsetMs / 1000.0;
  // Every input of the plan is compared, exactly and with the track last; an input added to the
  // builder needs its place here too, or an outdated plan would be served.
  if (state.cache && state.cache->durationS == durationS && state.cache->bpm == bpm &&
      state.cache->firstBeatS == firstBeat && state.cache->gridOffsetS == gridOffset && state.cache->track == track)
    return state.cache->actions;
  MidTrackPlanInputs inputs{deck, durationS, bpm, firstBeat, gridOffset};
  state.cache = DeckPlanState::Cache{track, firstBeat, gridOffset, durationS, bpm, buildMidTrackPlan(track, inputs)};
  return state.cache->actions;
}

// Drops the plans only; done marks, anchors and the running entries survive.
void AiActionDirector::invalidateDeckActionPlans() {
  for (DeckPlanState& p : planStates_) p.cache.reset();
  ++planRevision_;
  notify();
}

void AiActionDirector::setActiveMidTrackEntry(KavrelDeckId deck, std::optional<AiScheduledAction> action) {
  // The kind is copied out before the action is moved away below. Both records change together:
  // the matrix switches read the hold, onUserSeek reads the plan state. Null clears both.
  hold(deck).activeAction = action ? std::optional<AiActionKind>(action->kind) : std::nullopt;
  planState(deck).active = std::move(action);
}

std::optional<QString> AiActionDirector::dimReasonFor(const AiScheduledAction& action, bool autoDjOn,
                                                      const std::array<bool, 5>& layers, KavrelAiActionLevel level) {
  QString text;
  if (!isDimmed(action, autoDjOn, layers, level, &text)) return std::nullopt;
  return text;
}

// The first matching reason wins, so the order of the checks decides which text the DJ sees. False
// means the action may run.
bool AiActionDirector::isDimmed(const AiScheduledAction& action, bool autoDjOn, const std::array<bool, 5>& layers,
                                KavrelAiActionLevel level, QString* text) {
  using L = KavrelAiActionLevel;
  // The reason is put into words only when asked for.
  const auto dim = [text](auto&& words) {
    if (text) *text = words();
    return true;
  };
  const AiActionKind kind = action.kind;
  if (level == L::off) return dim([] { return QStringLiteral("Manual mixing · AI Actions set to None"); });
  if ((kind == AiActionKind::mixIn || kind == AiActionKind::mixOut) && !autoDjOn)
    return dim([] { return QStringLiteral("Manual mixing · enable Auto DJ for automated transitions"); });
  const std::optional<int> layer = aiActionKindLayer(kind);
  // With a posture set, only preferred kinds run among those that belong to a layer; kinds without
  // a layer pass.
  if (steerDirective_ && steerDirective_->posture && layer && !steerDirective_->preferredActionKinds.contains(kind))
    return dim([] { return QStringLiteral("Skipped for current DJ instruction"); });
  if (isActionEnabledForLevel(level, kind)) {
    if (kind == AiActionKind::vinylScratch && !hasEnabledScratchMoves(level))
      return dim([] { return QStringLiteral("Disabled · all scratch techniques unchecked in Settings"); });
    if (layer && *layer < static_cast<int>(layers.size()) && !layers[static_cast<std::size_t>(*layer)]) {
      // A muted layer does not stop a kind the user promoted at this level, provided the layer is
      // off by the level's own default. If the default has the layer on, the mute wins.
      const bool defaultOff = !layerPatternForLevel(level)[static_cast<std::size_t>(*layer)];
      const bool promotedHere = matrix_.isActionPromotedForLevel(level, kind);
      if (!(defaultOff && promotedHere))
        return dim([&] {
          return QStringLiteral("Skipped · ") + QLatin1String(kLayerNames[*layer]) + QStringLiteral(" muted in AI Layer");
        });
    }
    for (AiControlTarget target : action.targets) {
      // The crossfader belongs to no single deck, so its override is looked up without one.
      const std::optional<KavrelDeckId> deck =
          target == AiControlTarget::crossfader ? std::nullopt : std::optional<KavrelDeckId>(action.deckId);
      if (isOverridden(deck, target)) return dim([] { return QStringLiteral("Paused · DJ manual override active"); });
    }
    return false;
  }
  // Only kinds that are not enabled get here. The numeric comparison needs the levels to be
  // declared in ascending order; it separates a level that is too low from a kind unticked at a
  // sufficient one.
  const L minimum = aiActionKindMinLevel(kind);
  if (static_cast<int>(level) < static_cast<int>(minimum))
    return dim([&] {
      return QStringLiteral("Skipped at ") + aiActionLevelLabel(level) + QStringLiteral(" · active in ") +
             (minimum == L::wild ? QStringLiteral("Wild") : aiActionLevelLabel(minimum) + QStringLiteral("/Wild"));
    });
  return dim([&] {
    return QStringLiteral("Disabled in ") + aiActionLevelLabel(level) + QStringLiteral(" settings · enable in Settings");
  });
}

void AiActionDirector::onTrackLoaded(KavrelDeckId deck) {
  if (disposed_) return;
  DeckPlanState& state = planState(deck);
  state.cache.reset();
  state.done.clear();
  state.anchor.reset();
  // Without this the first seek in the new track would be measured against a position in the old
  // one.
  state.lastSeenS.reset();
  // Only overrides filed under this deck go. Erasing returns the next entry, which keeps the
  // iteration valid.
  for (auto it = humanOverrides_.begin(); it != humanOverrides_.end();)
    it = it->first.first == deck ? humanOverrides_.erase(it) : std::next(it);
  releaseDeckManagedControls(deck, false);
  notifyUiThrottled(true);
}

void AiActionDirector::onUserSeek(KavrelDeckId deck, double positionS) {
  if (disposed_) return;
  DeckPlanState& state = planState(deck);
  // Stores the new position and yields the old one in one step; null on the first seek after a
  // load, when nothing can count as a jump back. From 100 s to 40 s, an action that ended at 30 s
  // stays done while one that ends at 50 s may fire again.
  const std::optional<double> previous = std::exchange(state.lastSeenS, positionS);
  // Back by more than half a second: the actions still ahead fire again.
  if (previous && positionS < *previous - 0.5 && !state.done.empty() && state.cache)
    for (const AiScheduledAction& a : state.cache->actions)
      if (a.endS >= positionS) state.done.erase(a.id);
  if (!state.active) {
    state.anchor.reset();
    return;
  }
  const AiScheduledAction active = *state.active;
  // A seek that lands inside the running action keeps it going, with both ends included.
  if (active.startS <= positionS && positionS <= active.endS) {
    const KavrelDeckState& d = controller_.deck(deck);
    const double offset = std::clamp(positionS - active.startS, 0.0, active.endS - active.startS);
    // Moves the start back as if the action had played from its beginning. Start 60 s, seek to 64
    // s: the offset is 4 s, so 100 s of elapsed playback anchors at 96 s. The clock anchor divides
    // by tempo: at ratio 1.25 those 4 s took 3.2 s.
    state.anchor = ActionAnchor{active.id, d.shadow.playbackElapsedS.value_or(0) - offset,
                                controller_.runningSeconds() - offset / std::max(d.tempoRatio, 0.25)};
    return;
  }
  // Jumping past the end counts as done; jumping ahead of the start does not, so the action can
  // fire when playback reaches it. Either way its controls are released.
  if (positionS > active.endS) state.done.insert(active.id);
  state.anchor.reset();
  releaseDeckManagedControls(deck, true);
}

}  // namespace kavrel::app
