// The set brief's stages, planner night and wire overrides, and the brief filter with the
// planner shortlist over small generated libraries.
#include <QtTest>

#include <set>

#include "../native_bindings/test_registry.h"
#include "autodj/setplan/set_brief.h"
#include "autodj/setplan/set_brief_filter.h"

using namespace kavrel::app;

namespace brief_and_filter_test {

// Builds a track that differs from its siblings in id, title, artist and path, so no two generated
// songs pass for versions of one another. The other values are shared, and a test changes just the
// field it is about. The spellings matter too: the catalog tests write keys such as "song:artist
// 1|song 1" and "path:/music/song1.flac" by hand, so changing the patterns here breaks them.
KavrelTrack song(int n, double bpm = 126, const QString& key = QStringLiteral("8A")) {
  KavrelTrack t;
  t.id = QStringLiteral("t%1").arg(n);
  t.title = QStringLiteral("Song %1").arg(n);
  t.artist = QStringLiteral("Artist %1").arg(n);
  t.genre = QStringLiteral("House");
  t.bpm = bpm;
  t.camelotKey = key;
  t.durationS = 300;
  t.assetPath = QStringLiteral("/music/song%1.flac").arg(n);
  return t;
}

// Keeps the order of the tracks, so a comparison checks the ranking as well as which tracks
// passed.
QStringList idsOf(const std::vector<KavrelTrack>& tracks) {
  QStringList ids;
  for (const KavrelTrack& t : tracks) ids << t.id;
  return ids;
}

// Turns a map of key to stars into filter inputs. A track missing from the map counts as unrated,
// and an empty map makes the whole library unrated.
SetBriefFilterInputs ratings(const std::map<QString, int>& stars, QString prompt = {}) {
  auto shared = std::make_shared<const CatalogRatings>(std::vector<std::pair<QString, int>>(stars.begin(), stars.end()));
  SetBriefFilterInputs in;
  // The lambda holds the catalog by shared pointer because the returned inputs outlive this
  // function. A reference to the local would dangle at the first lookup.
  in.catalogRating = [shared](const KavrelTrack& t) { return shared->find(t); };
  in.typedPrompt = std::move(prompt);
  return in;
}

}  // namespace brief_and_filter_test

using namespace brief_and_filter_test;

// Runs from the brief to the planner: occasion to stages, brief to night and request, then the
// filter and the shortlist cut from it. The filter tests compare id lists from small libraries
// where one track differs in one respect, so a failure points at one rule. Much of the ranking is
// tested through a track without a key, because plain tracks would just keep their input order.
class BriefAndFilterTest : public QObject {
  Q_OBJECT
 private slots:
  void occasionsPickStages() {
    // Reduces an occasion to the ids of its stages, in order, since the ids tell which stage list
    // was chosen.
    const auto ids = [](const QString& occasion) {
      QStringList out;
      for (const KavrelPhaseStage& s : SetPlanBriefAdapter::phasesForOccasion(occasion)) out << s.id;
      return out;
    };
    // Padding and capitals must not keep an occasion from being recognised.
    QCOMPARE(ids(QStringLiteral("  THE WORK-OUT ")).first(), QStringLiteral("gp_wo_1"));
    QCOMPARE(ids(QStringLiteral("Warm-Up → Peak → Close")), (QStringList{"ph_1", "ph_2", "ph_3", "ph_4"}));
    QCOMPARE(ids(QStringLiteral("Late Night Groove")).first(), QStringLiteral("ln_1"));
    // The short key and the display name have to lead to the same two stages.
    QCOMPARE(ids(QStringLiteral("peak5")), (QStringList{"pkf_1", "pkf_2"}));
    QCOMPARE(ids(QStringLiteral("Peak Favorites")), (QStringList{"pkf_1", "pkf_2"}));
    // A customised prompt stays; a built-in or blank one follows the occasion.
    KavrelSetBrief brief;
    // An untouched brief takes the prompt of the occasion. The first 11 characters, "High-energy",
    // are enough to tell which prompt came in.
    QCOMPARE(SetPlanBriefAdapter::applyOccasionPreset(brief, QStringLiteral("House Party")).vibePrompt.left(11),
             QStringLiteral("High-energy"));
    // Text that matches no built-in prompt counts as the DJ's own, so the same preset now leaves
    // it unchanged.
    brief.vibePrompt = QStringLiteral("only disco edits");
    QCOMPARE(SetPlanBriefAdapter::applyOccasionPreset(brief, QStringLiteral("House Party")).vibePrompt, brief.vibePrompt);
  }

