#pragma once
// The mashup studio, one per controller: the canvas of clips on lanes with undo and redo, the
// project's name, tempo and key, the harmonised order of the planned set, the arrangement document
// handed to the engine's timeline exporter, the transition audition with its score cards, the
// starter examples, and the live tools: clip slots on the sampler pads, the microphone's voice
// effects, dry takes and voice drops, and the stem house-remix bounce into the mashup vault.
// Nothing of it is kept on disk (but the takes and bounces the engine writes); every field starts
// from its default.

#include <QByteArray>
#include <QFuture>
#include <QPromise>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "copilot/studio/studio_harmony.h"
#include "library/kavrel_track.h"
#include "widgets/library_dialogs/studio_export_spec.h"
#include "widgets/sections/studio_live_tools.h"

namespace kavrel::app {

class KavrelController;

enum class StudioProjectMode { djSet, mashupCanvas };

enum class MashupVaultMode { mixIn, heavy, off };
QString mashupVaultModeLabel(MashupVaultMode mode);

// The export dialog's request and targets, and the port it drives (the studio implements it).
using widgets::StudioExportSpec;
using widgets::StudioExportTarget;
using widgets::studioExportTargetLabel;
// The live tools' records and the port the groove, remix lab and vocal booth views drive.
using widgets::StudioClipSlot;
using widgets::StudioDryTake;

struct MashupCanvasClip {
  QString id;
  QString trackId;
  QString title;
  QString artist;
  QString filePath;
  int laneIndex = 0;
  double startS = 0;
  double durationS = 0;
  double bpm = 0;
  QString camelotKey;
  int energy = 1;
  double bpmChangePct = 0;
  int keyShiftSemitones = 0;
  bool stemExpanded = false;
  std::array<double, 4> stemGains{1.0, 1.0, 1.0, 1.0};
  // Drums, bass, instruments, vocals.
  std::array<bool, 4> stemMuted{false, false, false, false};
  QStringList clipFx;
  bool loopEnabled = false;
  double trimInS = 0;

  struct Changes {
    std::optional<double> bpmChangePct = {};
    std::optional<QStringList> clipFx = {};
    std::optional<int> keyShiftSemitones = {};
    std::optional<bool> loopEnabled = {};
    std::optional<double> startS = {};
    std::optional<bool> stemExpanded = {};
    std::optional<std::array<bool, 4>> stemMuted = {};
  };
  // The clip with the given replacements; the stem gains and trim stay at their constants.
  MashupCanvasClip copyWith(const Changes& changes) const;
  bool operator==(const MashupCanvasClip&) const = default;
};

struct PreMixScoreCard {
  double score = 0;
  bool passed = false;
  QString chosenMove;
  double doubleBassBeats = 0;
  double flamMs = 0;
  std::optional<QString> auditionWavPath;
  bool operator==(const PreMixScoreCard&) const = default;
};

class StudioMashupService final : public QObject, public widgets::StudioExportPort, public widgets::StudioLiveToolsPort {
  Q_OBJECT
 public:
  static constexpr std::size_t kUndoLimit = 32;
  // Runs `fire` once, `delayMs` from now, on the UI thread; the answer cancels it (nothing once it
  // fired). The voice drop's vocal restore runs on it; tests put a clock of their own in.
  using OneShotTimer = std::function<std::function<void()>(int delayMs, std::function<void()> fire)>;

  // The controller's studio, made on first use and released with the controller.
  static StudioMashupService& of(KavrelController& controller);
  ~StudioMashupService() override;

  KavrelController& controller() { return controller_; }

  // ---- State (read by the screens; changed only through the operations below) ----
  StudioProjectMode projectMode() const { return projectMode_; }
  QString projectName() const override { return projectName_; }
  double masterBpm() const override { return masterBpm_; }
  QString masterKey() const override { return masterKey_; }
  bool transportPlaying() const { return transportPlaying_; }
  bool transportLooping() const { return transportLooping_; }
  double zoom() const { return zoom_; }
  double harmonicScore() const { return harmonicScore_; }
  MashupVaultMode vaultMode() const { return vaultMode_; }
  bool partyTvMode() const { return partyTvMode_; }

