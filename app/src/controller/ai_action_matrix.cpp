/*
 * Describes the AI actions, transition signatures and scratch techniques in fixed tables and
 * keeps, for each level, which of them are switched on. Queries use a level's stored set if it has
 * one and otherwise derive the defaults from the minimum levels in the tables. Single switches
 * first copy those defaults into the stored set and then edit it; the bulk switches replace whole
 * sets. The sets go to JSON and back by the names in the tables, and loading and saving report
 * file errors as false. Rows are found by enum value, so the tables must keep the order of their
 * enums.
 */
#include "controller/ai_action_matrix.h"

#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>
#include <functional>

#include "state/stores/durable_file.h"
#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

using L = KavrelAiActionLevel;

// The name is what the saved file contains, so renaming one makes existing files lose that entry
// on reading; the tag and label can change freely as far as the file goes.
struct KindRow {
  const char* name;
  const char* tag;
  const char* label;
  L minLevel;
  // The AI performer layer (0 BEATS .. 4 FX), -1 for none.
  int layer;
};

// A row's position is its enum value. The mix-in and mix-out rows must stay first and last,
// because configurableActionKinds leaves out exactly the two ends. A forgotten row would not stop
// compilation: std::array fills the gap with null names.
constexpr std::array<KindRow, kAiActionKindCount> kKinds{{
    {"mixIn", "IN", "MIX IN", L::subtle, -1},
    {"bassSwap", "BAS", "BASS SWAP", L::subtle, 1},
    {"dropImpact", "DRP", "DROP IMPACT", L::balanced, 0},
    {"loopBuild", "BLD", "LOOP BUILD", L::balanced, 0},
    {"slipRollBuild", "SLR", "SLIP ROLL BUILD", L::balanced, 0},
    {"loopHold", "HLD", "LOOP HOLD", L::balanced, 0},
    {"mergeFxBuild", "MFX", "MERGE FX BUILD", L::balanced, 4},
    {"xfaderChop", "CHP", "XFADER FLIP", L::balanced, 0},
    {"vinylScratch", "SCR", "VINYL SCRATCH", L::balanced, 0},
    {"hpfSweep", "HPF", "HIGH-PASS BUILD", L::subtle, 2},
    {"stemBreak", "STB", "STEM BREAK", L::balanced, 0},
    {"stemAcapellaLift", "ACP", "ACAPELLA ISOLATE", L::balanced, 3},
    {"vocalEchoThrow", "VEX", "VOCAL ECHO THROW", L::balanced, 4},
    {"spiralLift", "SPR", "SPIRAL / HELIX", L::balanced, 4},
    {"transGateChop", "TRN", "TRANSFORMER GATE", L::balanced, 4},
    {"vocalFusion", "FSN", "VOCAL FUSION", L::balanced, 3},
    {"echoThrow", "ECH", "ECHO THROW", L::balanced, 4},
    {"grooveSwap", "GRV", "GROOVE DRUM SWAP", L::wild, 0},
    {"tonePlayLift", "TON", "TONE PLAY RIFF", L::wild, 2},
    {"censorReverse", "REV", "SLIP REVERSE", L::wild, 0},
    {"backspinWhip", "BSP", "BACKSPIN WHIP", L::wild, 3},
    {"flangerJet", "FLG", "FLANGER JET", L::wild, 2},
    {"halftimeDrop", "HLF", "HALFTIME DROP", L::wild, 0},
    {"dubWash", "DUB", "DUB SPACE WASH", L::wild, 4},
    {"lpfTension", "LPF", "LOW-PASS TENSION", L::wild, 2},
    {"mixOut", "OUT", "EXIT TRANSITION", L::subtle, -1},
}};

struct SignatureRow {
  const char* name;
  const char* label;
  L minLevel;
  // Names an action kind that goes with the signature; rows that leave it out get no companion.
  std::optional<AiActionKind> companion = std::nullopt;
};
using K = AiActionKind;

