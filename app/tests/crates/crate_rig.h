// A small library for the crate service: tracks built field by field, playlists, smart crates,
// catalog ratings and a memory-only metadata store, with the service built over them. Without a
// home of its own the service keeps its crates in memory.
#pragma once

#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>
#include <vector>

#include "../native_bindings/temp_home.h"
#include "crates/crate_curator_service.h"
#include "library/catalog/track_metadata_store.h"

namespace kavrel::app::crates_test {

// HOME set to the empty text for its lifetime: the crate service works in memory only.
struct NoHome {
  NoHome() : oldHome(qgetenv("HOME")), oldProfile(qgetenv("USERPROFILE")), hadProfile(qEnvironmentVariableIsSet("USERPROFILE")) {
    qputenv("HOME", QByteArray());
    qunsetenv("USERPROFILE");
  }
  ~NoHome() {
    qputenv("HOME", oldHome);
    if (hadProfile) qputenv("USERPROFILE", oldProfile);
  }
  NoHome(const NoHome&) = delete;
  NoHome& operator=(const NoHome&) = delete;
  QByteArray oldHome, oldProfile;
  bool hadProfile;
};

// A full-length, analysed club track at a healthy loudness unless changed.
inline KavrelTrack clubTrack(const QString& id, const QString& genre = QStringLiteral("Techno"), double bpm = 128,
                             const QString& key = QStringLiteral("8A"), double energy = 0.8) {
  KavrelTrack t;
  t.id = id;
  t.title = QStringLiteral("Song ") + id;
  t.artist = QStringLiteral("Artist ") + id;
  t.genre = genre;
  t.bpm = bpm;
  t.camelotKey = key;
  t.energy = energy;
  t.durationS = 360;
  t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".wav");
  t.integratedLufs = -8;
  t.isAnalyzed = true;
  return t;
}

// A new crate's options holding `tracks`, with a colour slot when given.
inline NewCrate holding(std::vector<KavrelTrack> tracks, std::optional<int> colorSlot = std::nullopt) {
  NewCrate options;
  options.initialTracks = std::move(tracks);
  options.colorSlot = colorSlot;
  return options;
}

struct CrateRig {
  std::vector<KavrelTrack> tracks;
  std::vector<KavrelSavedPlaylist> playlists;
  std::vector<KavrelSmartCrateRule> smartCrates;
  std::map<QString, int> catalogRatings;
  TrackMetadataStore store{QString(), [this](const QString& id) { return catalogRating(id); }};
  std::unique_ptr<CrateCuratorService> service;

  int catalogRating(const QString& id) const {
    const auto it = catalogRatings.find(id);
    return it == catalogRatings.end() ? 0 : it->second;
  }
  CrateLibrary library() {
    CrateLibrary l;
    l.tracks = [this]() -> const std::vector<KavrelTrack>& { return tracks; };
    l.playlists = [this]() -> const std::vector<KavrelSavedPlaylist>& { return playlists; };
    l.smartCrates = [this]() -> const std::vector<KavrelSmartCrateRule>& { return smartCrates; };
    l.store = [this]() -> const TrackMetadataStore& { return store; };
    l.starRating = [this](const QString& id) { return catalogRating(id); };
    return l;
  }
  // A fresh service (it reads the crate file of the current home, if any).
  CrateCuratorService& make() {
    service.reset();
    service = std::make_unique<CrateCuratorService>(library());
    return *service;
  }
  CrateCuratorService& s() { return service ? *service : make(); }
  const KavrelTrack& track(const QString& id) const {
    for (const KavrelTrack& t : tracks)
      if (t.id == id) return t;
    throw std::runtime_error("no such track");
  }
  QStringList ids(const std::vector<KavrelTrack>& list) const {
    QStringList out;
    for (const KavrelTrack& t : list) out.append(t.id);
    return out;
  }
};

}  // namespace kavrel::app::crates_test