  void nightForThePlanner() {
    using PK = KavrelPhaseKind;
    KavrelSetBrief brief;
    brief.phases.clear();
    // Eight stages go in and six come out: the night is cut to six phases however long the brief
    // is.
    for (int i = 0; i < 8; ++i) brief.phases.push_back({QString::number(i), PK::build, 5, KavrelPhaseShare::standard});
    QCOMPARE(SetPlanBriefAdapter::nightFromBrief(brief).phases.size(), std::size_t(6));

    // The energies sit on both sides of a boundary. Groove changes kind between 7 and 8, build
    // between 6 and 7, so a stage's planner kind depends on its energy and not on its own kind
    // alone.
    brief.phases = {{"g7", PK::groove, 7, KavrelPhaseShare::long_}, {"g8", PK::groove, 8, KavrelPhaseShare::short_},
                    {"b6", PK::build, 6, KavrelPhaseShare::standard}, {"b7", PK::build, 7, KavrelPhaseShare::extended}};
    // Mood names are matched whatever their case: "Groove" gives groovy and "party" gives
    // houseParty. The third mood of the night is driving, which none of the three selected names
    // spells out.
    brief.selectedMoods = {QStringLiteral("Groove"), QStringLiteral("party"), QStringLiteral("jazz")};
    brief.occasionPreset = QStringLiteral("Peak to Closing");
    brief.curationMode = QStringLiteral("Curated");
    const SetPlanNight night = SetPlanBriefAdapter::nightFromBrief(brief);
    QCOMPARE(night.phases[0].kind, SetPlanPhaseKind::lateNightRollers);
    QCOMPARE(night.phases[1].kind, SetPlanPhaseKind::floorBopping);
    QCOMPARE(night.phases[2].kind, SetPlanPhaseKind::floorInvite);
    QCOMPARE(night.phases[3].kind, SetPlanPhaseKind::floorBopping);
    // Shares become numeric weights, here 1.65 for a long stage. QCOMPARE compares doubles with a
    // tolerance, so the literal need not match to the last bit.
    QCOMPARE(night.phases[0].share, 1.65);
    // Stage energy is on a scale of ten in the brief and a fraction in the night: 8 becomes 0.8.
    QCOMPARE(night.phases[1].targetEnergy, 0.8);
    QCOMPARE(night.moods, (std::vector<SetPlanMood>{SetPlanMood::groovy, SetPlanMood::houseParty, SetPlanMood::driving}));
    QCOMPARE(night.curation, SetPlanCuration::chartsAndClub);
  }

  void wireOverrides() {
    KavrelSetBrief brief;
    brief.pace = KavrelMixPace::quick;
    // Beyond the range on purpose: 1.4 has to reach the request as 1.0.
    brief.surpriseAmount = 1.4;
    // The label is written with an en dash, while the request carries a plain identifier, so the
    // label has to be mapped and cannot be passed on as it is.
    brief.occasionPreset = QStringLiteral("Club Night 8PM–2AM");
    SetPlanRequest request;
    // With no occasion key passed, the pace comes from the brief, and quick is sent under the name
    // "fast".
    SetPlanBriefAdapter::attachWireOverrides(request, brief, std::nullopt);
    QCOMPARE(request.wireOverrides->pace, std::optional<QString>(QStringLiteral("fast")));
    QCOMPARE(request.wireOverrides->surprise, 1.0);
    QCOMPARE(request.wireOverrides->occasion, std::optional<QString>(QStringLiteral("club_night_8_to_2")));
    QCOMPARE(request.wireOverrides->keyStyle, QStringLiteral("safe"));
    // The same request is used again, still holding "fast" from the first call. With "peak5" the
    // pace has to be emptied, not just left unset, although the brief still says quick.
    SetPlanBriefAdapter::attachWireOverrides(request, brief, QStringLiteral("peak5"));
    QCOMPARE(request.wireOverrides->pace, std::nullopt);
  }