  bool isExporting() const override { return isExporting_; }
  double exportProgress() const override { return exportProgress_; }
  double exportSpeedFactor() const { return exportSpeedFactor_; }
  QString exportStatus() const override { return exportStatus_; }
  bool exportCancelled() const { return exportCancelled_; }
  const std::optional<QString>& lastOutputPath() const { return lastOutputPath_; }
  std::optional<QString> lastExportPath() const override { return lastOutputPath_; }
  // The clips on the canvas as it is (not filled from the planned set).
  int clipCount() const override { return static_cast<int>(clips_.size()); }
  app::Listenable changes() override { return app::Listenable::of(this, &StudioMashupService::changed); }

  bool isVetting() const { return isVetting_; }
  bool isAuditioning() const { return isAuditioning_; }
  const std::optional<PreMixScoreCard>& lastScoreCard() const { return lastScoreCard_; }
  const std::map<QString, PreMixScoreCard>& scoreCards() const { return scoreCards_; }

  // The canvas; an empty canvas is filled from the planned set first when that has slots.
  std::vector<MashupCanvasClip> clips();
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }

  // ---- Canvas ----
  void setProjectMode(StudioProjectMode mode);
  void syncAllClipsToMaster(bool recordUndo = true);
  void toggleClipStemMute(const QString& clipId, int stemIndex);
  void nudgeClipStart(const QString& clipId, double deltaS);
  void toggleClipLoop(const QString& clipId);
  void toggleClipFx(const QString& clipId);
  void toggleClipStems(const QString& clipId);
  void setZoom(double zoom);
  void undo();
  void redo();
  void toggleTransportPlay();
  void toggleTransportLoop();
  void setPartyTvMode(bool on);
  void setMashupVaultMode(MashupVaultMode mode);

  // ---- Harmonised order (studio_harmony_order.cpp) ----
  // The rows; computed from the planned set first when there are none and it has slots.
  std::vector<HarmonizedTrackRow> harmonizedRows();
  // Lets the controller reorder the planned set, chains its tracks (else the first 12 of the
  // library) by the pair score, rebuilds the rows and the canvas; the mean pair score.
  double harmonizeCurrentSet();
  // Whether any of the first 250 library tracks carries a key and an energy.
  bool mixedInKeyActivated() const;
  // The harmonic chain over `tracks` (kept as they are for two or fewer).
  static std::vector<KavrelTrack> orderHarmonically(const std::vector<KavrelTrack>& tracks);

  // ---- Arrangement and export (studio_export.cpp) ----
  // The arrangement document in its declared key order.
  nlohmann::ordered_json arrangementDocument();
  // The volume curve over the first clip: the values spread over max(its length, 8 s).
  static nlohmann::ordered_json automationCurve(const MashupCanvasClip& first, const std::vector<double>& values);
  // The same document as compact JSON text.
  QByteArray arrangementJson();
  // The same document as a map (keys sorted), as the controller's engine calls take it.
  QVariantMap buildArrangementPayload();
  // The export request for `spec` writing `outputPath`, in its declared key order.
  QByteArray exportRequestJson(const StudioExportSpec& spec, const QString& outputPath);
  // The exports folder: "$HOME/.kavreldj/exports" (the temporary folder without HOME).
  static QString exportsFolder();
  // Runs the export on a worker; the future holds the engine's reply or the studio's own answer.
  // Engine exports run one at a time: one started while another renders waits for it.
  QFuture<QVariantMap> exportArrangement(const StudioExportSpec& spec);
  // The export dialog's start: the same export, its outcome read from the state.
  void runExport(const StudioExportSpec& spec) override { (void)exportArrangement(spec); }
  // Marks a running export as cancelled; its engine reply is then discarded.
  void cancelExport() override;

