/*
 * Lays out one track's AI moves as a list of timed actions. The builder first finds section
 * landmarks and the bar grid, then the zones, then a fixed list of candidates, and the fitter
 * gives each candidate a window or drops it. That order matters because each stage reads values
 * stored by the earlier ones. The fitter is greedy: it looks back only at the last accepted move,
 * so an early candidate can push back or squeeze out a later one, but not the reverse.
 */
#include "director/mid_track_plan.h"

#include <algorithm>
#include <cmath>

#include "autodj/brain/dj_craft_repertoire.h"
#include "autodj/brain/pro_dj_brain.h"
#include "autodj/setplan/auto_cue_generator.h"

namespace kavrel::app {

namespace {

using K = AiActionKind;
using T = AiControlTarget;
constexpr double kEps = 0.0001;

// Nearest integer, halves away from zero.
double nearestHalfAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Kinds that must keep clear of sung words when the track has timed lyrics. A kind not listed may
// be placed over singing, and a new kind falls into the default, so one that disturbs the vocal
// has to be added here.
bool lyricSensitive(K kind) {
  switch (kind) {
    case K::loopBuild:
    case K::slipRollBuild:
    case K::loopHold:
    case K::xfaderChop:
    case K::vinylScratch:
    case K::tonePlayLift:
    case K::censorReverse:
    case K::backspinWhip:
    case K::halftimeDrop:
    case K::transGateChop: return true;
    default: return false;
  }
}

// A move waiting to be placed. `nominalS` is a wished start that need not lie on a bar, while
// `landmark`, when set, is the exact time the move should end on and is tried first. `code`
// becomes the tail of the action id, so changing it changes the id.
struct Candidate {
  const char* code;
  K kind;
  double nominalS;
  double bars;
  QString description;
  std::vector<T> targets;
  std::optional<double> landmark;
};

class PlanBuilder {
 public:
  // The floors keep later divisions and ranges usable: a tempo below 40, zero included, counts as
  // 40, which makes a bar 6 s, and a duration below 16 s counts as 16. At 120 BPM a four-beat bar
  // is 240 / 120 = 2 s. Both arguments are kept as references, so they must outlive the builder.
  PlanBuilder(const KavrelTrack& track, const MidTrackPlanInputs& in) : track_(track), in_(in) {
    bar_ = 240.0 / std::max(in.bpm, 40.0);
    beat_ = bar_ / 4;
    dur_ = std::max(in.durationS, 16.0);
    hash_ = midTrackPlanHash(track);
  }

  // The mix-in is pushed first because `fit` reads the last entry of the plan, which must exist.
  // The result is moved out of the member, so a builder gives its plan once.
  std::vector<AiScheduledAction> build() {
    landmarks();
    zones();
    push(QStringLiteral("_in"), K::mixIn, 0, std::max(2.0, std::min(0.1 * dur_, 4 * bar_)),
         QStringLiteral("Brings incoming channel fader & low EQ cleanly into the groove on phrase 1."),
         {T::fader, T::eqLow, T::crossfader});
    for (const Candidate& c : candidates()) fit(c);
    push(QStringLiteral("_out"), K::mixOut, mixOutStart_, dur_,
         QStringLiteral("Executes creative harmonic transition, FX contour, and fader/crossfader handoff to next deck."),
         {T::crossfader, T::fader, T::eqLow, T::filter});
    return std::move(plan_);
  }

 private:
  // Fraction `f` of the planning span, counted from the end of the mix-in zone. The result is not
  // on the grid until `fit` snaps it.
  double at(double f) const { return mixInEnd_ + f * span_; }
  double snapBar(double x) const { return origin_ + nearestHalfAway((x - origin_) / bar_) * bar_; }
  // The small allowance keeps a time that is already on a bar, but a rounding error above it, from
  // being pushed a whole bar later.
  double snapBarCeil(double x) const { return origin_ + std::ceil((x - origin_) / bar_ - 1e-9) * bar_; }
  double snapBarFloor(double x) const { return origin_ + std::floor((x - origin_) / bar_) * bar_; }

