#pragma once
// The central controller's screen state: the enumerations the screens choose from and one record
// with the initial value of every field. The controller's actions write it; screens read it.

#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantMap>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "autodj/setplan/set_brief.h"
#include "state/deck_action_bus.h"
#include "state/deck_state.h"

namespace kavrel::app {

enum class KavrelLayoutMode { proBooth, stage, touch, aiStudio, waveformsStems };
enum class KavrelOverlay { beatgrid, phrase, cue, loop, lyrics, aiTransition };
// In the engine's order: the index is the routing mode the engine takes.
enum class KavrelAudioRouting { quadMasterPfl, splitMono, systemStereo };
enum class KavrelSamplerBankMode { pads8, pads64 };
enum class KavrelRecordingFormat { wav, mp3, flac };
enum class KavrelStreamProtocol { icecast, shoutcast, rtmp };
enum class KavrelTransitionStyle { smooth, club, peakTime, longBlend };
enum class KavrelMobileTab { decks, library, autoDj, aiStudio, more };
enum class KavrelDualScreenMode { visualizer, karaoke, video };
enum class KavrelVisualizerScene { pulseTunnel, liquidChrome, prismGrid, strobeMatrix, starfieldRave };
inline constexpr KavrelDualScreenMode kDualScreenModes[] = {KavrelDualScreenMode::visualizer, KavrelDualScreenMode::karaoke,
                                                            KavrelDualScreenMode::video};
inline constexpr KavrelVisualizerScene kVisualizerScenes[] = {
    KavrelVisualizerScene::pulseTunnel, KavrelVisualizerScene::liquidChrome, KavrelVisualizerScene::prismGrid,
    KavrelVisualizerScene::strobeMatrix, KavrelVisualizerScene::starfieldRave};
// "Visualizer", "Karaoke", "Video".
QString dualScreenModeLabel(KavrelDualScreenMode mode);
// "Obsidian Prism" ... "Lyrics Stage", and the scene ids that name them in exports
// ("obsidian_prism_tunnel" ... "synced_lyrics_stage").
QString visualizerSceneLabel(KavrelVisualizerScene scene);
QString visualizerSceneId(KavrelVisualizerScene scene);
enum class KavrelStudioSection { perform, library, studio, remixLab, vocalBooth, aiWing, settings };
// `crate` shows as `autoDj` in the dock.
enum class KavrelDockTab { autoDj, next, timeline, sampler, mic, crate };
enum class KavrelAiActionLevel { off, subtle, balanced, wild };
// In the timeline editor's order.
enum class KavrelMixMove { fade, phraseBlend, eqSwap, bassSwap, filterBlend, cut, dropMix, dropSwap, doubleDrop, fxExit, stemBuild, tease };
enum class KavrelExitFx { none, echo, wash, brake };
enum class KavrelPatternKit { tr808, tr909, techHouse, afroPerc };
enum class KavrelCrossfaderFusion { off, riser, vocalSwap, echoOut, bassDrop, drumCut };
enum class KavrelLightingProtocol { artNetDmx, philipsHue, wledUdp, soundSwitch };
enum class KavrelAutomationParam { volume, eqLow, stems, filter, fxWet, tempo };
enum class KavrelStemRole { vocals, drums, bass, melody, guitar, keys };

// Display labels ("Pro Booth", "Remix Lab", "Auto DJ", "System Stereo") and the names used in
// semantic keys and route keys ("proBooth", "remixLab", "autoDj").
QString layoutModeLabel(KavrelLayoutMode mode);
QString layoutModeName(KavrelLayoutMode mode);
QString studioSectionLabel(KavrelStudioSection section);
QString studioSectionName(KavrelStudioSection section);
std::optional<KavrelStudioSection> studioSectionNamed(const QString& name);
QString mobileTabLabel(KavrelMobileTab tab);
QString mobileTabName(KavrelMobileTab tab);
QString dockTabName(KavrelDockTab tab);
QString audioRoutingLabel(KavrelAudioRouting routing);
inline constexpr KavrelStudioSection kStudioSections[] = {
    KavrelStudioSection::perform,    KavrelStudioSection::library, KavrelStudioSection::studio,
    KavrelStudioSection::remixLab,   KavrelStudioSection::vocalBooth, KavrelStudioSection::aiWing,
    KavrelStudioSection::settings};
inline constexpr KavrelMobileTab kMobileTabs[] = {KavrelMobileTab::decks, KavrelMobileTab::library,
                                                  KavrelMobileTab::autoDj, KavrelMobileTab::aiStudio,
                                                  KavrelMobileTab::more};

QString patternKitLabel(KavrelPatternKit kit);
QString crossfaderFusionLabel(KavrelCrossfaderFusion mode);
QString lightingProtocolLabel(KavrelLightingProtocol protocol);
// The labels shown ("Phrase blend", "Acappella tease"; "Dry", "Echo"; "Peak-Time") and the wire
// names of set plans and the transition planner ("phrase_blend"; "none"; "peakTime").
QString mixMoveLabel(KavrelMixMove move);
QString mixMoveWireName(KavrelMixMove move);
QString exitFxLabel(KavrelExitFx fx);
QString exitFxWireName(KavrelExitFx fx);
// A mix move with its exit effect, as the DJ picked them for a mix.
struct KavrelMixChoice {
  KavrelMixMove move = KavrelMixMove::eqSwap;
  KavrelExitFx exitFx = KavrelExitFx::echo;
};
QString transitionStyleLabel(KavrelTransitionStyle style);
QString transitionStyleName(KavrelTransitionStyle style);
// "Volume", "EQ Low", "4/6 Stems", "Filter", "FX Wet", "Tempo".
QString automationParamLabel(KavrelAutomationParam parameter);
// The level names "off" … "wild".
QString aiActionLevelName(KavrelAiActionLevel level);
// What the AI intensity keys, the AI chip and the level matrix call a level: "None", "Subtle",
// "Club", "Wild".
QString aiActionLevelLabel(KavrelAiActionLevel level);
inline constexpr KavrelAiActionLevel kAiActionLevels[] = {KavrelAiActionLevel::off, KavrelAiActionLevel::subtle,
                                                          KavrelAiActionLevel::balanced, KavrelAiActionLevel::wild};
// The text the lighting bridge reads: "art_net_dmx", "philips_hue", "wled_udp", "sound_switch_cue".
QString lightingProtocolWire(KavrelLightingProtocol protocol);

// One line of the set director's activity log: its local time ("09:05:03"), who wrote it
// ("SetDirector", "Booth Steer", "Online AI") and the line shown.
struct KavrelDirectorLogEntry {
  QString timeText;
  QString source;
  QString text;
  bool operator==(const KavrelDirectorLogEntry&) const = default;
};
// Hours, minutes and seconds of the 24-hour clock, two digits each, joined with ":".
QString directorLogTimeText(const QTime& time);

inline constexpr int kPatternLanes = 8;
inline constexpr int kPatternSteps = 16;
using PatternMatrix = std::array<std::array<bool, kPatternSteps>, kPatternLanes>;

// The matrix a kit switches on (every other cell off).
PatternMatrix patternForKit(KavrelPatternKit kit);
// The lane names in matrix order: "KICK", "SNARE", … "SHAKER".
const QStringList& patternLaneNames();

struct KavrelControllerState {
  // (The library browser's state is the controller's libraryView() and libraryBrowse().)