// Same positional rule as the kinds table. Six of the signatures have the minimum level subtle,
// which makes them the defaults at that level.
const std::array<SignatureRow, kDjTransitionSignatureCount> kSignatures{{
    {"bassSwap", "BASS SWAP", L::subtle},
    {"stagedEqBlend", "3-BAND EQ", L::subtle},
    {"complementaryFilterSweep", "FILTER SWEEP", L::subtle},
    {"longMelodicBlend", "LONG BLEND", L::subtle},
    {"loopRollDropSwap", "LOOP ROLL DROP", L::balanced, K::loopBuild},
    {"doubleDropSwitchUp", "DOUBLE DROP", L::balanced},
    {"mergeFxSlam", "MERGE FX SLAM", L::balanced, K::mergeFxBuild},
    {"echoOutBridge", "3/4 ECHO OUT", L::subtle, K::echoThrow},
    {"dubWashFreeze", "DUB SPACE WASH", L::balanced, K::dubWash},
    {"vinylBrakeDrop", "VINYL BRAKE", L::balanced},
    {"backspinSlam", "BACKSPIN SLAM", L::wild, K::backspinWhip},
    {"scratchInDrop", "SCRATCH-IN DROP", L::balanced, K::vinylScratch},
    {"xfaderFlipCut", "XFADER FLIP CUT", L::balanced, K::xfaderChop},
    {"stemAcapellaTease", "ACAPELLA TEASE", L::balanced, K::stemAcapellaLift},
    {"stemProgressiveSwap", "4-STEM SWAP", L::subtle},
    {"infiniteLoopTexture", "INFINITE LOOP", L::balanced, K::loopHold},
    {"spiralHelixLift", "SPIRAL HELIX", L::balanced, K::spiralLift},
    {"grooveCircuitDrumBridge", "GROOVE DRUM SWAP", L::wild, K::grooveSwap},
    {"slipRollSwitch", "SLIP ROLL SWITCH", L::wild, K::slipRollBuild},
    {"wordplayQuickDrop", "WORDPLAY DROP", L::balanced},
}};

// How a signature is played, kept apart from its names but indexed by the same enum value. A new
// signature needs a row at the same position in both tables.
struct SignaturePlay {
  KavrelMixMove move;
  KavrelExitFx exit;
  bool dramatic;
};
using M = KavrelMixMove;
using X = KavrelExitFx;
// In the signatures' declared order.
constexpr std::array<SignaturePlay, kDjTransitionSignatureCount> kSignaturePlays{{
    {M::bassSwap, X::none, false},    {M::eqSwap, X::none, false},     {M::filterBlend, X::none, false},
    {M::phraseBlend, X::none, false}, {M::dropSwap, X::echo, true},    {M::doubleDrop, X::none, true},
    {M::dropSwap, X::echo, true},     {M::fxExit, X::echo, false},     {M::fxExit, X::wash, false},
    {M::fxExit, X::brake, true},      {M::fxExit, X::brake, true},     {M::dropMix, X::none, true},
    {M::cut, X::none, true},          {M::tease, X::echo, false},      {M::stemBuild, X::none, false},
    {M::filterBlend, X::echo, false}, {M::eqSwap, X::echo, false},     {M::bassSwap, X::none, false},
    {M::dropMix, X::echo, true},      {M::dropMix, X::echo, false},
}};

// moveId is a catalogue number, not an index: "baby" stands at position 0 and has the id 32, the
// number also shown in its label.
struct ScratchRow {
  const char* name;
  const char* label;
  int moveId;
  L minLevel;
};

// The first five techniques start at balanced and the other eight at wild; none starts at subtle.
constexpr std::array<ScratchRow, kDjScratchChildCount> kScratch{{
    {"baby", "BABY (#32)", 32, L::balanced},
    {"forward", "FORWARD (#33)", 33, L::balanced},
    {"tear", "1F2B TEAR (#37)", 37, L::balanced},
    {"stab", "STAB (#38)", 38, L::balanced},
    {"chirp", "CHIRP (#113)", 113, L::balanced},
    {"flare1", "1-CLICK FLARE (#174)", 174, L::wild},
    {"flare2", "2-CLICK FLARE (#175)", 175, L::wild},
    {"orbit2", "2-CLICK ORBIT (#178)", 178, L::wild},
    {"chirpFlare", "CHIRP-FLARE (#179)", 179, L::wild},
    {"crab4", "4-FINGER CRAB (#183)", 183, L::wild},
    {"boomerang", "BOOMERANG (#212)", 212, L::wild},
    {"autobahn", "AUTOBAHN (#214)", 214, L::wild},
    {"tazer", "TAZER (#217)", 217, L::wild},
}};

