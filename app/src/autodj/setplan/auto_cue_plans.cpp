/*
 * Picks the second at which an incoming track enters a mix and the second at which the outgoing
 * one starts to leave, and remembers the result per deck. selectTransitionCues first chooses an
 * entry by mix move, then corrects it for cuts, vocals and quiet intros, and last derives the
 * exit. openerCues does the simpler job for a track with nothing before it. Both arm methods store
 * their plan through keep, after which planForDeck can read it repeatedly, while
 * consumePendingLoadPoint hands out the load position once.
 */
#include "autodj/setplan/auto_cue_plans.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "autodj/brain/pro_dj_brain.h"
#include "autodj/setplan/auto_cue_generator.h"

namespace kavrel::app {

namespace {

using MM = KavrelMixMove;

double cueRound2(double x) { return std::round(x * 100.0) / 100.0; }

// NaN fails both comparisons and so becomes 126 too.
double usableBpm(double bpm) { return bpm > 40 && bpm < 240 ? bpm : 126.0; }

// The first section, for each label in turn, whose upper-cased label contains it.
const TrackSection* findSection(const std::vector<TrackSection>& sections, std::initializer_list<const char*> labels) {
  // Label order outranks section order, so callers list the most specific label first. The pointer
  // refers into the given vector, which must outlive its use.
  for (const char* label : labels)
    for (const TrackSection& s : sections)
      if (s.label.toUpper().contains(QLatin1String(label))) return &s;
  return nullptr;
}

bool isOneOf(MM move, std::initializer_list<MM> moves) { return std::find(moves.begin(), moves.end(), move) != moves.end(); }

struct CueEntry {
  double at = 0;
  QString label;
};

}  // namespace

QString SmartTransitionCuePlan::formatCueTime(double seconds) {
  const double s = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
  // The cap keeps the conversion within the range of long long. 75.9 s becomes "1:15", and
  // negative or non-finite input "0:00".
  const long long whole = static_cast<long long>(std::floor(std::min(s, 1e15)));
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// The request must carry an incoming track, as it is dereferenced at once; the outgoing one may be
// null. The order of the corrections matters, since each works on the entry the one before it
// left.
SmartTransitionCuePlan AutoCuePlans::selectTransitionCues(const TransitionCueRequest& r) {
  const KavrelTrack& incoming = *r.incoming;
  const KavrelTrack* outgoing = r.outgoing;
  std::optional<IntroLoudnessAnalysis> intro;
  if (r.levels.size() >= 16) intro = AutoCueGenerator::analyzeIntroLoudness(r.levels, incoming.bpm, incoming.durationS);
  const KavrelTrack ensured = AutoCueGenerator::ensureCuesAndSections(incoming, r.levels);
  const double d = std::isfinite(ensured.durationS) ? std::max(30.0, ensured.durationS) : 30.0;
  const double inBpm = usableBpm(ensured.bpm);
  // Without a usable outgoing tempo both sides count as equally fast.
  const double outBpm = outgoing && outgoing->bpm > 40 && outgoing->bpm < 240 ? outgoing->bpm : inBpm;
  const double inBar = 240.0 / inBpm;
  const auto snapInPhrase = [&](double x) { return std::clamp(std::round(x / (4 * inBar)) * 4 * inBar, 0.0, d); };

  const ProTransitionDecision decision =
      r.decision ? *r.decision : ProDjBrain::planPairTransition(incoming, outgoing, r.style);
  // A given decision supplies both move and blend length. Otherwise the planned decision serves
  // only for genre, harmony, vocal and landing details, and the request's own move and length
  // apply.
  const MM move = r.decision ? r.decision->mixMove : r.move;
  const double blend = r.decision ? r.decision->blendDurationSeconds(outBpm, outgoing ? outgoing->durationS : d)
                                  : r.blendSeconds;
  // A non-finite blend counts as 1.5 s, and the upper limit is 36 % of the incoming track, 72 s
  // for one of 200 s.
  const double h = std::clamp(std::isfinite(blend) ? blend : 1.5, 1.5, std::max(1.5, 0.36 * d));
  // The blend length scaled by the sync ratio of the two tempos: 16 s at a ratio of 1.05 gives
  // 16.8 s. Entry points use this span, exit points the unscaled h.
  const double span = std::clamp(h * ProDjBrain::safeFoldedSyncRatio(inBpm, outBpm), 1.5, 0.38 * d);
  const bool vocalForward = genreFacts(decision.genre).vocalForward;

  // The track's own drop comes first; the ensured sections step in when it is missing or starts
  // outside the track.
  const TrackSection* drop = findSection(incoming.sections, {"DROP 1", "DROP", "CHORUS 1", "CHORUS"});
  if (!drop || drop->startS < 0 || drop->startS >= d)
    drop = findSection(ensured.sections, {"DROP 1", "DROP", "CHORUS 1", "CHORUS"});
  const TrackSection* build = findSection(ensured.sections, {"BUILD", "VERSE 1", "VERSE"});
  const TrackSection* brk = findSection(ensured.sections, {"BREAK", "BRIDGE"});
  const TrackSection* drop2 = findSection(ensured.sections, {"DROP 2", "CHORUS 2"});
  const TrackSection* introSection = findSection(ensured.sections, {"INTRO"});
  // The intro's start, which serves as the earliest entry for several moves.
  const double t = introSection ? introSection->startS : 0.0;
  std::optional<double> vocalOnset;
  // The first timed lyric is the best evidence of a voice; for vocal genres the build or first
  // verse stands in for it.
  if (!ensured.timedLyrics.empty())
    vocalOnset = ensured.timedLyrics.front().startS;
  else if (vocalForward && build)
    vocalOnset = build->startS;

  const auto fallback = [&](int ordinal, const char* label) {
    return CueEntry{AutoCueGenerator::fallbackNonZeroCue(ensured, ordinal), QString::fromUtf8(label)};
  };
  const auto at = [](const TrackSection& s) { return CueEntry{s.startS, s.label}; };
  const bool oddPosition = r.setPosition % 2 != 0;

  CueEntry entry;
  if (move == MM::fxExit) {
    entry = drop ? at(*drop) : build ? at(*build) : fallback(2, "DROP 1");
  } else if (move == MM::doubleDrop) {
    if (!drop) {
      entry = fallback(2, "DROP 1");
    } else {
      // At 120 BPM with a span of 20 s the lead is min(16, 9) = 9 s. A drop at 64 s then gives 55
      // s, which snaps to 56 s.
      const double lead = std::min(8 * inBar, 0.45 * span);
      entry = {std::max(t, snapInPhrase(drop->startS - lead)), QStringLiteral("SYNC → ") + drop->label};
    }
  } else if (move == MM::dropSwap) {
    if (!drop) {
      entry = fallback(2, "DROP 1");
    } else {
      // A first drop too early to fit the whole span after the intro gives way to the second. The
      // entry is not snapped, so the span ends exactly on the target unless the intro start holds
      // it back: a drop at 64 s and a span of 16 s give 48 s.
      const TrackSection* target = drop->startS < span + t && drop2 ? drop2 : drop;
      entry = {std::max(t, target->startS - span), QStringLiteral("PRE-") + target->label};
    }
  } else if (isOneOf(move, {MM::cut, MM::dropMix})) {
    entry = vocalForward && build && build->startS >= 4 ? at(*build) : drop ? at(*drop) : fallback(2, "DROP 1");
  } else if (isOneOf(move, {MM::filterBlend, MM::stemBuild, MM::tease})) {
    // Every odd position enters at the break, as does a modal pivot at any position.
    if ((decision.harmony.modalPivot || oddPosition) && brk)
      entry = at(*brk);
    else if (drop && drop->startS > 2 * inBar + span)
      entry = {snapInPhrase(drop->startS - span), QStringLiteral("MIX IN → ") + drop->label};
    else
      entry = build ? at(*build) : fallback(1, "MIX IN");
  } else {  // fade, phrase blend, EQ swap, bass swap
    // Applies to positions 2, 5, 8 and so on, and needs more than 36 s of track after the second
    // drop.
    if (r.style == KavrelTransitionStyle::peakTime && r.setPosition % 3 == 2 && drop2 && d - drop2->startS > 36) {
      const double lead = std::min(span, 8 * inBar);
      entry = {std::max(t + 4 * inBar, snapInPhrase(drop2->startS - lead)), QStringLiteral("BUILD 2 → ") + drop2->label};
    } else if (drop && drop->startS >= span + 4) {
      entry = {snapInPhrase(drop->startS - span), QStringLiteral("MIX IN → ") + drop->label};
    } else if (!build) {
      entry = brk && r.setPosition % 4 == 3 ? at(*brk) : fallback(1, "MIX IN");
    } else {
      entry = at(*build);
    }
  }

  const bool hardEntry = isOneOf(move, {MM::cut, MM::fxExit, MM::dropSwap});
  if (isOneOf(move, {MM::cut, MM::fxExit})) {
    // Starts the track early by the landing share of the span, so that playback reaches the chosen
    // point at the landing: span 10 s, landing 0.5 and entry 64 s give 59 s. If that falls before
    // the intro, the entry stays.
    const double preRoll = entry.at - span * decision.cutLanding();
    if (preRoll >= t) entry = {preRoll, QStringLiteral("PRE-") + entry.label};
  }
  // Moves the entry forward in time when the voice would start in the first 55 % of the blend. At
  // 120 BPM with entry 64 s, span 16 s and voice at 68 s, the candidate is 68 - 12 = 56 s. It must
  // gain more than 2 s to be used.
  if (!hardEntry && vocalOnset && decision.blendBars >= 8 && decision.vocalProtection != VocalProtectionMode::none &&
      entry.at > t + 4 * inBar && *vocalOnset >= entry.at && *vocalOnset < entry.at + 0.55 * span) {
    const double candidate = snapInPhrase(std::max(t, *vocalOnset - 0.75 * span));
    if (candidate < entry.at - 2) entry = {candidate, QStringLiteral("INST IN → ") + entry.label};
  }
  // Leaves 28 s to play, or 45 % of a shorter track: 212 s of 240 s, 22 s of 40 s.
  const double latest = std::max(0.0, d - std::min(0.45 * d, 28.0));
  // Comes after all the musical choices, so that none of them can leave the entry inside a silent
  // intro.
  if (intro && intro->hasSilentIntro && intro->grooveStartS > entry.at)
    entry = {intro->grooveStartS, QStringLiteral("GROOVE → ") + entry.label};
  else if (intro && intro->firstAudibleS >= 1.5 && entry.at < intro->firstAudibleS)
    entry.at = intro->firstAudibleS;
  entry.at = std::clamp(entry.at, 0.0, latest);
  // Runs after the clamp, which can itself bring the entry down to zero, and therefore clamps its
  // replacement again.
  if (!hardEntry && entry.at < 1 && d >= 45)
    entry.at = std::clamp(AutoCueGenerator::fallbackNonZeroCue(ensured, 1), 0.0, latest);

  SmartTransitionCuePlan plan{entry.at, entry.label, 0, QStringLiteral("OUTRO")};
  // The negated comparison covers a NaN duration as well; the plan then keeps exit 0.
  if (!outgoing || !(outgoing->durationS >= 30)) return plan;

  const KavrelTrack out = AutoCueGenerator::ensureCuesAndSections(*outgoing);
  const double rLen = out.durationS;
  const double outBar = 240.0 / std::clamp(outBpm, 60.0, 210.0);
  const double q = 4 * outBar;
  // The last moment at which the full blend still fits into the outgoing track.
  const double latestExit = rLen - h;
  const TrackSection* outro = findSection(out.sections, {"OUTRO"});
  const TrackSection* outBreak = findSection(out.sections, {"BREAK", "BRIDGE"});
  const TrackSection* outDrop2 = findSection(out.sections, {"DROP 2", "CHORUS 2"});
  const TrackSection* outDrop1 = findSection(out.sections, {"CHORUS 1", "DROP 1"});
  const bool vocalAware = r.style == KavrelTransitionStyle::peakTime || decision.genre == DjGenreProfile::hipHopRnbTrap ||
                          decision.genre == DjGenreProfile::popOpenFormat;
  const double playhead = r.outgoingPlayheadS;

  double exit = 0;
  QString exitLabel;
  // The first matching branch wins. The second drop must lie more than 4 bars ahead of the
  // playhead, or the exit would come too soon or already be past.
  if (move == MM::doubleDrop && outDrop2 && outDrop2->startS > playhead + q) {
    exit = std::max(20.0, outDrop2->startS - std::min(8 * outBar, 0.45 * h));
    exitLabel = QStringLiteral("PRE-") + outDrop2->label;
  } else if (vocalAware && vocalForward && outDrop1 && outDrop2 && outDrop2->endS < rLen - 0.4 * h) {
    exit = std::max(24.0, outDrop2->endS - std::min(h, q));
    exitLabel = outDrop2->label + QStringLiteral(" END");
  } else if (vocalAware && outDrop2 && outDrop2->endS < rLen - 0.5 * h) {
    // The blend ends with the section, whereas the vocal-forward case above starts at most 4 bars
    // before that end.
    exit = std::max(24.0, outDrop2->endS - h);
    exitLabel = outDrop2->label + QStringLiteral(" END");
  } else if (outro && r.style == KavrelTransitionStyle::longBlend && rLen - outro->startS > q + h) {
    // A long outro lets the exit wait: 240 s at 120 BPM with h = 30 s and the outro at 190 s gives
    // max(190, 210 - 4) = 206 s.
    exit = std::max(outro->startS, latestExit - 2 * outBar);
    exitLabel = outro->label;
  } else if (outro) {
    exit = std::max(24.0, outro->startS);
    exitLabel = outro->label;
  } else if (vocalAware && outBreak && outBreak->startS > playhead + 16) {
    exit = outBreak->startS;
    exitLabel = outBreak->label;
  } else {
    exit = std::max(2.0, latestExit);
    exitLabel = QStringLiteral("OUTRO");
  }
  // The snapped value counts only if the blend still fits after it. The 206 s above round to 208
  // s, which is within the limit of 210 s.
  if (q > 1 && rLen >= 60) {
    const double snapped = std::round(exit / q) * q;
    if (snapped >= 18 && snapped <= latestExit) exit = snapped;
  }
  // The lower bound is cut to the upper one because std::clamp needs them in order. With 30 s of
  // track and h = 10.8 s both sides meet at 18 s.
  const double upper = std::max(2.0, latestExit);
  plan.outgoingExitS = cueRound2(std::clamp(exit, std::min(18.0, upper), upper));
  plan.outgoingExitLabel = exitLabel;
  return plan;
}

SmartTransitionCuePlan AutoCuePlans::openerCues(const KavrelTrack& track, bool peakOpening, KavrelTransitionStyle style,
                                                std::span<const double> levels) {
  const double bpm = usableBpm(track.bpm);
  // A non-finite duration becomes 0, which yields no intro analysis and a start of 0.
  const double duration = std::isfinite(track.durationS) ? track.durationS : 0.0;
  double start = 0;
  QString label = QStringLiteral("START");
  if (levels.size() >= 16) {
    const IntroLoudnessAnalysis intro = AutoCueGenerator::analyzeIntroLoudness(levels, bpm, duration);
    if (intro.hasSilentIntro) {
      start = intro.grooveStartS;
      label = QStringLiteral("GROOVE");
    } else if (intro.firstAudibleS >= 1.5) {
      start = intro.firstAudibleS;
      label = QStringLiteral("FIRST BEAT");
    }
  }
  if ((peakOpening || style == KavrelTransitionStyle::peakTime) && duration >= 90) {
    // A bare "DROP" or "CHORUS" must match in full, so "DROP 2" is not mistaken for the first
    // drop.
    const auto isDrop = [](const TrackSection& s) {
      const QString u = s.label.toUpper();
      return u.contains(QLatin1String("DROP 1")) || u == QLatin1String("DROP") || u.contains(QLatin1String("CHORUS 1")) ||
             u == QLatin1String("CHORUS");
    };
    const auto it = std::find_if(track.sections.begin(), track.sections.end(), isDrop);
    if (it != track.sections.end() && it->startS >= 40) {
      const double bar = 240.0 / bpm;
      // Eight bars ahead of the drop, rounded to 4 bars: at 120 BPM a drop at 70 s gives 54 s,
      // then 56 s. It replaces the start only when more than 4 s later and more than 45 s before
      // the end.
      double candidate = std::max(0.0, it->startS - 8 * bar);
      if (bar > 0.5) candidate = std::round(candidate / (4 * bar)) * 4 * bar;
      if (candidate > start + 4 && candidate < duration - 45) {
        start = candidate;
        label = QStringLiteral("PRE-") + it->label;
      }
    }
  }
  // For 200 s the latest start is 165 s, for 60 s it is 33 s.
  const double cap = std::max(0.0, duration - std::min(0.45 * duration, 35.0));
  return {cueRound2(std::clamp(start, 0.0, cap)), label, 0, QStringLiteral("OUTRO")};
}

SmartTransitionCuePlan AutoCuePlans::keep(int deckIndex, const QString& trackId, SmartTransitionCuePlan plan) {
  plans_[deckIndex] = plan;
  // A start under 1 s needs no load position, and erasing removes one left from an earlier plan
  // for this deck.
  if (plan.incomingCueS >= 1)
    loadPoints_[deckIndex] = {trackId, plan.incomingCueS};
  else
    loadPoints_.erase(deckIndex);
  return plan;
}

SmartTransitionCuePlan AutoCuePlans::armIncomingAutoCue(int deckIndex, const TransitionCueRequest& request) {
  return keep(deckIndex, request.incoming->id, selectTransitionCues(request));
}

SmartTransitionCuePlan AutoCuePlans::armOpenerAutoCue(int deckIndex, const KavrelTrack& track, bool peakOpening,
                                                      KavrelTransitionStyle style, std::span<const double> levels) {
  return keep(deckIndex, track.id, openerCues(track, peakOpening, style, levels));
}

std::optional<SmartTransitionCuePlan> AutoCuePlans::planForDeck(int deckIndex) const {
  const auto it = plans_.find(deckIndex);
  if (it == plans_.end()) return std::nullopt;
  return it->second;
}

std::optional<double> AutoCuePlans::consumePendingLoadPoint(int deckIndex, const QString& trackId) {
  const auto it = loadPoints_.find(deckIndex);
  if (it == loadPoints_.end()) return std::nullopt;
  // Copied first, because erasing invalidates the iterator. The entry goes even when the track
  // differs, so a position meant for one track cannot wait for a later load.
  const LoadPoint point = it->second;
  loadPoints_.erase(it);
  if (point.trackId != trackId) return std::nullopt;
  return point.seconds;
}

}  // namespace kavrel::app
