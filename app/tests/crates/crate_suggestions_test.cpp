// AI crate suggestions over small generated libraries: the candidate rules, the themes with their
// texts, the genre and harmonic-zone themes, fill proposals, and applying and dismissing.
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include "../native_bindings/test_registry.h"
#include "crate_rig.h"

using namespace kavrel::app;
using namespace kavrel::app::crates_test;

namespace crate_suggestions_test {

// Returns a copy of the first match, so a caller can pass the temporary list that
// generateCrateSuggestions() returns and keep the result after that list is gone. The empty
// optional is how the tests assert that a theme is absent.
std::optional<AiCrateSuggestion> find(const std::vector<AiCrateSuggestion>& list, const QString& id) {
  for (const AiCrateSuggestion& s : list)
    if (s.id == id) return s;
  return std::nullopt;
}

// Keeps the order of the list, which genreThemes() relies on to check the ranking of the themes as
// well as their presence.
QStringList idsOf(const std::vector<AiCrateSuggestion>& list) {
  QStringList out;
  for (const AiCrateSuggestion& s : list) out.append(s.id);
  return out;
}

}  // namespace crate_suggestions_test

using namespace crate_suggestions_test;

// The suite shares nothing between tests but noHome_. Each test builds its own CrateRig, so
// ratings, crates and dismissals cannot carry over.
class CrateSuggestionsTest : public QObject {
  Q_OBJECT
  std::unique_ptr<NoHome> noHome_;

 private slots:
  // Qt Test calls init() before and cleanup() after each test function, also when a check fails.
  // The rigs are locals of the tests, so NoHome exists before a rig is built and goes away only
  // after the rig is destroyed.
  void init() { noHome_ = std::make_unique<NoHome>(); }
  void cleanup() { noHome_.reset(); }

  // Each case starts from the same club track and changes one thing, so a failing row points at a
  // single rule. Neighbouring rows mark the limits: "Demolition" passes although it begins with
  // "demo", a duration of 0 passes where 60 fails, and -18 LUFS counts only on an analysed track.
  void cleanCandidates() {
    struct Case {
      const char* name;
      std::function<void(KavrelTrack&, CrateRig&)> change;
      bool clean;
    };
    const Case cases[] = {
        {"plain club track", [](KavrelTrack&, CrateRig&) {}, true},
        {"one star", [](KavrelTrack& t, CrateRig& r) { r.catalogRatings[t.id] = 1; }, false},
        {"demo in brackets", [](KavrelTrack& t, CrateRig&) { t.title = QStringLiteral("Night (demo)"); }, false},
        {"dj tool any case", [](KavrelTrack& t, CrateRig&) { t.title = QStringLiteral("Beat DJ Tool 3"); }, false},
        {"inst. mix", [](KavrelTrack& t, CrateRig&) { t.title = QStringLiteral("Night [Inst.Mix]"); }, false},
        {"word inside another", [](KavrelTrack& t, CrateRig&) { t.title = QStringLiteral("Demolition"); }, true},
        {"60 seconds", [](KavrelTrack& t, CrateRig&) { t.durationS = 60; }, false},
        {"no duration", [](KavrelTrack& t, CrateRig&) { t.durationS = 0; }, true},
        {"analysed at -18 LUFS", [](KavrelTrack& t, CrateRig&) { t.integratedLufs = -18; }, false},
        {"not analysed at -18 LUFS", [](KavrelTrack& t, CrateRig&) { t.integratedLufs = -18; t.isAnalyzed = false; }, true},
        {"remix source", [](KavrelTrack& t, CrateRig&) { t.libraryUse = LibraryUse::remixSource; }, false},
        {"do-not-play note", [](KavrelTrack& t, CrateRig& r) { r.store.setNotes(t, QStringLiteral("do not play")); }, false},
    };
    // The rig is rebuilt for each case because all tracks share the id "x": a rating or note left
    // by one row would otherwise apply to the next.
    for (const Case& c : cases) {
      CrateRig rig;
      KavrelTrack t = clubTrack(QStringLiteral("x"));
      // Runs before the track is copied into rig.tracks, so that the library and the checked track
      // carry the same change.
      c.change(t, rig);
      rig.tracks = {t};
      QVERIFY2(rig.s()._isCleanClubCandidate(t) == c.clean, c.name);
    }
  }

