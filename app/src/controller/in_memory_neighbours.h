#pragma once
// One in-memory stand-in for the neighbour ports of the controller whose services are not wired
// yet (the library is the controller's own catalog): it keeps what the real services would keep
// (settings) in memory, records each call as one line ("tools.recordHistoryPlay(A,t1)") in call
// order, and is the controller's default until the services themselves are wired. The AI action
// director is never stood in for: the application builds the real one. Nor is the planned set: a
// controller built with the planned-set factory (the application's, the test rigs', the dock
// scene's) keeps its queue in the set planner and hands only the other members on to this one;
// without it the controller has no planned set (an empty queue nothing fills, no planner).

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class InMemoryNeighbours final : public LibraryToolsPort,
                                 public AutoDjPort,
                                 public SettingsWriter,
                                 public StartupPort {
 public:
  // Every port of `self` (which must be an InMemoryNeighbours) but the library, which the
  // controller's catalog serves, and the co-pilot, which the controller's co-pilot service serves.
  static ControllerNeighbours all(const std::shared_ptr<InMemoryNeighbours>& self);

  // ---- What the stand-in holds (tests set these) ----
  QVariantMap settingValues;
  // One line per call, in call order.
  QStringList calls;
  // Lines that begin with `prefix`.
  QStringList callsOf(const QString& prefix) const;

  // ---- LibraryToolsPort ----
  void recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) override;
  void samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) override;
  // ---- AutoDjPort (no planned set: the port's own empty queue) ----
  void triggerSeamlessAiTakeover() override;
  // ---- SettingsWriter ----
  QString stageName() const override;
  void set(const QString& id, const QVariant& value) override;
  QVariant value(const QString& id) const override { return settingValues.value(id); }
  // ---- StartupPort (no planned set) ----
  void recomputeTransitionPlan() override;

 public:
  // ---- Start-up load ----
  // Off for the stand-in that serves a running application: nothing would ever read the lines.
  bool recordCalls = true;
  // The persisted library's load, served by `startupLoad`.
  std::shared_ptr<class InMemoryStartupLoad> startupLoad;

 private:
  void record(const QString& line) {
    if (recordCalls) calls.append(line);
  }
};

// The library catalog's start-up load, in memory: puts `tracks` into the library, answers
// `report`, and counts the loads.
class InMemoryStartupLoad final : public PersistedLibraryPort {
 public:
  LegacyCleanupReport report;
  std::vector<KavrelTrack> tracks;
  int loads = 0;
  // Runs inside the load (tests look at the controller's state at that moment).
  std::function<void()> onLoad;
  // The library the load filled.
  LibraryPort* library = nullptr;

  LegacyCleanupReport loadPersistedLibrarySync(LibraryPort& into) override {
    ++loads;
    library = &into;
    if (!tracks.empty()) into.replaceTracks(tracks);
    if (onLoad) onLoad();
    return report;
  }
};

}  // namespace kavrel::app
