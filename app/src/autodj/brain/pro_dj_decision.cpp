// The pair decision: the facts of a pair, the branch by tempo bridge and harmony, the varied
// creative choice of calm hand-overs, the DJ's preferred signatures, the user's overlap length
// and looping the outgoing track.
#include <algorithm>
#include <cmath>

#include "autodj/brain/pro_dj_brain.h"

namespace kavrel::app {

namespace {

using S = DjTransitionSignature;
using M = KavrelMixMove;
using X = KavrelExitFx;
using L = KavrelAiActionLevel;
using G = DjGenreProfile;
using Signatures = std::vector<S>;
using Allowed = std::optional<Signatures>;

// Linear search; the lists are short and their order carries meaning, since ties and fallbacks go
// to the earlier entry.
bool sigListHas(const Signatures& list, S s) { return std::find(list.begin(), list.end(), s) != list.end(); }
// Without a list nothing is restricted, so this answers true. With a list, even an empty one, the
// signature has to be in it. Compare sigContained below, which answers false when there is no
// list.
bool sigAllowedBy(const Allowed& allowed, S s) { return !allowed || sigListHas(*allowed, s); }
// True only when a list exists and names the signature. The branches use it to let an explicit
// choice open a signature that the action level alone would hold back.
bool sigContained(const Allowed& allowed, S s) { return allowed && sigListHas(*allowed, s); }
// Tests the two levels by name rather than by enum order, so every other level, off included,
// counts as calm.
bool levelAtLeastBalanced(L level) { return level == L::balanced || level == L::wild; }
QString sigLowerLabel(S s) { return transitionSignatureLabel(s).toLower(); }
QString barsText(int v) { return QString::number(v); }

// The overlap a track of this length has room for, in bars, in three steps: 160 s gives 6, 200 s
// gives 12, 300 s gives 20. Callers compare against thresholds between the steps, so "at least 8"
// and "more than 11" both mean a track of at least 165 s.
int overlapRoomBars(double durationS) {
  if (durationS < 165) return 6;
  if (durationS < 220) return 12;
  return 20;
}

// The facts of the pair that the branches read.
struct PairFacts {
  // The struct is filled by position in planPairTransition, so a field added or moved here must be
  // added or moved in that initializer too. The references and the pointer borrow the caller's
  // arguments and hold just for that one call; a PairFacts must not be kept.
  const KavrelTrack& incoming;
  // Null when nothing plays out. The other outgoing facts are then taken from the incoming track,
  // so branches can read them without testing this pointer.
  const KavrelTrack* outgoing;
  KavrelTransitionStyle style;
  const PairTransitionOptions& o;
  // Classified from the outgoing track, so genre rules follow the music already playing and not
  // the track coming in.
  G genre;
  double inTempo, outTempo;
  double inVocal, outVocal;
  bool vocalRisk, percussive, scratchEligible;
  // energyDiff is incoming minus outgoing: positive is a lift, negative a cool-down. A missing
  // outgoing track gives 0.
  int inRating, outRating, energyDiff;
  double energyDelta;
  TempoBridgeAssessment tempo;
  HarmonicAssessment harmony;
  // dramaticAllowed says enough tracks have passed since the last dramatic effect for the current
  // level. lastDrop covers both a drop swap and a double drop as the latest move, and is what
  // keeps two drops from following each other in several branches.
  bool dramaticAllowed, lastFilter, lastDrop, tempoDrop;
  int outRoom, inRoom;
  // True for an incoming energy rating below 8. The drop branches read it as "not strong enough
  // for a peak moment".
  bool lowIn;
  // Fixed for a given pair, seed and history length. It is the source of variation in the scoring,
  // so a decision can be reproduced from its inputs.
  std::int64_t seedHash;