  // A stored energy wins over the estimate: House at 0.31 stays 0.31 instead of 0.68. Without one
  // the genre decides, and "Tech House" must not fall through to the plain House value. With no
  // genre the tempo decides, stepping from 0.56 at 125.9 BPM to 0.74 at 126.
  void energyAndRank() {
    const struct {
      const char* genre;
      double energy;
      double bpm;
      double expected;
    } rows[] = {
        {"Deep House", 0, 120, 0.48}, {"Tech House", 0, 120, 0.78}, {"House", 0, 120, 0.68},
        {"Psy Trance", 0, 120, 0.86}, {"", 0, 126, 0.74},           {"", 0, 125.9, 0.56},
        {"House", 0.31, 120, 0.31},
    };
    for (const auto& row : rows) {
      KavrelTrack t = clubTrack(QStringLiteral("e"), QString::fromLatin1(row.genre), row.bpm, QStringLiteral("8A"), row.energy);
      // QCOMPARE compares doubles with a small relative tolerance, so the decimal literals need
      // not match to the last bit.
      QCOMPARE(CrateCuratorService::_estimatedEnergy(t), row.expected);
    }
    CrateRig rig;
    KavrelTrack best = clubTrack(QStringLiteral("best"));
    rig.catalogRatings[best.id] = 5;
    rig.store.toggleFavorite(best);
    rig.tracks = {best};
    QCOMPARE(rig.s()._clubQualityRank(best), 84.0);
    KavrelTrack plain = clubTrack(QStringLiteral("plain"));
    plain.isAnalyzed = false;
    plain.camelotKey = QStringLiteral("Am");
    plain.durationS = 200;
    rig.catalogRatings[plain.id] = 2;
    // The expected rank is -2: penalties can take it below zero, and it is not clamped.
    QCOMPARE(rig.s()._clubQualityRank(plain), -10.0 + 8);
  }

  void fixedThemes() {
    CrateRig rig;
    // One peak track and two versions of one song: no peak theme.
    rig.tracks = {clubTrack(QStringLiteral("p1"))};
    QVERIFY(!find(rig.s().generateCrateSuggestions(), QStringLiteral("ai_peak_weapons")));
    KavrelTrack version = clubTrack(QStringLiteral("p2"));
    // The same artist and the same title with a mix suffix make p2 another version of p1's song
    // under a different id.
    version.artist = rig.tracks[0].artist;
    version.title = rig.tracks[0].title + QStringLiteral(" (Extended Mix)");
    rig.tracks.push_back(version);
    QVERIFY(!find(rig.s().generateCrateSuggestions(), QStringLiteral("ai_peak_weapons")));

    // The second distinct song, which is what the peak theme was waiting for.
    rig.tracks.push_back(clubTrack(QStringLiteral("p3")));
    for (const char* id : {"r1", "r2"}) {
      // Slower and less energetic than the peak tracks, so r1 and r2 feed only the rated theme and
      // the peak count below stays at 3.
      rig.tracks.push_back(clubTrack(QString::fromLatin1(id), QStringLiteral("Pop"), 100, QStringLiteral("3B"), 0.5));
      rig.catalogRatings[QString::fromLatin1(id)] = 4;
    }
    CrateCuratorService& s = rig.s();
    // Attached after the two earlier generations, so it counts just the next one.
    QSignalSpy changed(&s, &CrateCuratorService::changed);
    const std::vector<AiCrateSuggestion> all = s.generateCrateSuggestions();
    QCOMPARE(changed.size(), 1);
    // Generating announces a change but leaves nothing to be saved.
    QVERIFY(!s.savePending());
    const AiCrateSuggestion peak = *find(all, QStringLiteral("ai_peak_weapons"));
    QCOMPARE(peak.name, QStringLiteral("Peak Time Club Weapons"));
    QCOMPARE(peak.description, QStringLiteral("High-energy 120–142 BPM club-mastered peak tracks with strong dancefloor punch"));
    // N counts the entries before the song de-duplication.
    QCOMPARE(peak.rationale, QStringLiteral("3 high-energy full tracks (NRG 8–10, club loudness, zero silent demos)"));
    // p1 and p2 collapse into one entry and p3 is the other, so 3 counted tracks give 2 ids.
    QCOMPARE(peak.trackIds.size(), 2);
    QCOMPARE(peak.colorSlot, 1);
    // No target crate: applying this suggestion creates a crate, unlike a fill proposal.
    QVERIFY(!peak.targetCrateId);
    const AiCrateSuggestion rated = *find(all, QStringLiteral("ai_rated_bangers"));
    QCOMPARE(rated.name, QStringLiteral("Top-Rated Floor Fillers"));
    QCOMPARE(rated.description, QStringLiteral("Your 4★–5★ and loved tracks that always get the room moving"));
    QCOMPARE(rated.rationale, QStringLiteral("2 top-rated songs across your library"));
    QCOMPARE(rated.colorSlot, 3);

    // A crate named like a theme (in another case) holds that theme back.
    (void)s.createCrate(QStringLiteral("peak time club WEAPONS"));
    // The same library offered the theme a moment ago, so only the new crate's name can have
    // removed it.
    QVERIFY(!find(s.generateCrateSuggestions(), QStringLiteral("ai_peak_weapons")));
  }