  // Layout and screens
  KavrelLayoutMode layoutMode = KavrelLayoutMode::proBooth;
  bool fourDeck = false;
  bool daylightTheme = false;
  double waveformHeightFraction = 0.18;
  std::set<KavrelOverlay> overlays{KavrelOverlay::beatgrid, KavrelOverlay::phrase, KavrelOverlay::cue,
                                   KavrelOverlay::loop,     KavrelOverlay::lyrics, KavrelOverlay::aiTransition};
  KavrelAudioRouting audioRouting = KavrelAudioRouting::systemStereo;
  bool commandPaletteOpen = false;
  QString commandPaletteQuery;
  KavrelMobileTab mobileTab = KavrelMobileTab::decks;
  KavrelDeckId mobileFocusedDeck = KavrelDeckId::a;
  bool mobileDualDeckView = true;
  bool dualScreenOn = false;
  KavrelDualScreenMode dualScreenMode = KavrelDualScreenMode::visualizer;
  KavrelVisualizerScene visualizerScene = KavrelVisualizerScene::pulseTunnel;
  KavrelStudioSection activeSection = KavrelStudioSection::perform;
  bool railExpanded = false;
  bool separateStemsMode = false;
  KavrelDockTab activeDockTab = KavrelDockTab::autoDj;
  bool onboardingOpen = false;
  bool onboardingWizardOpen = false;
  bool autoDjExpandedWorkspace = false;
  bool autoDjLiveBay = false;
  bool setArchitectOpen = false;
  int setArchitectTab = 0;
  bool onlineDirectorDialogOpen = false;
  bool musicDiscoveryOpen = false;
  bool slyPopoverOpen = false;
  bool scratchPopoverOpen = false;
  std::optional<KavrelDeckId> gridEditorDeck;

