// Reading a typed DJ instruction: fixed word lists and a few number patterns over the trimmed,
// lower-cased text; the first matching rule of each ordered list wins.
#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

#include "autodj/brain/dj_set_psychology.h"

namespace kavrel::app {

namespace {

// Matches substrings without word boundaries, so "chop" also hits "chops". The comparison is
// case-sensitive and the word lists are lower case, which is why the text must already be
// lower-cased. The words are decoded as UTF-8 because some, such as "5★", are not ASCII.
bool hasAny(const QString& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char* w) { return text.contains(QString::fromUtf8(w)); });
}

// Shared by shapeOfText, which only asks whether it matches, and applyTempo, which reads the
// number. "build energy over 6 tracks" therefore yields both the upward curve and a ramp of 6.
// Three digits do not match, so "over 100 tracks" sets no ramp.
const QRegularExpression& rampPattern() {
  static const QRegularExpression re(QStringLiteral("\\bover (\\d{1,2}) (tracks|songs)\\b"));
  return re;
}

// The order of the tests decides mixed requests, so moving a line changes results. "hypnotic
// waves" becomes ridingTheWaves because "waves" is tested before "hypnotic". No match leaves the
// shape empty instead of picking a default.
std::optional<DjSetShape> shapeOfText(const QString& t) {
  using S = DjSetShape;
  if (hasAny(t, {"rollercoaster", "roller coaster", "sawtooth", "physiological reset"})) return S::rollercoaster;
  // The words may stand anywhere in the text: "drop the tempo after the peak" is enough for a
  // rollercoaster.
  if (t.contains(QLatin1String("drop")) && t.contains(QLatin1String("tempo")) &&
      (t.contains(QLatin1String("reset")) || t.contains(QLatin1String("peak"))))
    return S::rollercoaster;
  if (hasAny(t, {"up, up", "up up and away", "upward curve", "blast the dancefloor", "continuous upward"}))
    return S::upwardCurve;
  if (t.contains(QLatin1String("build energy")) && rampPattern().match(t).hasMatch()) return S::upwardCurve;
  if (hasAny(t, {"work-out", "workout", "stepped gears", "marathon gears"})) return S::theWorkOut;
  if (hasAny(t, {"riding the waves", "ride the waves", "undulat", "wave energy", "waves"})) return S::ridingTheWaves;
  if (hasAny(t, {"flat / tracky", "flat/tracky", "tracky", "flat set", "hypnotic", "steady groove"}))
    return S::flatTracky;
  if (hasAny(t, {"arch shape", "classic arch"})) return S::archClassic;
  if (t.contains(QLatin1String("flat")) && t.contains(QLatin1String("peaky"))) return S::archClassic;
  return std::nullopt;
}

// Goes through insert, so a value already in the set keeps its earlier position and is not added
// twice.
template <class E>
void addAll(OrderedSet<E>& set, std::initializer_list<E> values) {
  for (E v : values) set.insert(v);
}

