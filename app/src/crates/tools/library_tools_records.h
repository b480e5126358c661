#pragma once
// The records the library tools keep in "pro_library_edit_v1.json": play history entries,
// playlist folders, DMX fixtures and lighting scenes, and censor zones. Immutable values; `toJson`
// writes the keys in a fixed order, `fromJson` reads an object (a missing or null key gives the
// field's default, a wrong-typed value raises TrackFormatError, and the caller skips the record).

#include <QString>
#include <QStringList>

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kavrel::app {

// One track load.
struct HistoryPlayEntry {
  QString sessionId;
  QString playedAtIso;
  QString trackId;
  QString title;
  QString artist;
  double bpm = 0;
  QString camelotKey;
  QString deckLabel = QStringLiteral("A");
  QString assetPath;
  bool operator==(const HistoryPlayEntry&) const = default;

  nlohmann::ordered_json toJson() const;
  static HistoryPlayEntry fromJson(const nlohmann::json& object);
};

struct PlaylistFolderNode {
  QString id;
  QString name = QStringLiteral("Folder");
  std::optional<QString> parentId;
  QStringList playlistIds;
  bool operator==(const PlaylistFolderNode&) const = default;

  nlohmann::ordered_json toJson() const;
  static PlaylistFolderNode fromJson(const nlohmann::json& object);
};

struct DmxFixtureEntry {
  QString id;
  QString name = QStringLiteral("Fixture");
  int startChannel = 1;
  int channelCount = 8;
  QString group = QStringLiteral("Wash");
  bool enabled = true;
  bool operator==(const DmxFixtureEntry&) const = default;

  DmxFixtureEntry copyWith(bool enabledValue) const {
    DmxFixtureEntry out = *this;
    out.enabled = enabledValue;
    return out;
  }
  nlohmann::ordered_json toJson() const;
  static DmxFixtureEntry fromJson(const nlohmann::json& object);
};

struct DmxLightingScene {
  QString id;
  QString name = QStringLiteral("Scene");
  int r = 232;
  int g = 163;
  int b = 61;
  int dimmer = 220;
  int strobe = 0;
  int pan = 128;
  int tilt = 128;
  bool beatSynced = true;
  bool phraseSynced = true;
  bool operator==(const DmxLightingScene&) const = default;

  nlohmann::ordered_json toJson() const;
  static DmxLightingScene fromJson(const nlohmann::json& object);
};

struct ActiveCensorZone {
  QString id;
  double startS = 0.0;
  double endS = 1.0;
  QString mode = QStringLiteral("reverse");
  QString label = QStringLiteral("CENSOR");
  bool operator==(const ActiveCensorZone&) const = default;

  nlohmann::ordered_json toJson() const;
  static ActiveCensorZone fromJson(const nlohmann::json& object);
};

}  // namespace kavrel::app