  // Master readings mirrored from telemetry
  double masterLufs = -14.0;
  double masterTruePeakDb = -2.0;
  double masterLevel = 0.0;

  // Sampler and microphone
  KavrelSamplerBankMode samplerBankMode = KavrelSamplerBankMode::pads8;
  int activePadPage = 0;
  int lastTriggeredPad = -1;
  double samplerMasterLevel = 0.85;
  std::optional<QString> lastVoiceDrop;
  QString talkoverMode = QStringLiteral("OFF");
  double duckDepthDb = 12.0;

  // Recording and streaming
  KavrelRecordingFormat recordingFormat = KavrelRecordingFormat::wav;
  bool recordSetArmed = false;
  KavrelStreamProtocol streamProtocol = KavrelStreamProtocol::icecast;
  bool streamingOn = false;

  // Set planning and the AI DJ
  KavrelTransitionStyle transitionStyle = KavrelTransitionStyle::club;
  QString boothWhisper = QStringLiteral("Build energy gradually toward 128 BPM");
  QString crowdMemoryVenue = QStringLiteral("Main Room Residency");
  bool autoDjOn = false;
  bool autoDjRunning = false;
  bool autoMixInProgress = false;
  int blendLengthBars = 0;
  double mixProgress = 0.0;
  QString mixAuthority = QStringLiteral("AUTO");
  KavrelDeckId aiDjDeck = KavrelDeckId::a;
  QString selectedSetBrief = QStringLiteral("PEAK RAVE ARC");
  KavrelSetBrief setBrief;
  KavrelAiActionLevel aiActionLevel = KavrelAiActionLevel::balanced;
  std::array<bool, 5> aiPerformerLayers{true, true, true, false, true};
  double aiLayerGainDb = 0.0;
  bool onlineDirectorOn = true;
  bool nextPicksHarmonicOnly = true;
  double nextPicksBpmWindow = 8.0;
  int timelineZoomMinutes = 0;
  std::vector<QString> plannedSetQueue;
  std::vector<QString> playedSetHistory;
  std::vector<QString> crowdMemories;
  double roomEnergyTarget = 0.72;
  KavrelMixMove mixMove = KavrelMixMove::eqSwap;
  KavrelExitFx exitFx = KavrelExitFx::echo;
  int transitionOverlapBars = 8;
  std::map<QString, QString> lastTransitionPlan;
  // The set transport: paused by the DJ, the auto-DJ holding its phrase, a drop swap armed for
  // the next build, the deck of A and B that is on air, a mix waiting for approval and the
  // closing blend armed; the director's log, newest first (at most 80).
  bool setPaused = false;
  bool autoDjHold = false;
  bool dropSwapArmed = false;
  KavrelDeckId onAirDeck = KavrelDeckId::a;
  bool pendingMixApproval = false;
  bool closingBlendArmed = false;
  std::vector<KavrelDirectorLogEntry> directorActivityLog;

  // Master tempo
  double masterBpm = 124.0;

  // Pattern player
  bool studioSequencerOn = false;
  int sequencerStep = 0;
  std::array<bool, kPatternSteps> sequencerSteps{true, false, false, false, true, false, true, false,
                                                 true, false, false, false, true, false, true, false};
  PatternMatrix patternMatrix = initialPatternMatrix();
  KavrelPatternKit patternKit = KavrelPatternKit::tr909;
  double patternSwing = 0.08;

  // Remix, fusion and master
  std::array<bool, 8> remixSliceMuted{};
  KavrelCrossfaderFusion crossfaderFusion = KavrelCrossfaderFusion::off;
  bool clubMaximizerOn = true;
  bool tempoLinkOn = false;
  bool mixPointLinkArmed = true;
  bool karaokeVocalMute = false;
  bool karaokeCleanCensor = false;
  QStringList liveRemixSlotLabels{QStringLiteral("A · Vocal 4B"), QStringLiteral("A · Drum Roll"),
                                  QStringLiteral("B · Sub Groove"), QStringLiteral("B · Synth Hook")};
  std::array<bool, 4> liveRemixSlots{true, false, true, false};

  // Lighting
  KavrelLightingProtocol lightingProtocol = KavrelLightingProtocol::artNetDmx;
  bool lightingEnabled = true;
  bool strobeArmed = false;
  QString lightingSummary = QStringLiteral("DMX Ch1-8 · Cyan/Coral · 235 Dim");