// Picks one posture from the flags, which can be true together, by the order of the branches:
// minimal, then scratch or spin, then stem, long blend, dub and drop reset. "drop swap with
// scratch" thus becomes the turntablist posture. When no flag is set, posture and the fields tied
// to it stay empty. Values written here are starting points that applyModifiers may overwrite
// afterwards.
void applyPosture(DjInstructionDirective& d, const QString& t, bool minimal, bool scratch, bool spin, bool stem,
                  bool longBlend, bool dub, bool dropReset) {
  using K = AiActionKind;
  using G = DjTransitionSignature;
  using L = KavrelAiActionLevel;
  if (minimal) {
    d.posture = DjManipulationPosture::cleanMinimal;
    // "hands off" is also one of the phrases that set `minimal`, so it reaches this branch by
    // itself and turns the level off; the other minimal phrases give subtle.
    d.actionLevel = t.contains(QLatin1String("hands off")) ? L::off : L::subtle;
    d.blendBars = 16;
    d.exitFx = KavrelExitFx::none;
    d.mixMove = KavrelMixMove::phraseBlend;
    d.transitionStyle = KavrelTransitionStyle::smooth;
    addAll(d.avoidedActionKinds,
           {K::vinylScratch, K::xfaderChop, K::backspinWhip, K::slipRollBuild, K::transGateChop, K::halftimeDrop});
    addAll(d.preferredSignatures, {G::longMelodicBlend, G::stagedEqBlend, G::bassSwap});
    addAll(d.avoidedSignatures, {G::scratchInDrop, G::xfaderFlipCut, G::backspinSlam, G::mergeFxSlam});
  } else if (scratch || spin) {
    d.posture = DjManipulationPosture::turntablistCutsAndScratch;
    d.actionLevel = L::wild;
    d.blendBars = 8;
    // A spin brings the brake exit even when scratching was asked for too. The move differs: spin
    // alone exits through the effect, while scratch, with or without spin, uses the cut.
    d.exitFx = spin ? KavrelExitFx::brake : KavrelExitFx::none;
    d.mixMove = spin && !scratch ? KavrelMixMove::fxExit : KavrelMixMove::cut;
    d.transitionStyle = KavrelTransitionStyle::peakTime;
    // Wordplay by itself selects the stem posture further down. Here it adds its action and
    // signature to a turntablist request, since that branch has already won.
    const bool wordplay = t.contains(QLatin1String("wordplay"));
    if (scratch) {
      addAll(d.preferredActionKinds, {K::vinylScratch, K::xfaderChop, K::transGateChop, K::slipRollBuild});
      addAll(d.preferredSignatures, {G::scratchInDrop, G::xfaderFlipCut});
    }
    if (wordplay) {
      d.preferredActionKinds.insert(K::vocalEchoThrow);
      d.preferredSignatures.insert(G::wordplayQuickDrop);
    }
    if (spin) {
      d.preferredActionKinds.insert(K::backspinWhip);
      d.preferredSignatures.insert(G::backspinSlam);
    }
  } else if (stem && !longBlend) {
    d.posture = DjManipulationPosture::stemVocalMashup;
    d.actionLevel = L::balanced;
    d.blendBars = 16;
    d.mixMove = KavrelMixMove::stemBuild;
    d.transitionStyle = KavrelTransitionStyle::club;
    addAll(d.preferredActionKinds, {K::vocalFusion, K::stemAcapellaLift, K::vocalEchoThrow, K::stemBreak});
    addAll(d.preferredSignatures, {G::stemAcapellaTease, G::stemProgressiveSwap, G::wordplayQuickDrop});
  } else if (longBlend) {
    const bool stemWord = t.contains(QLatin1String("stem"));
    d.posture = DjManipulationPosture::hypnoticLongBlend;
    d.actionLevel = L::subtle;
    d.blendBars = 32;
    d.exitFx = KavrelExitFx::none;
    d.mixMove = stemWord ? KavrelMixMove::stemBuild : KavrelMixMove::phraseBlend;
    d.transitionStyle = KavrelTransitionStyle::longBlend;
    addAll(d.preferredActionKinds, {K::bassSwap, K::hpfSweep, K::lpfTension, K::dubWash});
    addAll(d.avoidedActionKinds, {K::vinylScratch, K::xfaderChop, K::backspinWhip});
    // Inserted ahead of the general list so that the stem swap comes first in the
    // insertion-ordered set.
    if (stemWord) d.preferredSignatures.insert(G::stemProgressiveSwap);
    addAll(d.preferredSignatures, {G::longMelodicBlend, G::complementaryFilterSweep, G::bassSwap});
    addAll(d.avoidedSignatures, {G::scratchInDrop, G::xfaderFlipCut, G::backspinSlam});
  } else if (dub) {
    d.posture = DjManipulationPosture::dubEchoSpace;
    d.actionLevel = L::balanced;
    d.blendBars = 16;
    d.exitFx = KavrelExitFx::echo;
    d.mixMove = KavrelMixMove::fxExit;
    d.transitionStyle = KavrelTransitionStyle::smooth;
    addAll(d.preferredActionKinds, {K::echoThrow, K::dubWash, K::hpfSweep, K::spiralLift});
    addAll(d.preferredSignatures, {G::echoOutBridge, G::dubWashFreeze});
  } else if (dropReset) {
    d.posture = DjManipulationPosture::dynamicDropReset;
    d.actionLevel = L::balanced;
    d.blendBars = 8;
    d.exitFx = KavrelExitFx::echo;
    d.mixMove = KavrelMixMove::dropSwap;
    d.transitionStyle = KavrelTransitionStyle::peakTime;
    addAll(d.preferredActionKinds, {K::dropImpact, K::loopBuild, K::halftimeDrop, K::echoThrow, K::mergeFxBuild});
    addAll(d.preferredSignatures, {G::loopRollDropSwap, G::echoOutBridge, G::vinylBrakeDrop, G::mergeFxSlam});
  }
}