  void summaryTexts() {
    // A default brief reads as two hours, its tempo range and ALL for no genre restriction, so
    // changing any of these defaults shows up here.
    QCOMPARE(SetPlanBriefAdapter::summaryLabel(KavrelSetBrief{}), QStringLiteral("2H · 118–136 · ALL"));
    QCOMPARE(SetPlanBriefAdapter::durationBadge(45), QStringLiteral("45M"));
    // Whole hours carry no decimal, and lengths under an hour stay in minutes.
    QCOMPARE(SetPlanBriefAdapter::durationBadge(60), QStringLiteral("1H"));
    QCOMPARE(SetPlanBriefAdapter::durationBadge(90), QStringLiteral("1.5H"));
    // 100 minutes are 1.667 hours, rounded to one decimal: 1.7.
    QCOMPARE(SetPlanBriefAdapter::durationBadge(100), QStringLiteral("1.7H"));
  }

  void promptBpmRangeFoldsTempo() {
    // 61 BPM counts as 122 when doubled and so lies within 120 to 124. 100 fits neither as it is
    // nor as 200 or 50. 122 fits directly.
    const std::vector<KavrelTrack> tracks{song(1, 61), song(2, 100), song(3, 122)};
    const SetBriefFilterResult r =
        SetBriefFilter::filter(tracks, KavrelSetBrief{}, ratings({}, QStringLiteral("120-124 bpm please")));
    QCOMPARE(idsOf(r.tracks), (QStringList{"t1", "t3"}));
    // The result hands the typed prompt back word for word, including the part that was read as a
    // tempo range.
    QCOMPARE(r.prompt, QStringLiteral("120-124 bpm please"));
  }

  void starsAndCuration() {
    // Song 4 has no rating in the map below, which lets the two rules on unrated tracks be told
    // apart.
    const std::vector<KavrelTrack> tracks{song(1), song(2), song(3), song(4)};
    const auto in = [](QString prompt) { return ratings({{"t1", 5}, {"t2", 4}, {"t3", 3}}, std::move(prompt)); };
    // "5 stars": the floor is 5 and unrated tracks go.
    QCOMPARE(idsOf(SetBriefFilter::filter(tracks, KavrelSetBrief{}, in(QStringLiteral("5 stars"))).tracks),
             QStringList{"t1"});
    KavrelSetBrief curated;
    curated.curationMode = QStringLiteral("Curated");
    // The curated mode drops the 3-star track but keeps the unrated one, where "5 stars" in the
    // prompt drops both.
    QCOMPARE(idsOf(SetBriefFilter::filter(tracks, curated, in({})).tracks), (QStringList{"t1", "t2", "t4"}));
    // A 1-star rating drops the track whatever the brief.
    QCOMPARE(idsOf(SetBriefFilter::filter(tracks, KavrelSetBrief{}, ratings({{"t2", 1}})).tracks),
             (QStringList{"t1", "t3", "t4"}));
  }