// Looks a row up by enum value. A value outside the table, including a negative one that becomes
// huge in the cast, gives row 0 instead of reading past the end.
template <class Row, std::size_t N, class E>
const Row& rowOf(const std::array<Row, N>& table, E value) {
  const auto i = static_cast<std::size_t>(value);
  return table[i < N ? i : 0];
}

// Compares the enum's numbers, so the levels must be declared in rising order of strength.
bool atOrBelow(L minLevel, L level) { return static_cast<int>(minLevel) <= static_cast<int>(level); }

template <class E>
bool contains(const std::vector<E>& set, E value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Adds or removes one value, keeping the insertion order; true when the set changed.
template <class E>
bool switchIn(std::vector<E>& set, E value, bool on) {
  const auto it = std::find(set.begin(), set.end(), value);
  // Nothing to do when the wanted state already holds: switching on a value that is present or
  // switching off one that is absent.
  if (on == (it != set.end())) return false;
  if (on)
    set.push_back(value);
  else
    set.erase(it);
  return true;
}

// Returns a reference either into the map or to the caller's fallback. The fallback is often a
// temporary, so callers must copy the result in the same expression, as the queries below do by
// returning by value.
template <class E>
const std::vector<E>& orDefault(const std::map<L, std::vector<E>>& sets, L level, const std::vector<E>& fallback) {
  const auto it = sets.find(level);
  return it == sets.end() ? fallback : it->second;
}

// The five techniques that are on by default at balanced, built once and used wherever an empty
// scratch set has to be filled.
const std::vector<DjScratchChild>& balancedScratch() {
  static const std::vector<DjScratchChild> all = AiLevelActionMatrix::defaultScratchChildrenForLevel(L::balanced);
  return all;
}

QByteArray quoted(const QString& text) { return encodeJsonString(text); }

// One section of the file: the level names to lists of names, indented as its place asks.
template <class E>
QByteArray sectionJson(const std::function<std::vector<E>(L)>& setOf, QString (*nameOf)(E)) {
  // Written by hand so that levels and names keep a fixed order and layout. Each level gets an
  // entry, also when its set is empty.
  QByteArray out = "{\n";
  for (std::size_t i = 0; i < AiLevelActionMatrix::kLevels.size(); ++i) {
    const L level = AiLevelActionMatrix::kLevels[i];
    out += "    " + quoted(aiActionLevelName(level)) + ": [";
    const std::vector<E> set = setOf(level);
    for (std::size_t k = 0; k < set.size(); ++k) {
      out += k == 0 ? "\n" : ",\n";
      out += "      " + quoted(nameOf(set[k]));
    }
    // An empty set closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own below the names.
    out += set.empty() ? "]" : "\n    ]";
    out += i + 1 < AiLevelActionMatrix::kLevels.size() ? ",\n" : "\n";
  }
  return out + "  }";
}

// The values named in `list` (a JSON list), unknown names skipped; none when it is not a list.
template <class E>
std::optional<std::vector<E>> readNames(const QVariant& list, const std::vector<E>& allowed, QString (*nameOf)(E)) {
  // No value means that the list is missing or is not a list, and the caller then keeps its
  // current set. An empty list is a real answer and gives an empty set.
  if (list.typeId() != QMetaType::QVariantList) return std::nullopt;
  std::vector<E> out;
  for (const QVariant& item : list.toList()) {
    const QString name = item.toString();
    for (E value : allowed)
      if (nameOf(value) == name) {
        // A name repeated in the file is kept once, at its first position, so that a later
        // switch-off removes it completely.
        if (!contains(out, value)) out.push_back(value);
        break;
      }
  }
  return out;
}

}  // namespace

