// Track rows: writing, reading back, replacing and batches.

#include "crate_db/sqlite_layer.h"
#include "fixture.h"

namespace kavrel::engine::crate_db::testing {
namespace {

using TrackRows = CrateDbTest;

// The limit is the largest 32-bit value, so no row limit cuts the list short. A failed query is
// recorded as a test failure and gives an empty list. Callers check the size or use at(0), which
// throws on an empty list instead of reading past its end.
std::vector<TrackSummary> all_tracks(CrateDb& db) {
  CrateQuery q;
  q.limit = 4294967295U;
  auto r = db.query_tracks(q);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : std::vector<TrackSummary>{};
}

TEST_F(TrackRows, EveryFieldRoundTrips) {
  // A summary carries no drive, date added or offline flag, so from_summary leaves these at their
  // defaults and the test sets them by hand to see them stored.
  auto record = TrackInsertRecord::from_summary(full_track("t1"));
  record.drive_uuid = "USB-1";
  record.added_at = 1700000000;
  record.offline = true;
  ASSERT_TRUE(db().upsert_track(record));
  TrackSummary sparse = plain_track("t2");
  sparse.origin = TrackOrigin::UserImport;
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(sparse)));

  const auto tracks = all_tracks(db());
  ASSERT_EQ(tracks.size(), 2u);
  // The rows are told apart by id, so the test does not depend on the order the query returns them
  // in.
  const TrackSummary& full = tracks[0].id == "t1" ? tracks[0] : tracks[1];
  const TrackSummary& bare = tracks[0].id == "t1" ? tracks[1] : tracks[0];
  const TrackSummary expected = full_track("t1");
  EXPECT_EQ(full.uri, expected.uri);
  EXPECT_EQ(full.title, expected.title);
  EXPECT_EQ(full.artist, expected.artist);
  EXPECT_EQ(full.genre, expected.genre);
  EXPECT_EQ(full.duration_s, expected.duration_s);
  EXPECT_EQ(full.sample_rate, expected.sample_rate);
  EXPECT_EQ(full.bpm, expected.bpm);
  EXPECT_EQ(full.camelot_key, expected.camelot_key);
  EXPECT_EQ(full.musical_key, expected.musical_key);
  EXPECT_EQ(full.loudness_lufs, expected.loudness_lufs);
  EXPECT_EQ(full.rating, expected.rating);
  EXPECT_EQ(full.energy, expected.energy);
  EXPECT_EQ(full.plays, expected.plays);
  EXPECT_EQ(full.color_hex, expected.color_hex);
  EXPECT_EQ(full.origin, TrackOrigin::WatchedVault);
  EXPECT_TRUE(full.has_stems);
  EXPECT_FALSE(full.has_lyrics);
  EXPECT_TRUE(full.analyzed);
  // This tests presence, not value: a field never set must come back empty, and a stored zero or
  // empty text in its place would fail here.
  EXPECT_FALSE(bare.genre || bare.bpm || bare.camelot_key || bare.musical_key || bare.loudness_lufs ||
               bare.energy || bare.color_hex);
  EXPECT_EQ(bare.origin, TrackOrigin::UserImport);

  // A second, raw connection checks the stored form, including columns not compared above. In SQL,
  // joining with || gives NULL as soon as one operand is NULL, so a single unwritten column spoils
  // the whole string.
  RawDb raw(path_);
  EXPECT_EQ(raw.value("SELECT camelot || '|' || folder_name || '|' || drive_uuid || '|' || added_at || "
                      "'|' || offline || '|' || origin FROM tracks WHERE id = 't1'"),
            "08A|Deep House|USB-1|1700000000|1|watched_vault");
}