  void genreThemes() {
    CrateRig rig;
    int n = 0;
    // n is captured by reference and runs on across calls, giving unique ids g0 to g34. Tempo, key
    // and energy are equal throughout, which leaves genre and count as the only differences.
    const auto add = [&](const char* genre, int count) {
      for (int i = 0; i < count; ++i)
        rig.tracks.push_back(clubTrack(QStringLiteral("g%1").arg(n++), QString::fromLatin1(genre), 100, QStringLiteral("3B"), 0.5));
    };
    add("Techno", 5);
    add("Disco", 3);
    add("Drum & Bass", 12);
    add("Deep House", 9);
    add("", 6);
    const std::vector<AiCrateSuggestion> all = rig.s().generateCrateSuggestions();
    QStringList genreIds;
    for (const QString& id : idsOf(all))
      if (id.startsWith(QStringLiteral("ai_genre_"))) genreIds.append(id);
    // The larger genre comes first although Techno and Disco were added before it. Five Techno
    // tracks earn no theme, and neither do the six tracks without a genre, although they outnumber
    // Techno.
    QCOMPARE(genreIds, QStringList({"ai_genre_drum_bass", "ai_genre_deep_house"}));
    const AiCrateSuggestion first = *find(all, QStringLiteral("ai_genre_drum_bass"));
    QCOMPARE(first.name, QStringLiteral("Drum & Bass Essentials"));
    QCOMPARE(first.description, QStringLiteral("Best club-ready Drum & Bass cuts ranked by loudness, energy, and DJ rating"));
    QCOMPARE(first.rationale, QStringLiteral("12 full Drum & Bass tracks ready for genre-focused AI sets"));
    QCOMPARE(first.colorSlot, 0);
    QCOMPARE(find(all, QStringLiteral("ai_genre_deep_house"))->colorSlot, 2);
  }

