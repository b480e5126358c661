// The transition brain's pure parts: the stable hash against published FNV-1a vectors and an
// outside oracle over UTF-16 code units, the scratch and groove craft, the key, tempo and genre
// judgement with the examples they are known by, and the pair decision's branches.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <cmath>
#include <limits>

#include "autodj/brain/dj_craft_repertoire.h"
#include "autodj/brain/pro_dj_brain.h"
#include "test_registry.h"

using namespace kavrel::app;
using L = KavrelAiActionLevel;
using S = DjTransitionSignature;
using Tech = DjScratchTechnique;
using Bridge = DjTempoBridge;
using Genre = DjGenreProfile;
using Cls = HarmonicTransitionClass;

namespace brain_test {

// The defaults leave the key unset and the length at 300 s. Some tests pass their own title and
// length, because the genre, vocal and edge rules read those too.
KavrelTrack track(const QString& id, const QString& genre, double bpm, const QString& key = {}, double energy = 0.6,
                  const QString& title = QStringLiteral("Track"), double durationS = 300) {
  KavrelTrack t;
  t.id = id;
  t.title = title;
  t.genre = genre;
  t.bpm = bpm;
  t.camelotKey = key;
  t.energy = energy;
  t.durationS = durationS;
  return t;
}

// Wraps the text even when it is empty: an empty key is text that does not parse, while a missing
// key is passed as std::nullopt.
std::optional<QString> key(const char* text) { return QString::fromUtf8(text); }

class BrainCraftTest : public QObject {
  Q_OBJECT
 private slots:
  void stableHashMatchesFnvVectorsAndTheUtf16Oracle() {
    // Empty text returns the FNV offset basis unmasked. That is above 2147483647, so the 31-bit
    // mask belongs to the per-character step and the result needs more than an int.
    QCOMPARE(DjCraftRepertoire::stableHash(QString()), std::int64_t(2166136261));
    QCOMPARE(DjCraftRepertoire::stableHash(QStringLiteral("abc")), std::int64_t(440920331));
    // Published 32-bit FNV-1a values, masked to 31 bits.
    const std::pair<const char*, std::uint32_t> vectors[] = {
        {"a", 0xe40c292cu}, {"b", 0xe70c2de5u}, {"foo", 0xa9f37ed7u}, {"foobar", 0xbf9cf968u}};
    // Masking once at the end equals masking after each character, as the low 31 bits of an XOR or
    // a product depend only on the low 31 bits of its inputs. For "a", 0xe40c292c becomes
    // 0x640c292c.
    for (const auto& [text, fnv] : vectors)
      QCOMPARE(DjCraftRepertoire::stableHash(QString::fromLatin1(text)), std::int64_t(fnv & 0x7fffffffu));
    // Non-Latin text hashes its 16-bit code units, not UTF-8 bytes: Python works the same sum.
    const QString title = QStringLiteral("Café ★ Nuit|Ünïcode 𝄞");
    QProcess py;
    // The script decodes the title from standard input, turns it into UTF-16 and joins two bytes,
    // low byte first, into one code unit before hashing. The clef at the end lies outside the
    // 16-bit range and counts as two units, a surrogate pair.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys\nh=2166136261\nb=sys.stdin.buffer.read().decode('utf-8').encode('utf-16-le')\n"
                             "for i in range(0,len(b),2):\n  h=((h^(b[i]|b[i+1]<<8))*16777619)&0x7fffffff\nprint(h)")});
    QVERIFY(py.waitForStarted());
    py.write(title.toUtf8());
    // The script reads to the end of its input, so without this close it would wait on and the
    // 20-second limit would run out.
    py.closeWriteChannel();
    QVERIFY(py.waitForFinished(20000));
    QCOMPARE(DjCraftRepertoire::stableHash(title), py.readAllStandardOutput().trimmed().toLongLong());
    // fromLatin1 makes one code unit of each UTF-8 byte, so the right side is what a byte-wise
    // hash would give. The two must differ for the match above to prove anything.
    QVERIFY(DjCraftRepertoire::stableHash(title) != DjCraftRepertoire::stableHash(QString::fromLatin1(title.toUtf8())));
  }

  void eligibilityGrooveAndTonePlayFollowTheirWordLists() {
    KavrelTrack calm = track("c", "Hip Hop", 95, {}, 0.7, QStringLiteral("Ambient Intro"));
    QVERIFY(!DjCraftRepertoire::isTrackScratchEligible(&calm));
    KavrelTrack plain = track("p", "Schlager", 138, {}, 0.45);
    QVERIFY(DjCraftRepertoire::isTrackScratchEligible(&plain));
    plain.bpm = 138.5;
    QVERIFY(!DjCraftRepertoire::isTrackScratchEligible(&plain));
    QVERIFY(!DjCraftRepertoire::isTrackScratchEligible(nullptr));

    const std::pair<const char*, int> grooves[] = {
        {"Drum & Bass", 2}, {"Breakbeat Hip Hop", 2}, {"Trap Rap", 5}, {"Acid Techno", 1}, {"Amapiano", 4},
        {"UK Garage", 6},   {"Reggaeton", 7},         {"Deep House", 0}};
    for (const auto& [genre, pattern] : grooves) {
      const KavrelTrack t = track("g", QString::fromUtf8(genre), 120);
      QCOMPARE(DjCraftRepertoire::groovePatternForTrack(&t), pattern);
    }
    // At progress 0.3 a major key, letter B, steps up 200 cents and a minor one 300; a key that
    // cannot be read is treated like minor. By 0.9 the pitch is back at 0.
    QCOMPARE(DjCraftRepertoire::tonePlayCentsForProgress(key("8B"), 0.3), 200.0);
    QCOMPARE(DjCraftRepertoire::tonePlayCentsForProgress(key("8A"), 0.3), 300.0);
    QCOMPARE(DjCraftRepertoire::tonePlayCentsForProgress(key("nonsense"), 0.3), 300.0);
    QCOMPARE(DjCraftRepertoire::tonePlayCentsForProgress(key(" 08b "), 0.55), 400.0);
    QCOMPARE(DjCraftRepertoire::tonePlayCentsForProgress(std::nullopt, 0.7), 700.0);
    QCOMPARE(DjCraftRepertoire::tonePlayCentsForProgress(key("8B"), 0.9), 0.0);
  }

  void techniquesFollowTheLevelAndTheTrack() {
    const KavrelTrack urban = track("u", "Hip Hop", 95);
    const KavrelTrack house = track("h", "House", 124);
    QCOMPARE(DjCraftRepertoire::selectScratchTechnique(L::wild, 0, &urban), Tech::crabScratch);
    QCOMPARE(DjCraftRepertoire::selectScratchTechnique(L::wild, 6, &house), Tech::forwardCut);
    // Seeds may be negative. The C++ remainder of a negative number is never positive, so a seed
    // must be brought into range before it can index a list.
    QCOMPARE(DjCraftRepertoire::selectScratchTechnique(L::balanced, -5, &urban), Tech::babyScratch);
    QCOMPARE(DjCraftRepertoire::selectScratchTechnique(L::balanced, 3, nullptr), Tech::tear);
    QCOMPARE(DjCraftRepertoire::selectScratchTechnique(L::balanced, 3, &house, true), Tech::tempoShiftScratchDrop);
  }

  void scratchFramesStayBoundedAndStrokesGrow() {
    // The expected value is built by hand: e is 1.105, and 1.12 * 1.85 * 1.105 is about 2.29. With
    // four strokes, 0.8 * 4 = 3.2, which is stroke index 3 at phase 0.2.
    const double e = 0.85 + 0.3 * 0.85;
    // Progress 0.8 is in the fourth stroke at phase 0.2 of the push.
    const double want4 = DjCraftRepertoire::vinylCycleVel(0.2, 0.5, 1.12 * 1.85 * e);
    QCOMPARE(DjCraftRepertoire::evaluateScratchFrame(Tech::babyScratch, 0.85, 1, 0.8).velocity, want4);
    QVERIFY(want4 > DjCraftRepertoire::vinylCycleVel(0.2, 0.5, 0.88 * 1.85 * e));
    for (int t = 0; t < kDjScratchTechniqueCount; ++t)
      for (int i = 0; i <= 400; ++i) {
        // Both level arguments are far above those of the other checks, and progress runs from
        // -0.1 to 1.1, past both ends; the speed limit must hold all the same.
        const ScratchFrameSample s =
            DjCraftRepertoire::evaluateScratchFrame(static_cast<Tech>(t), 5.0, 3.0, -0.1 + i * 0.003);
        QVERIFY(std::isfinite(s.velocity) && std::abs(s.velocity) <= 3.85);
      }
    // Forward cut: open on the push only; the crab is closed on its pull.
    QVERIFY(DjCraftRepertoire::evaluateScratchFrame(Tech::forwardCut, 1, 1, 0.05).crossfaderOpen);
    QVERIFY(!DjCraftRepertoire::evaluateScratchFrame(Tech::forwardCut, 1, 1, 0.2).crossfaderOpen);
    QVERIFY(!DjCraftRepertoire::evaluateScratchFrame(Tech::crabScratch, 1, 1, 0.45).crossfaderOpen);
  }

  void crossfaderFlipsCloseTheLastSixteenth() {
    for (const bool audible : {false, true})
      for (const bool wild : {false, true}) {
        QCOMPARE(DjCraftRepertoire::evaluateCrossfaderFlip(audible, wild, 0.95), 0.0);
        // 0.9375 is 15/16, the start of the last step, so the closed part includes its first
        // point.
        QCOMPARE(DjCraftRepertoire::evaluateCrossfaderFlip(audible, wild, 0.9375), 0.0);
        int opens = 0;
        // Samples run from 0 to 59/64, about 0.92, and stop short of the closed last sixteenth, so
        // the closed ones must come from the pattern itself.
        for (int i = 0; i < 60; ++i) opens += DjCraftRepertoire::evaluateCrossfaderFlip(audible, wild, i / 64.0) > 0;
        QVERIFY2(opens > 5 && opens < 55, "a flip pattern opens and closes");
      }
    // Lone deck: step 1 of sixteen is open, step 0 closed until its last quarter.
    QCOMPARE(DjCraftRepertoire::evaluateCrossfaderFlip(false, false, 1.5 / 16), 1.0);
    QCOMPARE(DjCraftRepertoire::evaluateCrossfaderFlip(false, false, 0.2 / 16), 0.0);
    QCOMPARE(DjCraftRepertoire::evaluateCrossfaderFlip(false, false, 0.8 / 16), 1.0);
  }
};

