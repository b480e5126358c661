/*
 * Turns the controller's enumerations into text and builds the on/off step patterns of the pattern
 * player. Switches map most enumerators to their text, while mix moves, exit effects and
 * transition styles use the enumerator's position as an index into a table, so those tables depend
 * on the declaration order in the header. Display labels are kept apart from names, ids and wire
 * names, so a caption can be reworded without changing a key. Patterns are written as short lists
 * of active steps and expanded into a full lane-by-step matrix. No function here changes shared
 * state, so they can be called in any order.
 */
#include "controller/controller_state.h"

#include <array>
#include <initializer_list>

namespace kavrel::app {

QString layoutModeLabel(KavrelLayoutMode mode) {
  switch (mode) {
    case KavrelLayoutMode::proBooth: return QStringLiteral("Pro Booth");
    case KavrelLayoutMode::stage: return QStringLiteral("Stage");
    case KavrelLayoutMode::touch: return QStringLiteral("Touch");
    case KavrelLayoutMode::aiStudio: return QStringLiteral("AI Studio");
    case KavrelLayoutMode::waveformsStems: return QStringLiteral("Waveforms & Stems");
  }
  // Reached only by a value that is none of the enumerators, for example one cast from an integer;
  // the caller then gets a null QString. With no default case in the switch, a compiler can still
  // warn when a new enumerator has no text.
  return {};
}

QString layoutModeName(KavrelLayoutMode mode) {
  switch (mode) {
    case KavrelLayoutMode::proBooth: return QStringLiteral("proBooth");
    case KavrelLayoutMode::stage: return QStringLiteral("stage");
    case KavrelLayoutMode::touch: return QStringLiteral("touch");
    case KavrelLayoutMode::aiStudio: return QStringLiteral("aiStudio");
    case KavrelLayoutMode::waveformsStems: return QStringLiteral("waveformsStems");
  }
  return {};
}

QString studioSectionLabel(KavrelStudioSection section) {
  switch (section) {
    case KavrelStudioSection::perform: return QStringLiteral("Perform");
    case KavrelStudioSection::library: return QStringLiteral("Library");
    case KavrelStudioSection::studio: return QStringLiteral("Studio");
    case KavrelStudioSection::remixLab: return QStringLiteral("Remix Lab");
    case KavrelStudioSection::vocalBooth: return QStringLiteral("Vocal Booth");
    case KavrelStudioSection::aiWing: return QStringLiteral("AI Wing");
    case KavrelStudioSection::settings: return QStringLiteral("Settings");
  }
  return {};
}

// studioSectionNamed() compares against these strings, so changing one also changes which text
// resolves to that section.
QString studioSectionName(KavrelStudioSection section) {
  switch (section) {
    case KavrelStudioSection::perform: return QStringLiteral("perform");
    case KavrelStudioSection::library: return QStringLiteral("library");
    case KavrelStudioSection::studio: return QStringLiteral("studio");
    case KavrelStudioSection::remixLab: return QStringLiteral("remixLab");
    case KavrelStudioSection::vocalBooth: return QStringLiteral("vocalBooth");
    case KavrelStudioSection::aiWing: return QStringLiteral("aiWing");
    case KavrelStudioSection::settings: return QStringLiteral("settings");
  }
  return {};
}

// Reverse of studioSectionName(), done by a linear scan so that the spellings exist in one place.
// The comparison is exact and case-sensitive: "remixLab" finds the section, while the label "Remix
// Lab" or an empty string gives nullopt. A new section must also be added to kStudioSections, or
// its name will not be found.
std::optional<KavrelStudioSection> studioSectionNamed(const QString& name) {
  for (KavrelStudioSection section : kStudioSections)
    if (studioSectionName(section) == name) return section;
  return std::nullopt;
}

QString mobileTabLabel(KavrelMobileTab tab) {
  switch (tab) {
    case KavrelMobileTab::decks: return QStringLiteral("Decks");
    case KavrelMobileTab::library: return QStringLiteral("Library");
    case KavrelMobileTab::autoDj: return QStringLiteral("Auto DJ");
    case KavrelMobileTab::aiStudio: return QStringLiteral("AI Studio");
    case KavrelMobileTab::more: return QStringLiteral("More");
  }
  return {};
}

QString mobileTabName(KavrelMobileTab tab) {
  switch (tab) {
    case KavrelMobileTab::decks: return QStringLiteral("decks");
    case KavrelMobileTab::library: return QStringLiteral("library");
    case KavrelMobileTab::autoDj: return QStringLiteral("autoDj");
    case KavrelMobileTab::aiStudio: return QStringLiteral("aiStudio");
    case KavrelMobileTab::more: return QStringLiteral("more");
  }
  return {};
}

// `crate` keeps its own name here; a caller that wants it shown as `autoDj` has to map it before
// calling.
QString dockTabName(KavrelDockTab tab) {
  switch (tab) {
    case KavrelDockTab::autoDj: return QStringLiteral("autoDj");
    case KavrelDockTab::next: return QStringLiteral("next");
    case KavrelDockTab::timeline: return QStringLiteral("timeline");
    case KavrelDockTab::sampler: return QStringLiteral("sampler");
    case KavrelDockTab::mic: return QStringLiteral("mic");
    case KavrelDockTab::crate: return QStringLiteral("crate");
  }
  return {};
}

QString audioRoutingLabel(KavrelAudioRouting routing) {
  switch (routing) {
    case KavrelAudioRouting::quadMasterPfl: return QStringLiteral("Quad Master + PFL Cue");
    case KavrelAudioRouting::splitMono: return QStringLiteral("Split Mono Cue");
    case KavrelAudioRouting::systemStereo: return QStringLiteral("System Stereo");
  }
  return {};
}

QString dualScreenModeLabel(KavrelDualScreenMode mode) {
  switch (mode) {
    case KavrelDualScreenMode::visualizer: return QStringLiteral("Visualizer");
    case KavrelDualScreenMode::karaoke: return QStringLiteral("Karaoke");
    case KavrelDualScreenMode::video: return QStringLiteral("Video");
  }
  return {};
}

// The captions do not follow the enumerator names: pulseTunnel reads "Obsidian Prism" and
// starfieldRave reads "Lyrics Stage". Look a scene up by its enumerator, not by the wording on
// screen.
QString visualizerSceneLabel(KavrelVisualizerScene scene) {
  switch (scene) {
    case KavrelVisualizerScene::pulseTunnel: return QStringLiteral("Obsidian Prism");
    case KavrelVisualizerScene::liquidChrome: return QStringLiteral("Liquid Cymatics");
    case KavrelVisualizerScene::prismGrid: return QStringLiteral("Kinetic Laser");
    case KavrelVisualizerScene::strobeMatrix: return QStringLiteral("Spectral Horizon");
    case KavrelVisualizerScene::starfieldRave: return QStringLiteral("Lyrics Stage");
  }
  return {};
}

// These ids are separate strings, not derived from the label or the enumerator: prismGrid is
// labelled "Kinetic Laser" but has the id "kinetic_laser_grid".
QString visualizerSceneId(KavrelVisualizerScene scene) {
  switch (scene) {
    case KavrelVisualizerScene::pulseTunnel: return QStringLiteral("obsidian_prism_tunnel");
    case KavrelVisualizerScene::liquidChrome: return QStringLiteral("liquid_chrome_cymatics");
    case KavrelVisualizerScene::prismGrid: return QStringLiteral("kinetic_laser_grid");
    case KavrelVisualizerScene::strobeMatrix: return QStringLiteral("spectral_horizon");
    case KavrelVisualizerScene::starfieldRave: return QStringLiteral("synced_lyrics_stage");
  }
  return {};
}

QString patternKitLabel(KavrelPatternKit kit) {
  switch (kit) {
    case KavrelPatternKit::tr808: return QStringLiteral("808 Kit");
    case KavrelPatternKit::tr909: return QStringLiteral("909 Club");
    case KavrelPatternKit::techHouse: return QStringLiteral("Tech House");
    case KavrelPatternKit::afroPerc: return QStringLiteral("Afro Perc");
  }
  return {};
}

// Captions are shortened, so they cannot be turned back into enumerator names: vocalSwap gives
// "VOCAL" and echoOut gives "ECHO".
QString crossfaderFusionLabel(KavrelCrossfaderFusion mode) {
  switch (mode) {
    case KavrelCrossfaderFusion::off: return QStringLiteral("OFF");
    case KavrelCrossfaderFusion::riser: return QStringLiteral("RISER");
    case KavrelCrossfaderFusion::vocalSwap: return QStringLiteral("VOCAL");
    case KavrelCrossfaderFusion::echoOut: return QStringLiteral("ECHO");
    case KavrelCrossfaderFusion::bassDrop: return QStringLiteral("BASS");
    case KavrelCrossfaderFusion::drumCut: return QStringLiteral("DRUM");
  }
  return {};
}

namespace {

// One table row: `wire` is the text for plans and the planner, `label` the text for the screen.
// Both point at string literals, so rows own nothing and stay valid for the whole run.
struct MoveRow {
  const char* wire;
  const char* label;
};

// Row order must equal the enumerator order of KavrelMixMove, because rowIn() indexes by position.
// eqSwap is the third enumerator, value 2, and so picks {"eq_swap", "EQ swap"}. Inserting a move
// in only one of the two places shifts the text of those after it without a compile error.
constexpr std::array<MoveRow, 12> kMoves{{
    {"fade", "Fade"},
    {"phrase_blend", "Phrase blend"},
    {"eq_swap", "EQ swap"},
    {"bass_swap", "Bass swap"},
    {"filter_blend", "Filter blend"},
    {"cut", "Cut"},
    {"drop_mix", "Drop mix"},
    {"drop_swap", "Drop swap"},
    {"double_drop", "Double drop"},
    {"fx_exit", "FX exit"},
    {"stem_build", "Stem build"},
    {"tease", "Acappella tease"},
}};

// Same order as KavrelExitFx. The wire name and label of the first row differ in wording: "none"
// is shown as "Dry".
constexpr std::array<MoveRow, 4> kExits{{{"none", "Dry"}, {"echo", "Echo"}, {"wash", "Wash"}, {"brake", "Brake"}}};

// Same order as KavrelTransitionStyle. Wire names here are camel case ("peakTime"), unlike the
// underscored ones of the mix moves.
constexpr std::array<MoveRow, 4> kStyles{
    {{"smooth", "Smooth"}, {"club", "Club"}, {"peakTime", "Peak-Time"}, {"longBlend", "Long Blend"}}};

// Picks the row at the enumerator's numeric position. N is deduced from the table, so the bound
// follows the table's size. The returned reference points into the table passed in, which
// therefore has to outlive it; the constexpr tables above do.
template <std::size_t N, class E>
const MoveRow& rowIn(const std::array<MoveRow, N>& rows, E value) {
  // A negative value becomes a very large unsigned number here, so the single upper-bound test
  // below covers both ends.
  const auto i = static_cast<std::size_t>(value);
  // An out-of-range value falls back to row 0 instead of empty text: 12 in the twelve-row move
  // table yields "Fade".
  return rows[i < N ? i : 0];
}

}  // namespace

// fromLatin1 reads one character per byte, which suits the plain ASCII text in the tables; a label
// with characters outside Latin-1 would come out garbled.
QString mixMoveLabel(KavrelMixMove move) { return QString::fromLatin1(rowIn(kMoves, move).label); }
QString mixMoveWireName(KavrelMixMove move) { return QString::fromLatin1(rowIn(kMoves, move).wire); }
QString exitFxLabel(KavrelExitFx fx) { return QString::fromLatin1(rowIn(kExits, fx).label); }
QString exitFxWireName(KavrelExitFx fx) { return QString::fromLatin1(rowIn(kExits, fx).wire); }
QString transitionStyleLabel(KavrelTransitionStyle style) { return QString::fromLatin1(rowIn(kStyles, style).label); }
QString transitionStyleName(KavrelTransitionStyle style) { return QString::fromLatin1(rowIn(kStyles, style).wire); }

QString automationParamLabel(KavrelAutomationParam parameter) {
  switch (parameter) {
    case KavrelAutomationParam::volume: return QStringLiteral("Volume");
    case KavrelAutomationParam::eqLow: return QStringLiteral("EQ Low");
    case KavrelAutomationParam::stems: return QStringLiteral("4/6 Stems");
    case KavrelAutomationParam::filter: return QStringLiteral("Filter");
    case KavrelAutomationParam::fxWet: return QStringLiteral("FX Wet");
    case KavrelAutomationParam::tempo: return QStringLiteral("Tempo");
  }
  // Unlike the switches that end in an empty string, an unknown parameter is labelled as volume,
  // so the caller always has text to show.
  return QStringLiteral("Volume");
}

// An invalid QTime, such as a default-constructed one, gives an empty string.
QString directorLogTimeText(const QTime& time) { return time.toString(QStringLiteral("HH:mm:ss")); }

QString aiActionLevelName(KavrelAiActionLevel level) {
  switch (level) {
    case KavrelAiActionLevel::off: return QStringLiteral("off");
    case KavrelAiActionLevel::subtle: return QStringLiteral("subtle");
    case KavrelAiActionLevel::balanced: return QStringLiteral("balanced");
    case KavrelAiActionLevel::wild: return QStringLiteral("wild");
  }
  return {};
}

// Two captions differ from aiActionLevelName(): off is shown as "None" and balanced as "Club". Use
// the name, not this label, wherever a level has to be identified.
QString aiActionLevelLabel(KavrelAiActionLevel level) {
  switch (level) {
    case KavrelAiActionLevel::off: return QStringLiteral("None");
    case KavrelAiActionLevel::subtle: return QStringLiteral("Subtle");
    case KavrelAiActionLevel::balanced: return QStringLiteral("Club");
    case KavrelAiActionLevel::wild: return QStringLiteral("Wild");
  }
  return {};
}

QString lightingProtocolLabel(KavrelLightingProtocol protocol) {
  switch (protocol) {
    case KavrelLightingProtocol::artNetDmx: return QStringLiteral("DMX / Art-Net");
    case KavrelLightingProtocol::philipsHue: return QStringLiteral("Philips Hue");
    case KavrelLightingProtocol::wledUdp: return QStringLiteral("WLED Wi-Fi");
    case KavrelLightingProtocol::soundSwitch: return QStringLiteral("SoundSwitch");
  }
  return {};
}

// soundSwitch maps to "sound_switch_cue", so the wire text cannot be derived from the enumerator
// by changing case.
QString lightingProtocolWire(KavrelLightingProtocol protocol) {
  switch (protocol) {
    case KavrelLightingProtocol::artNetDmx: return QStringLiteral("art_net_dmx");
    case KavrelLightingProtocol::philipsHue: return QStringLiteral("philips_hue");
    case KavrelLightingProtocol::wledUdp: return QStringLiteral("wled_udp");
    case KavrelLightingProtocol::soundSwitch: return QStringLiteral("sound_switch_cue");
  }
  return {};
}

// The list index is the first index of a PatternMatrix, so reordering names means reordering the
// lanes in the patterns below too. Built once on the first call, then returned by reference to the
// same list.
const QStringList& patternLaneNames() {
  static const QStringList names{QStringLiteral("KICK"), QStringLiteral("SNARE"), QStringLiteral("CL HAT"),
                                 QStringLiteral("PERC"), QStringLiteral("CLAP"),  QStringLiteral("OP HAT"),
                                 QStringLiteral("RIM"),  QStringLiteral("SHAKER")};
  return names;
}

namespace {

using Lanes = std::initializer_list<std::initializer_list<int>>;

// Expands lists of active steps into a full matrix: the outer position is the lane, each number a
// zero-based step. {{0, 4}, {4}} switches on [0][0], [0][4] and [1][4]. Callers must pass at most
// kPatternLanes lists and steps from 0 to kPatternSteps - 1, since the indexing is unchecked. A
// repeated step has no further effect.
PatternMatrix matrixOf(Lanes lanes) {
  // The braces set every cell to false; lanes left out or given as an empty list stay silent.
  PatternMatrix m{};
  int lane = 0;
  for (const auto& steps : lanes) {
    for (int step : steps) m[static_cast<std::size_t>(lane)][static_cast<std::size_t>(step)] = true;
    ++lane;
  }
  return m;
}

}  // namespace

// Each inner list is one lane in patternLaneNames() order, so in the tr808 pattern {3, 11, 15} is
// PERC and {14} is OP HAT. The matrix is returned by value, so editing it leaves the kit's pattern
// unchanged.
PatternMatrix patternForKit(KavrelPatternKit kit) {
  switch (kit) {
    case KavrelPatternKit::tr808:
      return matrixOf({{0, 4, 8, 12}, {4, 12}, {2, 6, 10, 14}, {3, 11, 15}, {4, 12}, {14}, {7}, {1, 5, 9, 13}});
    case KavrelPatternKit::tr909:
      return matrixOf({{0, 4, 8, 12}, {4, 12}, {2, 6, 10, 14}, {7, 15}, {4, 12}, {2, 10}, {3, 11},
                       {1, 3, 5, 7, 9, 11, 13, 15}});
    case KavrelPatternKit::techHouse:
      return matrixOf({{0, 4, 8, 12}, {4, 12}, {0, 2, 4, 6, 8, 10, 12, 14}, {3, 6, 11, 14}, {4, 12}, {2, 6, 10, 14},
                       {9, 15}, {1, 5, 9, 13}});
    case KavrelPatternKit::afroPerc:
      return matrixOf({{0, 4, 8, 12}, {3, 6, 10, 14}, {2, 5, 9, 13}, {0, 3, 6, 8, 11, 14}, {4, 12}, {6, 14},
                       {2, 7, 11, 15}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}});
  }
  // A value outside the enumerators yields a matrix with every cell off.
  return {};
}

// Supplies the default of patternMatrix. It is a pattern of its own, not a kit's: compared with
// tr909, the state's default kit, it differs in PERC (3, 11, 14 instead of 7, 15) and RIM (7, 15
// instead of 3, 11).
PatternMatrix KavrelControllerState::initialPatternMatrix() {
  return matrixOf({{0, 4, 8, 12}, {4, 12}, {2, 6, 10, 14}, {3, 11, 14}, {4, 12}, {2, 10}, {7, 15},
                   {1, 3, 5, 7, 9, 11, 13, 15}});
}

}  // namespace kavrel::app
