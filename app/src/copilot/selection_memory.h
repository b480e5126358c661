#pragma once
// The co-pilot's memory of the DJ's own choices: play counts, which track followed which, the
// recent set openers (all read from "selection_memory.json" and written back as found) and the
// short-lived priors of this run that raise or lower a track in the suggestions.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "library/kavrel_track.h"

namespace kavrel::app {

class AsyncCatalogPersister;

class SelectionMemory final : public QObject {
  Q_OBJECT
 public:
  struct Prior {
    double score = 0;
    std::int64_t updatedMs = 0;
  };

  // "<HOME or USERPROFILE>/.kavreldj/selection_memory.json", the folder created; none in smoke
  // mode, without a usable home or when the folder cannot be made.
  static std::optional<QString> resolveFilePath(bool smokeMode);

  // Loads `filePath` at once (none: memory only). `nowMs` is the clock of the priors (epoch
  // milliseconds; the system clock when empty).
  explicit SelectionMemory(std::optional<QString> filePath, std::function<std::int64_t()> nowMs = {},
                           QObject* parent = nullptr);
  ~SelectionMemory() override;

  static QString trackMemoryKey(const KavrelTrack& track);

  std::map<QString, int> followersOf(const KavrelTrack& track) const;
  QStringList recentOpeners() const { return recentOpeners_; }
  const std::map<QString, int>& djPlays() const { return djPlays_; }
  const std::map<QString, std::map<QString, int>>& followGraph() const { return followGraph_; }

  double recordPriorFor(const KavrelTrack& track, std::int64_t nowMs) const;
  double recordPriorForKey(const QString& key, std::int64_t nowMs) const;
  // Adds `delta` to the track's decayed prior (held within -12..8), restarts its decay and saves.
  void adjustRecordPrior(const KavrelTrack& track, double delta);

  std::int64_t revision() const { return revision_; }
  std::int64_t nowMs() const;
  void setClockForTesting(std::function<std::int64_t()> nowMs) { clock_ = std::move(nowMs); }
  const std::optional<QString>& filePath() const { return path_; }

  // The compact document of the file.
  QByteArray encode() const;
  // A write is running or waiting.
  bool saving() const;

 private:
  void load();
  void save();

  std::optional<QString> path_;
  std::function<std::int64_t()> clock_;
  std::map<QString, int> djPlays_;
  std::map<QString, std::map<QString, int>> followGraph_;
  QStringList recentOpeners_;
  std::map<QString, Prior> priors_;
  std::int64_t revision_ = 0;
  AsyncCatalogPersister* writer_ = nullptr;
};

}  // namespace kavrel::app