class BrainJudgementTest : public QObject {
  Q_OBJECT
 private slots:
  void keysParseAndUnreadableKeysAreUnrated() {
    for (const char* k : {"8A", "08a", "~8A", "8 A", " 8a "}) QVERIFY2(ProDjBrain::parseKey(key(k)) == (CamelotKey{8, true}), k);
    QVERIFY(ProDjBrain::parseKey(key("12b")) == (CamelotKey{12, false}));
    for (const char* k : {"13A", "0B", "8C", "", "8AB", "A8"}) QVERIFY2(!ProDjBrain::parseKey(key(k)), k);
    const HarmonicAssessment h = ProDjBrain::evaluateHarmony(key("13A"), true, true, key("8A"), 25, 1, 0.3, 0, 1);
    QCOMPARE(h.label, QStringLiteral("Key Unrated"));
    // Both rescue flags are set, yet the score stays at 0.58 and not the 0.8 or 0.82 of the
    // rescues below: an unreadable key gets no rescue.
    QCOMPARE(h.score, 0.58);
    QVERIFY(h.needsKeyCorrection);
  }

  void harmonyCellsShiftsAndRescues() {
    const HarmonicAssessment exact = ProDjBrain::evaluateHarmony(key("8A"), false, false, key("8A"), 0, 0.8, 0.3, 0, 0.8);
    QCOMPARE(exact.label, QStringLiteral("Exact Key"));
    // 1.0 * 0.8 + 0.55 * 0.2 = 0.91. The two arguments of 0.8 move a fifth of the weight from the
    // key match to 0.55; with 1 in both, that share is gone.
    QVERIFY(std::abs(exact.score - 0.91) < 1e-12);

    // Step 7 with rising energy: the super boost, lifted by a one-semitone shift down.
    const HarmonicAssessment boost =
        ProDjBrain::evaluateHarmony(key("8A"), false, false, key("3A"), 0, 0.8, 0.3, 0.25, 0.8);
    QCOMPARE(boost.label, QStringLiteral("Exact Key (-1st)"));
    // One semitone moves a key seven places round the wheel of twelve, so 3A shifted down by one
    // is 3 - 7 + 12 = 8, which is the outgoing 8A.
    QCOMPARE(boost.semitoneShift, -1);
    QVERIFY(boost.superBoost && boost.needsKeyCorrection && !boost.isHardClash());
    QVERIFY(std::abs(boost.score - (0.97 * 0.8 + 0.2 * 0.55 + 0.06 * 0.95)) < 1e-12);
    const HarmonicAssessment clash = ProDjBrain::evaluateHarmony(key("8A"), false, false, key("3A"), 0, 1, 0.3, 0.1, 1);
    QCOMPARE(clash.label, QStringLiteral("Exact Key (-1st)"));
    // The energy change is 0.1 here against 0.25 above. The shift is found either way, but the
    // smaller rise no longer counts as a super boost.
    QVERIFY(!clash.superBoost);

    // Step 3: a quiet vocal may shift two semitones; a busier one only one, which does not help.
    const HarmonicAssessment two = ProDjBrain::evaluateHarmony(key("8A"), false, false, key("11A"), 0, 1, 0.1, 0, 1);
    QCOMPARE(two.label, QStringLiteral("+1 Lift (-2st)"));
    // Two semitones are fourteen places: 11 - 14 + 12 = 9, one step above 8A and hence the +1
    // label. One semitone would give 4A or 6A, neither of them beside 8A.
    QCOMPARE(two.semitoneShift, -2);
    QVERIFY(std::abs(two.score - 0.95 * 0.93) < 1e-12);
    const struct {
      bool percussive, stems;
      const char* label;
      double score;
    } rescues[] = {{true, true, "Percussive Bridge", 0.8}, {false, true, "Stem Isolated", 0.82}, {false, false, "+3 Dark Mediant", 0.58}};
    // Density 0.5 now rules out the two-semitone shift. The first row sets both flags and gets the
    // percussive label although stems alone score higher, so the order of the checks matters. With
    // neither flag the pair keeps its own label.
    for (const auto& r : rescues) {
      const HarmonicAssessment h = ProDjBrain::evaluateHarmony(key("8A"), r.percussive, r.stems, key("11A"), 0, 1, 0.5, 0, 1);
      QCOMPARE(h.label, QString::fromUtf8(r.label));
      QCOMPARE(h.score, r.score);
      QCOMPARE(h.semitoneShift, 0);
    }
    // A NaN density counts as a busy vocal.
    QCOMPARE(ProDjBrain::evaluateHarmony(key("8A"), false, false, key("11A"), 0, 1,
                                         std::numeric_limits<double>::quiet_NaN(), 0, 1).semitoneShift, 0);
    // The parallel pivot raises energy; the tritone trap is a hard clash.
    const HarmonicAssessment pivot = ProDjBrain::evaluateHarmony(key("8A"), false, false, key("11B"), 0, 1, 0.5, 0, 1);
    // 8A is A minor and 11B is A major: same root, other mode.
    QVERIFY(pivot.modalPivot && pivot.energyBoost);
    // 8A is A minor and 5B is E-flat major, with roots six semitones apart.
    QCOMPARE(ProDjBrain::evaluateHarmony(key("8A"), false, false, key("5B"), 0, 1, 0.5, 0, 1).transitionClass,
             Cls::percOrCutOnly);
  }