  // Takes the first section that matches each role. Labels match by part, so "PRE-DROP" counts as
  // a drop. Time limits discard hits that come too early: builds and drops before 8 s, breaks
  // before 30 % and outros before 72 % of the track, and a second drop within 16 s of the first.
  void landmarks() {
    const std::vector<TrackSection> sections = track_.isAnalyzed && !track_.sections.empty()
                                                   ? track_.sections
                                                   : AutoCueGenerator::ensureCuesAndSections(track_).sections;
    for (const TrackSection& s : sections) {
      const QString label = s.label.toUpper();
      if (!build_ && label.contains(QLatin1String("BUILD")) && s.startS >= 8) build_ = s.startS;
      if (label.contains(QLatin1String("DROP")) && s.startS >= 8) {
        if (!drop1_)
          drop1_ = s.startS;
        else if (!drop2_ && s.startS > *drop1_ + 16)
          drop2_ = s.startS;
      }
      if (!break_ &&
          (label.contains(QLatin1String("BREAK")) || label.contains(QLatin1String("BRIDGE")) ||
           label.contains(QLatin1String("VERSE"))) &&
          s.startS >= 0.3 * dur_)
        break_ = s.startS;
      if (!outro_ && label.contains(QLatin1String("OUTRO")) && s.startS >= 0.72 * dur_) outro_ = s.startS;
    }
    std::optional<double> analysedDrop;
    if (track_.isAnalyzed)
      for (const TrackSection& s : track_.sections)
        if (s.label.toUpper().contains(QLatin1String("DROP")) && s.startS >= 8) {
          analysedDrop = s.startS;
          break;
        }
    // The grid starts at the given first beat, else at the first analysed drop, else at 0.
    // Sections generated for an unanalysed track do not set the origin.
    origin_ = (in_.firstBeatS ? *in_.firstBeatS : analysedDrop.value_or(0.0)) + in_.gridOffsetS;
    // When a drop is the origin, drops keep their own times plus the offset: the first is the
    // origin itself and the second may lie off a bar. Otherwise both go to the nearest bar: with 2
    // s bars from 0.5 and no offset, a drop at 63.9 becomes 64.5.
    const bool snapDrops = in_.firstBeatS.has_value() || !analysedDrop;
    for (std::optional<double>* drop : {&drop1_, &drop2_}) {
      if (!*drop) continue;
      const double raw = **drop + in_.gridOffsetS;
      *drop = snapDrops ? origin_ + nearestHalfAway((raw - origin_) / bar_) * bar_ : raw;
    }
  }

  void zones() {
    // For 240 s at 120 BPM with the origin at 0, 12 % is 28.8 s and 12 bars are 24 s, so the zone
    // ends at 24. It stays within a quarter of the track unless one bar is longer than that.
    const double target = dur_ >= 150 ? std::min(0.12 * dur_, 12 * bar_) : std::min(0.1 * dur_, 4 * bar_);
    mixInEnd_ = std::clamp(snapBarCeil(target), bar_, std::max(bar_, 0.25 * dur_));
    // A labelled outro is followed only between 78 % of the track and the last eight bars (or 12
    // %). Without one, the 240 s example gives 240 - min(31.2, 16) = 224.
    mixOutStart_ = outro_ ? std::clamp(*outro_, 0.78 * dur_, dur_ - std::min(0.12 * dur_, 8 * bar_))
                          : dur_ - std::min(0.13 * dur_, 8 * bar_);
    // Moves end up to two bars before the mix-out, at 220 s in the same example. The 14 s minimum
    // keeps the span positive on short tracks, and the clamp of the `hpf` candidate needs that to
    // have its bounds in order.
    planningEnd_ = std::max(mixInEnd_ + 14, mixOutStart_ - std::min(0.04 * dur_, 2 * bar_));
    span_ = std::max(planningEnd_ - mixInEnd_, 12.0);
  }