QString aiActionKindName(AiActionKind kind) { return QString::fromLatin1(rowOf(kKinds, kind).name); }
QString aiActionKindTag(AiActionKind kind) { return QString::fromLatin1(rowOf(kKinds, kind).tag); }
QString aiActionKindLabel(AiActionKind kind) { return QString::fromLatin1(rowOf(kKinds, kind).label); }
KavrelAiActionLevel aiActionKindMinLevel(AiActionKind kind) { return rowOf(kKinds, kind).minLevel; }
std::optional<int> aiActionKindLayer(AiActionKind kind) {
  const int layer = rowOf(kKinds, kind).layer;
  // The table's -1 becomes an empty optional, so that callers cannot mistake it for a layer
  // number.
  return layer >= 0 ? std::optional<int>(layer) : std::nullopt;
}
QString transitionSignatureName(DjTransitionSignature s) { return QString::fromLatin1(rowOf(kSignatures, s).name); }
QString transitionSignatureLabel(DjTransitionSignature s) { return QString::fromLatin1(rowOf(kSignatures, s).label); }
KavrelAiActionLevel transitionSignatureMinLevel(DjTransitionSignature s) { return rowOf(kSignatures, s).minLevel; }
std::optional<AiActionKind> transitionSignatureCompanion(DjTransitionSignature s) { return rowOf(kSignatures, s).companion; }
KavrelMixMove transitionSignatureMixMove(DjTransitionSignature s) { return rowOf(kSignaturePlays, s).move; }
KavrelExitFx transitionSignatureExitFx(DjTransitionSignature s) { return rowOf(kSignaturePlays, s).exit; }
bool transitionSignatureDramatic(DjTransitionSignature s) { return rowOf(kSignaturePlays, s).dramatic; }
QString scratchChildName(DjScratchChild t) { return QString::fromLatin1(rowOf(kScratch, t).name); }
QString scratchChildLabel(DjScratchChild t) { return QString::fromLatin1(rowOf(kScratch, t).label); }
int scratchChildMoveId(DjScratchChild t) { return rowOf(kScratch, t).moveId; }
KavrelAiActionLevel scratchChildMinLevel(DjScratchChild t) { return rowOf(kScratch, t).minLevel; }

const std::vector<AiActionKind>& configurableActionKinds() {
  static const std::vector<AiActionKind> all = [] {
    std::vector<AiActionKind> out;
    // Starts at 1 and stops before the last, leaving out mix-in and mix-out, which cannot be
    // switched. With the 26 kinds listed above, 24 remain.
    for (int i = 1; i + 1 < kAiActionKindCount; ++i) out.push_back(static_cast<AiActionKind>(i));
    return out;
  }();
  return all;
}

const std::vector<DjTransitionSignature>& allTransitionSignatures() {
  static const std::vector<DjTransitionSignature> all = [] {
    std::vector<DjTransitionSignature> out;
    for (int i = 0; i < kDjTransitionSignatureCount; ++i) out.push_back(static_cast<DjTransitionSignature>(i));
    return out;
  }();
  return all;
}

const std::vector<DjScratchChild>& allScratchChildren() {
  static const std::vector<DjScratchChild> all = [] {
    std::vector<DjScratchChild> out;
    for (int i = 0; i < kDjScratchChildCount; ++i) out.push_back(static_cast<DjScratchChild>(i));
    return out;
  }();
  return all;
}

// ---- Defaults ----

std::vector<AiActionKind> AiLevelActionMatrix::defaultActionsForLevel(L level) {
  // At subtle this gives bassSwap and hpfSweep; balanced adds fourteen kinds, and wild brings the
  // list to all 24. Off gives none.
  std::vector<AiActionKind> out;
  if (level == L::off) return out;
  for (AiActionKind k : configurableActionKinds())
    if (atOrBelow(aiActionKindMinLevel(k), level)) out.push_back(k);
  return out;
}

std::vector<DjTransitionSignature> AiLevelActionMatrix::defaultSignaturesForLevel(L level) {
  // Signatures are added by minimum level, so a higher level contains all the defaults of a lower
  // one, in table order.
  std::vector<DjTransitionSignature> out;
  if (level == L::off) return out;
  for (DjTransitionSignature s : allTransitionSignatures())
    if (atOrBelow(transitionSignatureMinLevel(s), level)) out.push_back(s);
  return out;
}

std::vector<DjScratchChild> AiLevelActionMatrix::defaultScratchChildrenForLevel(L level) {
  std::vector<DjScratchChild> out;
  // Subtle is excluded by rule and not just by the table, so a technique given a lower minimum
  // level would still not be on there by default.
  if (level == L::off || level == L::subtle) return out;
  for (DjScratchChild t : allScratchChildren())
    if (atOrBelow(scratchChildMinLevel(t), level)) out.push_back(t);
  return out;
}

// ---- Queries ----

std::vector<AiActionKind> AiLevelActionMatrix::enabledActionsForLevel(L level) const {
  // Off is answered before the map is consulted, so it has no actions whatever is stored.
  if (level == L::off) return {};
  return orDefault(enabledActions_, level, defaultActionsForLevel(level));
}