  void tempoBridgesByRatio() {
    // The incoming tempo comes first, then the outgoing one. 64 against 128 is an exact half, so
    // the ratio error is 0; swapping them gives the double-time label.
    const TempoBridgeAssessment half = ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 64, 128);
    QCOMPARE(half.bridge, Bridge::halfDoubleTime);
    QCOMPARE(half.label, QStringLiteral("½× Half-Time Lock"));
    QCOMPARE(half.ratioError, 0.0);
    QCOMPARE(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 128, 64).label, QStringLiteral("2× Double-Time Lock"));
    QCOMPARE(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 96, 128).bridge, Bridge::polyrhythm34or43);
    const TempoBridgeAssessment stretch = ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 128, 124);
    QCOMPARE(stretch.bridge, Bridge::stretchBeatmix);
    QCOMPARE(stretch.label, QStringLiteral("+4.0 BPM"));
    QVERIFY(stretch.keyLockAdvised && !stretch.needsTempoRamp);
    QCOMPARE(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 124, 128).label, QStringLiteral("-4.0 BPM"));
    QCOMPARE(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 128, 128.5).label, QStringLiteral("BPM Locked"));
    // 132 against 120 is 10 percent faster. With the vocal-risk flag set this becomes a jump; the
    // same tempos without it, further down, become a ramp.
    const TempoBridgeAssessment jump = ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, true, 132, 120);
    QCOMPARE(jump.bridge, Bridge::echoOutOrCut);
    QCOMPARE(jump.label, QStringLiteral("Tempo Jump (120→132)"));
    QCOMPARE(jump.pitchDriftCents, 0.0);
    QCOMPARE(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 132, 120).bridge, Bridge::coupledTempoRamp);
    // A tempo that is not a number is above every limit; 30 BPM reads as 50.
    QCOMPARE(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, std::numeric_limits<double>::quiet_NaN(), 120).bridge,
             Bridge::echoOutOrCut);
    QCOMPARE(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 30, 100).bridge, Bridge::halfDoubleTime);
    // The drift is the distance to the nearest semitone, also for a slower incoming track.
    const double drift = ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 127, 128).pitchDriftCents;
    // 128/127 is about 13.6 cents, nearer to 0 than to 100. For 121 the ratio gives about 97.4
    // cents, so the next check expects the short way up to 100, about 2.6.
    QVERIFY(std::abs(drift - std::abs(std::log2(128.0 / 127.0) * 1200)) < 1e-9);
    QVERIFY(std::abs(ProDjBrain::evaluateTempoBridge(Genre::houseTechHouse, false, 121, 128).pitchDriftCents - 2.67) < 0.5);

    // The second tempo is halved or doubled to come near the first: 250 becomes 125 and 70 becomes
    // 140. A first tempo of 30 or a NaN gives the neutral 1.0, although evaluateTempoBridge reads
    // 30 as 50.
    QCOMPARE(ProDjBrain::safeFoldedSyncRatio(120, 250), 125.0 / 120);
    QCOMPARE(ProDjBrain::safeFoldedSyncRatio(120, 70), 140.0 / 120);
    QCOMPARE(ProDjBrain::safeFoldedSyncRatio(30, 128), 1.0);
    QCOMPARE(ProDjBrain::safeFoldedSyncRatio(120, std::numeric_limits<double>::quiet_NaN()), 1.0);
  }

  void genreVocalsAndEdgesByFirstMatchingRule() {
    // The rows show which sign wins. A title of Roller at 172 BPM outweighs the genre Techno,
    // Trapeze matches because trap is found inside the longer word, and Melodic Techno reaches
    // trance before the plain techno rule. At 90 BPM Soul goes to hip-hop while Deep House stays
    // house.
    const struct {
      const char* genre;
      const char* title;
      double bpm;
      Genre profile;
    } genres[] = {
        {"Techno", "Roller", 172, Genre::dnbJungleBass},  {"", "Trapeze", 124, Genre::hipHopRnbTrap},
        {"Soul", "Slow", 90, Genre::hipHopRnbTrap},        {"Deep House", "Slow", 90, Genre::houseTechHouse},
        {"Melodic Techno", "x", 122, Genre::tranceProgressive}, {"Acid", "x", 130, Genre::technoMinimal},
        {"Electro", "x", 125, Genre::breaksUkGarage},     {"Indie", "x", 120, Genre::popOpenFormat},
        {"", "x", 124, Genre::houseTechHouse},
    };
    for (const auto& g : genres) {
      const KavrelTrack t = track("t", QString::fromUtf8(g.genre), g.bpm, {}, 0.6, QString::fromUtf8(g.title));
      QCOMPARE(ProDjBrain::classifyGenreProfile(&t), g.profile);
    }
    QCOMPARE(ProDjBrain::classifyGenreProfile(nullptr), Genre::houseTechHouse);
    KavrelTrack dub = track("d", "Hip Hop", 95, {}, 0.6, QStringLiteral("Song (Dub Mix)"));
    QCOMPARE(ProDjBrain::estimateVocalDensity(&dub), 0.05);
    QVERIFY(ProDjBrain::hasLikelyPercussiveEdges(&dub));
    KavrelTrack acapella = track("a", "House", 124, {}, 0.6, QStringLiteral("Song (Acapella)"));
    QCOMPARE(ProDjBrain::estimateVocalDensity(&acapella), 1.0);
    KavrelTrack lyrics = track("l", "Techno", 130);
    // resize adds entries without text, so the number of lines alone sets the value: 0.65 for six,
    // 0.9 for twenty-four.
    lyrics.timedLyrics.resize(6);
    QCOMPARE(ProDjBrain::estimateVocalDensity(&lyrics), 0.65);
    lyrics.timedLyrics.resize(24);
    QCOMPARE(ProDjBrain::estimateVocalDensity(&lyrics), 0.9);
    QCOMPARE(ProDjBrain::estimateVocalDensity(nullptr), 0.0);
    // The title gives no hint, so the length decides: 229 s is too short, 230 s is enough.
    KavrelTrack house = track("h", "House", 124, {}, 0.6, QStringLiteral("Song"), 229);
    QVERIFY(!ProDjBrain::hasLikelyPercussiveEdges(&house));
    house.durationS = 230;
    QVERIFY(ProDjBrain::hasLikelyPercussiveEdges(&house));
  }
};