  void harmonicZone() {
    CrateRig rig;
    for (const char* key : {"8A", "9A", "8A", "8B"})
      rig.tracks.push_back(clubTrack(QStringLiteral("k%1").arg(rig.tracks.size()), QStringLiteral("Pop"), 100, QString::fromLatin1(key), 0.5));
    // Both letters of a number count. Centre 8 has three tracks of its own plus the 9A neighbour,
    // centre 9 has one plus three; both sum 4, and the lower number is taken.
    const AiCrateSuggestion zone = *find(rig.s().generateCrateSuggestions(), QStringLiteral("ai_harmonic_zone_8"));
    QCOMPARE(zone.name, QStringLiteral("Harmonic Zone (7A–9A)"));
    QCOMPARE(zone.description, QStringLiteral("Ultra-smooth Camelot cluster (7 / 8 / 9) for 100%-harmonic mixing"));
    QCOMPARE(zone.rationale, QStringLiteral("4 harmonically locked tracks around 8A/8B"));
    QCOMPARE(zone.colorSlot, 2);
    // The centre's tracks score rank + 8, the neighbour's rank + 4: three more stars (rank + 4)
    // only tie the 9A track with them, and the tie keeps it behind; four stars put it first.
    QCOMPARE(zone.trackIds, QStringList({"k0", "k2", "k3", "k1"}));
    rig.catalogRatings[QStringLiteral("k1")] = 3;
    // k1 stands before k2 and k3 in the library, so this also shows that library order does not
    // settle the tie.
    QCOMPARE(find(rig.s().generateCrateSuggestions(), QStringLiteral("ai_harmonic_zone_8"))->trackIds.back(), QStringLiteral("k1"));
    rig.catalogRatings[QStringLiteral("k1")] = 4;
    QCOMPARE(find(rig.s().generateCrateSuggestions(), QStringLiteral("ai_harmonic_zone_8"))->trackIds.front(), QStringLiteral("k1"));

    // Around the top of the wheel: centres 1 and 12 both sum 4, the lower number wins.
    CrateRig wrap;
    // Centre 12 holds three of the four tracks itself and still loses to 1, so a centre's own
    // tracks weigh no more in the sum than its neighbours'.
    for (const char* key : {"12A", "12A", "12A", "1A"})
      wrap.tracks.push_back(clubTrack(QStringLiteral("w%1").arg(wrap.tracks.size()), QStringLiteral("Pop"), 100, QString::fromLatin1(key), 0.5));
    const std::vector<AiCrateSuggestion> all = wrap.s().generateCrateSuggestions();
    QCOMPARE(find(all, QStringLiteral("ai_harmonic_zone_1"))->name, QStringLiteral("Harmonic Zone (12A–2A)"));

    // Three tracks make no zone.
    CrateRig few;
    for (const char* key : {"5A", "5B", "6A"})
      few.tracks.push_back(clubTrack(QStringLiteral("f%1").arg(few.tracks.size()), QStringLiteral("Pop"), 100, QString::fromLatin1(key), 0.5));
    // Centre 5 reaches only 3 here, one short of the sums that made a zone above.
    for (const QString& id : idsOf(few.s().generateCrateSuggestions())) QVERIFY(!id.startsWith(QStringLiteral("ai_harmonic_zone_")));
  }