// Refines what applyPosture wrote and so has to run after it. An explicit bar count and the words
// "wild" and "subtle" overwrite the posture's values, while the drum and tone play rules supply a
// level only where none is set yet.
void applyModifiers(DjInstructionDirective& d, const QString& t, bool noSpin, bool noScratch) {
  using K = AiActionKind;
  using G = DjTransitionSignature;
  using L = KavrelAiActionLevel;
  // The word boundary before the number keeps "64 bars" from being read as 4 bars. "8-bar", "8
  // bar" and "8 bars" all give 8, replacing the posture's length.
  static const QRegularExpression bars(QStringLiteral("\\b(4|8|16|32)[- ]bars?\\b"));
  if (const QRegularExpressionMatch m = bars.match(t); m.hasMatch()) d.blendBars = m.captured(1).toInt();
  // A refusal does more than keep `spin` false: it puts the move on the avoided lists, so readers
  // of the directive can tell "not asked for" from "not wanted". The scratch refusal below works
  // the same way.
  if (noSpin) {
    d.avoidedActionKinds.insert(K::backspinWhip);
    d.avoidedSignatures.insert(G::backspinSlam);
  }
  if (noScratch) {
    d.avoidedActionKinds.insert(K::vinylScratch);
    d.avoidedSignatures.insert(G::scratchInDrop);
  }
  if (hasAny(t, {"drum swap", "groove circuit", "beat remix"})) {
    d.preferredActionKinds.insert(K::grooveSwap);
    d.preferredSignatures.insert(G::grooveCircuitDrumBridge);
    if (!d.actionLevel) d.actionLevel = L::balanced;
  }
  if (t.contains(QLatin1String("loop"))) {
    addAll(d.preferredActionKinds, {K::loopBuild, K::loopHold});
    addAll(d.preferredSignatures, {G::loopRollDropSwap, G::infiniteLoopTexture});
  }
  if (hasAny(t, {"tone play", "pitch play"})) {
    d.preferredActionKinds.insert(K::tonePlayLift);
    d.preferredSignatures.insert(G::wordplayQuickDrop);
    if (!d.actionLevel) d.actionLevel = L::balanced;
  }
  // Comes last so that a spelled-out level beats the posture's. "wild" is tested first and wins
  // when both words occur.
  if (t.contains(QLatin1String("wild")))
    d.actionLevel = L::wild;
  else if (t.contains(QLatin1String("subtle")))
    d.actionLevel = L::subtle;
}