  // XY pad and vinyl control
  bool xyFxPadActive = false;
  double xyFxPadX = 0.55;
  double xyFxPadY = 0.38;
  bool dvsStickerLock = true;
  bool dvsSilentCue = false;
  QString dvsPitchPlayRange = QStringLiteral("MID");

  // Beat grids
  bool fluidBeatgridOn = true;
  std::array<std::vector<double>, 4> warpAnchors{std::vector<double>{0, 16, 32}, std::vector<double>{0, 16},
                                                 std::vector<double>{0}, std::vector<double>{0}};

  // Timeline
  KavrelAutomationParam activeAutomationParam = KavrelAutomationParam::volume;
  int timelineSampleLanes = 4;
  QString aiPrompt = QStringLiteral("Build a 90-minute sunset Afro-house to peak melodic techno set");
  double timelineHarmonicMatch = 0.94;
  // A timeline export runs on a background worker; the file of the last one that worked.
  bool timelineExportBusy = false;
  std::optional<QString> timelineExportPath;
  std::vector<double> bezierPoints{0.18, 0.44, 0.78, 0.92, 0.62, 0.86, 0.98};

  // MIDI learn (on screen)
  bool midiLearnOpen = false;
  std::optional<QString> midiLearnTarget;
  int midiLearnWindowSeconds = 10;
  std::optional<QString> midiLearnConflict;
  std::map<QString, int> midiLearnMappings{
      {QStringLiteral("Deck A Play/Pause"), 17}, {QStringLiteral("Deck B Play/Pause"), 18}, {QStringLiteral("Crossfader"), 8}};

  // Club USB
  // (the rest of the club USB manager's state is the manager's, KavrelController::clubUsb)
  bool clubUsbManagerOpen = false;

  // Effect kit and voice packs (filled at construction)
  std::vector<KavrelFxPackItem> fxKitAssets;
  std::vector<KavrelFxPackItem> mcVoicePacks;

  static PatternMatrix initialPatternMatrix();

  // ---- Auto-DJ console ----
  // The room-steer HOLD is in force (another steer ends it).
  bool roomHoldActive = false;
  // ---- Transition editor ----
  // The engine transition planner's last plan for decks A and B.
  QVariantMap transitionPlan{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("engine_unavailable")}};
};

// ---- Planned slots as the auto-DJ console shows them ----
// One planned slot of the set: its track and the track's club energy (0..1), the phase it plays
// in, the planned move and blend length (none when the planner chose none), why the planner put
// it there, its harmonic score against the slot before (none when unknown) and whether the DJ
// locked it in place.
// Replacements of KavrelPlannedSlot::with: an unset member keeps the old value; for the move, the
// blend bars and the harmonic score an engaged member holding none clears the field.
struct KavrelPlannedSlotChanges {
  std::optional<KavrelTrack> track{};
  std::optional<QString> phaseLabel{};
  std::optional<std::optional<KavrelMixMove>> plannedMove{};
  std::optional<std::optional<int>> blendBars{};
  std::optional<QString> aiReason{};
  std::optional<std::optional<int>> harmonicScore{};
  std::optional<bool> locked{};
};

struct KavrelPlannedSlot {
  // The track id, "_" and the slot's position when it was built (a slot built for a locked
  // position keeps the locked slot's id).
  QString slotId;
  KavrelTrack track;
  double energy = 0.5;
  QString phaseLabel;
  std::optional<KavrelMixMove> plannedMove;
  std::optional<int> blendBars;
  QString aiReason;
  std::optional<int> harmonicScore;
  bool locked = false;
  // The slot with the given replacements; the slot id always stays.
  KavrelPlannedSlot with(const KavrelPlannedSlotChanges& changes) const {
    KavrelPlannedSlot next = *this;
    if (changes.track) next.track = *changes.track;
    if (changes.phaseLabel) next.phaseLabel = *changes.phaseLabel;
    if (changes.plannedMove) next.plannedMove = *changes.plannedMove;
    if (changes.blendBars) next.blendBars = *changes.blendBars;
    if (changes.aiReason) next.aiReason = *changes.aiReason;
    if (changes.harmonicScore) next.harmonicScore = *changes.harmonicScore;
    if (changes.locked) next.locked = *changes.locked;
    return next;
  }
  bool operator==(const KavrelPlannedSlot&) const = default;
};

}  // namespace kavrel::app