  void fillProposal() {
    CrateRig rig;
    KavrelTrack m1 = clubTrack(QStringLiteral("m1"), QStringLiteral("Techno"), 0);
    KavrelTrack m2 = clubTrack(QStringLiteral("m2"), QStringLiteral("Techno"), 0);
    rig.tracks = {m1, m2};
    // Another version of a member's song never joins.
    KavrelTrack twin = clubTrack(QStringLiteral("twin"), QStringLiteral("Techno"), 126);
    twin.artist = m1.artist;
    twin.title = m1.title + QStringLiteral(" (Dub Mix)");
    rig.tracks.push_back(twin);
    // Thirty close matches at 126, 127 and 128 BPM, more than the 25 a proposal holds, so the cap
    // is really exercised.
    for (int i = 0; i < 30; ++i) rig.tracks.push_back(clubTrack(QStringLiteral("c%1").arg(i), QStringLiteral("Techno"), 126 + i % 3));
    // Differs from the crate in genre, tempo, key and energy at once.
    KavrelTrack far = clubTrack(QStringLiteral("far"), QStringLiteral("Ambient"), 190, QStringLiteral("3B"), 0.1);
    rig.tracks.push_back(far);
    CrateCuratorService& s = rig.s();
    const QString id = s.createCrate(QStringLiteral("Dark"), holding({m1, m2}, 4)).id;
    // Created after createCrate(), so only a signal from the proposal itself would be counted.
    // There is none, in contrast to generateCrateSuggestions().
    QSignalSpy changed(&s, &CrateCuratorService::changed);
    const AiCrateSuggestion fill = *s.suggestTracksForCrate(id);
    QCOMPARE(changed.size(), 0);
    // The crate's id is part of the proposal's id, which keeps proposals for different crates
    // apart.
    QCOMPARE(fill.id, QStringLiteral("ai_fill_") + id);
    QCOMPARE(fill.name, QStringLiteral("Add to Dark"));
    QCOMPARE(fill.description, QStringLiteral("AI-matched tracks for Dark"));
    QCOMPARE(fill.rationale, QStringLiteral("Matches ~126 BPM · NRG 8/10 · techno"));
    QCOMPARE(fill.colorSlot, 4);
    QCOMPARE(fill.targetCrateId, std::optional<QString>(id));
    QCOMPARE(fill.trackIds.size(), 25);
    QVERIFY(!fill.trackIds.contains(QStringLiteral("twin")));
    QVERIFY(!fill.trackIds.contains(QStringLiteral("far")));
    QVERIFY(!fill.trackIds.contains(QStringLiteral("m1")));

    QVERIFY(!s.suggestTracksForCrate(QStringLiteral("nope")));
    // A crate without members gives nothing to match against, so it gets no proposal, just like an
    // unknown id.
    QVERIFY(!s.suggestTracksForCrate(s.createCrate(QStringLiteral("Empty")).id));

    // The target crate makes this add to "Dark" rather than create a crate. Members keep their
    // places and the chosen tracks follow; a QSet has no order, so the c0, c1 sequence cannot come
    // from the selection.
    const std::optional<DjCrate> filled = s.applySuggestion(fill, QSet<QString>{QStringLiteral("c0"), QStringLiteral("c1")});
    QCOMPARE(filled->trackIds, QStringList({"m1", "m2", "c0", "c1"}));
  }

  void applyAndDismiss() {
    CrateRig rig;
    for (int i = 0; i < 4; ++i) rig.tracks.push_back(clubTrack(QStringLiteral("t%1").arg(i)));
    CrateCuratorService& s = rig.s();
    const std::vector<AiCrateSuggestion> all = s.generateCrateSuggestions();
    // A copy, which stays usable for the comparisons below once the service has dropped the
    // suggestion from its list.
    const AiCrateSuggestion peak = *find(all, QStringLiteral("ai_peak_weapons"));

    // Chosen tracks that the suggestion does not hold: nothing happens, it stays listed.
    QVERIFY(!s.applySuggestion(peak, QSet<QString>{QStringLiteral("elsewhere")}));
    QVERIFY(find(s.suggestions(), peak.id));

    // With no selection all of the suggestion's tracks are taken. The final true goes with the
    // scope check below, where the new crate is listed for AI sets.
    const std::optional<DjCrate> crate = s.applySuggestion(peak, std::nullopt, true);
    QVERIFY(crate->isAiCurated);
    QCOMPARE(crate->name, peak.name);
    QCOMPARE(crate->description, peak.description);
    QCOMPARE(crate->colorSlot, 1);
    QCOMPARE(crate->trackIds, peak.trackIds);
    QCOMPARE(s.aiSetScopeIds(), QStringList({QStringLiteral("crate:") + crate->id}));
    QVERIFY(!find(s.suggestions(), peak.id));
    // Its crate now holds the theme's name: the theme stays away.
    QVERIFY(!find(s.generateCrateSuggestions(), peak.id));
    s.deleteCrate(crate->id);
    // Applying is not remembered as a dismissal: once the crate and its name are gone, the theme
    // is offered again. This also puts it back in the list for the dismissal that follows.
    QVERIFY(find(s.generateCrateSuggestions(), peak.id));

    // Dismissed: gone at once and after generating again, back after the reset.
    s.dismissSuggestion(peak.id);
    QVERIFY(!find(s.suggestions(), peak.id));
    QVERIFY(!find(s.generateCrateSuggestions(), peak.id));
    s.resetDismissedSuggestions();
    // Read without generating again, so the reset itself has to restore the list.
    QVERIFY(find(s.suggestions(), peak.id));
  }
};

KAVREL_TEST_SUITE(CrateSuggestionsTest)
#include "crate_suggestions_test.moc"
