#pragma once
// The per-controller library tools: the DJ's per-track overlays and tags, the prepare list, the
// play history with setlist export and recorded mixes, the full library backup, missing-file
// relocation, embedded artwork, and the booth, audio interface, DVS, video and view settings.
// Its persistent members live in "$HOME/.kavreldj/pro_library_edit_v1.json", rewritten whole after
// every saving change. UI thread only; found through `of`, which makes it (and reads its file) on
// first use and keeps it as long as the controller lives.

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QTimer;

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "crates/tools/library_tools_records.h"
#include "library/kavrel_track.h"
#include "library/track_companions.h"
#include "performance/data_folder_file.h"
#include "state/deck_state.h"

namespace kavrel::app {

class KavrelController;
class LanTracklistServer;
class TransportBindings;
struct LanTracklistView;

// An insertion-ordered map of text keys.
template <class V>
class OrderedTextMap {
 public:
  const std::vector<std::pair<QString, V>>& entries() const { return entries_; }
  const V* find(const QString& key) const {
    for (const auto& [k, v] : entries_)
      if (k == key) return &v;
    return nullptr;
  }
  // Replaces the value in place, or appends a new entry.
  void put(const QString& key, V value) {
    for (auto& [k, v] : entries_)
      if (k == key) {
        v = std::move(value);
        return;
      }
    entries_.emplace_back(key, std::move(value));
  }
  void eraseFirst() {
    if (!entries_.empty()) entries_.erase(entries_.begin());
  }
  std::size_t size() const { return entries_.size(); }
  bool operator==(const OrderedTextMap&) const = default;

 private:
  std::vector<std::pair<QString, V>> entries_;
};

class ProLibraryEditService : public QObject {
  Q_OBJECT
 public:
  // The service of `controller`, made (and its file read) on the first call.
  static ProLibraryEditService& of(KavrelController& controller);
  // "YYYY-MM-DD" of the local date now.
  static QString _todaySessionId();
  // The local time now as ISO-8601 without a zone: milliseconds, and microseconds when not zero.
  static QString localIsoTimestamp();

  static constexpr int kHistoryInMemory = 500;
  static constexpr int kHistoryInFile = 250;

  const QString& sessionId() const { return sessionId_; }

  // ---- Members (see the store document for which are saved) ----
  bool verticalWaveforms = false;
  bool threeBandWaveform = false;
  bool showVocalOverlay = true;
  std::map<QString, QString> subCrateParents;
  std::vector<PlaylistFolderNode> playlistFolders;
  OrderedTextMap<TrackProOverlay> trackOverlays;
  OrderedTextMap<QStringList> myTagCategories;
  bool subBrowserVisible = false;
  bool columnViewVisible = false;
  QString statusMessage;
  std::map<QString, std::vector<ActiveCensorZone>> censorZones;
  std::array<std::optional<QString>, 4> activeCensorZoneIds{};
  std::map<QString, std::vector<TrackEditRegion>> editRegions;
  bool dualPlayerMode = false;
  double dualPlayerBlend = 0.5;
  bool exportMode = false;
  bool practiceMode = false;
  bool offlineMode = false;
  std::optional<int> lanServerPort;
  QString lanServerStatus = QStringLiteral("Offline");
  bool dmxAutoLiveTransmit = false;
  QString dmxTargetHost = QStringLiteral("255.255.255.255");
  int dmxUniverse = 0;
  int dmxSequence = 1;
  bool dmxManualOverride = false;
  bool dmxBlackout = false;
  int dmxManualR = 232, dmxManualG = 163, dmxManualB = 61;
  int dmxManualDimmer = 230;
  int dmxManualStrobe = 0;
  int dmxManualPan = 128, dmxManualTilt = 128;
  QString selectedLightingSceneId = QStringLiteral("scene_amber_club");
  QString dmxStatus = QStringLiteral("DMX Ready");
  std::vector<DmxLightingScene> lightingScenes;
  std::vector<DmxFixtureEntry> dmxFixtures;
  std::array<int, 4> dvsModes{};
  QString dvsCarrierProfile = QStringLiteral("Vinyl 1 kHz");
  bool dvsPhonoPreamp = true;
  double dvsNoiseFloorDb = -42;
  double recordingGainLinear = 1.0;
  int recordingSource = 0;
  std::optional<QString> playingRecordedMixPath;
  QString customText;
  bool audioLinkXfader = true;
  double _videoCrossfader = 0.5;
  QString transition = QStringLiteral("Dissolve");
  QString effect = QStringLiteral("None");
  bool logoVisible = false;
  bool externalOutput = false;
  std::optional<QString> deviceId;
  int sampleRate = 48000;
  int bufferFrames = 256;
  bool externalMixer = false;
  bool computerSpeakers = true;
  bool laptopShortcutsEnabled = true;