std::vector<DjTransitionSignature> AiLevelActionMatrix::enabledSignaturesForLevel(L level) const {
  if (level == L::off) return defaultSignaturesForLevel(L::subtle);
  return orDefault(signatures_, level, defaultSignaturesForLevel(level));
}

std::vector<DjScratchChild> AiLevelActionMatrix::enabledScratchChildrenForLevel(L level) const {
  if (level == L::off) return {};
  return orDefault(scratchChildren_, level, defaultScratchChildrenForLevel(level));
}

std::vector<AiActionKind> AiLevelActionMatrix::promotedActionsForLevel(L level) const {
  // There is no default to fall back on: a level whose actions were never switched has nothing
  // promoted.
  return orDefault(promotedActions_, level, {});
}

std::vector<AiActionKind> AiLevelActionMatrix::disabledActionsForLevel(L level) const {
  // Holds what was switched off explicitly. A kind that is merely above the level's minimum is not
  // enabled, yet does not appear here.
  return orDefault(disabledActions_, level, {});
}

bool AiLevelActionMatrix::isActionEnabledForLevel(L level, AiActionKind kind) const {
  if (level == L::off) return false;
  // The two ends of a mix are on at each level but off. They are never put in the stored sets, so
  // looking them up there would wrongly say no.
  if (kind == AiActionKind::mixIn || kind == AiActionKind::mixOut) return true;
  // Asked for every plan entry on every frame: no list is copied. A level never switched holds
  // its defaults, the kinds whose minimum level it reaches.
  const auto it = enabledActions_.find(level);
  return it == enabledActions_.end() ? atOrBelow(aiActionKindMinLevel(kind), level) : contains(it->second, kind);
}

bool AiLevelActionMatrix::isActionPromotedForLevel(L level, AiActionKind kind) const {
  const auto it = promotedActions_.find(level);
  return it != promotedActions_.end() && contains(it->second, kind);
}

std::size_t AiLevelActionMatrix::promotedActionCountForLevel(L level) const {
  const auto it = promotedActions_.find(level);
  // Reads the size in place, without copying the list as promotedActionsForLevel does.
  return it == promotedActions_.end() ? 0 : it->second.size();
}

bool AiLevelActionMatrix::isSignatureEnabledForLevel(L level, DjTransitionSignature signature) const {
  if (level == L::off) return false;
  const auto it = signatures_.find(level);
  // Gives the same answer as searching the default list, but without building it.
  return it == signatures_.end() ? atOrBelow(transitionSignatureMinLevel(signature), level) : contains(it->second, signature);
}

bool AiLevelActionMatrix::isActionDisabledForLevel(L level, AiActionKind kind) const {
  const auto it = disabledActions_.find(level);
  return it != disabledActions_.end() && contains(it->second, kind);
}

// With no technique given, the question is whether the level has any technique at all.
bool AiLevelActionMatrix::isScratchChildEnabledForLevel(L level, std::optional<DjScratchChild> child) const {
  if (level == L::off) return false;
  const auto it = scratchChildren_.find(level);
  // A stored set decides alone, even an empty one; the defaults below are for levels whose set was
  // never created.
  if (it != scratchChildren_.end()) return child ? contains(it->second, *child) : !it->second.empty();
  // Has to match the subtle rule in defaultScratchChildrenForLevel, or the list and this query
  // would disagree.
  if (level == L::subtle) return false;
  if (child) return atOrBelow(scratchChildMinLevel(*child), level);
  for (DjScratchChild t : allScratchChildren())
    if (atOrBelow(scratchChildMinLevel(t), level)) return true;
  return false;
}

// ---- Switches ----

std::vector<DjScratchChild>& AiLevelActionMatrix::scratchSet(L level) {
  auto it = scratchChildren_.find(level);
  // Creates the set from the defaults on first use, so that an edit starts from what was in force.
  // The returned reference is into the map, so changes through it are kept.
  if (it == scratchChildren_.end()) it = scratchChildren_.emplace(level, defaultScratchChildrenForLevel(level)).first;
  return it->second;
}