class BrainDecisionTest : public QObject {
  Q_OBJECT
 private slots:
  void aTempoJumpIsAnEchoJumpWithoutKeyShift() {
    const KavrelTrack out = track("o", "Techno", 120, "8A", 0.6);
    const KavrelTrack in = track("i", "Techno", 140, "11A", 0.6);
    const ProTransitionDecision d = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club);
    QCOMPARE(d.tempo.bridge, Bridge::echoOutOrCut);
    // The harmony part still carries its suggested shift of -2, while the decision itself applies
    // 0, as checked below.
    QCOMPARE(d.harmony.semitoneShift, -2);
    QCOMPARE(d.title, QStringLiteral("3/4 ECHO JUMP"));
    QCOMPARE(d.signature, S::echoOutBridge);
    QCOMPARE(d.mixMove, KavrelMixMove::fxExit);
    QCOMPARE(d.exitFx, KavrelExitFx::echo);
    QCOMPARE(d.blendBars, 4);
    QCOMPARE(d.echoDivisionBeats, 0.75);
    QCOMPARE(d.keyShiftSemitones, 0);
    QVERIFY(d.reason.startsWith(QStringLiteral("Tempo Jump (120→140) — post-fader")));
    // Equal inputs, equal decisions.
    QVERIFY(ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club) == d);
  }

  void emptyAllowedSetIsADryBlend() {
    const KavrelTrack out = track("o", "House", 124, "8A");
    const KavrelTrack in = track("i", "House", 124, "9A");
    PairTransitionOptions o;
    // An empty list differs from an unset one: unset means no limit, empty means that nothing is
    // allowed, and then the preferred signature is ignored too.
    o.allowedSignatures = std::vector<S>{};
    o.preferredSignatures = {S::loopRollDropSwap};
    const ProTransitionDecision d = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o);
    QCOMPARE(d.title, QStringLiteral("DRY BLEND"));
    QCOMPARE(d.reason, QStringLiteral("No transition effects enabled"));
    QCOMPARE(d.mixMove, KavrelMixMove::phraseBlend);
    QCOMPARE(d.signature, S::bassSwap);
    QCOMPARE(d.blendBars, 4);
  }

  void aVocalClashAtSubtleEscapesByEcho() {
    const KavrelTrack out = track("o", "Hip Hop", 95, "8A", 0.6);
    const KavrelTrack in = track("i", "Hip Hop", 95, "5B", 0.6);
    PairTransitionOptions o;
    o.aiActionLevel = L::subtle;
    const ProTransitionDecision d = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o);
    // Genre and tempo are equal, so the echo answers the keys alone, unlike the tempo jump above.
    QVERIFY(d.harmony.isHardClash());
    QCOMPARE(d.title, QStringLiteral("ECHO ESCAPE"));
    QCOMPARE(d.signature, S::echoOutBridge);
    QCOMPARE(d.reason, QStringLiteral("Tritone Trap — 3/4-beat Echo-Out clears harmony cleanly before incoming Beat 1"));
    // Both tracks vocal-forward without stems: the outgoing vocal is echoed out.
    QCOMPARE(d.vocalProtection, VocalProtectionMode::echoOutAfterVocal);
  }

  void userBarsAndInstructionsShapeTheBlend() {
    const KavrelTrack out = track("o", "Hip Hop", 95, "8A");
    const KavrelTrack in = track("i", "Hip Hop", 95, "8A");
    PairTransitionOptions o;
    o.preferredSignatures = {S::bassSwap};
    // The move bounds the wish: for a bass swap 40 comes out as 8 and 3 as 4, while the dry blend
    // in AutoDjToolTest turns the same 40 into 32.
    o.userPreferredBlendBars = 40;
    ProTransitionDecision d = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o);
    QCOMPARE(d.mixMove, KavrelMixMove::bassSwap);
    QCOMPARE(d.title, QStringLiteral("BASS SWAP"));
    QCOMPARE(d.blendBars, 8);
    QVERIFY(d.reason.startsWith(QStringLiteral("DJ instruction · BASS SWAP · ")));
    o.userPreferredBlendBars = 3;
    QCOMPARE(ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o).blendBars, 4);
    // A preferred signature that is not allowed is dropped; the branch's choice stands.
    o.allowedSignatures = std::vector<S>{S::complementaryFilterSweep};
    d = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o);
    QCOMPARE(d.signature, S::complementaryFilterSweep);
  }

  void calmHandOversVaryWithTheHistory() {
    const KavrelTrack out = track("o", "House", 124, "8A", 0.6);
    const KavrelTrack in = track("i", "House", 124, "8A", 0.6);
    PairTransitionOptions o;
    // The first transition of a house night at balanced offers no effect exits.
    for (int seed = 0; seed < 12; ++seed) {
      // No history is set, so only the seed varies; all twelve must stay away from effect exits,
      // drop swaps and dramatic signatures.
      o.transitionSeed = seed;
      const ProTransitionDecision d = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o);
      QVERIFY2(d.mixMove != KavrelMixMove::fxExit && d.mixMove != KavrelMixMove::dropSwap &&
                   !transitionSignatureDramatic(d.signature),
               qPrintable(d.title));
    }
    // The last signature is never repeated when others are on offer.
    o.transitionSeed = 0;
    const ProTransitionDecision first = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o);
    // The seed stays 0 for both calls, so only the history passed in here can cause the change.
    o.recentSignatures = {first.signature};
    o.recentMoves = {first.mixMove};
    const ProTransitionDecision second = ProDjBrain::planPairTransition(in, &out, KavrelTransitionStyle::club, o);
    QVERIFY(second.signature != first.signature);
    // No outgoing track: the incoming one stands in.
    const ProTransitionDecision opener = ProDjBrain::planPairTransition(in, nullptr, KavrelTransitionStyle::club);
    QCOMPARE(opener.harmony.label, QStringLiteral("Exact Key"));
    QCOMPARE(opener.tempo.label, QStringLiteral("BPM Locked"));
  }

  void landingAndBlendLength() {
    ProTransitionDecision d;
    d.blendBars = 16;
    // 16 bars of 4 beats at 128 BPM are 64 * 60 / 128 = 30 s. The second argument is a length that
    // caps this: 0.38 * 60 = 22.8 s in the next line.
    QCOMPARE(d.blendDurationSeconds(128, 300), 30.0);
    QVERIFY(std::abs(d.blendDurationSeconds(128, 60) - 22.8) < 1e-9);
    d.blendBars = 0;
    // With zero bars the results fit two beats with a floor of 1.5 s: 1.5 s at 80 BPM, 0.6 s
    // raised to 1.5 s at 200, and 2.0 s at 60.
    QCOMPARE(d.blendDurationSeconds(80, 300), 1.5);
    QCOMPARE(d.blendDurationSeconds(200, 300), 1.5);
    QCOMPARE(d.blendDurationSeconds(60, 300), 2.0);
    d.mixMove = KavrelMixMove::cut;
    d.blendBars = 4;
    // Read as a share of the blend, 0.875 of 8 bars is 7 bars and 0.75 of 16 is 12; the blends of
    // 4, 2 and 1 bars land at the very end.
    QCOMPARE(d.cutLanding(), 1.0);
    d.blendBars = 8;
    QCOMPARE(d.cutLanding(), 0.875);
    d.blendBars = 1;
    QCOMPARE(d.cutLanding(), 1.0);
    d.mixMove = KavrelMixMove::fxExit;
    d.exitFx = KavrelExitFx::brake;
    d.blendBars = 2;
    QCOMPARE(d.cutLanding(), 1.0);
    d.blendBars = 16;
    QCOMPARE(d.cutLanding(), 0.75);
  }
};