  static OrderedTextMap<QStringList> builtInTagCategories();
  static OrderedTextMap<QString> builtInShortcuts();
  static std::vector<DmxLightingScene> builtInLightingScenes();
  static std::vector<DmxFixtureEntry> builtInFixtures();

  // ---- The store ----
  const std::optional<QString>& _storeFile() const { return file_.path(); }
  void _savePersisted();
  // The whole store document.
  nlohmann::ordered_json document() const;

  // ---- Overlays, tags and the prepare list ----
  // Under the track's asset path, else its id.
  static QString trackKey(const KavrelTrack& track);
  TrackProOverlay overlayFor(const KavrelTrack& track) const;
  bool isAnalysisLocked(const KavrelTrack& track) const { return overlayFor(track).analysisLocked; }
  struct MetadataChanges {
    std::optional<QString> title{};
    std::optional<QString> artist{};
    std::optional<QString> album{};
    std::optional<QString> genre{};
    std::optional<QString> comment{};
  };
  void updateTrackMetadata(const KavrelTrack& track, const MetadataChanges& changes);
  void toggleMyTag(const KavrelTrack& track, const QString& tag);
  void setTrackColorSlot(const KavrelTrack& track, int slot);
  void toggleAnalysisLock(const KavrelTrack& track);
  void addToPrepareList(const KavrelTrack& track);
  QStringList prepareTrackIds() const { return prepareTrackIds_; }

  // ---- Backup, relocation and artwork ----
  // Writes the backup and answers its path; a file system failure raises FileSystemError and
  // leaves the status as it was.
  QString createFullLibraryBackup();
  std::vector<KavrelTrack> findMissingTracks() const;
  int relocateMissingFilesInDirectory(const QString& folder);
  // The embedded picture of the track's file as far as it is known. A file not read yet is read
  // in a worker of its own (a slow drive or share holds the read as long as it takes) and gives
  // none meanwhile; once read, its result is cached and, when it holds a picture, `changed` says
  // so.
  std::optional<QByteArray> artworkBytesForTrack(const KavrelTrack* track);
  // The picture found in the first 512 KiB of a file (JPEG or PNG), none for WAV files and errors.
  // Any thread.
  static std::optional<QByteArray> extractEmbeddedPicture(const QString& path);
  // Files read by the artwork scan so far, and those whose read has not ended yet.
  int artworkFileReads() const { return artworkReads_; }
  int artworkReadsRunning() const { return int(artworkReading_.size()); }

  // ---- History, setlists and recorded mixes ----
  void recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track);
  const std::vector<HistoryPlayEntry>& history() const { return history_; }
  // Writes "setlist_<ms>.m3u8" or ".txt" and answers its path; raises FileSystemError.
  QString exportHistorySetlist(bool m3u8);
  // The text of a setlist of `entries` (newest first, as the history holds them).
  static QByteArray setlistText(const std::vector<HistoryPlayEntry>& entries, bool m3u8);
  // The recorded mixes, newest first: the files of the folder takes are written to and of the two
  // older recordings folders.
  QStringList listRecordedMixFiles() const;
  void playRecordedMix(const QString& path);
  void setRecordingSource(int source);
  void setRecordingGainLinear(double gain);