// Gives a scratch action something to play. Subtle has no default techniques, so switching on
// vinylScratch there puts in the five balanced ones. A level marked as cleared is left empty,
// respecting the choice to switch them all off.
void AiLevelActionMatrix::fillEmptyScratch(L level) {
  std::vector<DjScratchChild>& set = scratchSet(level);
  if (set.empty() && !scratchClearedLevels_.contains(level)) set = balancedScratch();
}

bool AiLevelActionMatrix::setActionEnabled(L level, AiActionKind kind, bool enabled) {
  // Mix-in and mix-out are refused because they are fixed parts of a mix, and off has no actions
  // to switch.
  if (level == L::off || kind == AiActionKind::mixIn || kind == AiActionKind::mixOut) return false;
  auto enabledIt = enabledActions_.find(level);
  // Without this copy the first switch would start from an empty set: turning on dropImpact at
  // subtle would silently turn off bassSwap and hpfSweep.
  if (enabledIt == enabledActions_.end())
    enabledIt = enabledActions_.emplace(level, defaultActionsForLevel(level)).first;
  std::vector<AiActionKind>& promoted = promotedActions_[level];
  std::vector<AiActionKind>& disabled = disabledActions_[level];
  const bool changed = switchIn(enabledIt->second, kind, enabled);
  // Together with the next line this keeps a kind in one of the two lists at most: switching it on
  // promotes it and removes it from the disabled ones, and switching it off does the reverse.
  switchIn(promoted, kind, enabled);
  switchIn(disabled, kind, !enabled);
  // Done after the switch and only when turning on; turning the action off leaves the chosen
  // techniques as they are.
  if (enabled && kind == AiActionKind::vinylScratch) fillEmptyScratch(level);
  return changed;
}

bool AiLevelActionMatrix::setSignatureEnabled(L level, DjTransitionSignature signature, bool enabled) {
  if (level == L::off) return false;
  auto it = signatures_.find(level);
  // The defaults are copied first for the same reason as with the actions: the remaining
  // signatures must stay on.
  if (it == signatures_.end()) it = signatures_.emplace(level, defaultSignaturesForLevel(level)).first;
  const bool changed = switchIn(it->second, signature, enabled);
  // This signature depends on scratching just as the vinylScratch action does, so it needs
  // techniques to choose from.
  if (enabled && signature == DjTransitionSignature::scratchInDrop) fillEmptyScratch(level);
  return changed;
}

bool AiLevelActionMatrix::setScratchChildEnabled(L level, DjScratchChild technique, bool enabled) {
  if (level == L::off) return false;
  std::vector<DjScratchChild>& set = scratchSet(level);
  const bool changed = switchIn(set, technique, enabled);
  // Tells a set emptied by hand from one that is empty by default. At subtle, switching "baby" on
  // and off again leaves the set empty and marked, so a later switch of vinylScratch does not
  // refill it. Any remaining technique lifts the mark.
  if (set.empty())
    scratchClearedLevels_.insert(level);
  else
    scratchClearedLevels_.erase(level);
  return changed;
}

bool AiLevelActionMatrix::setAllActions(L level, bool enabled) {
  if (level == L::off) return false;
  // The whole matrix is copied so that the result can be found by one comparison after several
  // sets were rewritten.
  const AiLevelActionMatrix before = *this;
  enabledActions_[level].clear();
  promotedActions_[level].clear();
  disabledActions_[level].clear();
  if (enabled) {
    enabledActions_[level] = configurableActionKinds();
    promotedActions_[level] = configurableActionKinds();
    std::vector<DjScratchChild>& scratch = scratchChildren_[level];
    // Techniques already stored are kept. A level with none gets all thirteen at wild and the five
    // balanced ones elsewhere, even if it had been cleared by hand.
    if (scratch.empty()) scratch = level == L::wild ? allScratchChildren() : balancedScratch();
    // The set is no longer empty, so a leftover mark would be wrong.
    scratchClearedLevels_.erase(level);
  } else {
    // Switching all off lists each kind as disabled but leaves the scratch techniques alone, so
    // they are still there when actions come back.
    disabledActions_[level] = configurableActionKinds();
  }
  return !(before == *this);
}

bool AiLevelActionMatrix::setAllSignatures(L level) {
  if (level == L::off) return false;
  const AiLevelActionMatrix before = *this;
  signatures_[level] = allTransitionSignatures();
  return !(before == *this);
}