TEST(TrackInsertRecordTest, FolderNameFromLocation) {
  // The folder is the name of the directory directly above the file. A bare file name or a file in
  // the root has none, percent escapes are kept as written, and a name with a byte that is not
  // valid UTF-8 gives an empty folder.
  const std::pair<const char*, const char*> cases[] = {
      {"a.mp3", ""},
      {"/Music/Deep House/a.mp3", "Deep House"},
      {"file:///Music/House/a.mp3", "House"},
      {"/Music/Caf%C3%A9/a.mp3", "Caf%C3%A9"},
      {"/a.mp3", ""},
      {"relative/dir/a.mp3", "dir"},
      {"/Music/Bad\xff/a.mp3", ""},
  };
  for (const auto& [uri, folder] : cases) {
    TrackSummary t = plain_track("x");
    t.uri = uri;
    const auto record = TrackInsertRecord::from_summary(t);
    EXPECT_EQ(record.folder_name, folder) << uri;
    EXPECT_EQ(record.added_at, 0);
    EXPECT_FALSE(record.offline);
    EXPECT_FALSE(record.drive_uuid);
  }
}

TEST_F(TrackRows, StoredValuesOutsideTheirRangesReadBackClamped) {
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(full_track("t1"))));
  RawDb raw(path_);
  // The raw update goes around the write path to plant values it would not normally produce.
  // Numbers saturate at the field's bounds (300 reads as 255, -4 as 0), while a Camelot number
  // above 12 gives no key and an unknown origin falls back to Local.
  ASSERT_EQ(raw.exec("UPDATE tracks SET rating = 300, energy = -4, sample_rate = -1, plays = -7, "
                     "camelot = '13A', origin = 'Streaming'"),
            "");
  const auto t = all_tracks(db()).at(0);
  EXPECT_EQ(t.rating, 255);
  EXPECT_EQ(t.energy, uint8_t{0});
  EXPECT_EQ(t.sample_rate, 0u);
  EXPECT_EQ(t.plays, 0u);
  EXPECT_FALSE(t.camelot_key);
  EXPECT_EQ(t.origin, TrackOrigin::Local);

  // 4294967297 is 2^32 + 1, so a sample rate too large for the field wraps to 1, whereas a
  // negative one reads as 0.
  ASSERT_EQ(raw.exec("UPDATE tracks SET origin = 'bundled_demo', sample_rate = 4294967297"), "");
  const auto wrapped = all_tracks(db()).at(0);
  EXPECT_EQ(wrapped.origin, TrackOrigin::BundledDemo);
  EXPECT_EQ(wrapped.sample_rate, 1u);  // low 32 bits
}

TEST_F(TrackRows, ValueOfWrongTypeFailsTheRead) {
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(full_track("t1"))));
  RawDb raw(path_);
  // SQLite keeps text that does not convert to a number as text, so the update succeeds and the
  // mismatch shows up on reading. The whole query then fails with an error naming the column,
  // rather than returning the row with a made-up count.
  ASSERT_EQ(raw.exec("UPDATE tracks SET plays = 'many'"), "");
  CrateQuery q;
  auto r = db().query_tracks(q);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CrateDbError::Kind::Sqlite);
  EXPECT_NE(r.error().display().find("plays"), std::string::npos) << r.error().display();
}

TEST_F(TrackRows, ReplacingARowResetsExtendedMetadataCascadesAndReindexes) {
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(plain_track("t1", "Sunrise"))));
  ASSERT_TRUE(db().upsert_track_extended_meta_batch({{"t1", {"Album", "Note", "/art.jpg"}}}));
  ASSERT_TRUE(db().replace_track_sections("t1", {{"Intro", 0, 16, 0.3, std::nullopt}}));

  // The same id with a new title replaces the row. The metadata and sections written before must
  // go with the old row, and the search index must drop the old title.
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(plain_track("t1", "Sunset"))));

  EXPECT_TRUE(db().list_track_extended_meta_map()->empty());
  EXPECT_TRUE(db().list_track_sections("t1")->empty());
  CrateQuery old_title;
  old_title.text = "sunrise";
  EXPECT_TRUE(db().query_tracks(old_title)->empty());
  CrateQuery new_title;
  new_title.text = "sunset";
  // Finding "Sunset" by its lower-case form also shows that the empty result for "sunrise" comes
  // from the reindexing and not from letter case.
  EXPECT_EQ(ids_of(*db().query_tracks(new_title)), std::vector<std::string>{"t1"});
  EXPECT_EQ(db().track_count().value(), 1u);
}

