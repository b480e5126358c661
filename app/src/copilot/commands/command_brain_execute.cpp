// Performing a typed booth command: every clause at once, or after the for-N-bars phrase of the
// clause before it as a quantized pre-trigger. A command with a clause that was not understood
// is refused whole: nothing runs and nothing is logged.

#include <algorithm>
#include <cmath>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "copilot/commands/command_brain_service.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "library/cached_track_meta.h"
#include "performance/pads/performance_pads_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

namespace command_execute_detail {

// Turns parsed clauses into calls on the controller, its mixer, the engine bindings and the
// performance services. The small functions ahead of execute resolve a clause's words: a bar count
// to a boundary, a stem word to a role, a section name to seconds, a search text to a crate track.
// Clauses run in the order typed, so a later one acts on the state an earlier one left. Work meant
// for a later bar is handed to the co-pilot as a pre-trigger or a queued section, and one decision
// entry closes the run.
constexpr double kEchoOutWet = 0.78;
constexpr int kSpaceWashChain = 2;

// Rounds the count down to a boundary size: 3 bars give the next bar, 6 the next 4 bars, 16 the
// next 8 bars.
PreTriggerBoundary boundaryFor(int bars) {
  if (bars < 4) return PreTriggerBoundary::nextBar;
  if (bars < 8) return PreTriggerBoundary::next4Bars;
  return PreTriggerBoundary::next8Bars;
}

// Compares beginnings, so "drum" and "drums" are one role and "inst" or "instrumental" count as
// melody. A missing or unfamiliar word means vocals.
KavrelStemRole stemOf(const std::optional<QString>& argument) {
  const QString word = argument.value_or(QStringLiteral("vocals")).toLower();
  if (word.startsWith(QStringLiteral("drum"))) return KavrelStemRole::drums;
  if (word.startsWith(QStringLiteral("bass"))) return KavrelStemRole::bass;
  if (word.startsWith(QStringLiteral("mel")) || word.startsWith(QStringLiteral("inst"))) return KavrelStemRole::melody;
  return KavrelStemRole::vocals;
}

QString stemName(KavrelStemRole role) {
  switch (role) {
    case KavrelStemRole::drums: return QStringLiteral("DRUMS");
    case KavrelStemRole::bass: return QStringLiteral("BASS");
    case KavrelStemRole::melody: return QStringLiteral("MELODY");
    default: return QStringLiteral("VOCALS");
  }
}

// Gives seconds into the track: the first section whose label contains the word, else the first
// cue point, else 0, the start. A section the track lacks therefore still yields a position, not a
// failure.
double sectionPosition(const KavrelDeckState& d, const std::optional<QString>& argument) {
  if (!d.track) return 0;
  const QString word = argument.value_or(QStringLiteral("DROP")).toUpper();
  for (const TrackSection& s : d.track->sections)
    if (s.label.toUpper().contains(word)) return s.startS;
  if (!d.track->cuePointsS.empty()) return d.track->cuePointsS.front();
  return 0;
}

// The query must already be lower case, since only the track's text is lowered here. Artist, title
// and genre are joined by spaces, so a query may run from the end of the artist into the title.
// The first full song in crate order wins, and null means no match.
const KavrelTrack* findTrack(KavrelController& controller, const QString& query) {
  for (const KavrelTrack& t : controller.catalog().crateTracks()) {
    const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(t);
    if (!meta->isFullSong) continue;
    const QString text = (t.artist + u' ' + t.title + u' ' + t.genre).toLower();
    if (text.contains(query)) return &t;
  }
  return nullptr;
}

}  // namespace command_execute_detail
using namespace command_execute_detail;