  // ---- Transition audition (studio_audition.cpp) ----
  // The data folder: "$HOME/.kavreldj" (the temporary folder without HOME).
  static QString dataFolderPath();
  // A track id as a file name part: every character but A-Z a-z 0-9 _ . - becomes "_".
  static QString safeFileId(const QString& id);
  // The vetting request for the two tracks, in its declared key order.
  static QByteArray vetRequestJson(const KavrelTrack& from, const KavrelTrack& to,
                                   const std::optional<QString>& auditionPath);
  // The studio's own card for a pair (no engine, or an engine answer without its record).
  static PreMixScoreCard heuristicCard(const KavrelTrack& from, const KavrelTrack& to,
                                       const std::optional<QString>& auditionPath);
  // Vets the transition from deck A's track into deck B's; none when a deck has no track.
  QFuture<std::optional<PreMixScoreCard>> vetAndAuditionDecks(bool renderAudition = false);
  void stopTransitionAudition();

  // ---- Starter examples ----
  void loadStarterMashupExample(const QString& presetId);

  // ---- Clip slots and vocal tools (studio_live_tools.cpp) ----
  // The sixteen slots a studio starts with: DRUMS 1A, BASS 1A, SYNTH 1A, VOX 1A, … VOX 4A; four
  // bars for the first four, eight for the rest; the first eight hold a clip.
  static std::vector<StudioClipSlot> seededClipSlots();
  std::vector<StudioClipSlot> clipSlots() const override { return clipSlots_; }
  // Starts or stops the slot's pad; a first start captures deck A's loop into it first.
  void toggleClipSlot(int index) override;
  // Captures deck A's loop into the slot's pad (whatever it held), plays it and labels the slot
  // after deck A's track.
  void captureDeckLoopToClipSlot(int index) override;
  bool voiceFxOn(const QString& id) const override;
  void toggleVoiceFx(const QString& id) override;
  // The five effect flags as the engine's mask: 1 deess, 2 comp, 4 verb, 8 doubler, 16 aiclean.
  int voiceFxMask() const;
  bool dryTakeRecording() const override { return isRecordingDryTake_; }
  const std::optional<std::int64_t>& dryTakeStartedAtMicros() const { return dryTakeStartedAt_; }
  std::vector<StudioDryTake> dryTakes() const override { return dryTakes_; }
  void toggleDryMicTakeRecording() override;
  // "$HOME/.kavreldj/VocalTakes" (the temporary folder without HOME).
  static QString vocalTakesFolder();
  void triggerVocalSwapVoiceDrop(const QString& phrase) override;
  // One bar at the tempo: 240 / bpm seconds, in whole milliseconds, clamped to 800..4000.
  static int voiceDropRestoreMs(double bpm);
  bool voiceDropRestorePending() const { return static_cast<bool>(cancelVoiceDropRestore_); }
  double guideVocalLevel() const override { return guideVocalLevel_; }
  void setGuideVocalLevel(double level) override;
  void setOneShotTimer(OneShotTimer timer);

  // ---- Stem house remix (studio_remix.cpp) ----
  QString remixGrooveTemplate() const override { return remixGrooveTemplate_; }
  void setRemixGrooveTemplate(const QString& name) override;
  double remixTargetBpm() const override { return remixTargetBpm_; }
  void setRemixTargetBpm(double bpm) override;
  QString remixStatusText() const override { return remixStatus_; }
  // "$HOME/.kavreldj/MashupVault/FINAL" (the temporary folder without HOME).
  static QString mashupVaultFinalFolder();
  // The output's base name: the title in lower case, every run of characters but a-z and 0-9 as
  // one "_", no "_" at either end; "deck_a" when nothing is left.
  static QString remixBaseName(const QString& title);
  // Renders deck A's track (else the first library track) as a house remix into the vault and
  // puts it first in the library; the future ends with the bounce. A bounce pressed while
  // another renders waits for it: both would write the same file.
  QFuture<void> bounceStemHouseRemix();
  void startStemHouseRemixBounce() override { (void)bounceStemHouseRemix(); }

 signals:
  void changed();

 private:
  explicit StudioMashupService(KavrelController& controller);