bool AiLevelActionMatrix::resetLevel(L level) {
  if (level == L::off) return false;
  const AiLevelActionMatrix before = *this;
  // The defaults are written out as stored sets rather than the entries being erased, so the level
  // counts as set from now on.
  enabledActions_[level] = defaultActionsForLevel(level);
  signatures_[level] = defaultSignaturesForLevel(level);
  scratchChildren_[level] = defaultScratchChildrenForLevel(level);
  promotedActions_[level].clear();
  disabledActions_[level].clear();
  // Without the mark, an empty default set at subtle can be filled again when a scratch action is
  // switched on.
  scratchClearedLevels_.erase(level);
  return !(before == *this);
}

// ---- The file ----

QByteArray AiLevelActionMatrix::toJson() const {
  // Writes the sets in force, not just the stored ones: a level never switched is saved with its
  // current defaults, and reading the file back turns those into stored sets.
  QByteArray out = "{\n  \"schemaVersion\": 1,\n";
  out += "  \"actions\": " +
         sectionJson<AiActionKind>([this](L l) { return enabledActionsForLevel(l); }, &aiActionKindName) + ",\n";
  out += "  \"promotedActions\": " +
         sectionJson<AiActionKind>([this](L l) { return promotedActionsForLevel(l); }, &aiActionKindName) + ",\n";
  out += "  \"disabledActions\": " +
         sectionJson<AiActionKind>([this](L l) { return disabledActionsForLevel(l); }, &aiActionKindName) + ",\n";
  out += "  \"signatures\": " +
         sectionJson<DjTransitionSignature>([this](L l) { return enabledSignaturesForLevel(l); },
                                            &transitionSignatureName) +
         ",\n";
  out += "  \"scratchChildren\": " +
         sectionJson<DjScratchChild>([this](L l) { return enabledScratchChildrenForLevel(l); }, &scratchChildName) +
         "\n}\n";
  return out;
}

bool AiLevelActionMatrix::readJson(const QByteArray& bytes) {
  const std::optional<QVariant> doc = decodeJsonDocument(bytes);
  // The one case that fails, and it comes before any set is touched, so a malformed file leaves
  // the matrix as it was.
  if (!doc || doc->typeId() != QMetaType::QVariantMap) return false;
  const QVariantMap root = doc->toMap();
  // A missing section, a section that is not an object and a missing level all give an invalid
  // value, which readNames answers with no set.
  auto entry = [&root](const char* section, L level) -> QVariant {
    const QVariant s = root.value(QString::fromLatin1(section));
    if (s.typeId() != QMetaType::QVariantMap) return {};
    return s.toMap().value(aiActionLevelName(level));
  };
  for (L level : kLevels) {
    // A set found in the file replaces the stored one completely, and one not found stays as it
    // is. Names outside the configurable kinds, such as mixIn, are skipped.
    if (auto v = readNames(entry("actions", level), configurableActionKinds(), &aiActionKindName))
      enabledActions_[level] = *v;
    if (auto v = readNames(entry("promotedActions", level), configurableActionKinds(), &aiActionKindName))
      promotedActions_[level] = *v;
    if (auto v = readNames(entry("disabledActions", level), configurableActionKinds(), &aiActionKindName))
      disabledActions_[level] = *v;
    if (auto v = readNames(entry("signatures", level), allTransitionSignatures(), &transitionSignatureName))
      signatures_[level] = *v;
    if (auto v = readNames(entry("scratchChildren", level), allScratchChildren(), &scratchChildName)) {
      scratchChildren_[level] = *v;
      if (v->empty())
        scratchClearedLevels_.insert(level);
      else
        scratchClearedLevels_.erase(level);
    }
  }
  // True means that the document was a JSON object, even if some sections were missing.
  return true;
}

bool AiLevelActionMatrix::load(const QString& path) {
  try {
    // Temporary files of writes a crash cut short.
    removeStoreLeftovers(path);
    // A file that does not exist yet is an ordinary case, answered without an exception; the
    // matrix keeps what it holds.
    if (!pathExists(path)) return false;
    return readJson(readStoreFile(path));
  } catch (const std::exception&) {
    return false;
  }
}

bool AiLevelActionMatrix::save(const QString& path) const {
  try {
    // The parent folders are made first, so that saving works before anything else has created
    // them.
    createFolders(QFileInfo(path).absolutePath());
    writeStoreFile(path, toJson());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kavrel::app
