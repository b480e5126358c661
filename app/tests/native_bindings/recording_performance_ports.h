// Recording routine pack and deck performance ports for tests that look at the order of the
// controller's calls: every call is one line in the recording neighbours' call list
// ("routine.onTrackLoadedToDeck(A,t1)", "deckFx.onTrackLoaded(A,t1)"), and what the real services
// would answer (pack entries, stored divisions, recording path, load lock, auto cue) is set by the
// test.
#pragma once

#include <map>
#include <memory>

#include "recording_neighbours.h"

namespace kavrel::app::test {

// One object stands behind both ports, so a test sets all the answers in one place and reads the
// order of routine and deck effect calls from one list. Queries return the public fields as they
// are at that moment and leave no line. Commands only leave a line, except the quantize command,
// which also stores its division for storedQuantizeBeats() to return later.
class RecordingPerformancePorts final : public RoutinePackPort, public DeckFxPort {
 public:
  explicit RecordingPerformancePorts(std::shared_ptr<RecordingNeighbours> log) : log_(std::move(log)) {}
  // Serves both ports of `neighbours`.
  static std::shared_ptr<RecordingPerformancePorts> attach(ControllerNeighbours& neighbours,
                                                           std::shared_ptr<RecordingNeighbours> log) {
    // The two ports share this instance, and the returned pointer lets the test change answers
    // after attaching.
    auto ports = std::make_shared<RecordingPerformancePorts>(std::move(log));
    neighbours.routinePacks = ports;
    neighbours.deckFx = ports;
    return ports;
  }

  // Pack entries by track id or asset path.
  std::map<QString, RoutineEntry> routineByTrack;
  // Keyed by deckIndex(); a deck without an entry has no stored division.
  std::map<int, double> quantizeBeats;
  double defaultQuantize = 1.0;
  QString recordingPath = QStringLiteral("kavreldj_mix_session");
  bool loadLock = false;
  bool autoCueOn = false;
  // Indexed by deckIndex() without a bounds check, so that index must stay within 0 to 3. All
  // start false.
  std::array<bool, 4> keepSync{};
  // The pack's first beat by track id.
  std::map<QString, double> firstBeats;
  std::vector<KavrelTrack> catalogTracks;

  // ---- RoutinePackPort ----
  std::optional<double> firstBeatForTrack(const KavrelTrack& track) override {
    const auto it = firstBeats.find(track.id);
    // A first beat at 0.0 is a real answer, distinct from the nullopt of a track with no entry.
    return it == firstBeats.end() ? std::nullopt : std::optional<double>(it->second);
  }
  std::optional<RoutineEntry> overlayForTrack(const KavrelTrack& track) override {
    auto it = routineByTrack.find(track.id);
    // The id wins: with entries under both "t1" and the track's asset path, the one for "t1" is
    // returned.
    if (it == routineByTrack.end()) it = routineByTrack.find(track.assetPath);
    if (it == routineByTrack.end()) return std::nullopt;
    return it->second;
  }
  bool keepSyncOnLoad(KavrelDeckId deck) override { return keepSync[static_cast<std::size_t>(deckIndex(deck))]; }
  void onTrackLoadedToDeck(KavrelDeckId deck, const KavrelTrack& track) override {
    // Both values go in through one arg() call, so a track id that contains "%1" is copied
    // unchanged.
    record(QStringLiteral("routine.onTrackLoadedToDeck(%1,%2)").arg(deckLetter(deck), track.id));
  }
  void triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) override {
    record(QStringLiteral("routine.triggerHotCuePad(%1,%2,%3)").arg(deckLetter(deck)).arg(pad).arg(pressed));
  }
  void clearHotCuePad(KavrelDeckId deck, int pad) override {
    record(QStringLiteral("routine.clearHotCuePad(%1,%2)").arg(deckLetter(deck)).arg(pad));
  }
  void recordDeckQuantizeCommand(KavrelDeckId deck, double beats) override {
    // Zero or a negative value is logged but does not erase the division: after 4 and then 0,
    // storedQuantizeBeats() still returns 4.
    if (beats > 0) quantizeBeats[deckIndex(deck)] = beats;
    record(QStringLiteral("routine.recordDeckQuantizeCommand(%1,%2)").arg(deckLetter(deck), QString::number(beats, 'g', 10)));
  }
  double storedQuantizeBeats(KavrelDeckId deck) override {
    const auto it = quantizeBeats.find(deckIndex(deck));
    // Zero means nothing is stored, which the command above cannot produce itself because it keeps
    // only positive values.
    return it == quantizeBeats.end() ? 0 : it->second;
  }
  double defaultQuantizeBeats() override { return defaultQuantize; }
  QString resolveRecordingOutputPath() override { return recordingPath; }
  std::vector<KavrelTrack> persistedCatalogTracks() override { return catalogTracks; }

  // ---- DeckFxPort ----
  bool trackLoadLock() override { return loadLock; }
  bool autoCue() override { return autoCueOn; }
  void toggleSyncDeck(KavrelDeckId deck) override { record(QStringLiteral("deckFx.toggleSyncDeck(%1)").arg(deckLetter(deck))); }
  void enableSyncDeck(KavrelDeckId deck) override { record(QStringLiteral("deckFx.enableSyncDeck(%1)").arg(deckLetter(deck))); }
  void disableSyncDeck(KavrelDeckId deck) override { record(QStringLiteral("deckFx.disableSyncDeck(%1)").arg(deckLetter(deck))); }
  void onTrackLoaded(KavrelDeckId deck, const KavrelTrack& track) override {
    record(QStringLiteral("deckFx.onTrackLoaded(%1,%2)").arg(deckLetter(deck), track.id));
  }
  void onDeckTrackLoaded(KavrelDeckId deck, bool keepSyncFlag) override {
    // Logs the flag the caller passed, which need not match keepSync for that deck.
    record(QStringLiteral("deckFx.onDeckTrackLoaded(%1,%2)").arg(deckLetter(deck)).arg(keepSyncFlag ? 1 : 0));
  }
  void pushLiveBeatgrid(KavrelDeckId deck) override { record(QStringLiteral("deckFx.pushLiveBeatgrid(%1)").arg(deckLetter(deck))); }

 private:
  void record(const QString& line) {
    // The switch belongs to the shared log, so it silences these ports together with the others
    // writing there.
    if (log_->recordCalls) log_->calls.append(line);
  }
  std::shared_ptr<RecordingNeighbours> log_;
};

}  // namespace kavrel::app::test