// A range takes precedence over a single target: "120-128 bpm" fills bpmRange and leaves targetBpm
// and bpmDelta alone. Without a number the wording supplies a small fixed delta. The ramp is read
// independently of all this.
void applyTempo(DjInstructionDirective& d, const QString& t, std::optional<double> referenceBpm) {
  static const QRegularExpression range(
      QString::fromUtf8("\\b(\\d{2,3})\\s*(?:-|–|—|to)\\s*(\\d{2,3})\\s*(?:bpm)?\\b"));
  static const QRegularExpression single(QStringLiteral("\\b(\\d{2,3})\\s*bpm\\b"));
  const QRegularExpressionMatch r = range.match(t);
  if (r.hasMatch()) {
    const double low = r.captured(1).toDouble();
    const double high = r.captured(2).toDouble();
    // Both ends must lie within 60..210 and rise; otherwise bpmRange stays empty.
    if (low >= 60 && high <= 210 && low < high) d.bpmRange = std::pair{low, high};
  } else if (const QRegularExpressionMatch s = single.match(t); s.hasMatch()) {
    const double target = s.captured(1).toDouble();
    if (target >= 60 && target <= 210) {
      d.targetBpm = target;
      // The delta is the distance from the reference, limited to -24..+32. A target of 128 against
      // 122 gives +6; 170 against 120 would be +50 and becomes +32, while targetBpm keeps the full
      // 170.
      if (referenceBpm && *referenceBpm > 40) d.bpmDelta = std::clamp(target - *referenceBpm, -24.0, 32.0);
    }
  }
  // Also reached with a target but no usable reference, because the delta is still 0 then. "slow
  // down to 120 bpm" without a reference gives target 120 and delta -6.
  if (d.bpmDelta == 0 && !d.bpmRange) {
    if (hasAny(t, {"drop the tempo", "drop tempo", "slow down", "slower"}))
      d.bpmDelta = -6;
    else if (hasAny(t, {"speed up", "faster", "push bpm", "push the tempo"}))
      d.bpmDelta = 4;
  }
  // The lower bound matters beyond this file: _reshapeUnlockedSlots divides by the ramp, so "over
  // 0 tracks" must become 1. "over 45 tracks" becomes 32.
  if (const QRegularExpressionMatch m = rampPattern().match(t); m.hasMatch())
    d.rampTracks = std::clamp(m.captured(1).toInt(), 1, 32);
}

// Mood rules are independent and add up, so "dark disco" yields both Dark and Disco. Genre and
// stars are single choices in which the first match wins. The exact spellings "Deep" and "Vocal"
// matter, since _reshapeUnlockedSlots looks for them to award its bonuses.
void applyMoodsGenreStars(DjInstructionDirective& d, const QString& t) {
  if (hasAny(t, {"vocal", "sing-along", "anthem"})) d.moods << QStringLiteral("Vocal") << QStringLiteral("Anthems");
  if (hasAny(t, {"deep", "hypnotic"})) d.moods << QStringLiteral("Deep");
  if (hasAny(t, {"dark", "warehouse"})) d.moods << QStringLiteral("Dark");
  if (hasAny(t, {"disco", "funky"})) d.moods << QStringLiteral("Disco");
  if (t.contains(QLatin1String("afro"))) d.moods << QStringLiteral("Afro");
  if (t.contains(QLatin1String("melodic"))) d.moods << QStringLiteral("Melodic");

  // Accepts "hip hop", "hip-hop" and "hiphop".
  static const QRegularExpression hipHop(QStringLiteral("hip[ -]?hop"));
  if (hipHop.match(t).hasMatch()) d.genrePreset = QStringLiteral("Hip-Hop");
  else if (t.contains(QLatin1String("tech house"))) d.genrePreset = QStringLiteral("Tech House");
  else if (t.contains(QLatin1String("melodic techno"))) d.genrePreset = QStringLiteral("Melodic Techno");
  else if (hasAny(t, {"peak-time techno", "peak techno"})) d.genrePreset = QStringLiteral("Peak-Time Techno");
  else if (hasAny(t, {"deep tech", "minimal techno"})) d.genrePreset = QStringLiteral("Deep Tech");
  else if (t.contains(QLatin1String("progressive house"))) d.genrePreset = QStringLiteral("Progressive House");
  else if (hasAny(t, {"drum & bass", "dnb"})) d.genrePreset = QStringLiteral("Drum & Bass");

  if (hasAny(t, {"5★", "5 star", "five star"})) d.minStars = 5;
  else if (hasAny(t, {"4★", "4 star"})) d.minStars = 4;
}

}  // namespace