  // Qt Test pairs this with the test of the same name without "_data" and runs that once per row.
  // The rows list the keys under which a rating may be stored for one and the same track, then
  // near misses.
  void catalogRatingsUnderEveryKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("found");  // -1: none
    QTest::newRow("id") << "t1" << 5;
    QTest::newRow("path key") << "path:/music/crate 1/song1.flac" << 5;
    QTest::newRow("lower-cased path") << "/music/crate 1/song1.flac" << 5;
    // Begins with a blank, as the track's own path does in the test. The next row has the same
    // path without it, and both must match.
    QTest::newRow("path as written") << " /Music/Crate 1/Song1.FLAC" << 5;
    QTest::newRow("path trimmed") << "/Music/Crate 1/Song1.FLAC" << 5;
    QTest::newRow("song key") << "song:artist 1|song 1" << 5;
    // The near misses extend a valid key by one digit. Matching by prefix would give song 1 the
    // rating of song 10.
    QTest::newRow("another id") << "t10" << -1;
    QTest::newRow("another path") << "path:/music/crate 1/song10.flac" << -1;
    QTest::newRow("another song") << "song:artist 1|song 10" << -1;
  }

  void catalogRatingsUnderEveryKey() {
    QFETCH(QString, key);
    QFETCH(int, found);
    KavrelTrack t = song(1);
    // Replaces the plain path with one that has a leading blank and capitals, so that the path
    // rows need trimming and lower-casing to match.
    t.assetPath = QStringLiteral(" /Music/Crate 1/Song1.FLAC");
    // The t7 entry belongs to no track here. It keeps the catalog from holding a single rating, so
    // a lookup that returned just any entry could be noticed.
    const CatalogRatings catalog({{QStringLiteral("t7"), 2}, {key, 5}});
    QCOMPARE(catalog.find(t), found < 0 ? std::nullopt : std::optional<int>(found));
    // The filter reads the same: a rating kept under any of the track's keys meets "5 stars".
    const SetBriefFilterInputs in{[&](const KavrelTrack& x) { return catalog.find(x); }, {}, QStringLiteral("5 stars")};
    // A key that is not found makes the track unrated, and "5 stars" drops unrated tracks, hence 0
    // instead of 1.
    QCOMPARE(SetBriefFilter::filter({t}, KavrelSetBrief{}, in).tracks.size(), std::size_t(found < 0 ? 0 : 1));
  }

  void catalogKeyOrderAndSongSpellings() {
    // All three keys fit song 1 and carry different stars, so the number returned tells which key
    // was used. The path entry stands first and has the most stars, which shows that neither
    // position nor rating decides.
    const CatalogRatings catalog({{QStringLiteral("path:/music/song1.flac"), 5}, {QStringLiteral("t1"), 3},
                                  {QStringLiteral("song:artist 1|song 1"), 4}});
    // The id wins with 3 over the path's 5.
    QCOMPARE(catalog.find(song(1)), std::optional<int>(3));
    QCOMPARE(catalog.size(), 3);
    // Without the id the path counts before the song; without both the song key is made from
    // the title as the library spells it (padded, doubled blanks, a tab).
    KavrelTrack other = song(1);
    other.id = QStringLiteral("x1");
    QCOMPARE(catalog.find(other), std::optional<int>(5));
    for (const char* title : {"Song 1", " Song 1 ", "Song  1", "Song\t1", "SONG 1"}) {
      KavrelTrack t = song(1);
      t.id = QStringLiteral("x1");
      // Neither the id nor this path is in the catalog, so the song key is the one way left to
      // find the rating.
      t.assetPath = QStringLiteral("/elsewhere/song1.flac");
      t.title = QString::fromLatin1(title);
      QCOMPARE(catalog.find(t), std::optional<int>(4));
    }
    KavrelTrack unrated = song(2);
    // None of song 2's id, path or song key is listed, so the answer is an empty optional and not
    // a zero.
    QCOMPARE(catalog.find(unrated), std::nullopt);
  }

  void notFullSongsAreCounted() {
    // Three reasons for not being a full song: use as a sample, use as a remix source, and a
    // length of 45 seconds against the usual 300.
    KavrelTrack sample = song(1), remixSource = song(2), shortOne = song(3);
    sample.libraryUse = LibraryUse::samples;
    remixSource.libraryUse = LibraryUse::remixSource;
    shortOne.durationS = 45;
    KavrelSetBrief brief;
    brief.genrePreset = QStringLiteral("Techno");
    const SetBriefFilterResult r = SetBriefFilter::filter({sample, remixSource, shortOne, song(4)}, brief, ratings({}));
    // Four tracks go in. Song 4 is a full song that fails the Techno preset because it is House,
    // and such a genre miss is not counted, so the number stays at 3.
    QCOMPARE(r.excludedCount, 3);
    QVERIFY(r.tracks.empty());
    // The text takes the genre from the brief and its number from the excluded count. It is set
    // here because no track was left.
    QCOMPARE(r.emptyMessage, std::optional<QString>(QStringLiteral(
                                 "No full songs match Techno (3 samples/stems excluded). Broaden your Source Crates or "
                                 "Music tab filters to include more full songs.")));
  }

  // The count gives the filter's answer without its tracks.
  void countAgreesWithTheFilter() {
    KavrelTrack sample = song(1), slow = song(2, 90);
    sample.libraryUse = LibraryUse::samples;
    // Mixes the cases that could make the two calls drift apart: a sample, a slow track, one
    // without a key that switches ranking on, and song 5, which is rejected by its 1-star rating
    // below.
    const std::vector<KavrelTrack> tracks{sample, slow, song(3), song(4, 126, QString()), song(5)};
    KavrelSetBrief narrow;
    narrow.bpmMin = 120;
    KavrelSetBrief techno;
    // All the tracks are House, so this brief leaves none and makes both calls produce the empty
    // message.
    techno.genrePreset = QStringLiteral("Techno");
    for (const KavrelSetBrief& brief : {KavrelSetBrief{}, narrow, techno}) {
      const SetBriefFilterResult full = SetBriefFilter::filter(tracks, brief, ratings({{"t5", 1}}));
      const SetBriefFilterResult counted = SetBriefFilter::count(tracks, brief, ratings({{"t5", 1}}));
      QCOMPARE(full.matchedCount, static_cast<int>(full.tracks.size()));
      QCOMPARE(counted.matchedCount, full.matchedCount);
      // The one intended difference: counting reports the number of matches without building the
      // list.
      QVERIFY(counted.tracks.empty());
      QCOMPARE(counted.excludedCount, full.excludedCount);
      QCOMPARE(counted.emptyMessage, full.emptyMessage);
      QCOMPARE(counted.prompt, full.prompt);
    }
  }

  void rankingOnlyWhenAsked() {
    // Plain tracks keep the input order; a track without a key makes the list ranked.
    const std::vector<KavrelTrack> plain{song(1), song(2), song(3)};
    // Song 3 has five stars and still stays last, because nothing in this library calls for
    // ranking.
    QCOMPARE(idsOf(SetBriefFilter::filter(plain, KavrelSetBrief{}, ratings({{"t3", 5}})).tracks),
             (QStringList{"t1", "t2", "t3"}));
    const std::vector<KavrelTrack> odd{song(1, 126, QString()), song(2), song(3)};
    // Now the rating counts and lifts song 3 to the front, while song 1 drops to the end for its
    // missing key.
    QCOMPARE(idsOf(SetBriefFilter::filter(odd, KavrelSetBrief{}, ratings({{"t3", 5}})).tracks),
             (QStringList{"t3", "t2", "t1"}));
  }

  // Draft and DJ-tool versions and tracks in a production folder rank after the clean songs; words
  // that only look alike do not.
  void draftsAndToolsRankLast_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("penalised");
    const QString plain = QStringLiteral("/music/song2.flac");
    QTest::newRow("wip") << "Song (WIP)" << plain << true;
    QTest::newRow("work in progress") << "Song - Work In Progress" << plain << true;
    QTest::newRow("sketch") << "Song [Sketch]" << plain << true;
    // The hyphenated and dotted spellings, here and in "Inst. Mix", have to be recognised like the
    // plain words.
    QTest::newRow("pre-master") << "Song (Pre-Master)" << plain << true;
    QTest::newRow("idea") << "Idea 3" << plain << true;
    QTest::newRow("instrumental") << "Song (Instrumental)" << plain << true;
    QTest::newRow("inst. mix") << "Song (Inst. Mix)" << plain << true;
    QTest::newRow("a cappella") << "Song [A Cappella]" << plain << true;
    QTest::newRow("unmastered") << "Song (Unmastered)" << plain << true;
    QTest::newRow("beyond ascii") << QString::fromUtf8("Caf\u00e9 (Demo)") << plain << true;
    // U+212A is a separate character that lower-cases to an ordinary k. Folding ASCII letters
    // alone would miss it.
    QTest::newRow("kelvin sign") << QString::fromUtf8("WOR\u212a IN PROGRESS") << plain << true;
    // These three begin with demo, work and tool. Matching has to stop at word boundaries or
    // finished songs would be pushed down.
    QTest::newRow("demolition") << "Demolition" << plain << false;
    QTest::newRow("workout") << "Workout" << plain << false;
    QTest::newRow("toolbox") << "Toolbox" << plain << false;
    QTest::newRow("ableton folder") << "Song" << "/Users/dj/Ableton/set/song.wav" << true;
    QTest::newRow("fl studio folder") << "Song" << "/home/dj/FL Studio/song.wav" << true;
    QTest::newRow("projects folder") << "Song" << "/music/My Projects/song.wav" << true;
    // The word studio alone is no sign of a production folder, unlike "FL Studio" above.
    QTest::newRow("studio folder") << "Song" << "/music/studio/song.wav" << false;
    // A draft word counts in the title, not in the name of the file.
    QTest::newRow("demo in a file name") << "Song" << "/music/demo.wav" << false;
  }
  void draftsAndToolsRankLast() {
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(bool, penalised);
    KavrelTrack candidate = song(2);
    candidate.title = title;
    candidate.assetPath = path;
    // A track without a key ranks the list and sits between a clean song and a penalised one.
    const std::vector<KavrelTrack> tracks{candidate, song(1), song(3, 126, QString())};
    const QStringList ranked = idsOf(SetBriefFilter::filter(tracks, KavrelSetBrief{}, ratings({})).tracks);
    // The candidate enters first, so a penalty has to move it past both others to the end. Without
    // a penalty it ties with song 1, and ties keep the input order: t2, t1, t3.
    QCOMPARE(ranked, penalised ? (QStringList{"t1", "t3", "t2"}) : (QStringList{"t2", "t1", "t3"}));
  }

  // A prompt word in a title or an artist ranks the track first.
  void promptWordsRankFirst_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<bool>("boosted");
    QTest::newRow("title") << "Midnight Drive" << "Artist 2" << true;
    // A prompt word also matches inside a longer one, here midnight within Midnighters. This is
    // looser than the whole-word rule for drafts and tools.
    QTest::newRow("artist") << "Song 2" << "The Midnighters" << true;
    QTest::newRow("digits") << "Track 128" << "Artist 2" << true;
    QTest::newRow("upper case") << "MIDNIGHT" << "Artist 2" << true;
    QTest::newRow("beyond ascii") << QString::fromUtf8("Midnight Caf\u00e9") << "Artist 2" << true;
    QTest::newRow("no word") << "Morning" << "Artist 2" << false;
    // Holds both "night" and "mid", but not one after the other, so the word is not found.
    QTest::newRow("its letters apart") << "Nighttime Mid" << "Artist 2" << false;
  }
  void promptWordsRankFirst() {
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(bool, boosted);
    KavrelTrack candidate = song(2);
    candidate.title = title;
    candidate.artist = artist;
    // The candidate enters second, behind an equal song, so it can reach the front only through
    // the prompt boost. Song 3 has no key, which switches ranking on.
    const std::vector<KavrelTrack> tracks{song(1), candidate, song(3, 126, QString())};
    // All three tracks are at 126 BPM and stay in the result, so a bare 128 works as a search word
    // and does not narrow the tempo.
    const QStringList ranked =
        idsOf(SetBriefFilter::filter(tracks, KavrelSetBrief{}, ratings({}, QStringLiteral("midnight 128"))).tracks);
    QCOMPARE(ranked, boosted ? (QStringList{"t2", "t1", "t3"}) : (QStringList{"t1", "t2", "t3"}));
  }

  void promptGenres() {
    // "trap" decides here: the result holds neither house nor its relatives, although the word
    // house is in the prompt too.
    QCOMPARE(SetBriefFilter::inferPromptGenres(QStringLiteral("trap house")), (QStringList{"hip-hop", "r&b"}));
    QCOMPARE(SetBriefFilter::inferPromptGenres(QStringLiteral("house")).size(), 5);
  }

  void shortlistOf501() {
    std::vector<KavrelTrack> tracks;
    // Ids run from t0 to t500, which is one track more than the shortlist holds.
    for (int i = 0; i < 501; ++i) tracks.push_back(song(i));
    // A second version of song 400 right behind it.
    tracks[401].artist = tracks[400].artist;
    // Same artist and same title apart from the version suffix, so the pair counts as one song.
    // With 501 tracks and one double, exactly 500 distinct songs remain to fill the list.
    tracks[401].title = tracks[400].title + QStringLiteral(" (Extended Mix)");
    KavrelSetBrief brief;
    brief.phases.resize(1);
    const std::vector<KavrelTrack> picked = SetBriefFilter::shortlistForPlanner(tracks, brief, {}, 0);
    QCOMPARE(picked.size(), std::size_t(500));
    const QStringList ids = idsOf(picked);
    // The first 300 places follow the input order exactly. For the rest the test fixes just that
    // t401 is out and that no id comes twice.
    QCOMPARE(ids.mid(0, 300), idsOf(std::vector<KavrelTrack>(tracks.begin(), tracks.begin() + 300)));
    QVERIFY(!ids.contains(QStringLiteral("t401")));
    QCOMPARE(std::set<QString>(ids.begin(), ids.end()).size(), std::size_t(500));
    // A pinned track is always in, a second version of it too.
    const std::vector<KavrelTrack> pinned = SetBriefFilter::shortlistForPlanner(tracks, brief, {"t401"}, 0);
    // Pinning overrides the double rule that dropped t401 above, and also moves the track to the
    // front.
    QCOMPARE(pinned.front().id, QStringLiteral("t401"));
    // The first 500 tracks still contain both versions of song 400, yet all of them come back: at
    // or below the limit nothing is removed.
    QCOMPARE(SetBriefFilter::shortlistForPlanner(std::vector<KavrelTrack>(tracks.begin(), tracks.begin() + 500), brief,
                                                 {}, 9)
                 .size(),
             std::size_t(500));
  }
};

// A Q_OBJECT class defined in a source file needs its generated moc code included after the class,
// which is why that include closes the file.
KAVREL_TEST_SUITE(BriefAndFilterTest)
#include "brief_and_filter_test.moc"