  // ---- Booth, audio interface, DVS, video and view ----
  struct AudioInterfaceChanges {
    std::optional<QString> deviceId{};
    std::optional<int> sampleRate{};
    std::optional<int> bufferFrames{};
    std::optional<bool> externalMixer{};
    std::optional<bool> computerSpeakers{};
  };
  int applyAudioInterfaceSettings(const AudioInterfaceChanges& changes);
  void setDvsMode(KavrelDeckId deck, int mode);
  void setDvsCalibration(std::optional<QString> carrierProfile, std::optional<bool> phonoPreamp,
                         std::optional<double> noiseFloorDb);
  struct VideoChanges {
    std::optional<QString> customText{};
    std::optional<bool> audioLinkXfader{};
    std::optional<double> crossfader{};
    std::optional<QString> transition{};
    std::optional<QString> effect{};
    std::optional<bool> logoVisible{};
    std::optional<bool> externalOutput{};
  };
  void setVideoConfig(const VideoChanges& changes);
  double videoCrossfader() const;
  void toggleVerticalWaveforms();
  void toggleThreeBandWaveform();
  void toggleVocalOverlay();
  void toggleSubBrowser();
  void toggleColumnView();
  void setExportMode(bool on);
  void setPracticeMode(bool on);
  void setOfflineMode(bool on);
  void setDualPlayerMode(bool on);
  void setDualPlayerBlend(double blend);
  const OrderedTextMap<QString>& customShortcuts() const { return customShortcuts_; }
  void setLaptopShortcutsEnabled(bool on);

  // ---- Edit regions and censor zones (pro_library_edits.cpp) ----
  // The countdown from a deck's playhead to the next hot or memory cue.
  struct NextCueCountdown {
    int barsRemaining = 0;
    double beatsRemaining = 0;
    QString label;
    bool operator==(const NextCueCountdown&) const = default;
  };
  // The regions of a track made from its sections, else from quarters of its duration (180 s
  // when it is not above 1 s).
  static std::vector<TrackEditRegion> defaultEditRegions(const KavrelTrack& track);
  // The track's live list; the defaults are stored first (without notify or save) when it has none.
  std::vector<TrackEditRegion>& editRegionsFor(const KavrelTrack& track);
  void toggleRemoveEditRegion(const KavrelTrack& track, const QString& regionId);
  void moveEditRegion(const KavrelTrack& track, int index, int offset);
  void resetEditRegions(const KavrelTrack& track);
  // The first (last) region's repeat count + 1, within 1..4.
  void extendIntroRegion(const KavrelTrack& track);
  void extendOutroRegion(const KavrelTrack& track);
  // The timeline entries of the kept regions, laid end to end from 0.
  QVariantList editTimelineEntries(const KavrelTrack& track);
  // Starts rendering the kept regions into "<home>/.kavreldj/track_edits/<title>_edit_<ms>.<format>"
  // on a worker and answers that path at once; the status tells the outcome when the render ends
  // (the file the engine names, or the ".edit.json" project written beside it when the engine
  // could not render). Raises FileSystemError when the folder cannot be made.
  QString exportEditedTrack(const KavrelTrack& track, const QString& format);
  // Whether an edit export is still rendering.
  bool editExportRunning() const { return editExportsRunning_ > 0; }
  // A copy of the track's zones; empty without a track.
  std::vector<ActiveCensorZone> censorZonesFor(const KavrelTrack* track) const;
  // A two-beat zone at the deck's playhead (nothing within 0.1 s of the track's end).
  void addActiveCensorZone(KavrelDeckId deck, const QString& mode = QStringLiteral("reverse"));
  void deleteActiveCensorZone(const KavrelTrack& track, const QString& zoneId);
  // Applies the zone under each playing deck's playhead on entering it and releases it on leaving.
  void evaluateActiveCensorTick();
  std::optional<NextCueCountdown> nextCueCountdown(KavrelDeckId deck) const;

