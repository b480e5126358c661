// The crate query language and track search.

#include "fixture.h"

#include <random>

namespace kavrel::engine::crate_db::testing {
namespace {

// Calls the parser alone, with no database. An empty optional in a row means the text must leave
// that filter unset, so a filter appearing from nowhere fails as surely as a wrong value.
TEST(CrateDsl, ParsesFiltersAndFreeWords) {
  struct Case {
    const char* text;
    std::optional<double> min_bpm, max_bpm;
    std::optional<std::string> fts, camelot, musical_key;
    bool invalid;
  };
  // A single tempo widens by half a beat each way, so bpm:128 gives 127.5 to 128.5, and a repeated
  // filter replaces the earlier one. KEY: is taken as a filter but Key: is not and becomes a
  // search word. An empty key: is ignored. Plain words turn into quoted prefixes joined by AND,
  // while text holding a semicolon or a double dash becomes one exact phrase with no star.
  const Case cases[] = {
      {"", {}, {}, {}, {}, {}, false},
      {"   ", {}, {}, {}, {}, {}, false},
      {"bpm:120-128 house", 120, 128, "\"house\"*", {}, {}, false},
      {"bpm:128", 127.5, 128.5, {}, {}, {}, false},
      {"bpm:120..128", 120, 128, {}, {}, {}, false},
      {"bpm:128..120", {}, {}, {}, {}, {}, true},
      {"bpm:abc", {}, {}, {}, {}, {}, true},
      {"bpm:-5", {}, {}, {}, {}, {}, true},
      {"bpm:inf", {}, {}, {}, {}, {}, true},
      {"BPM>=174", 174, {}, {}, {}, {}, false},
      {"bpm<=90.5", {}, 90.5, {}, {}, {}, false},
      {"bpm>=fast", {}, {}, {}, {}, {}, true},
      {"key:8a", {}, {}, {}, "08A", {}, false},
      {"KEY:08A", {}, {}, {}, "08A", {}, false},
      {"key:F#m", {}, {}, {}, "11A", {}, false},
      {"key:Dorian", {}, {}, {}, {}, "Dorian", false},
      {"key:", {}, {}, {}, {}, {}, false},
      {"Key:8A", {}, {}, "\"Key:8A\"*", {}, {}, false},
      {"deep house", {}, {}, "\"deep\"* AND \"house\"*", {}, {}, false},
      {"say\"", {}, {}, "\"say\"\"\"", {}, {}, false},
      {"a\"b OR NOT NEAR", {}, {}, "\"a\"\"b\"* AND \"OR\"* AND \"NOT\"* AND \"NEAR\"*", {}, {}, false},
      {"-house", {}, {}, "\"-house\"*", {}, {}, false},
      {"&", {}, {}, {}, {}, {}, true},
      {"deep & house", {}, {}, "\"deep\"* AND \"house\"*", {}, {}, false},
      {"rock; roll", {}, {}, "\"rock; roll\"", {}, {}, false},
      {"a--b c", {}, {}, "\"a--b c\"", {}, {}, false},
      {"; --", {}, {}, {}, {}, {}, true},
      {"café", {}, {}, "\"café\"*", {}, {}, false},
      {"house \u2764\ufe0f", {}, {}, "\"house\"*", {}, {}, false},
      {"\u2764\ufe0f", {}, {}, {}, {}, {}, true},
      {"deep\u00a0house\u3000techno", {}, {}, "\"deep\"* AND \"house\"* AND \"techno\"*", {}, {}, false},
      {"\xe2\x80\x94", {}, {}, {}, {}, {}, true},  // an em dash alone
      {"bpm:120 bpm:130", 129.5, 130.5, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    const auto p = parse_crate_dsl(c.text);
    EXPECT_EQ(p.invalid, c.invalid) << c.text;
    // For a rejected text only the flag is compared; what the other fields hold then is left open.
    if (c.invalid) continue;
    // Exact comparison of doubles works here because the expected values, such as 127.5 and 90.5,
    // have exact binary forms.
    EXPECT_EQ(p.min_bpm, c.min_bpm) << c.text;
    EXPECT_EQ(p.max_bpm, c.max_bpm) << c.text;
    EXPECT_EQ(p.fts_query, c.fts) << c.text;
    EXPECT_EQ(p.camelot, c.camelot) << c.text;
    EXPECT_EQ(p.musical_key, c.musical_key) << c.text;
  }
}

// Small integers have no widening: energy:7 gives 7 to 7.
TEST(CrateDsl, RangesOfSmallIntegers) {
  struct Case {
    const char* text;
    std::optional<uint8_t> min_energy, max_energy, min_rating, max_rating;
    bool invalid;
  };
  // The limit is what fits in eight bits, not the scale of the field: energy:11 is accepted as
  // typed, while 300 is rejected. One leading plus is allowed, but a minus, a fraction, a missing
  // number or a reversed range rejects the text.
  const Case cases[] = {
      {"energy:5-8", 5, 8, {}, {}, false},
      {"energy:7", 7, 7, {}, {}, false},
      {"energy:3..4", 3, 4, {}, {}, false},
      {"energy:11", 11, 11, {}, {}, false},
      {"energy:300", {}, {}, {}, {}, true},
      {"energy:-3", {}, {}, {}, {}, true},
      {"energy:", {}, {}, {}, {}, true},
      {"energy:8-5", {}, {}, {}, {}, true},
      {"energy>=6", 6, {}, {}, {}, false},
      {"rating:4.5", {}, {}, {}, {}, true},
      {"rating:+4", {}, {}, 4, 4, false},
      {"rating>=3", {}, {}, 3, {}, false},
      {"rating:++4", {}, {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    const auto p = parse_crate_dsl(c.text);
    EXPECT_EQ(p.invalid, c.invalid) << c.text;
    if (c.invalid) continue;
    EXPECT_EQ(p.min_energy, c.min_energy) << c.text;
    EXPECT_EQ(p.max_energy, c.max_energy) << c.text;
    EXPECT_EQ(p.min_rating, c.min_rating) << c.text;
    EXPECT_EQ(p.max_rating, c.max_rating) << c.text;
  }
  // Flags work with has: in any of the tested letter cases and also as bare words. Both words are
  // used up as flags here, so no free text is left to search.
  const auto flags = parse_crate_dsl("HAS:STEMS lyrics");
  EXPECT_TRUE(flags.stems_only);
  EXPECT_TRUE(flags.lyrics_only);
  EXPECT_FALSE(flags.fts_query);

  // In 9-x the first half is a valid number and the second is not. Both ends must therefore be
  // read before either output is written, or lo would already be 9.
  std::optional<uint8_t> lo = 1, hi = 2;
  EXPECT_FALSE(apply_u8_range("9-x", lo, hi));
  EXPECT_EQ(lo, uint8_t{1});  // unchanged on failure
  EXPECT_EQ(hi, uint8_t{2});
}

// A small library: ids in order of adding (a1 oldest).
class TrackSearch : public CrateDbTest {
 protected:
  // The base class has to run first, since it opens the database that the batch is written to.
  void SetUp() override {
    CrateDbTest::SetUp();
    struct Row {
      const char* id;
      const char* title;
      const char* artist;
      const char* genre;
      double bpm;
      const char* key;
      const char* musical_key;
      uint8_t energy;
      uint8_t rating;
      bool stems;
      bool lyrics;
    };
    // The values sit on the edges of the filters: 127.6 and 128.5 both fall inside the window of
    // bpm:128, the upper one exactly on its bound. Row a4 has a musical key with no Camelot code,
    // and a5 is made of words that FTS5 knows as operators.
    const Row rows[] = {
        {"a1", "Deep Sunrise", "Kay", "Deep House", 122, "08A", "Am", 5, 3, false, false},
        {"a2", "Warehouse", "Lux", "Techno", 130, "05A", "Cm", 8, 5, true, false},
        {"a3", "Housewarming", "Mira", "House", 127.6, "08B", "C", 6, 4, false, true},
        {"a4", "Night \"Drive\"", "Ode", "Synthwave", 100, "", "Dorian", 3, 0, true, true},
        {"a5", "OR NOT", "NEAR", "Pop", 128.5, "11B", "A", 9, 2, false, false},
        {"a6", "Rock; Roll", "Band", "Rock", 140, "", "", 7, 1, false, false},
    };
    std::vector<TrackInsertRecord> batch;
    // The rows are dated 100 to 105, so newest first reads a6 down to a1.
    int64_t added = 100;
    for (const auto& r : rows) {
      TrackSummary t = plain_track(r.id, r.title, r.artist);
      t.genre = r.genre;
      t.bpm = r.bpm;
      t.camelot_key = parse_camelot(r.key);
      // An empty string in the table stands for no musical key, so the field is left as
      // plain_track made it.
      if (*r.musical_key) t.musical_key = r.musical_key;
      t.energy = r.energy;
      t.rating = r.rating;
      t.has_stems = r.stems;
      t.has_lyrics = r.lyrics;
      auto record = TrackInsertRecord::from_summary(t);
      record.added_at = added++;
      batch.push_back(record);
    }
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // half-filled library.
    ASSERT_TRUE(db().insert_tracks_batch(batch));
  }

  std::vector<std::string> search(const std::string& text) {
    CrateQuery q;
    q.text = text;
    return search(q);
  }
  // Uses EXPECT because ASSERT needs a function returning void. A failed query is recorded as a
  // test failure and then yields an empty list, so the caller can go on comparing.
  std::vector<std::string> search(const CrateQuery& q) {
    auto r = db().query_tracks(q);
    EXPECT_TRUE(r) << r.error().display();
    return r ? ids_of(*r) : std::vector<std::string>{};
  }
  // Takes its argument by value, so the caller's list keeps its order.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

using Ids = std::vector<std::string>;

TEST_F(TrackSearch, LanguageCasesAgainstALibrary) {
  // An invalid filter empties the whole result, even with a good word beside it, as in bpm:abc
  // house. Key names match whatever their letter case, so key:dorian finds the stored Dorian, and
  // key:C finds a3 through its code 08B. The word title finds nothing because column names are not
  // searched.
  const std::pair<const char*, Ids> cases[] = {
      {"", {"a6", "a5", "a4", "a3", "a2", "a1"}},
      {"bpm:120-128 house", {"a1", "a3"}},
      {"bpm:128", {"a5", "a3"}},
      {"bpm:128..120", {}},
      {"bpm:abc house", {}},
      {"BPM>=130", {"a6", "a2"}},
      {"key:8a", {"a1"}},
      {"key:08A", {"a1"}},
      {"key:C", {"a3"}},
      {"key:dorian", {"a4"}},
      {"energy:5-8", {"a6", "a3", "a2", "a1"}},
      {"energy:7", {"a6"}},
      {"energy:300", {}},
      {"rating:4.5", {}},
      {"rating:+4", {"a3"}},
      {"rating>=4", {"a3", "a2"}},
      {"has:stems", {"a4", "a2"}},
      {"stems lyrics", {"a4"}},
      {"&", {}},
      {"-house", {"a1", "a3"}},
      {"hou", {"a1", "a3"}},
      {"wa", {"a2"}},  // words start with the prefix: not Housewarming or Synthwave
      {"OR", {"a5"}},
      {"NOT NEAR", {"a5"}},
      {"\"Drive\"", {"a4"}},
      {"rock; roll", {"a6"}},
      {"rock; rol", {}},  // a phrase is exact, no prefix
      {"title", {}},
      {"deep house", {"a1"}},
      {"house \u2764\ufe0f", {"a1", "a3"}},  // an emoji with its variation selector is no word
      {"deep\u00a0house", {"a1"}},  // a no-break space separates words
      {"deep\u3000house", {"a1"}},  // so does the ideographic space
  };
  for (const auto& [text, expected] : cases) {
    // Without free text the order must be newest first and is compared exactly. With free text, as
    // in bpm:120-128 house, both lists are sorted, so only the set of rows counts.
    const bool ordered = std::string_view(text).empty() || parse_crate_dsl(text).fts_query == std::nullopt;
    const Ids found = search(text);
    EXPECT_EQ(ordered ? found : sorted(found), ordered ? expected : sorted(expected)) << text;
  }
}

TEST_F(TrackSearch, FreeTextNeverActsAsSyntax) {
  // Every one of these would be FTS5 syntax (or SQL) if it were not bound and quoted.
  for (const char* text : {"\"", "a\" OR \"b", "title:Deep", "NEAR(deep house)", "deep*", "^deep",
                           "'; DROP TABLE tracks; --", "x) OR 1=1 --", "{title artist}:deep", "+"}) {
    CrateQuery q;
    q.text = text;
    const auto r = db().query_tracks(q);
    // An FTS5 syntax error would come back as a failed query, so success is the point here; the
    // rows found are not looked at in the loop.
    ASSERT_TRUE(r) << text << ": " << r.error().display();
  }
  // Six rows after the loop show that the DROP TABLE text was handled as data.
  EXPECT_EQ(db().track_count().value(), 6u);
  // Read as a column filter, this text would have found a1, whose title is Deep Sunrise.
  EXPECT_EQ(search("title:Deep"), Ids{});  // no column filter: the word is searched as typed
}

TEST_F(TrackSearch, StructuredOptionsPagingAndTies) {
  CrateQuery q;
  // The flag is set on the query itself with empty text, so options work without going through the
  // query language.
  q.stems_only = true;
  EXPECT_EQ(search(q), (Ids{"a4", "a2"}));
  q = {};
  q.lyrics_only = true;
  EXPECT_EQ(search(q), (Ids{"a4", "a3"}));
  q = {};
  // Newest first is a6, a5, a4 and so on; skipping one row and taking two gives a5 and a4.
  q.limit = 2;
  q.offset = 1;
  EXPECT_EQ(search(q), (Ids{"a5", "a4"}));
  // An offset past the last row is an empty page, not an error.
  q.offset = 99;
  EXPECT_EQ(search(q), Ids{});
  q = {};
  // A limit of zero does not mean no rows: all six come back.
  q.limit = 0;
  EXPECT_EQ(search(q).size(), 6u);

  // Equal added times: the later row comes first.
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(plain_track("z1"))));
  ASSERT_TRUE(db().upsert_track(TrackInsertRecord::from_summary(plain_track("z2"))));
  q = {};
  // The largest 32-bit limit must not wrap to a negative or small number on its way into the
  // statement.
  q.limit = 4294967295U;
  const Ids all = search(q);
  // Neither record was given a date, and the pair is expected behind the rows dated 100 to 105.
  EXPECT_EQ(Ids(all.end() - 2, all.end()), (Ids{"z2", "z1"}));
}

TEST_F(TrackSearch, DefaultPageIsOneHundredNewest) {
  std::vector<TrackInsertRecord> batch;
  for (int i = 0; i < 150; ++i) {
    auto r = TrackInsertRecord::from_summary(plain_track("n" + std::to_string(i)));
    // Dates 1000 to 1149 put all 150 rows ahead of the six from the fixture. The hundred newest
    // are then 1149 down to 1050, which is n149 to n50.
    r.added_at = 1000 + i;
    batch.push_back(r);
  }
  ASSERT_TRUE(db().insert_tracks_batch(batch));
  const Ids page = search("");
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page.front(), "n149");
  EXPECT_EQ(page.back(), "n50");
}

TEST_F(TrackSearch, PlaylistOrderWithRepeats) {
  RawDb raw(path_);
  ASSERT_EQ(raw.exec("INSERT INTO playlists (id, name) VALUES ('p', 'Set')"), "");
  // The list names a3 twice, and both places must survive in the stored playlist.
  ASSERT_TRUE(db().set_playlist_tracks("p", {"a3", "a1", "a3", "a6"}, 0));
  CrateQuery q;
  q.playlist_id = "p";
  // A playlist query follows the playlist's own order, not the date order of the other searches.
  EXPECT_EQ(search(q), (Ids{"a3", "a1", "a3", "a6"}));
  q.text = "house";
  // Free text only removes entries: a6 goes, and the order and the repeated a3 stay.
  EXPECT_EQ(search(q), (Ids{"a3", "a1", "a3"}));
  q.text = "bpm:120-130";
  // The tempo range keeps a3, a1 and a3 again, since a6 runs at 140. The limit counts entries
  // after filtering, so it cuts off the second a3.
  q.limit = 2;
  EXPECT_EQ(search(q), (Ids{"a3", "a1"}));
  q = {};
  // An unknown playlist gives an empty result, not an error.
  q.playlist_id = "missing";
  EXPECT_EQ(search(q), Ids{});
}


// A larger library where the filters match thousands of rows: each filter form returns exactly
// what a plain query over the same file returns, newest first, and the statement walks an index
// in date order to the limit (the added_at index; the key-and-date index for a key) instead of
// collecting and sorting every match.
TEST_F(CrateDbTest, FilterFormsWalkTheNewestFirstIndexAndMatchPlainQueries) {
  std::vector<TrackInsertRecord> batch;
  // The seed is fixed and the standard defines this generator's output, so the library is the same
  // on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    TrackSummary t = plain_track("r" + std::to_string(i));
    // Tempos run from 90.0 to 169.9 in steps of a tenth, so the filter bounds below fall on values
    // that can occur.
    t.bpm = 90 + static_cast<double>(rng() % 800) / 10.0;
    t.camelot_key = CamelotKey{static_cast<uint8_t>(1 + rng() % 12), rng() % 2 ? CamelotMode::A : CamelotMode::B};
    t.energy = static_cast<uint8_t>(1 + rng() % 10);
    t.rating = static_cast<uint8_t>(rng() % 6);
    t.has_stems = rng() % 3 == 0;
    t.has_lyrics = rng() % 4 == 0;
    auto record = TrackInsertRecord::from_summary(std::move(t));
    record.added_at = static_cast<int64_t>(rng() % 1000);  // many ties, broken by insertion order
    batch.push_back(std::move(record));
  }
  ASSERT_TRUE(db().insert_tracks_batch(batch));
  RawDb raw(path_);
  ASSERT_EQ(raw.exec("ANALYZE"), "");  // statistics do not change the choice

  // Each query text is paired with the SQL condition it must equal. The pairs are kept in step by
  // hand.
  const std::pair<const char*, const char*> cases[] = {
      {"bpm:120-130", "bpm >= 120 AND bpm <= 130"},
      {"bpm>=150", "bpm >= 150"},
      {"bpm<=95", "bpm <= 95"},
      {"key:8a", "camelot = '08A'"},
      {"energy:5-8", "energy >= 5 AND energy <= 8"},
      {"rating>=4", "rating >= 4"},
      {"stems", "has_stems = 1"},
      {"has:lyrics bpm:100-140 energy>=3", "has_lyrics = 1 AND bpm >= 100 AND bpm <= 140 AND energy >= 3"},
      {"key:5B rating:0-2 stems", "camelot = '05B' AND rating >= 0 AND rating <= 2 AND has_stems = 1"},
  };
  for (const auto& [text, predicate] : cases) {
    SCOPED_TRACE(text);
    CrateQuery q;
    q.text = text;
    // Must equal the LIMIT written into the plain query below, or the two lists differ in length.
    q.limit = 200;
    auto found = db().query_tracks(q);
    ASSERT_TRUE(found) << found.error().display();
    const auto expected =
        raw.rows(std::string("SELECT id FROM tracks WHERE ") + predicate + " ORDER BY added_at DESC, rowid DESC LIMIT 200");
    // Two empty lists would match and prove nothing, so each condition has to find rows.
    ASSERT_FALSE(expected.empty());
    // Compares order as well as content; rows of equal date must come in descending rowid order.
    EXPECT_EQ(ids_of(*found), expected);

    // EXPLAIN QUERY PLAN reports how SQLite would run the statement without running it. The SQL
    // comes from track_query_sql with the same query and parsed text.
    const auto plan = raw.rows("EXPLAIN QUERY PLAN " + track_query_sql(q, parse_crate_dsl(text)).sql);
    std::string joined;
    for (const auto& line : plan) joined += line + "\n";
    const bool by_key = std::string_view(text).find("key:") != std::string_view::npos;
    EXPECT_NE(joined.find(by_key ? "idx_tracks_camelot_added" : "idx_tracks_added_at"), std::string::npos) << joined;
    // SQLite prints TEMP B-TREE in the plan when it has to sort rows itself, which here would mean
    // reading every match before the limit applies.
    EXPECT_EQ(joined.find("TEMP B-TREE"), std::string::npos) << joined;
  }
}

}  // namespace
}  // namespace kavrel::engine::crate_db::testing