CommandBrainResult CommandBrainService::execute(const QString& text, KavrelController& controller) {
  const std::vector<ParsedBoothClause> clauses = parse(text, controller);
  if (clauses.empty()) return {};
  if (std::any_of(clauses.begin(), clauses.end(), [](const ParsedBoothClause& c) { return c.kind == u"unknown"; }))
    return {};

  AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(controller);
  KavrelBindings& bindings = controller.bindings();
  int executed = 0;
  QStringList labels;
  for (const ParsedBoothClause& c : clauses) {
    labels << c.label;
    // Covers clauses parsed without a deck, such as a mix-now or a mode change; deck A stands in
    // when nothing is on air.
    const KavrelDeckId deck = c.deck ? *c.deck : coPilot.resolveOnAirDeckId().value_or(KavrelDeckId::a);
    const int d = deckIndex(deck);
    const bool now = c.afterBars < 1;
    const PreTriggerBoundary later = boundaryFor(c.afterBars);
    const QString& k = c.kind;
    // Stays true unless the clause could not be carried out for want of a second deck or a
    // matching track.
    bool counted = true;

    if (k == u"instant_double") {
      if (c.secondDeck)
        controller.cloneDeckTo(deck, *c.secondDeck);
      else
        counted = false;
    } else if (k == u"sync") {
      if (c.secondDeck) {
        const KavrelDeckState& slave = controller.deck(deck);
        const KavrelDeckState& master = controller.deck(*c.secondDeck);
        if (slave.isLoaded && master.isLoaded && slave.bpm > 0) {
          // The master's audible tempo over the slave's own: a master of 120 BPM at ratio 1.05
          // sounds at 126, so a slave of 120 BPM gets 1.05. The test for a slave tempo above 0
          // protects the division, and the limits keep the deck between half and double speed.
          const double ratio = std::clamp(master.bpm * master.tempoRatio / slave.bpm, 0.5, 2.0);
          controller.deckForServices(deck).tempoRatio = ratio;
          bindings.setTempo(d, ratio);
          emit controller.changed();
          bindings.syncDeck(d, deckIndex(*c.secondDeck));
        }
      } else {
        ProDjDeckFxService::of(controller).toggleSyncDeck(deck);
        emit controller.changed();
      }
      // The parser's numbers are 1 for tempo, 2 for beat and 3 for bar or phrase; without a value
      // it is beat.
      bindings.setSyncMode(d, std::clamp(int(std::lround(c.value.value_or(2))), 0, 3));
      coPilot.notify();
    } else if (k == u"loop") {
      if (now) {
        controller.toggleLoop(deck, c.value.value_or(4));
      } else {
        PreTriggerArming arming;
        arming.loopBeats = c.value.value_or(4);
        coPilot.armPreTrigger(later, deck, c.label, PreTriggerKind::engageLoop, arming);
      }
    } else if (k == u"exit_loop") {
      if (now) {
        const KavrelDeckState& s = controller.deck(deck);
        // The same toggle starts and ends a loop, so it is called only on an active one; on a deck
        // without a loop it would start one.
        if (s.loop.active) controller.toggleLoop(deck, s.loop.lengthBeats);
      } else {
        coPilot.armPreTrigger(later, deck, c.label, PreTriggerKind::exitLoop);
      }
    } else if (k == u"kill_bass") {
      controller.mixer().setEq(deck, std::nullopt, std::nullopt, -36.0);
      if (c.forBars.value_or(0) > 0) {
        PreTriggerArming arming;
        // Counted from the deck's position, because a cue clause earlier in the same command may
        // have moved the deck while the engine still reports the old bar. A deck in bar 17 told to
        // kill the bass for 8 bars gets it back at bar 25.
        arming.explicitTargetBar = coPilot.deckBarAtPosition(deck) + *c.forBars;
        coPilot.armPreTrigger(boundaryFor(*c.forBars), deck,
                              QStringLiteral("Restore Bass EQ on %1 after %2B").arg(deckLetter(deck)).arg(*c.forBars),
                              PreTriggerKind::restoreBassEq, arming);
      }
    } else if (k == u"stem_mute" || k == u"stem_unmute") {
      const KavrelStemRole role = stemOf(c.argument);
      const bool mute = k == u"stem_mute";
      if (now) {
        controller.setStemGain(deck, role, mute ? 0 : 1);
        if (mute && c.forBars.value_or(0) > 0) {
          PreTriggerArming arming;
          arming.stemSlot = int(role);
          arming.paramBool = false;
          arming.explicitTargetBar = coPilot.deckBarAtPosition(deck) + *c.forBars;
          // The engine restores the stem on that bar's line (bar n starts at beat 4n of the grid),
          // as the bass EQ comes back when the deck reaches the bar.
          arming.explicitTargetBeat = *arming.explicitTargetBar * 4.0;
          coPilot.armPreTrigger(
              boundaryFor(*c.forBars), deck,
              QStringLiteral("Restore %1 on %2 after %3B").arg(stemName(role), deckLetter(deck)).arg(*c.forBars),
              PreTriggerKind::stemUnmute, arming);
        }
      } else {
        PreTriggerArming arming;
        arming.stemSlot = int(role);
        // For a mute this is true, for an unmute false, in step with the kind passed below.
        arming.paramBool = mute;
        coPilot.armPreTrigger(later, deck, c.label, mute ? PreTriggerKind::stemMute : PreTriggerKind::stemUnmute, arming);
      }
    } else if (k == u"key_shift") {
      RoutinePackService::of(controller).setKeyShift(deck, int(std::lround(c.value.value_or(0))));
    } else if (k == u"echo_out") {
      if (now) {
        (void)bindings.setFxOwned(d, 0, 0, true, 1, kEchoOutWet);
        controller.toggleFxSlot(deck, 0);
      } else {
        coPilot.armPreTrigger(later, deck, c.label, PreTriggerKind::echoOut);
      }
    } else if (k == u"reverb_wash") {
      PerformancePadsService::of(controller).triggerPadFxChain(deck, kSpaceWashChain, true, true);
    } else if (k == u"cue_section") {
      // Looked up when the command runs, in the track loaded at that moment; a queued section
      // carries these seconds, not the section's name.
      const double position = sectionPosition(controller.deck(deck), c.argument);
      if (now)
        controller.seekDeck(deck, position);
      else
        coPilot.queueSectionChain(deck, c.label, position);
    } else if (k == u"chain_section") {
      coPilot.queueSectionChain(deck, c.label, sectionPosition(controller.deck(deck), c.argument));
    } else if (k == u"assistance_mode") {
      const QString mode = c.argument.value_or(QString());
      // Only the two exact spellings the parser writes select manual or full AI; all else, a
      // missing argument included, is co-pilot.
      coPilot.setMode(mode == u"manual"   ? AssistanceMode::manual
                      : mode == u"fullAi" ? AssistanceMode::fullAi
                                          : AssistanceMode::coPilot);
    } else if (k == u"tempo_range") {
      bindings.setTempoRange(d, std::clamp(c.value.value_or(10), 6.0, 100.0));
      coPilot.notify();
    } else if (k == u"mix_now") {
      controller.triggerAutoMixNow();
    } else if (k == u"play") {
      // The controller offers a toggle, so the state is tested first: "play b" on a running deck
      // would otherwise stop it. The pause clause below mirrors this.
      if (!controller.deck(deck).isPlaying) controller.togglePlayPause(deck);
    } else if (k == u"pause") {
      if (controller.deck(deck).isPlaying) controller.togglePlayPause(deck);
    } else if (k == u"load_track") {
      const QString query = c.argument.value_or(QString()).trimmed().toLower();
      // An empty query is contained in every text and would load the first full song, so it is
      // turned away before the search.
      const KavrelTrack* found = query.isEmpty() ? nullptr : findTrack(controller, query);
      if (found)
        controller.loadTrack(deck, KavrelTrack(*found));
      else
        counted = false;
    } else if (k == u"snapshot") {
      (void)DiagnosticsSnapshotService::of(controller).captureSnapshot();
    }
    if (counted) ++executed;
  }
  // The number counts the clauses carried out, while the labels name every clause: a double
  // followed by a load that finds no track logs 1 clause and two labels.
  DiagnosticsSnapshotService::of(controller).recordDecision(
      QStringLiteral("command_brain"),
      QStringLiteral("Executed %1 clause(s): ").arg(executed) + labels.join(QStringLiteral(" · ")));
  return {};
}

}  // namespace kavrel::app