  bool vocalGenre() const { return genreFacts(genre).vocalForward; }
  const Allowed& allowed() const { return o.allowedSignatures; }
  L level() const { return o.aiActionLevel; }
};

// The score terms the signature history and the move history give a candidate.
double signatureHistoryScore(S candidate, const Signatures& sigs, const std::vector<M>& moves, double lastSigPenalty,
                    double sigBase, double lastMovePenalty, double moveBase, double moveStep) {
  // Higher is better. A candidate equal to the latest signature gets just the penalty; others
  // start at 50 and lose points for each appearance among the last five, less the older it is.
  // With sigBase 52, an appearance two back costs 52 − 16 = 36 and leaves 14, one five back costs
  // 12 and leaves 38. An empty history gives every candidate the same 50.
  double score = 0;
  if (!sigs.empty() && sigs.back() == candidate) {
    score += lastSigPenalty;
  } else {
    score += 50;
    // Index i counts back from the newest entry. i = 1 cannot match here, because that case was
    // taken by the penalty above; the cap at the list's size keeps the index inside a short
    // history.
    const std::size_t n = std::min<std::size_t>(sigs.size(), 5);
    for (std::size_t i = 1; i <= n; ++i)
      if (sigs[sigs.size() - i] == candidate) score -= sigBase - 8.0 * static_cast<double>(i);
  }
  // Different signatures can share one mix move, so the move is scored as well. Otherwise two
  // signatures with different names but the same kind of hand-over could follow each other without
  // cost.
  const M move = transitionSignatureMixMove(candidate);
  if (!moves.empty() && moves.back() == move) {
    score += lastMovePenalty;
  } else {
    // Looks back three moves and gives no bonus for a fresh one. With moveBase 22 and moveStep 5,
    // a match two back costs 12 and three back costs 7.
    const std::size_t n = std::min<std::size_t>(moves.size(), 3);
    for (std::size_t i = 1; i <= n; ++i)
      if (moves[moves.size() - i] == move) score -= moveBase - moveStep * static_cast<double>(i);
  }
  return score;
}

// Sets the three fields that belong together, so the move and exit effect fit the signature. Blend
// length, title, swap point and the rest are left to the caller, and some branches replace the
// exit effect afterwards, so this call has to come first.
void takeSignature(ProTransitionDecision& d, S s) {
  d.signature = s;
  d.mixMove = transitionSignatureMixMove(s);
  d.exitFx = transitionSignatureExitFx(s);
}

// Runs the shared anti-repeat choice with this pair's allowed list, hash and history. The result
// may be a signature outside the candidates when the allowed list shares none with them.
S pickForPair(const PairFacts& f, const Signatures& candidates) {
  return ProDjBrain::pickAntiRepeatingSignature(f.allowed(), candidates, f.seedHash, f.o.recentMoves,
                                                f.o.recentSignatures);
}

// ---- Tempo jumps: echo-out or three-four ----

void tempoJumpBranch(const PairFacts& f, ProTransitionDecision& d) {
  // Takes back the shift that planPairTransition copied from the harmony. It stays 0 even if a
  // preferred signature later replaces the choice made here, since applyInstructions does not
  // touch it.
  d.keyShiftSemitones = 0;
  const QString& T = f.tempo.label;
  const QString& H = f.harmony.label;
  // Built up front because both the shortcut below and the default case of the switch use it.
  const QString echoReason =
      T + QStringLiteral(" — post-fader 3/4-beat dotted Echo-Out cleanly bridges tempo without vocal stretch");
  // The first hand-over of a session, outside the wild level, goes straight to the echo-out
  // without scoring unless the pair asks for more: it is scored only if dramatic effects are
  // allowed, the rating rises by at least 2 to 8 or more, and the tempo does not drop.
  if (f.o.recentSignatures.empty() && f.level() != L::wild && sigAllowedBy(f.allowed(), S::echoOutBridge) &&
      (!f.dramaticAllowed || f.energyDiff <= 1 || f.lowIn || f.tempoDrop)) {
    takeSignature(d, S::echoOutBridge);
    d.blendBars = 4;
    d.echoDivisionBeats = 0.75;
    d.title = QStringLiteral("3/4 ECHO JUMP");
    d.reason = echoReason;
    return;
  }
  const bool calmLevel = !levelAtLeastBalanced(f.level());
  // At calm levels a signature needs to be named in the allowed list to be offered beside the
  // echo-out. From balanced up this gate passes everything, and the filter further down applies
  // the list.
  auto gate = [&](S s) { return !calmLevel || sigContained(f.allowed(), s); };
  Signatures candidates{S::echoOutBridge};
  if (f.scratchEligible && gate(S::scratchInDrop)) candidates.push_back(S::scratchInDrop);
  if (gate(S::xfaderFlipCut)) candidates.push_back(S::xfaderFlipCut);
  if (gate(S::wordplayQuickDrop)) candidates.push_back(S::wordplayQuickDrop);
  // Left out on a tempo drop, where the incoming track is more than 8 BPM slower.
  if (f.dramaticAllowed && !f.tempoDrop && gate(S::vinylBrakeDrop)) candidates.push_back(S::vinylBrakeDrop);
  // Stricter than its neighbours: even at balanced the backspin needs to be named in the allowed
  // list, and the dramatic spacing holds in either case.
  if (f.dramaticAllowed && (f.level() == L::wild || sigContained(f.allowed(), S::backspinSlam)))
    candidates.push_back(S::backspinSlam);
  if (gate(S::dubWashFreeze)) candidates.push_back(S::dubWashFreeze);
  // The echo-out is in the candidates from the start and the filter falls back to the list's first
  // entry, so the pool is not empty and front() below is valid.
  candidates = ProDjBrain::filterSignaturePool(candidates, f.allowed());
  S best = candidates.front();
  // Lower than any score reachable here, so the first candidate always replaces it. The strict
  // comparison below lets the earlier candidate win a tie, which makes the push order part of the
  // result.
  double bestScore = -1e300;
  for (S s : candidates) {
    // The move history is passed empty with zero weights, so only signatures count here. The next
    // line charges a flat 45 for repeating the latest move and looks no further back than that.
    double score = signatureHistoryScore(s, f.o.recentSignatures, {}, -90, 54, 0, 0, 0);
    if (!f.o.recentMoves.empty() && f.o.recentMoves.back() == transitionSignatureMixMove(s)) score -= 45;
    if (s == S::vinylBrakeDrop && f.energyDiff > 1 && !f.lowIn) score += 28;
    if (s == S::backspinSlam && f.level() == L::wild && f.energyDiff > 0) score += 24;
    if (s == S::scratchInDrop && (f.genre == G::hipHopRnbTrap || f.genre == G::popOpenFormat || f.genre == G::breaksUkGarage))
      score += 22;
    if (s == S::xfaderFlipCut && f.level() == L::wild) score += 18;
    if (s == S::wordplayQuickDrop && f.vocalRisk) score += 14;
    // Mixes the enum's numeric value into the hash, so reordering DjTransitionSignature changes
    // which signature is picked. The mask keeps the low 8 bits and is non-negative even for a
    // negative hash; it scales to 0..14 points, for example 128 gives 128 / 255 × 14 ≈ 7.
    const std::int64_t mixed = (static_cast<std::int64_t>(s) * 59) ^ f.seedHash;
    score += static_cast<double>(mixed & 255) / 255.0 * 14;
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  takeSignature(d, best);
  // Each case sets title, length, echo division and reason. The swap point is not set here and
  // stays at the 0.5 that planPairTransition put in before the branch ran.
  switch (best) {
    case S::xfaderFlipCut:
      d.title = QStringLiteral("XFADER FLIP");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      d.reason = T + QStringLiteral(" — Rapid crossfader battle flips bridge tempo cleanly straight onto Beat 1");
      break;
    case S::scratchInDrop:
      d.title = QStringLiteral("TEMPO SCRATCH");
      d.blendBars = 4;
      d.echoDivisionBeats = 0.5;
      d.reason = T + QStringLiteral(" — Tempo-glide scratch-in drop cuts rhythmically onto incoming Beat 1 without vocal stretch");
      break;
    case S::wordplayQuickDrop:
      d.title = QStringLiteral("WORDPLAY DROP");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      d.reason = T + QStringLiteral(" — Tight phrase-locked Beat-1 quick drop bridges tempo with zero vocal clash");
      break;
    case S::backspinSlam:
      d.title = QStringLiteral("BACKSPIN SLAM");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      d.reason = T + QStringLiteral(" (") + H + QStringLiteral(") — Turntable Backspin flourish straight into Beat 1");
      // Overrides a key lock that the tempo or harmony advised. Key lock holds the pitch while the
      // speed changes, and a backspin is heard through exactly that pitch change; the brake below
      // clears it for the same reason.
      d.keyLock = false;
      break;
    case S::vinylBrakeDrop:
      d.title = QStringLiteral("VINYL BRAKE");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      d.reason = T + QStringLiteral(" (") + H + QStringLiteral(") — Vinyl Brake power-down into high-impact Drop 1");
      d.keyLock = false;
      break;
    case S::dubWashFreeze:
      d.title = QStringLiteral("DUB WASH JUMP");
      d.blendBars = 4;
      d.echoDivisionBeats = 0.75;
      d.reason = T + QStringLiteral(" — Dub Space & 3/4 echo wash freeze releases cleanly onto incoming Beat 1");
      break;
    default:
      d.title = QStringLiteral("3/4 ECHO JUMP");
      d.blendBars = 4;
      d.echoDivisionBeats = 0.75;
      d.reason = echoReason;
      break;
  }
}

// ---- Coupled tempo ramp ----

void coupledRampBranch(const PairFacts& f, ProTransitionDecision& d) {
  // The filter sweep comes first and is offered at every level, as is the EQ blend. The order is
  // kept by the pool filter and decides ties.
  Signatures candidates{S::complementaryFilterSweep};
  if (levelAtLeastBalanced(f.level())) {
    candidates.push_back(S::infiniteLoopTexture);
    candidates.push_back(S::spiralHelixLift);
  }
  candidates.push_back(S::stagedEqBlend);
  if (f.level() == L::wild) candidates.push_back(S::grooveCircuitDrumBridge);
  const S s = pickForPair(f, candidates);
  takeSignature(d, s);
  // Replaces the exit effect takeSignature just set: the EQ blend and the drum bridge leave dry,
  // the others with an echo whatever their own effect is. Swapping these two steps would lose the
  // override.
  d.exitFx = s == S::stagedEqBlend || s == S::grooveCircuitDrumBridge ? X::none : X::echo;
  // Eight bars for every variant, so the glide has the same length whichever signature wins. A
  // preferred signature or the user's overlap length can still change it later.
  d.blendBars = 8;
  d.tempoRamp = true;
  QString suffix;
  switch (s) {
    case S::stagedEqBlend:
      d.title = QStringLiteral("EQ TEMPO RAMP");
      suffix = QStringLiteral(" — 8-bar coupled 50/50 pitch glide + staged 3-band EQ swap");
      break;
    case S::infiniteLoopTexture:
      d.title = QStringLiteral("LOOP TEMPO RAMP");
      suffix = QStringLiteral(" — Infinite-loop coupled BPM glide + resonant LFO filter exit");
      break;
    case S::spiralHelixLift:
      d.title = QStringLiteral("SPIRAL TEMPO RAMP");
      suffix = QStringLiteral(" — 8-bar coupled BPM glide with Spiral/Helix tension lift");
      break;
    case S::grooveCircuitDrumBridge:
      d.title = QStringLiteral("GROOVE TEMPO RAMP");
      suffix = QStringLiteral(" — live Groove Circuit drum swap bridges coupled BPM ramp");
      break;
    default:
      d.title = QStringLiteral("TEMPO RAMP 8B");
      suffix = QStringLiteral(" — 8-bar coupled BPM ramp + middle-third bass swap + exit echo");
      break;
  }
  d.reason = f.tempo.label + QStringLiteral(" (") + f.harmony.label + QStringLiteral(")") + suffix;
}

// ---- Half or double time ----

void halfDoubleBranch(const PairFacts& f, ProTransitionDecision& d) {
  // Stems put the stem swap at the front, where it wins ties. Bass swap and filter sweep are
  // offered unconditionally, so the candidates are never empty.
  Signatures candidates;
  if (f.o.stemsAvailable) candidates.push_back(S::stemProgressiveSwap);
  candidates.push_back(S::bassSwap);
  candidates.push_back(S::complementaryFilterSweep);
  if (levelAtLeastBalanced(f.level())) {
    candidates.push_back(S::infiniteLoopTexture);
    candidates.push_back(S::spiralHelixLift);
    // The crossfader flips need the dramatic spacing, unlike the two loop and lift textures
    // offered just above.
    if (f.dramaticAllowed) candidates.push_back(S::xfaderFlipCut);
  }
  // Also held back straight after a drop swap or double drop, in addition to the dramatic spacing.
  if (f.level() == L::wild && !f.lastDrop && f.dramaticAllowed) candidates.push_back(S::slipRollSwitch);
  if (f.level() == L::wild) candidates.push_back(S::grooveCircuitDrumBridge);
  const S s = pickForPair(f, candidates);
  takeSignature(d, s);
  // As in the tempo ramp, this overrides the signature's own exit effect and so has to follow
  // takeSignature.
  d.exitFx = s == S::xfaderFlipCut || s == S::grooveCircuitDrumBridge ? X::none : X::echo;
  // The two quick signatures take 4 bars, the rest 8. The length matters beyond the blend:
  // planPairTransition considers looping the outgoing track only from 8 bars up.
  d.blendBars = s == S::slipRollSwitch || s == S::xfaderFlipCut ? 4 : 8;
  d.echoDivisionBeats = 0.75;
  switch (s) {
    case S::complementaryFilterSweep: d.title = QStringLiteral("½× FILTER SWEEP"); break;
    case S::xfaderFlipCut: d.title = QStringLiteral("½× XFADER FLIP"); break;
    case S::stemProgressiveSwap: d.title = QStringLiteral("½× STEM BRIDGE"); break;
    case S::infiniteLoopTexture: d.title = QStringLiteral("½× LOOP GLIDE"); break;
    case S::spiralHelixLift: d.title = QStringLiteral("½× SPIRAL LIFT"); break;
    case S::grooveCircuitDrumBridge: d.title = QStringLiteral("½× GROOVE SWAP"); break;
    case S::slipRollSwitch: d.title = QStringLiteral("½× SLIP ROLL"); break;
    default: d.title = QStringLiteral("½× BASS SWAP"); break;
  }
  d.reason = f.tempo.label + QStringLiteral(" (") + f.harmony.label + QStringLiteral(") — 2:1 beat-locked ") +
             sigLowerLabel(s) + QStringLiteral(" without octave distortion");
}

// ---- The varied creative choice of a calm hand-over ----

bool smoothBlendSignature(S s) { return s == S::bassSwap || s == S::stagedEqBlend || s == S::longMelodicBlend; }

// Works in three steps: a table of offers with their conditions gives the pool, a score picks the
// best of it, and the switch fills in length, swap point and texts. It changes nothing in the
// decision itself; beatmatchBranch copies the result over.
CreativeSignatureChoice variedCreativeSignature(const PairFacts& f) {
  CreativeSignatureChoice r;
  const QString& H = f.harmony.label;
  const QString& T = f.tempo.label;
  const bool vocalGenre = f.vocalGenre();
  const Allowed& allowed = f.allowed();
  const L level = f.level();
  // After three or more peak tracks in a row, a falling rating skips the scoring and gives a plain
  // 16-bar blend. The wild level opts out, and a list without the long melodic blend blocks it.
  // The room of the two tracks is not consulted here.
  if (f.o.consecutivePeakTracks >= 3 && f.energyDiff < 0 && level != L::wild && sigAllowedBy(allowed, S::longMelodicBlend)) {
    r.signature = S::longMelodicBlend;
    r.mixMove = M::phraseBlend;
    r.exitFx = X::none;
    r.blendBars = 16;
    r.swapPoint = 0.5;
    r.echoDivisionBeats = 0.5;
    r.keyLock = true;
    r.dropBreath = 0;
    r.gradualBass = true;
    r.title = QStringLiteral("BREATHER 16B");
    r.reason = QStringLiteral("Peak breather reset (") + barsText(f.outRating) + QStringLiteral("→") + barsText(f.inRating) +
               QStringLiteral(") · ") + H + QStringLiteral(" — 16-bar hypnotic groove blend");
    return r;
  }
  // Closes the exit and cut signatures for a session's first hand-over, unless the level is wild,
  // the genre vocal-forward or the style peak time. A list with neither bass swap nor staged EQ
  // blend opens them again: {echoOutBridge} opens, {echoOutBridge, bassSwap} does not, and no list
  // at all keeps them closed.
  bool exitsOpen = true;
  if (f.o.recentMoves.empty() && f.o.recentSignatures.empty() && level != L::wild && !vocalGenre &&
      f.style != KavrelTransitionStyle::peakTime)
    exitsOpen = allowed && !sigListHas(*allowed, S::bassSwap) && !sigListHas(*allowed, S::stagedEqBlend);

  // An explicit list replaces the level check entirely. Without one, the signature's own minimum
  // level applies, except at off, which passes here and leaves the decision to the conditions in
  // the table.
  auto levelGate = [&](S s) {
    if (allowed) return sigListHas(*allowed, s);
    return level == L::off || static_cast<int>(level) >= static_cast<int>(transitionSignatureMinLevel(s));
  };
  // The second gate, used inside the table, takes its threshold from the table row instead of the
  // signature's own minimum. A row must pass both gates, and off has no exemption in this one.
  auto levels = [&](S s, L from) { return allowed ? sigListHas(*allowed, s) : static_cast<int>(level) >= static_cast<int>(from); };
  const bool stems78 = f.o.stemsAvailable && f.harmony.score >= 0.78;
  // Shared condition of the high-impact rows, so the first-hand-over rule and the dramatic spacing
  // hold for all of them together.
  const bool bigMoves = exitsOpen && f.dramaticAllowed;
  // Row order is the order of the pool and so decides ties. An explicit list lifts the level
  // thresholds but not the musical conditions: genre, stems, key score, vocal density and room
  // still count. A room of at least 8 bars means 165 s or more, since the steps are 6, 12 and 20.
  // Bass swap and filter sweep have no condition of their own.
  const std::pair<S, bool> offers[] = {
      {S::bassSwap, true},
      {S::stagedEqBlend, f.harmony.allowsMelodicBlend() || !vocalGenre},
      {S::complementaryFilterSweep, true},
      {S::longMelodicBlend, f.harmony.allowsMelodicBlend() && !vocalGenre && f.outRoom >= 8 && f.inRoom >= 8},
      {S::stemProgressiveSwap, stems78},
      {S::stemAcapellaTease, stems78 && levels(S::stemAcapellaTease, L::balanced)},
      {S::infiniteLoopTexture, !vocalGenre && levels(S::infiniteLoopTexture, L::balanced)},
      {S::spiralHelixLift, !vocalGenre && levels(S::spiralHelixLift, L::balanced)},
      {S::grooveCircuitDrumBridge, !vocalGenre && levels(S::grooveCircuitDrumBridge, L::wild)},
      {S::echoOutBridge, exitsOpen && (allowed ? sigListHas(*allowed, S::echoOutBridge) : (levelAtLeastBalanced(level) || f.vocalRisk))},
      {S::dubWashFreeze, exitsOpen && !vocalGenre && levels(S::dubWashFreeze, L::balanced)},
      {S::vinylBrakeDrop, bigMoves && levels(S::vinylBrakeDrop, L::balanced)},
      {S::backspinSlam, bigMoves && levels(S::backspinSlam, L::wild)},
      {S::loopRollDropSwap, bigMoves && !f.lastDrop && levels(S::loopRollDropSwap, L::balanced)},
      {S::mergeFxSlam, bigMoves && !f.lastDrop && levels(S::mergeFxSlam, L::balanced)},
      {S::xfaderFlipCut, bigMoves && levels(S::xfaderFlipCut, L::balanced)},
      {S::scratchInDrop, bigMoves && f.scratchEligible && levels(S::scratchInDrop, L::balanced)},
      {S::slipRollSwitch, bigMoves && levels(S::slipRollSwitch, L::wild)},
      {S::wordplayQuickDrop,
       exitsOpen && (vocalGenre || (f.vocalRisk && levels(S::wordplayQuickDrop, L::balanced)))},
      {S::doubleDropSwitchUp, bigMoves && !f.lastDrop && (level == L::wild || genreFacts(f.genre).doubleDropFriendly) &&
                                  f.harmony.score >= 0.84 && f.tempo.ratioError <= 0.035 && f.outVocal < 0.55 &&
                                  f.inVocal < 0.55 && f.inRating >= 7},
  };
  Signatures pool;
  for (const auto& [s, condition] : offers)
    if (condition && levelGate(s)) pool.push_back(s);
  // With a list whose entries all failed their conditions, the whole list is taken and the
  // conditions are waived, because the user's choice outranks them. An empty list cannot be drawn
  // from, so it is treated like no list; applyInstructions later turns that case into a dry blend.
  if (pool.empty()) {
    if (!allowed || allowed->empty())
      pool.push_back(S::bassSwap);
    else
      pool = *allowed;
  }

  auto among = [](S s, std::initializer_list<S> list) { return std::find(list.begin(), list.end(), s) != list.end(); };
  S best = pool.front();
  double bestScore = -1e300;
  for (S s : pool) {
    // A signature played last whose move was also last scores −70 − 65 = −135 against 50 for a
    // fresh one. One played two back, with its move there too, scores 50 − 36 − 12 = 2. The
    // bonuses below add to these values, so they shift the choice without removing the pressure
    // against repeats.
    double score = signatureHistoryScore(s, f.o.recentSignatures, f.o.recentMoves, -70, 52, -65, 22, 5);
    const bool smooth = smoothBlendSignature(s);
    const bool dramatic = transitionSignatureDramatic(s);
    // The level pulls in opposite directions: at wild a smooth blend loses 18 while a dramatic
    // signature gains 32, a gap of 50 points; balanced leans mildly towards the non-smooth ones;
    // the calmer levels favour blends, filter sweep and stem swap.
    if (level == L::wild) {
      if (smooth) {
        score -= 18;
      } else {
        score += 22;
        if (dramatic || among(s, {S::grooveCircuitDrumBridge, S::spiralHelixLift, S::infiniteLoopTexture, S::stemAcapellaTease}))
          score += 10;
      }
    } else if (level == L::balanced) {
      if (!smooth) score += 9;
      // At balanced, a dramatic signature gets its extra points just when the incoming track is
      // rated 7 or more or lifts the energy.
      if (dramatic && (f.inRating > 6 || f.energyDiff > 0)) score += 6;
    } else if (smooth || s == S::complementaryFilterSweep || s == S::stemProgressiveSwap) {
      score += 15;
    }
    if ((f.harmony.modalPivot || f.harmony.energyBoost) &&
        among(s, {S::complementaryFilterSweep, S::spiralHelixLift, S::mergeFxSlam}))
      score += 14;
    // The bonuses are independent and add up: a wordplay drop in a vocal-forward genre with a
    // vocal-heavy track collects 12 + 16 = 28.
    if (f.vocalRisk && among(s, {S::stemProgressiveSwap, S::stemAcapellaTease, S::wordplayQuickDrop, S::echoOutBridge}))
      score += 12;
    if (vocalGenre && among(s, {S::scratchInDrop, S::xfaderFlipCut, S::wordplayQuickDrop, S::stemAcapellaTease,
                                S::backspinSlam, S::vinylBrakeDrop}))
      score += 16;
    if (f.genre == G::technoMinimal &&
        among(s, {S::spiralHelixLift, S::infiniteLoopTexture, S::grooveCircuitDrumBridge, S::doubleDropSwitchUp}))
      score += 14;
    if (f.genre == G::breaksUkGarage &&
        among(s, {S::complementaryFilterSweep, S::slipRollSwitch, S::xfaderFlipCut, S::scratchInDrop}))
      score += 12;
    // Equal ratings give neither the lift bonus nor the cool-down bonus of the next line.
    if (f.energyDiff > 0 && among(s, {S::loopRollDropSwap, S::mergeFxSlam, S::spiralHelixLift})) score += 10;
    if (f.energyDiff < 0 && among(s, {S::complementaryFilterSweep, S::dubWashFreeze, S::echoOutBridge})) score += 9;
    // Comes on top of the −65 for repeating the latest move, so a second filter blend in a row
    // starts 83 points down.
    if (f.lastFilter && transitionSignatureMixMove(s) == M::filterBlend) score -= 18;
    // At most 13.2 points in size, enough to order candidates that are otherwise close but small
    // beside the penalty for repeating the last signature.
    score += ProDjBrain::signatureVariation(f.seedHash, s);
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }

  // The two styles that ask for long transitions. They lengthen the bass swap and the EQ blend;
  // the other signatures keep lengths of their own.
  const bool smoothStyle = f.style == KavrelTransitionStyle::smooth || f.style == KavrelTransitionStyle::longBlend;
  // Common starting values for all signatures. The cases below override what differs, so they have
  // to stay after this block.
  r.signature = best;
  r.mixMove = transitionSignatureMixMove(best);
  r.exitFx = transitionSignatureExitFx(best);
  r.keyLock = true;
  r.swapPoint = 0.5;
  r.echoDivisionBeats = 0.5;
  QString suffix;
  switch (best) {
    case S::bassSwap:
      // A vocal-forward genre keeps 8 bars even in a smooth style; 16 bars need both a smooth
      // style and another genre.
      r.blendBars = vocalGenre ? 8 : (smoothStyle ? 16 : 8);
      r.title = QStringLiteral("BASS SWAP ") + barsText(r.blendBars) + QStringLiteral("B");
      r.reason = H + QStringLiteral(" · ") + T + QStringLiteral(" — phrase-locked ") + barsText(r.blendBars) +
                 QStringLiteral("-bar bass swap on Beat 1");
      // Returns here because its reason also names the tempo bridge; falling through to the end
      // would overwrite it with the shorter form the other cases share.
      return r;
    case S::stagedEqBlend:
      r.blendBars = smoothStyle ? 16 : 12;
      r.title = QStringLiteral("3-BAND EQ ") + barsText(r.blendBars) + QStringLiteral("B");
      suffix = QStringLiteral(" — staged High→Low→Mid 3-band EQ sculpt with 82% convergence headroom");
      break;
    case S::complementaryFilterSweep:
      r.blendBars = vocalGenre ? 8 : 12;
      r.title = QStringLiteral("FILTER SWEEP");
      suffix = QStringLiteral(" — complementary HPF-out / LPF-in spectral contour with crisp bass handoff");
      break;
    case S::longMelodicBlend:
      // These lengths can exceed the room of the track. planPairTransition makes up for it by
      // looping the outgoing track when the blend also takes too large a share of it.
      r.blendBars = f.genre == G::tranceProgressive ? 32 : 16;
      r.title = QStringLiteral("LONG BLEND ") + barsText(r.blendBars) + QStringLiteral("B");
      r.gradualBass = true;
      suffix = QStringLiteral(" — multi-phrase melodic blend with equal-power bass crossfade");
      break;
    case S::loopRollDropSwap:
      r.blendBars = 4;
      r.swapPoint = 0.94;
      // The breath before the drop needs an incoming rating of 8 here. The merge slam below takes
      // it at any rating, and the energy-lift path in beatmatchBranch asks for 9.
      r.dropBreath = f.inRating >= 8 ? 1 : 0;
      r.title = QStringLiteral("LOOP ROLL DROP");
      suffix = QStringLiteral(" — beat-halving 2B→1B→½B→¼B loop roll + HPF lift + breath into Drop 1 slam");
      break;
    case S::doubleDropSwitchUp:
      r.blendBars = 16;
      r.swapPoint = 0.65;
      r.title = QStringLiteral("DOUBLE DROP");
      suffix = QStringLiteral(" — synchronized 16-bar Double Drop with Bar-8 bassline switch-up");
      break;
    case S::mergeFxSlam:
      r.blendBars = 4;
      r.swapPoint = 0.92;
      r.dropBreath = 1;
      r.title = QStringLiteral("MERGE FX SLAM");
      suffix = QStringLiteral(" — 1-knob Merge FX resonant noise/echo riser slamming clean onto incoming Drop 1");
      break;
    case S::echoOutBridge:
      r.blendBars = 4;
      r.swapPoint = 0.56;
      r.echoDivisionBeats = 0.75;
      r.title = QStringLiteral("3/4 ECHO OUT");
      suffix = QStringLiteral(" — post-fader 3/4 dotted Echo-Out tail glides cleanly into incoming Beat 1");
      break;
    case S::dubWashFreeze:
      r.blendBars = 4;
      r.swapPoint = 0.56;
      r.title = QStringLiteral("DUB SPACE WASH");
      suffix = QStringLiteral(" — resonant HPF + Hall Reverb/Space freeze wash into fresh groove");
      break;
    case S::vinylBrakeDrop:
      r.blendBars = 2;
      r.swapPoint = 0.82;
      // Carried into the decision by an AND in beatmatchBranch, so false here clears a lock that
      // was advised.
      r.keyLock = false;
      r.title = QStringLiteral("VINYL BRAKE");
      suffix = QStringLiteral(" — turntable power-down vinyl brake into punchy Beat-1 drop");
      break;
    case S::backspinSlam:
      r.blendBars = 2;
      r.swapPoint = 0.8;
      r.keyLock = false;
      r.title = QStringLiteral("BACKSPIN SLAM");
      suffix = QStringLiteral(" — rapid vinyl backspin flourish snapping straight into incoming Beat 1");
      break;
    case S::scratchInDrop:
      r.blendBars = 4;
      r.swapPoint = 0.4;
      r.title = QStringLiteral("SCRATCH-IN DROP");
      suffix = QStringLiteral(" — rhythmic turntablist scratch-in sliced through crossfader onto Beat 1");
      break;
    case S::xfaderFlipCut:
      r.blendBars = 4;
      r.swapPoint = 0.86;
      r.title = QStringLiteral("XFADER FLIP CUT");
      suffix = QStringLiteral(" — rapid beat-locked crossfader back-and-forth flips slamming onto Beat 1");
      break;
    case S::stemAcapellaTease:
      r.blendBars = 8;
      r.echoDivisionBeats = 0.75;
      r.title = QStringLiteral("ACAPELLA TEASE");
      suffix = QStringLiteral(" — 4-Stem beat swap under acapella / live vocal-over-groove mashup handover");
      break;
    case S::stemProgressiveSwap:
      r.blendBars = vocalGenre ? 8 : 12;
      r.title = QStringLiteral("4-STEM SWAP");
      suffix = QStringLiteral(" — progressive Drums→Bass→Melody 4-Stem blend with zero vocal collision + vocal echo tail");
      break;
    case S::infiniteLoopTexture:
      r.blendBars = 8;
      r.swapPoint = 0.52;
      r.title = QStringLiteral("INFINITE LOOP");
      suffix = QStringLiteral(" — outgoing groove locked in evolving 4-beat loop with LFO filter & dub space texture");
      break;
    case S::spiralHelixLift:
      r.blendBars = 8;
      r.title = QStringLiteral("SPIRAL HELIX");
      suffix = QStringLiteral(" — Spiral-Up / +1-octave Helix tension lift across the outgoing build into clean drop");
      break;
    case S::grooveCircuitDrumBridge:
      r.blendBars = 8;
      r.title = QStringLiteral("GROOVE DRUM SWAP");
      suffix = QStringLiteral(" — live Groove Circuit drum pattern swap bridges the groove cleanly into the next track");
      break;
    case S::slipRollSwitch:
      r.blendBars = 4;
      r.swapPoint = 0.45;
      r.title = QStringLiteral("SLIP ROLL SWITCH");
      suffix = QStringLiteral(" — Slip-Mode beat-halving roll acceleration snapping straight onto incoming Beat 1");
      break;
    case S::wordplayQuickDrop:
      // Sets move and effect explicitly, whatever the lookups before the switch returned, so this
      // quick drop always leaves with an echo.
      r.mixMove = M::dropMix;
      r.exitFx = X::echo;
      r.blendBars = 2;
      r.swapPoint = 0.35;
      r.title = QStringLiteral("WORDPLAY DROP");
      suffix = QStringLiteral(" — vocal-safe open-format quick drop-in with stem-isolated vocal echo throw");
      break;
  }
  // Reached by every case except the bass swap, which has already returned.
  r.reason = H + suffix;
  return r;
}

// ---- Beatmatched pairs ----

void beatmatchBranch(const PairFacts& f, ProTransitionDecision& d) {
  // Splits the pairs three ways: ordinary harmony, super boost, hard clash. The ordinary part
  // tries a double drop first, then the calm hand-over, and leaves the energy lift for what
  // remains. Every path but the clash returns, so the clash code can rely on both earlier tests
  // having failed.
  const QString& H = f.harmony.label;
  const L level = f.level();
  const bool peak = f.style == KavrelTransitionStyle::peakTime;
  if (!f.harmony.isHardClash() && !f.harmony.superBoost) {
    // Taken outright without scoring when everything fits, so repeats are held back by lastDrop
    // and the dramatic spacing. The limits are tighter than for the same signature in the varied
    // choice: key score 0.85 instead of 0.84, tempo error 0.03 instead of 0.035.
    if (genreFacts(f.genre).doubleDropFriendly && sigAllowedBy(f.allowed(), S::doubleDropSwitchUp) && !f.lastDrop &&
        f.dramaticAllowed && (peak || !f.lowIn) && f.harmony.score >= 0.85 && f.tempo.ratioError <= 0.03 &&
        f.inVocal < 0.55 && f.outVocal < 0.55) {
      takeSignature(d, S::doubleDropSwitchUp);
      d.exitFx = X::none;
      d.blendBars = 16;
      d.swapPoint = 0.65;
      d.title = QStringLiteral("DOUBLE DROP");
      d.reason = H + QStringLiteral(" + locked ") + QString::number(std::round(f.inTempo), 'f', 0) +
                 QStringLiteral(" BPM — synchronized 16-bar Double Drop with single sub-bass authority");
      return;
    }
    // True means a calm hand-over. A lift needs a rating gain of at least 2, or of 1 in peak-time
    // style with an incoming rating of 8 or more: 7 to 8 at peak time is a lift, 6 to 7 is not. A
    // recent drop, missing dramatic spacing or three peak tracks in a row force the calm path
    // whatever the gain.
    if (f.lastDrop || !f.dramaticAllowed || f.o.consecutivePeakTracks > 2 ||
        (f.energyDiff < 2 && (!peak || f.lowIn || f.energyDiff < 1))) {
      // Checks all the recent moves handed in, not just the latest, so these very long blends stay
      // rare.
      const bool noPhraseBlend = std::find(f.o.recentMoves.begin(), f.o.recentMoves.end(), M::phraseBlend) ==
                                 f.o.recentMoves.end();
      // More than 11 bars of room on both sides means both tracks are treated as 165 s or longer.
      // The wild level skips this and goes to the varied choice.
      if ((f.genre == G::tranceProgressive || f.style == KavrelTransitionStyle::longBlend) &&
          sigAllowedBy(f.allowed(), S::longMelodicBlend) && f.harmony.allowsMelodicBlend() && f.outRoom > 11 &&
          f.inRoom > 11 && level != L::wild && noPhraseBlend) {
        takeSignature(d, S::longMelodicBlend);
        d.blendBars = f.genre == G::tranceProgressive ? 32 : 24;
        d.gradualBass = true;
        d.title = QStringLiteral("LONG BLEND ") + barsText(d.blendBars) + QStringLiteral("B");
        d.reason = H + QStringLiteral(" · ") + QString::fromUtf8(genreFacts(f.genre).label) + QStringLiteral(" — ") +
                   barsText(d.blendBars) + QStringLiteral("-bar melodic phrase blend with equal-power bass crossfade");
        return;
      }
      const CreativeSignatureChoice c = variedCreativeSignature(f);
      // Copied field by field because the choice type covers just part of the decision; key shift,
      // tempo ramp and vocal protection keep the values set before the branch.
      d.signature = c.signature;
      d.mixMove = c.mixMove;
      d.exitFx = c.exitFx;
      d.blendBars = c.blendBars;
      d.echoDivisionBeats = c.echoDivisionBeats;
      d.dropBreath = c.dropBreath;
      d.swapPoint = c.swapPoint;
      d.gradualBass = c.gradualBass;
      d.title = c.title;
      d.reason = c.reason;
      // The choice can take the key lock away but not add one. Its default is true, so assigning
      // it directly would lock decks for which neither tempo nor harmony advised it.
      d.keyLock = d.keyLock && c.keyLock;
      return;
    }
    // The loop roll drop is offered at every level, which leaves a candidate at calm ones. The
    // order of the pushes decides ties.
    Signatures candidates{S::loopRollDropSwap};
    if (levelAtLeastBalanced(level)) candidates.push_back(S::mergeFxSlam);
    if (level == L::wild) candidates.push_back(S::slipRollSwitch);
    if (levelAtLeastBalanced(level) && f.scratchEligible) candidates.push_back(S::scratchInDrop);
    if (levelAtLeastBalanced(level)) candidates.push_back(S::xfaderFlipCut);
    if (level == L::wild) candidates.push_back(S::backspinSlam);
    if (levelAtLeastBalanced(level)) candidates.push_back(S::spiralHelixLift);
    const S s = pickForPair(f, candidates);
    takeSignature(d, s);
    // Eight bars give the spiral lift time to build, the backspin is done in 2, the others take 4.
    d.blendBars = s == S::spiralHelixLift ? 8 : s == S::backspinSlam ? 2 : 4;
    d.dropBreath = (s == S::loopRollDropSwap || s == S::mergeFxSlam) && f.inRating >= 9 ? 1 : 0;
    if (s == S::backspinSlam) d.keyLock = false;
    // Decided by the mix move rather than the signature, so it reads what takeSignature has just
    // set and must come after it.
    d.swapPoint = d.mixMove == M::dropSwap ? 0.94 : 0.5;
    switch (s) {
      case S::mergeFxSlam: d.title = QStringLiteral("MERGE FX SLAM"); break;
      case S::slipRollSwitch: d.title = QStringLiteral("SLIP ROLL DROP"); break;
      case S::scratchInDrop: d.title = QStringLiteral("SCRATCH-IN DROP"); break;
      case S::xfaderFlipCut: d.title = QStringLiteral("XFADER FLIP SLAM"); break;
      case S::backspinSlam: d.title = QStringLiteral("BACKSPIN SLAM"); break;
      case S::spiralHelixLift: d.title = QStringLiteral("SPIRAL LIFT"); break;
      default: d.title = QStringLiteral("DROP SWAP"); break;
    }
    d.reason = QStringLiteral("Energy lift (") + barsText(f.outRating) + QStringLiteral("→") + barsText(f.inRating) +
               QStringLiteral(") · ") + H + QStringLiteral(" — ") + sigLowerLabel(s) + QStringLiteral(" climax onto Beat 1");
    return;
  }
  // Tested before the clash code, so a pair that is flagged both as a super boost and as a hard
  // clash is treated as a boost.
  if (f.harmony.superBoost) {
    Signatures candidates{S::loopRollDropSwap};
    if (levelAtLeastBalanced(level)) candidates.push_back(S::mergeFxSlam);
    if (level == L::wild) candidates.push_back(S::slipRollSwitch);
    if (levelAtLeastBalanced(level) && f.scratchEligible) candidates.push_back(S::scratchInDrop);
    const S s = pickForPair(f, candidates);
    takeSignature(d, s);
    d.blendBars = 4;
    // Earlier values than in the lift path above: 0.92 for a drop swap and 0.45 for the rest. The
    // breath needs no minimum rating here.
    d.swapPoint = d.mixMove == M::dropSwap ? 0.92 : 0.45;
    d.echoDivisionBeats = 0.5;
    d.dropBreath = s == S::loopRollDropSwap || s == S::mergeFxSlam ? 1 : 0;
    switch (s) {
      case S::mergeFxSlam: d.title = QStringLiteral("+7 MERGE SLAM"); break;
      case S::slipRollSwitch: d.title = QStringLiteral("+7 SLIP SWITCH"); break;
      case S::scratchInDrop: d.title = QStringLiteral("+7 SCRATCH DROP"); break;
      default: d.title = QStringLiteral("+7 DROP SWAP"); break;
    }
    d.reason = QStringLiteral("+7 semitone Super Energy Boost — zero melodic overlap, high-impact ") + sigLowerLabel(s) +
               QStringLiteral(" into Drop 1");
    return;
  }
  // A hard clash.
  const bool vocalGenre = f.vocalGenre();
  // The echo-out is offered in both genre groups and only its position differs: first for most
  // genres, last for vocal-forward ones, where it loses ties to the cuts. At calm levels it is the
  // sole candidate.
  Signatures candidates;
  if (!vocalGenre) candidates.push_back(S::echoOutBridge);
  if (levelAtLeastBalanced(level)) {
    candidates.push_back(S::dubWashFreeze);
    candidates.push_back(S::xfaderFlipCut);
    candidates.push_back(S::wordplayQuickDrop);
    if (f.scratchEligible) candidates.push_back(S::scratchInDrop);
    if (f.dramaticAllowed) candidates.push_back(S::vinylBrakeDrop);
  }
  if (level == L::wild && f.dramaticAllowed) candidates.push_back(S::backspinSlam);
  if (vocalGenre) candidates.push_back(S::echoOutBridge);
  const S s = pickForPair(f, candidates);
  takeSignature(d, s);
  d.swapPoint = 0.5;
  d.dropBreath = 0;
  // Every case keeps the blend at 2 or 4 bars, so the clashing keys overlap briefly.
  switch (s) {
    case S::wordplayQuickDrop:
      d.title = QStringLiteral("BEAT-1 CUT");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      d.reason = H + QStringLiteral(" in ") + QString::fromUtf8(genreFacts(f.genre).label) +
                 QStringLiteral(" — clean Beat-1 quick drop avoids dissonant melodic overlap");
      break;
    case S::xfaderFlipCut:
      d.title = QStringLiteral("XFADER FLIP CUT");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      d.reason = H + QStringLiteral(" — rapid beat-locked crossfader flips cut straight onto Beat 1 without key clash");
      break;
    case S::scratchInDrop:
      d.title = QStringLiteral("SCRATCH ESCAPE");
      d.blendBars = 4;
      d.echoDivisionBeats = 0.5;
      d.reason = H + QStringLiteral(" — turntablist scratch-in drop avoids dissonant melodic overlap");
      break;
    case S::backspinSlam:
      d.title = QStringLiteral("BACKSPIN ESCAPE");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      // Clears the lock also when the harmony asked for a key correction, as the brake case does.
      d.keyLock = false;
      d.reason = H + QStringLiteral(" — crisp vinyl backspin clears harmony cleanly before incoming Beat 1");
      break;
    case S::vinylBrakeDrop:
      d.title = QStringLiteral("BRAKE ESCAPE");
      d.blendBars = 2;
      d.echoDivisionBeats = 0.5;
      d.keyLock = false;
      d.reason = H + QStringLiteral(" — vinyl power-down clears dissonance cleanly before Drop 1");
      break;
    case S::dubWashFreeze:
      d.title = QStringLiteral("DUB WASH ESCAPE");
      d.blendBars = 4;
      d.echoDivisionBeats = 0.75;
      d.reason = H + QStringLiteral(" — resonant Dub Space freeze washes out harmony before incoming Beat 1");
      break;
    default:
      d.title = QStringLiteral("ECHO ESCAPE");
      d.blendBars = 4;
      d.echoDivisionBeats = 0.75;
      d.reason = H + QStringLiteral(" — 3/4-beat Echo-Out clears harmony cleanly before incoming Beat 1");
      break;
  }
}

// ---- The DJ's preferred signatures ----

void applyInstructions(const PairFacts& f, ProTransitionDecision& d) {
  // Runs after the branch and overrules it, but first drops each preferred signature this pair
  // cannot carry. If none is left, the branch's decision stands.
  Signatures kept;
  for (S s : f.o.preferredSignatures) {
    const M move = transitionSignatureMixMove(s);
    if (f.allowed() && !sigListHas(*f.allowed(), s)) continue;
    if (transitionSignatureDramatic(s) && !f.dramaticAllowed) continue;
    if (s == S::scratchInDrop && !f.scratchEligible) continue;
    // Without a beatmatch or a tempo ramp, only moves that do not depend on two tracks running in
    // time get through: effect exits, cuts and drop mixes.
    if (!f.tempo.isBeatmatchSafe() && !f.tempo.needsTempoRamp && move != M::fxExit && move != M::cut && move != M::dropMix)
      continue;
    if ((move == M::stemBuild || move == M::tease) && !f.o.stemsAvailable) continue;
    // Both moves layer melodic material, so they need the same harmony classes that
    // allowsMelodicBlend accepts.
    if ((move == M::stemBuild || move == M::phraseBlend) &&
        !(f.harmony.transitionClass == HarmonicTransitionClass::longBlend ||
          f.harmony.transitionClass == HarmonicTransitionClass::cleanMix))
      continue;
    // Removes duplicates while keeping the DJ's order, which the choice below depends on.
    if (!sigListHas(kept, s)) kept.push_back(s);
  }
  if (!kept.empty()) {
    // Takes the first preferred signature missing from the recent ones. With A, B, C preferred and
    // A played recently, B is chosen; once all have been played, it falls back to A.
    S chosen = kept.front();
    for (S s : kept)
      if (!sigListHas(f.o.recentSignatures, s)) {
        chosen = s;
        break;
      }
    takeSignature(d, chosen);
    const M move = d.mixMove;
    // The lengths come from the move, since the branch's length belonged to another signature.
    // Blending moves use the genre's default.
    d.blendBars = move == M::cut || move == M::dropMix || move == M::fxExit ? 4
                  : move == M::dropSwap                                     ? 8
                                                                            : genreFacts(f.genre).defaultBlendBars;
    // Overwrites the earlier value in both directions: it also switches off the gradual bass that
    // trance gets by default when the chosen move is not a phrase blend.
    d.gradualBass = move == M::phraseBlend;
    d.title = transitionSignatureLabel(chosen);
    d.reason = QStringLiteral("DJ instruction · ") + d.title + QStringLiteral(" · ") + f.tempo.label;
    // Resets the values a branch may have left behind for its own signature. Key lock, key shift
    // and tempo ramp are kept, as they describe the pair and not the signature.
    d.dropBreath = 0;
    d.swapPoint = move == M::dropSwap ? 1.0 : 0.5;
    d.echoDivisionBeats = 0.75;
    return;
  }
  // An empty list rejects every preferred signature in the loop above, so this point is always
  // reached for it and replaces whatever the branch picked. The phrase blend is a move the user's
  // overlap length applies to, so the 4 bars can still grow.
  if (f.allowed() && f.allowed()->empty()) {
    d.signature = S::bassSwap;
    d.mixMove = M::phraseBlend;
    d.exitFx = X::none;
    d.blendBars = 4;
    d.dropBreath = 0;
    d.title = QStringLiteral("DRY BLEND");
    d.reason = QStringLiteral("No transition effects enabled");
  }
}

}  // namespace

// ---- Derived values of a decision ----

double ProTransitionDecision::cutLanding() const {
  // A cut lands late, a backspin or brake at three quarters, the rest in the middle. The cut is
  // tested first and wins if a brake effect is set as well.
  const double raw = mixMove == M::cut ? 0.875
                     : (signature == S::backspinSlam || exitFx == X::brake) ? 0.75
                                                                            : 0.5;
  // With 0 or 1 bar there is no inner bar line, so the landing is the end of the blend; this also
  // keeps the division below away from zero.
  if (blendBars <= 1) return 1;
  // Rounds to a whole bar, halves upwards: a cut over 8 bars lands at 7/8, but over 4 bars 3.5
  // becomes 4 and it lands at the very end. A backspin over 4 bars lands at 3/4.
  return std::round(raw * blendBars) / blendBars;
}

double ProTransitionDecision::blendDurationSeconds(double bpm, double durationS) const {
  // Four beats of 60 / bpm seconds. The finite test has to come first because clamp passes a NaN
  // through; such a tempo counts as 120, a bar of 2 s. The clamp keeps a bar between about 1.14 s
  // and 4 s.
  const double bar = 240.0 / std::clamp(std::isfinite(bpm) ? bpm : 120.0, 60.0, 210.0);
  // A decision with no bars still gets a short blend of half a bar, at least 1.5 s.
  const double raw = blendBars > 0 ? blendBars * bar : std::max(bar / 2, 1.5);
  // Caps the blend at 38% of the track: 16 bars at 128 BPM are 30 s, but a 60 s track allows 22.8
  // s. An unknown duration caps at 48 s. The floor of 2 s keeps the upper limit above the lower
  // one of 1.5 s, which clamp requires.
  const double upper = durationS > 0 ? std::max(durationS * 0.38, 2.0) : 48.0;
  return std::clamp(raw, 1.5, upper);
}

// ---- Signature variety ----

Signatures ProDjBrain::filterSignaturePool(const Signatures& candidates, const Allowed& allowed) {
  // An empty list is treated as no restriction here, so callers get their candidates back; the dry
  // blend for that case is made in applyInstructions.
  if (!allowed || allowed->empty()) return candidates;
  Signatures out;
  for (S s : candidates)
    if (sigListHas(*allowed, s)) out.push_back(s);
  // If the candidates and the list share nothing, the list wins and its first entry is used. With
  // a non-empty list the result is therefore never empty.
  if (out.empty()) out.push_back(allowed->front());
  return out;
}

double ProDjBrain::signatureVariation(std::int64_t seedHash, S signature) {
  // Depends on the signature's name, so renaming one shifts the variation while reordering the
  // enum does not, unlike the mix in tempoJumpBranch.
  const std::int64_t h =
      DjCraftRepertoire::stableHash(QString::number(seedHash) + QLatin1Char('|') + transitionSignatureName(signature));
  return static_cast<double>(h % 13) * 1.1;
}

S ProDjBrain::pickAntiRepeatingSignature(const Allowed& allowed, const Signatures& candidates, std::int64_t seedHash,
                                         const std::vector<M>& recentMoves, const Signatures& recentSignatures) {
  const Signatures pool = filterSignaturePool(candidates, allowed);
  // Happens only when no candidates were given and no list supplies one.
  if (pool.empty()) return S::bassSwap;
  S best = pool.front();
  double bestScore = -1e300;
  for (S s : pool) {
    // Heavier on repeated signatures than the varied choice and lighter on repeated moves: the
    // latest signature costs 90 and its move 48. A signature two back keeps 50 − 40 = 10 and loses
    // another 10 if its move is there too.
    const double score =
        signatureHistoryScore(s, recentSignatures, recentMoves, -90, 56, -48, 18, 4) + signatureVariation(seedHash, s);
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  return best;
}

// ---- The pair decision ----

ProTransitionDecision ProDjBrain::planPairTransition(const KavrelTrack& incoming, const KavrelTrack* outgoing,
                                                     KavrelTransitionStyle style, const PairTransitionOptions& o) {
  // The incoming track stands in for a missing outgoing one.
  const KavrelTrack& out = outgoing ? *outgoing : incoming;
  const G genre = classifyGenreProfile(&out);
  // A tempo of 40 BPM or less counts as missing and is replaced by the other track's. If both are
  // missing, the two values end up equal, so no tempo jump is invented between them.
  const double outTempo = out.bpm > 40 ? out.bpm : incoming.bpm;
  const double inTempo = incoming.bpm > 40 ? incoming.bpm : outTempo;
  const double inVocal = estimateVocalDensity(&incoming);
  const double outVocal = estimateVocalDensity(&out);
  const bool vocalRisk = inVocal >= 0.65 || outVocal >= 0.65;
  const bool percussive = hasLikelyPercussiveEdges(&out) || hasLikelyPercussiveEdges(&incoming);
  const bool scratchEligible =
      DjCraftRepertoire::isTrackScratchEligible(&incoming) || DjCraftRepertoire::isTrackScratchEligible(&out);
  const int inRating = incoming.energyRating();
  const int outRating = out.energyRating();
  const int diff = inRating - outRating;
  // Scales the rating step to −1..1: a gain of 2 gives 0.5, and 4 or more is full scale.
  const double delta = std::clamp(diff / 4.0, -1.0, 1.0);
  // The order matters: the bridge needs the genre and the vocal risk, and the harmony below needs
  // the bridge's pitch drift.
  const TempoBridgeAssessment tempo = evaluateTempoBridge(genre, vocalRisk, inTempo, outTempo);
  const auto keyOf = [](const KavrelTrack& t) { return std::optional<QString>(t.camelotKey); };
  const HarmonicAssessment harmony =
      evaluateHarmony(keyOf(out), percussive, o.stemsAvailable, keyOf(incoming), tempo.pitchDriftCents,
                      out.keyConfidence.value_or(0.8), inVocal, delta, incoming.keyConfidence.value_or(0.8));
  const L level = o.aiActionLevel;
  // Tracks that must have passed since the last dramatic effect: 1 at wild, 2 at balanced, 5 at
  // all other levels. The options' default of 8 satisfies each of them.
  const int dramaticNeed = level == L::wild ? 1 : level == L::balanced ? 2 : 5;
  const bool dramaticAllowed = o.tracksSinceDramaticFx >= dramaticNeed;
  const bool lastFilter = !o.recentMoves.empty() && o.recentMoves.back() == M::filterBlend;
  const bool lastDrop = !o.recentMoves.empty() && (o.recentMoves.back() == M::dropSwap || o.recentMoves.back() == M::doubleDrop);
  // Half or double time is excluded because the nominal gap says nothing there: 174 to 87 BPM is
  // 87 less on paper but shares the same pulse.
  const bool tempoDrop = inTempo - outTempo < -8 && tempo.bridge != DjTempoBridge::halfDoubleTime;
  // A missing outgoing track, or an incoming one without a duration, is taken as 210 s and so gets
  // 12 bars.
  const int outRoom = overlapRoomBars(outgoing ? outgoing->durationS : 210);
  const int inRoom = overlapRoomBars(incoming.durationS > 0 ? incoming.durationS : 210);
  const bool lowIn = inRating < 8;
  VocalProtectionMode protection = VocalProtectionMode::none;
  const bool inHeavy = inVocal >= 0.65;
  const bool outHeavy = outVocal >= 0.65;
  // Stems are the first choice whenever a side is vocal-heavy, since muting the outgoing vocal
  // leaves the rest of that track intact. Without them the echo-out is reserved for two heavy
  // vocals in a vocal-forward genre; other cases carve the mids.
  if (inHeavy && outHeavy)
    protection = o.stemsAvailable          ? VocalProtectionMode::stemMuteOutgoingVocal
                 : genreFacts(genre).vocalForward ? VocalProtectionMode::echoOutAfterVocal
                                                  : VocalProtectionMode::midCarveOutgoing;
  else if (inHeavy || outHeavy)
    protection = o.stemsAvailable ? VocalProtectionMode::stemMuteOutgoingVocal : VocalProtectionMode::midCarveOutgoing;
  // The separators keep neighbouring parts from running together. Of the history only its length
  // enters, so the same pair with the same seed and an equally long history varies the same way.
  const QString seedText = (outgoing ? outgoing->id : QStringLiteral("none")) + QLatin1Char('|') + incoming.id +
                           QLatin1Char('|') + QString::number(o.transitionSeed) + QLatin1Char('|') +
                           QString::number(o.recentSignatures.size());
  // Filled by position: the values must stand in the order in which PairFacts declares them.
  const PairFacts f{incoming, outgoing, style, o, genre, inTempo, outTempo, inVocal, outVocal, vocalRisk, percussive,
                    scratchEligible, inRating, outRating, diff, delta, tempo, harmony, dramaticAllowed, lastFilter,
                    lastDrop, tempoDrop, outRoom, inRoom, lowIn, DjCraftRepertoire::stableHash(seedText)};

  // These defaults describe the pair and are set before the branch, which overrides just what its
  // signature needs to differ. Moving them after the switch would wipe out the branch's work.
  ProTransitionDecision d;
  d.genre = genre;
  d.harmony = harmony;
  d.tempo = tempo;
  d.vocalProtection = protection;
  d.keyShiftSemitones = harmony.semitoneShift;
  // Either reason is enough: a stretch that would bend the pitch audibly, or a key shift to be
  // applied.
  d.keyLock = tempo.keyLockAdvised || harmony.needsKeyCorrection;
  d.tempoRamp = tempo.needsTempoRamp;
  d.gradualBass = genre == G::tranceProgressive;
  d.swapPoint = 0.5;
  d.echoDivisionBeats = 0.5;
  d.dropBreath = 0;
  switch (tempo.bridge) {
    case DjTempoBridge::echoOutOrCut:
    case DjTempoBridge::polyrhythm34or43: tempoJumpBranch(f, d); break;
    case DjTempoBridge::coupledTempoRamp: coupledRampBranch(f, d); break;
    case DjTempoBridge::halfDoubleTime: halfDoubleBranch(f, d); break;
    case DjTempoBridge::directBeatmix:
    case DjTempoBridge::stretchBeatmix: beatmatchBranch(f, d); break;
  }
  // Comes after the branch so that a preferred signature can replace its choice, and before the
  // user's length and the loop check, which both depend on the final move.
  applyInstructions(f, d);
  // The moves that are real blends and can be stretched. Cuts, drops and effect exits keep the
  // length their timing was chosen for.
  static constexpr M kUserBarMoves[] = {M::bassSwap, M::eqSwap, M::phraseBlend, M::filterBlend, M::stemBuild};
  // Values of 3 or less are ignored rather than raised to 4. Larger ones are limited to the
  // genre's maximum, so a request beyond it gives that maximum.
  if (o.userPreferredBlendBars && *o.userPreferredBlendBars > 3 &&
      std::find(std::begin(kUserBarMoves), std::end(kUserBarMoves), d.mixMove) != std::end(kUserBarMoves))
    d.blendBars = std::clamp(*o.userPreferredBlendBars, 4, genreFacts(genre).maxBlendBars);
  // This signature is built on a loop, so it loops whatever the length. The test below is last
  // because it needs the final number of bars.
  if (d.signature == S::infiniteLoopTexture) {
    d.loopOutgoing = true;
  } else if (outgoing) {
    // Loops when the blend is 8 bars or more, exceeds the track's room and takes over 24% of it.
    // For 150 s at 120 BPM the room is 6 bars and the limit 36 s: 16 bars take 32 s and do not
    // loop, 32 bars take 64 s and do. Tracks under 45 s are left out.
    const double blendS = 240.0 / std::clamp(outTempo, 60.0, 210.0) * d.blendBars;
    d.loopOutgoing = d.blendBars > 7 && outgoing->durationS >= 45 && outRoom < d.blendBars &&
                     blendS > 0.24 * outgoing->durationS;
  }
  return d;
}

}  // namespace kavrel::app
