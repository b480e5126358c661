// Neighbour ports for tests that look at the order of the controller's calls: the library tools
// and the settings record each call as one line ("tools.recordHistoryPlay(A,t1)") in call order
// and keep the settings in memory; the auto-DJ and start-up ports are the controller without a
// planned set (a controller built with the planned-set factory keeps its queue in the set
// planner). The library is the controller's own catalog, the co-pilot its co-pilot service.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "controller/neighbour_ports.h"

namespace kavrel::app {

class ScriptedStartupLoad;

class RecordingNeighbours final : public LibraryToolsPort, public SettingsWriter, public PlannedSetPort {
 public:
  // Every port of `self` but the library and the co-pilot.
  static ControllerNeighbours all(const std::shared_ptr<RecordingNeighbours>& self);

  QVariantMap settingValues;
  // One line per call, in call order.
  QStringList calls;
  // Lines that begin with `prefix`.
  QStringList callsOf(const QString& prefix) const {
    QStringList out;
    for (const QString& line : calls)
      if (line.startsWith(prefix)) out.append(line);
    return out;
  }

  // ---- LibraryToolsPort ----
  void recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) override {
    record(QStringLiteral("tools.recordHistoryPlay(%1,%2)").arg(deckLetter(deck), track.id));
  }
  void samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) override {
    record(QStringLiteral("tools.samplePlaybackRate(%1,%2,%3,%4)")
               .arg(deckLetter(deck))
               .arg(playing)
               .arg(QString::number(tempoRatio, 'g', 10), QString::number(playheadS, 'g', 10)));
  }
  // ---- SettingsWriter ----
  QString stageName() const override { return settingValues.value(QStringLiteral("app.stageName")).toString(); }
  void set(const QString& id, const QVariant& value) override {
    settingValues.insert(id, value);
    record(QStringLiteral("settings.set(%1,%2)").arg(id, value.toString()));
  }
  QVariant value(const QString& id) const override { return settingValues.value(id); }

  // A transition planner for the controller's options that counts the plans asked for in
  // `transitionPlans` and answers an empty plan.
  static std::function<QVariantMap(const QVariantMap&)> transitionPlanner(const std::shared_ptr<RecordingNeighbours>& self) {
    return [weak = std::weak_ptr<RecordingNeighbours>(self)](const QVariantMap&) {
      if (const auto log = weak.lock()) ++log->transitionPlans;
      return QVariantMap{};
    };
  }
  int transitionPlans = 0;

  // Off where nothing reads the lines.
  bool recordCalls = true;
  // The persisted library's load, served by `startupLoad`.
  std::shared_ptr<ScriptedStartupLoad> startupLoad;

 private:
  void record(const QString& line) {
    if (recordCalls) calls.append(line);
  }
};

// The library catalog's start-up load, in memory: puts `tracks` into the library, answers
// `report`, and counts the loads.
class ScriptedStartupLoad final : public PersistedLibraryPort {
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

inline ControllerNeighbours RecordingNeighbours::all(const std::shared_ptr<RecordingNeighbours>& self) {
  ControllerNeighbours n;
  n.libraryTools = self;
  n.autoDj = self;
  n.settings = self;
  n.startup = self;
  if (!self->startupLoad) self->startupLoad = std::make_shared<ScriptedStartupLoad>();
  n.persistedLibrary = self->startupLoad;
  return n;
}

}  // namespace kavrel::app