  std::vector<KavrelTrack> plannedTracks() const;
  const std::vector<KavrelTrack>& libraryTracks() const;
  // The planned set's tracks, else the first `libraryCount` tracks of the library.
  std::vector<KavrelTrack> plannedOrLibrary(std::size_t libraryCount) const;
  void fillFromQueue();
  void pushUndoSnapshot();
  // The first clip with the id, or none.
  MashupCanvasClip* clipById(const QString& clipId);
  template <class Edit>
  void editClip(const QString& clipId, Edit edit);
  MashupCanvasClip clipFromTrack(const KavrelTrack& track, const QString& id, int lane, double startS,
                                 double durationS) const;
  // Appends a clip per track: durations clamped to shortestS..240 s (64 s without a usable one),
  // lanes i mod `lanes`, starts 8 s apart when `layered`, else overlapping by 16 s.
  void layOutClips(const std::vector<KavrelTrack>& tracks, const QString& idPrefix, int lanes, double shortestS,
                   bool layered);
  void recomputeRows(const std::vector<KavrelTrack>& tracks);
  void rebuildCanvasFrom(const std::vector<KavrelTrack>& ordered);
  void finishExport(const StudioExportSpec& spec, const QString& outputPath, const QString& format,
                    const std::shared_ptr<bool>& cancelled, std::optional<QVariantMap> reply,
                    const std::shared_ptr<QPromise<QVariantMap>>& promise);
  void startNextEngineExport();
  void sendVoiceFxMask();
  // Sets up pad `pad` to loop `bars` bars in sync at `bpm` and fires it.
  void playClipPad(int pad, int bars, double bpm);
  // A bounce as pressed: its request, status text and track are made from deck A and the
  // settings of that moment, whenever it gets to render.
  struct PendingBounce {
    QPromise<void> promise;
    QByteArray request;
    QString status;
    KavrelTrack track;
  };
  void prepareBounce(PendingBounce& bounce);
  void startNextBounce();

  KavrelController& controller_;
  StudioProjectMode projectMode_ = StudioProjectMode::djSet;
  QString projectName_ = QStringLiteral("Mega Mashup Final");
  double masterBpm_ = 126.0;
  QString masterKey_ = QStringLiteral("4A");
  bool transportPlaying_ = false;
  bool transportLooping_ = false;
  double zoom_ = 1.0;
  std::vector<MashupCanvasClip> clips_;
  std::deque<std::vector<MashupCanvasClip>> undo_;
  std::vector<std::vector<MashupCanvasClip>> redo_;
  std::vector<HarmonizedTrackRow> rows_;
  double harmonicScore_ = 0.92;
  bool isExporting_ = false;
  double exportProgress_ = 0;
  double exportSpeedFactor_ = 0;
  QString exportStatus_;
  bool exportCancelled_ = false;
  std::optional<QString> lastOutputPath_;
  MashupVaultMode vaultMode_ = MashupVaultMode::mixIn;
  bool isVetting_ = false;
  std::optional<PreMixScoreCard> lastScoreCard_;
  bool isAuditioning_ = false;
  std::map<QString, PreMixScoreCard> scoreCards_;
  bool partyTvMode_ = false;

  // The cancel mark of the export started last; each export keeps its own, so a cancelled
  // export's reply is discarded even when a newer export has started since.
  std::shared_ptr<bool> currentExportCancelled_;
  // Engine exports waiting for the one that renders now.
  bool engineExportRunning_ = false;
  std::deque<std::function<void()>> waitingEngineExports_;

  std::vector<StudioClipSlot> clipSlots_;
  bool deessOn_ = true;
  bool compOn_ = true;
  bool verbOn_ = false;
  bool doublerOn_ = false;
  bool aiCleanOn_ = true;
  bool voxSwapOn_ = true;
  double guideVocalLevel_ = 0.15;
  bool isRecordingDryTake_ = false;
  std::optional<std::int64_t> dryTakeStartedAt_;
  std::vector<StudioDryTake> dryTakes_;
  OneShotTimer oneShotTimer_;
  std::function<void()> cancelVoiceDropRestore_;

  QString remixGrooveTemplate_ = QStringLiteral("Peak Tech House");
  double remixTargetBpm_ = 128;
  QString remixStatus_;
  bool bounceRunning_ = false;
  std::deque<std::shared_ptr<PendingBounce>> waitingBounces_;
};

}  // namespace kavrel::app