  // List order is placement order, not a sort by time. A build tied to a late drop is still placed
  // before `grv`, and everything after it must then start later than that drop.
  std::vector<Candidate> candidates() const {
    const bool even = hash_ % 2 == 0;
    const bool scratchable = DjCraftRepertoire::isTrackScratchEligible(&track_);
    std::vector<Candidate> out;
    const double bas = build_ ? std::min(at(0.02), *build_ - 2 * bar_) : at(0.02);
    out.push_back({"bas", K::bassSwap, bas, 1,
                   QStringLiteral("Dips Low EQ cleanly across the 4-beat turnaround bar then punches bass back to 0 dB on Beat 1."),
                   {T::eqLow}, std::nullopt});
    std::optional<double> drpEnd;
    // With room, this move lands six bars before the drop so that the build can land on the drop
    // itself: for a drop at 64 s and 2 s bars it runs 50 to 52 and the build 60 to 64. Without
    // room it aims at the drop, and once placed there it leaves the build no space.
    if (drop1_) drpEnd = *drop1_ - 7 * bar_ >= std::max(6.0, mixInEnd_) ? *drop1_ - 6 * bar_ : *drop1_;
    out.push_back({"drp", K::dropImpact, drop1_ ? *drop1_ - 7 * bar_ : at(0.06), 1,
                   QStringLiteral("Pre-drop High-Pass tension lift, Low cut, wash tail & silence breath snapping flat on Beat 1."),
                   {T::filter, T::eqLow, T::fader, T::fx1}, drpEnd});
    const double bldStart = drop1_ ? *drop1_ - 2 * bar_ : at(0.11);
    if (even)
      out.push_back({"bld", K::loopBuild, bldStart, 2,
                     QStringLiteral("8-beat halving tension loop (4×1B → 2×½B → 2×¼B) + rising HPF & riser landing on Beat 1."),
                     {T::transport, T::filter, T::eqLow, T::fader, T::fx0}, drop1_});
    else
      out.push_back({"slr", K::slipRollBuild, bldStart, 2,
                     QStringLiteral("Slip-Mode 8-beat halving roll (4×1B → 2×½B → 1×¼B → 1×⅛B) landing phase-locked on Beat 1."),
                     {T::transport, T::filter}, drop1_});
    out.push_back({"grv", K::grooveSwap, at(0.20), 2,
                   QStringLiteral("Groove Circuit 2-bar live drum swap + binary snare roll turnaround locking fresh percussion onto Beat 1."),
                   {T::transport}, std::nullopt});
    out.push_back({"hld", K::loopHold, at(0.26), 2,
                   QStringLiteral("Locks a 4-beat groove hook loop, halves to 2-beat on bar 2, and releases cleanly on Beat 1."),
                   {T::transport, T::fx1, T::filter}, std::nullopt});
    out.push_back({"chp", K::xfaderChop, at(0.33), 0.5,
                   QStringLiteral("2-beat crossfader-flip optical crossfader slices (0.75 ms edges) on beats 3–4 landing on Beat 1."),
                   {T::crossfader, T::fx0}, std::nullopt});
    out.push_back({"stb", K::stemBreak, at(0.38), 1,
                   QStringLiteral("Drops Drums stem cleanly for a 1-bar percussion pocket break, slamming full drums back on Beat 1."),
                   {T::stems}, std::nullopt});
    out.push_back({"spr", K::spiralLift, at(0.43), 2,
                   QStringLiteral("Engages 2-bar Spiral-Up / +1-octave Helix shimmer across the build while carving sub-bass cleanly."),
                   {T::fx0, T::eqLow}, std::nullopt});
    out.push_back({"hpf", K::hpfSweep, break_ ? std::clamp(*break_, at(0.47), at(0.56)) : at(0.49), 2,
                   QStringLiteral("Smooth 2-bar High-Pass Filter sweep up across the build phrase, releasing crisp on Beat 1."),
                   {T::filter}, std::nullopt});
    out.push_back({"vex", K::vocalEchoThrow, at(0.56), 0.5,
                   QStringLiteral("Phrase-end Vocal-Only 300 Hz–4.5 kHz Dub Echo throw floating cleanly over dry drums & bass."),
                   {T::fx0, T::stems}, std::nullopt});
    if (scratchable) {
      const DjScratchTechnique technique = DjCraftRepertoire::selectScratchTechnique(KavrelAiActionLevel::wild, hash_, &track_);
      out.push_back({"scr", K::vinylScratch, at(0.61), 1,
                     QStringLiteral("1-bar CDJ-3000 Vinyl Mode ") + scratchTechniqueLabel(technique).toLower() +
                         QStringLiteral(" & crossfader-flip cut with ½-beat pocket rest into Beat 1."),
                     {T::transport, T::fader, T::crossfader}, std::nullopt});
    }
    out.push_back({"acp", K::stemAcapellaLift, at(0.65), 1,
                   QStringLiteral("1-bar vocal/melodic stem spotlight in airy Space FX before slamming full drums & bass on Beat 1."),
                   {T::stems, T::fx1}, std::nullopt});
    out.push_back({"ton", K::tonePlayLift, at(0.70), 1,
                   QStringLiteral("1-bar harmonic-isolated Tone Play riff (Drums & Bass locked at 0 cents) resolving to root on Beat 1."),
                   {T::transport}, std::nullopt});
    out.push_back({"trn", K::transGateChop, at(0.75), 0.5,
                   QStringLiteral("2-beat crossfader-flip 0.75 ms Transformer Gate chop slicing upper melody & vocals while kick passes THRU."),
                   {T::fx0, T::stems}, std::nullopt});
    out.push_back({"mfx", K::mergeFxBuild, drop2_ ? *drop2_ - 2 * bar_ : at(0.79), 2,
                   QStringLiteral("2-bar Merge FX tension riser (resonant HPF + white noise + accelerating echo) firing drop boom on Beat 1."),
                   {T::fx0, T::filter, T::eqLow}, drop2_});
    out.push_back({"rev", K::censorReverse, at(0.84), 0.5,
                   QStringLiteral("Slip-Reverse turnaround swell (160→650 Hz HPF + 4 ms Slip return) landing cleanly on Beat 1."),
                   {T::transport, T::filter}, std::nullopt});
    out.push_back({"ech", K::echoThrow, at(0.87), 1,
                   QStringLiteral("1-bar beat-synced Echo FX throw on the phrase turnaround with natural post-fader wet tail."),
                   {T::fx0}, std::nullopt});
    const DjGenreProfile genre = ProDjBrain::classifyGenreProfile(&track_);
    // One position in the track, one of three moves: genre decides first, then vocal density, and
    // the flanger takes what is left.
    if (genre == DjGenreProfile::dnbJungleBass || genre == DjGenreProfile::hipHopRnbTrap)
      out.push_back({"hlf", K::halftimeDrop, at(0.91), 1,
                     QStringLiteral("1-bar 100%-wet Half-time groove contrast with 4 ms raised-cosine seams snapping back on Beat 1."),
                     {T::transport, T::fx0}, std::nullopt});
    else if (ProDjBrain::estimateVocalDensity(&track_) >= 0.55)
      out.push_back({"fsn", K::vocalFusion, at(0.91), 1,
                     QStringLiteral("1-bar Mid/High presence sculpt spotlighting vocals & leads cleanly over the groove."),
                     {T::eqMid, T::eqHigh}, std::nullopt});
    else
      out.push_back({"flg", K::flangerJet, at(0.91), 1,
                     QStringLiteral("1-bar resonant Flanger jet sweep across the phrase crest, bypassing cleanly on Beat 1."),
                     {T::fx2}, std::nullopt});
    if (scratchable && even)
      out.push_back({"bsp", K::backspinWhip, at(0.95), 0.5,
                     QStringLiteral("Band-limited CDJ-3000 spinback (0→-4x→0, 160→650 Hz HPF, -18 dB taper) landing on Beat 1."),
                     {T::fx1}, std::nullopt});
    else
      out.push_back({"dub", K::dubWash, at(0.95), 1,
                     QStringLiteral("1-bar Hall Reverb space wash + subtle HPF lift resolving cleanly on Beat 1."),
                     {T::fx1, T::filter}, std::nullopt});
    out.push_back({"lpf", K::lpfTension, at(0.98), 1,
                   QStringLiteral("1-bar Low-Pass Filter tension sweep opening crisp on Beat 1 into the outro."),
                   {T::filter}, std::nullopt});
    return out;
  }