// The steps depend on each other. Spellings are normalised before any word is searched, the shape
// is found before the flags that use it, and the posture is applied before the modifiers that
// override it. Fields no rule touches stay empty or 0, which readers take as "not mentioned".
DjInstructionDirective DjSetPsychologyService::parseInstruction(const QString& text, std::optional<double> referenceBpm) {
  DjInstructionDirective d;
  // Keeps the text as typed; the lower-casing and replacements below work on a copy. The decade
  // search in _reshapeUnlockedSlots reads this field.
  d.text = text;
  QString t = text.trimmed().toLower();
  // Besides the ASCII hyphen the class holds two typographic ones, so "quick-cut" in these
  // spellings is rewritten to the "quick cut" the word list expects. The same is done for
  // "drop-swap".
  static const QRegularExpression quickCut(QString::fromUtf8("quick[-‐‑]cut"));
  static const QRegularExpression dropSwap(QString::fromUtf8("drop[-‐‑]swap"));
  t.replace(quickCut, QStringLiteral("quick cut"));
  t.replace(dropSwap, QStringLiteral("drop swap"));
  if (t.isEmpty()) return d;

  d.shape = shapeOfText(t);
  // The refusal has to be looked up first, because "no scratch" itself contains "scratch" and
  // would otherwise switch the turntablist posture on. The spin pair follows the same pattern.
  const bool noScratch = hasAny(t, {"no scratch", "without scratch", "no cuts"});
  const bool scratch = !noScratch && hasAny(t, {"scratch", "turntablist", "quick cut", "rapid cut", "chop", "xfader"});
  const bool noSpin = hasAny(t, {"no spinback", "no backspin"});
  const bool spin = !noSpin && hasAny(t, {"spinback", "backspin", "whip"});
  const bool stem = hasAny(t, {"mashup", "acapella", "stem", "vocal echo", "vocal fusion", "wordplay"});
  // A flat shape implies long blends. "hypnotic" is listed again because another shape may have
  // won: "hypnotic waves" rides the waves but still blends long.
  const bool longBlend = d.shape == DjSetShape::flatTracky ||
                         hasAny(t, {"long blend", "long smooth", "hypnotic", "seamless blend"});
  const bool dub = hasAny(t, {"dub echo", "space wash", "echo out", "dubbed"});
  const bool minimal = hasAny(t, {"minimal fx", "keep it smooth", "chill out the tricks", "fewer tricks", "no tricks",
                                  "no fx", "clean mix", "let the tracks breathe", "let tracks breathe", "hands off"});
  // A rollercoaster implies drop resets, yet this flag ranks last in applyPosture and yields to
  // the other postures.
  const bool dropReset = d.shape == DjSetShape::rollercoaster || hasAny(t, {"drop swap", "drop mix", "slam", "halftime"});

  applyPosture(d, t, minimal, scratch, spin, stem, longBlend, dub, dropReset);
  applyModifiers(d, t, noSpin, noScratch);

  // Raising is tested first, so an upward curve keeps +0.16 even when the text also says "chill".
  if (d.shape == DjSetShape::upwardCurve || hasAny(t, {"bring energy up", "crank", "peak rave", "harder", "blast"}))
    d.energyBias = 0.16;
  else if (hasAny(t, {"deeper", "cool down", "cooldown", "breather", "chill", "reset to smooth", "bring energy down"}))
    d.energyBias = -0.18;

  applyTempo(d, t, referenceBpm);
  applyMoodsGenreStars(d, t);
  // Depends on the filtered flag: "no scratch, no chirp" leaves the child unset.
  if (scratch && t.contains(QLatin1String("chirp"))) d.scratchChild = DjScratchChild::chirp;
  return d;
}

}  // namespace kavrel::app