// The kavrel-autodj tool: the judgement as JSON for scripts.
class AutoDjToolTest : public QObject {
  Q_OBJECT

  struct Run {
    // -1 stands for a tool that did not start or did not finish in time; the tool's own codes
    // checked here are 0 and 2.
    int code;
    QJsonObject out;
    QByteArray err;
  };
  // Standard input is closed even when there is nothing to send, so a command that reads it sees
  // the end. Exit code and outputs are read only after the process has finished.
  static Run run(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-autodj"), args);
    if (!p.waitForStarted()) return {-1, {}, {}};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) return {-1, {}, {}};
    return {p.exitCode(), QJsonDocument::fromJson(p.readAllStandardOutput()).object(), p.readAllStandardError()};
  }

 private slots:
  void commandsPrintTheResultsFields() {
    Run r = run({QStringLiteral("hash"), QStringLiteral("abc")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.value(QStringLiteral("hash")).toInteger(), 440920331);
    r = run({QStringLiteral("harmony"), QStringLiteral("--out"), QStringLiteral("8A"), QStringLiteral("--in"),
             QStringLiteral("3A"), QStringLiteral("--energy-delta"), QStringLiteral("0.25")});
    QCOMPARE(r.out.value(QStringLiteral("label")).toString(), QStringLiteral("Exact Key (-1st)"));
    QVERIFY(r.out.value(QStringLiteral("superBoost")).toBool());
    QCOMPARE(r.out.value(QStringLiteral("semitoneShift")).toInt(), -1);
    r = run({QStringLiteral("tempo"), QStringLiteral("--in"), QStringLiteral("132"), QStringLiteral("--out"),
             QStringLiteral("120"), QStringLiteral("--vocal-risk")});
    QCOMPARE(r.out.value(QStringLiteral("bridge")).toString(), QStringLiteral("echoOutOrCut"));
    QCOMPARE(r.out.value(QStringLiteral("label")).toString(), QStringLiteral("Tempo Jump (120→132)"));
    // allowedSignatures is present but empty and must reach the brain as an empty list, not as
    // unset, for the dry blend below. The 40 bars come back as 32.
    const QByteArray pair = R"({"incoming":{"id":"i","genre":"House","bpm":124,"camelotKey":"9A","energy":0.6},
        "outgoing":{"id":"o","genre":"House","bpm":124,"camelotKey":"8A","energy":0.6},
        "allowedSignatures":[],"userPreferredBlendBars":40})";
    r = run({QStringLiteral("decide")}, pair);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.value(QStringLiteral("title")).toString(), QStringLiteral("DRY BLEND"));
    QCOMPARE(r.out.value(QStringLiteral("mixMove")).toString(), QStringLiteral("phraseBlend"));
    QCOMPARE(r.out.value(QStringLiteral("blendBars")).toInt(), 32);
    QCOMPARE(r.out.value(QStringLiteral("harmony")).toObject().value(QStringLiteral("label")).toString(),
             QStringLiteral("+1 Lift"));
  }

  void badInputIsRefusedWithAReason() {
    // The cases are a tempo that is no number, a missing option, text that is not JSON, a field of
    // the wrong type, an unknown signature name and an unknown command.
    const std::pair<QStringList, QByteArray> cases[] = {
        {{QStringLiteral("tempo"), QStringLiteral("--in"), QStringLiteral("x"), QStringLiteral("--out"), QStringLiteral("1")}, {}},
        {{QStringLiteral("harmony"), QStringLiteral("--out"), QStringLiteral("8A")}, {}},
        {{QStringLiteral("decide")}, "not json"},
        {{QStringLiteral("decide")}, R"({"incoming":{"bpm":"fast"}})"},
        {{QStringLiteral("decide")}, R"({"incoming":{},"recentSignatures":["noSuchMove"]})"},
        {{QStringLiteral("shuffle")}, {}},
    };
    for (const auto& [args, input] : cases) {
      const Run r = run(args, input);
      // run returns -1 when the tool cannot start or hangs, so such a failure does not pass for a
      // refusal.
      QCOMPARE(r.code, 2);
      QVERIFY(r.err.startsWith("kavrel-autodj: "));
    }
  }
};

// Registered inside the namespace, where the class names are visible without a using directive.
KAVREL_TEST_SUITE(BrainCraftTest)
KAVREL_TEST_SUITE(BrainJudgementTest)
KAVREL_TEST_SUITE(BrainDecisionTest)
KAVREL_TEST_SUITE(AutoDjToolTest)

}  // namespace brain_test

#include "brain_test.moc"