  // ---- DMX lighting (pro_library_dmx.cpp) ----
  // Replaces the fixture with the same id, else appends it; saves, sends no frame.
  void upsertDmxFixture(const DmxFixtureEntry& fixture);
  struct ManualLook {
    std::optional<int> r{}, g{}, b{}, dimmer{}, strobe{}, pan{};
  };
  // Turns the manual look on with the given values (each clamped to 0..255) and sends a frame.
  void setDmxManualOverride(const ManualLook& look);
  void selectLightingScene(const QString& sceneId);
  // "Auto Follow", "Blackout", "Strobe Burst", "Drop Flash" or "Warm Wash"; then sends a frame.
  void triggerLightingMacro(const QString& macro);
  // Keeps the old host when the text is blank; saves in both cases.
  void setDmxTargetHost(const QString& host);
  // While on, a frame every 50 ms; switching off sends one last frame that is not transmitted.
  void setDmxAutoLiveTransmit(bool on);
  bool dmxLiveTimerRunning() const;
  // "intro", "build", "drop", "break", "outro" or "verse" for the section under the playhead.
  static QString lightingPhrase(const KavrelDeckState& deck);
  // The request of the next frame (advances the sequence).
  QVariantMap nextDmxFrameRequest();
  void transmitCurrentDmxFrame();

  // ---- LAN live tracklist (pro_library_lan.cpp) ----
  // Starts the tracklist server when it is off (127.0.0.1, or every IPv4 interface while that is
  // switched on; a port the system picks), else stops it, dropping open connections. Completes
  // before it returns; `lanServerStatus` tells the outcome.
  void toggleLanAndLiveTracklistServer();
  bool lanServerRunning() const;
  // Whether the server is reachable from other devices on the network. Off at every start: the
  // answers carry the crates, the play history and local file paths. Switching it while the
  // server runs restarts the server on the new address.
  bool lanServerOnAllInterfaces() const { return lanAllInterfaces_; }
  void setLanServerOnAllInterfaces(bool on);
  // While the server runs on every interface: the addresses other devices open ("http://" and an
  // IPv4 address of this computer, the port and "/"), one per network connection; else none.
  QStringList lanServerNetworkAddresses() const;
  // What a request reads now.
  LanTracklistView lanTracklistView() const;

  // Runs `call` on the engine's transport when a live engine exists; every failure is dropped.
  void _tryTransport(const std::function<void(TransportBindings&)>& call);

 signals:
  void changed();

 private:
  explicit ProLibraryEditService(KavrelController& controller);
  void _loadPersisted();
  void putOverlay(const KavrelTrack& track, TrackProOverlay overlay);
  // Notifies, then saves.
  void changedAndSaved();
  void sendRecordingConfig();
  void applyCensorMode(KavrelDeckId deck, const QString& mode);
  void releaseCensor(KavrelDeckId deck);
  void finishEditExport(const QString& outputPath, const QVariantList& entries,
                        const std::optional<QVariantMap>& reply);

  KavrelController& controller_;
  DataFolderFile file_;
  QString sessionId_;
  QStringList prepareTrackIds_;
  std::vector<HistoryPlayEntry> history_;
  OrderedTextMap<QString> customShortcuts_;
  OrderedTextMap<std::optional<QByteArray>> artworkCache_;
  // The paths whose artwork read is going on.
  QSet<QString> artworkReading_;
  int artworkReads_ = 0;
  std::int64_t lastZoneMicros_ = 0;
  int editExportsRunning_ = 0;
  QTimer* dmxLiveTimer_ = nullptr;
  LanTracklistServer* lanServer_ = nullptr;
  bool lanAllInterfaces_ = false;
  // This computer's network addresses as last read, and when (steady clock, ms; -1: never). The
  // suite asks on every notification; the interfaces are read again after a few seconds.
  mutable QStringList lanAddresses_;
  mutable std::int64_t lanAddressesReadMs_ = -1;
};

}  // namespace kavrel::app