  // Each word is padded by a beat before and half a beat after. At 120 BPM a word from 10.0 to
  // 10.5 s blocks windows that end after 9.5 and start before 10.75.
  bool overlapsLyrics(double s, double e) const {
    for (const TimedLyricWord& w : track_.timedLyrics)
      if (e > w.startS - beat_ && s < w.endS + beat_ / 2) return true;
    return false;
  }
  bool lyricFails(K kind, double s, double e) const {
    return !track_.timedLyrics.empty() && lyricSensitive(kind) && overlapsLyrics(s, e);
  }

  // Works from the landing time `e`; the start is `e - len`. The steps move `e` later, and only
  // the check against the planning end pulls it back, which is why that branch tests the floors
  // and the lyrics again.
  void fit(const Candidate& c) {
    const double len = c.bars <= 0.625 ? 0.5 * bar_ : c.bars <= 1.25 ? bar_ : 2 * bar_;
    const double earliest = std::max(snapBarCeil(6), mixInEnd_);
    // The first move after the mix-in only has to respect the zone; later ones also leave a full
    // bar after the previous landing.
    const double floor = plan_.back().kind == K::mixIn ? earliest : plan_.back().endS + bar_;
    const QString suffix = QLatin1Char('_') + QLatin1String(c.code);
    if (c.landmark) {
      const double l = *c.landmark;
      if (l <= planningEnd_ + kEps && l - len >= floor - kEps && l - len >= 6 && !lyricFails(c.kind, l - len, l)) {
        push(suffix, c.kind, l - len, l, c.description, c.targets);
        return;
      }
      // These builds are dropped when they cannot end exactly on their drop. `dropImpact` instead
      // goes on to be placed by its nominal time.
      if (c.kind == K::loopBuild || c.kind == K::slipRollBuild || c.kind == K::mergeFxBuild) return;
    }
    double e = snapBar(c.nominalS + len);
    if (e - len < earliest) e = snapBarCeil(earliest + len);
    if (e - len < floor) e = snapBarCeil(floor + len);
    // Keeps the first four bars of a drop clear if enough track follows. With a drop at 64 s and 2
    // s bars, a two-bar move at 66 to 70 goes to 72 to 76. The second drop is tested afterwards
    // because a move pushed past the first may run into it.
    if (drop1_ && c.kind != K::dropImpact && c.kind != K::loopBuild && c.kind != K::slipRollBuild &&
        *drop1_ + 6 * bar_ < planningEnd_ - 20 && e > *drop1_ + kEps && e - len < *drop1_ + 4 * bar_ - kEps)
      e = snapBarCeil(*drop1_ + 4 * bar_ + len);
    if (drop2_ && c.kind != K::mergeFxBuild && *drop2_ + 5 * bar_ < planningEnd_ - 12 && e > *drop2_ + kEps &&
        e - len < *drop2_ + 4 * bar_ - kEps)
      e = snapBarCeil(*drop2_ + 4 * bar_ + len);
    if (!track_.timedLyrics.empty() && lyricSensitive(c.kind)) {
      // Tries the current place and up to four later bars, then gives the move up.
      for (int moves = 0; moves < 4 && overlapsLyrics(e - len, e); ++moves) e += bar_;
      if (overlapsLyrics(e - len, e)) return;
    }
    if (e > planningEnd_ + kEps) {
      e = snapBarFloor(planningEnd_);
      if (e - len < floor - kEps || e - len < earliest - kEps || lyricFails(c.kind, e - len, e)) return;
    }
    if (e - len < 6) return;
    push(suffix, c.kind, e - len, e, c.description, c.targets);
  }