TEST_F(TrackRows, BatchWritesAllOrNothing) {
  EXPECT_EQ(db().insert_tracks_batch({}).value(), 0u);
  EXPECT_EQ(db().track_count().value(), 0u);

  std::vector<TrackInsertRecord> batch;
  for (int i = 0; i < 5; ++i) batch.push_back(TrackInsertRecord::from_summary(plain_track("t" + std::to_string(i))));
  ASSERT_EQ(db().insert_tracks_batch(batch).value(), 5u);

  // A row in the middle of the next batch is refused: none of that batch stays.
  {
    RawDb raw(path_);
    // The trigger is stored in the database's schema, so it also fires for inserts made through
    // the connection under test.
    ASSERT_EQ(raw.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON tracks WHEN new.id = 'bad' "
                       "BEGIN SELECT RAISE(ABORT, 'refused row'); END"),
              "");
  }
  // The refused row stands second, so n1 is already inserted when the error comes and has to be
  // rolled back: the count stays at 5, not 6.
  std::vector<TrackInsertRecord> failing = {TrackInsertRecord::from_summary(plain_track("n1")),
                                            TrackInsertRecord::from_summary(plain_track("bad")),
                                            TrackInsertRecord::from_summary(plain_track("n2"))};
  auto r = db().insert_tracks_batch(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "sqlite error: refused row");
  EXPECT_EQ(db().track_count().value(), 5u);
  RawDb(path_).exec("DROP TRIGGER refuse_bad");
}

TEST_F(TrackRows, BatchOfAThousandOptimisesTheIndex) {
  auto batch_of = [](int from, int n) {
    std::vector<TrackInsertRecord> batch;
    for (int i = from; i < from + n; ++i) {
      batch.push_back(TrackInsertRecord::from_summary(plain_track("t" + std::to_string(i), "Song " + std::to_string(i))));
    }
    return batch;
  };
  RawDb raw(path_);
  const std::string segments = "SELECT COUNT(DISTINCT segid) FROM tracks_fts_idx";
  // The two batches sit on either side of the limit: 999 rows leave several index segments and
  // 1000 rows trigger the merge. The second batch holds ids 999 to 1998, so the search below looks
  // for its last row.
  ASSERT_EQ(db().insert_tracks_batch(batch_of(0, 999)).value(), 999u);
  EXPECT_GT(std::stoi(raw.value(segments)), 1);  // not optimised
  ASSERT_EQ(db().insert_tracks_batch(batch_of(999, 1000)).value(), 1000u);
  EXPECT_EQ(raw.value(segments), "1");  // merged into one segment
  CrateQuery q;
  q.text = "song 1998";
  EXPECT_EQ(ids_of(*db().query_tracks(q)), std::vector<std::string>{"t1998"});
}

TEST_F(TrackRows, BindRefusesStatementWithWrongParameterCount) {
  // The SQL is valid and its columns exist, but it has six parameters, fewer than a full record
  // binds. The zero row count shows that the statement was not run with part of the values.
  auto stmt = db().connection().prepare("INSERT INTO tracks (id, uri, title, artist, duration_s, sample_rate) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  auto status = bind_and_execute_track(*stmt, TrackInsertRecord::from_summary(plain_track("t1")));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, CrateDbError::Kind::Sqlite);
  EXPECT_EQ(db().track_count().value(), 0u);
}

}  // namespace
}  // namespace kavrel::engine::crate_db::testing