  void push(const QString& suffix, K kind, double startS, double endS, const QString& description,
            std::vector<T> targets) {
    AiScheduledAction a;
    a.id = track_.id + suffix;
    a.deckId = in_.deck;
    a.kind = kind;
    a.startS = startS;
    a.endS = endS;
    a.description = description;
    a.targets = std::move(targets);
    plan_.push_back(std::move(a));
  }

  const KavrelTrack& track_;
  const MidTrackPlanInputs& in_;
  double bar_ = 0, beat_ = 0, dur_ = 0, origin_ = 0;
  std::int64_t hash_ = 0;
  std::optional<double> build_, drop1_, drop2_, break_, outro_;
  double mixInEnd_ = 0, mixOutStart_ = 0, planningEnd_ = 0, span_ = 0;
  std::vector<AiScheduledAction> plan_;
};

}  // namespace

QString AiScheduledAction::formatTimestamp(double seconds) {
  // The cap keeps the value within the range of the integer type, where a larger one would make
  // the conversion undefined.
  const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::floor(std::min(seconds, 1e15))) : 0;
  return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString AiScheduledAction::timeWindowLabel() const {
  return formatTimestamp(startS) + QChar(0x2013) + formatTimestamp(endS);
}

std::int64_t midTrackPlanHash(const KavrelTrack& track) {
  // The separator keeps different splits apart: "ab" with "c" and "a" with "bc" would otherwise
  // hash the same text. A changed title can therefore change the plan's variants.
  return DjCraftRepertoire::stableHash(track.id + QLatin1Char('|') + track.title);
}

std::vector<AiScheduledAction> buildMidTrackPlan(const KavrelTrack& track, const MidTrackPlanInputs& inputs) {
  return PlanBuilder(track, inputs).build();
}

}  // namespace kavrel::app
