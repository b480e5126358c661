// The C exports of the library database.

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "contracts/library.h"
#include "fixture.h"
#include "kavrel/crate_db.h"
#include "kavrel/engine.h"

namespace kavrel::engine::crate_db::testing {
namespace {

// An owned text returned by an export.
std::optional<std::string> take(char* text) {
  // Null becomes nullopt, so a test can tell "no answer" from an empty text. The copy has to be
  // made before the export's memory is freed.
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  kavrel_engine_free_string(text);
  return copy;
}

// Opens a fresh library through the C interface and keeps its handle for the test. Tests that need
// rows the exports cannot write, or a second view of the data, open path_ again with RawDb or
// CrateDb while the handle stays open.
class CrateExports : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    path_ = dir_ / "kavrel_library.db";
    ASSERT_EQ(kavrel_engine_crate_open(path_.c_str(), &handle_), 0);
  }
  void TearDown() override {
    // The handle is closed first, so the file is checked after the export has let go of it, and
    // both come before the base class tears down its directory. Closing is harmless when the open
    // failed, since a null handle is accepted.
    kavrel_engine_crate_close(handle_);
    expect_database_intact(path_);
    TempDirTest::TearDown();
  }
  // Takes a plain pointer so that a test can pass null. Tests for a null handle call the export
  // directly, because this helper is bound to handle_.
  std::optional<std::string> search(const char* request) {
    return take(kavrel_engine_crate_search_json(handle_, request));
  }
  std::optional<std::string> sync(const std::string& doc) {
    return take(kavrel_engine_crate_sync_catalog_json(handle_, doc.c_str()));
  }
  // Syncs a catalog of n tracks with ids t0, t1 and so on, all with the same title. The title is
  // pasted into the JSON unescaped, so it must not contain quotes, backslashes or control
  // characters. The sync also stores the document itself, which the catalog state test relies on.
  void add_tracks(int n, const char* title) {
    std::string doc = R"({"tracks":[)";
    for (int i = 0; i < n; ++i) {
      if (i) doc += ',';
      doc += R"({"id":"t)" + std::to_string(i) + R"(","assetPath":"/m/)" + std::to_string(i) + R"(.mp3","title":")" +
             title + R"("})";
    }
    ASSERT_EQ(sync(doc + "]}"), R"({"ok":true,"syncedTracks":)" + std::to_string(n) + "}");
  }

  std::filesystem::path path_;
  KavrelCrateDbHandle* handle_ = nullptr;
};

TEST_F(CrateExports, OpenChecksArgumentsInOrder) {
  // A non-null address that is never dereferenced. If out still equals it after the failed opens,
  // none of them wrote to the out parameter.
  KavrelCrateDbHandle* const sentinel = reinterpret_cast<KavrelCrateDbHandle*>(0x1);
  KavrelCrateDbHandle* out = sentinel;
  // The codes tell the causes apart: -1 for a null argument, -2 for a path that is blank or not
  // UTF-8, -5 when the file cannot be opened.
  EXPECT_EQ(kavrel_engine_crate_open(nullptr, &out), -1);
  EXPECT_EQ(kavrel_engine_crate_open("x.db", nullptr), -1);
  EXPECT_EQ(kavrel_engine_crate_open("   ", &out), -2);
  // Blank is judged by Unicode white space, not only by ASCII.
  EXPECT_EQ(kavrel_engine_crate_open("\xe3\x80\x80\t", &out), -2);  // ideographic space and a tab
  EXPECT_EQ(kavrel_engine_crate_open("/tmp/\xff.db", &out), -2);
  // A regular file now stands where the next path needs a folder, so the open fails with the
  // system's "Not a directory". The temporary stream is closed at the end of this statement.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(kavrel_engine_crate_open((dir_ / "file" / "lib.db").c_str(), &out), -5);
  EXPECT_EQ(out, sentinel);
  // Why the last open of this thread failed, with the system's reason; nothing after one that
  // succeeded.
  const std::optional<std::string> why = take(kavrel_engine_crate_last_open_error());
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("Not a directory"), std::string::npos) << *why;
  // A folder where the file belongs: SQLite cannot open it, and says what the system said.
  std::filesystem::create_directory(dir_ / "folder.db");
  EXPECT_EQ(kavrel_engine_crate_open((dir_ / "folder.db").c_str(), &out), -5);
  const std::optional<std::string> folder = take(kavrel_engine_crate_last_open_error());
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "sqlite error: unable to open database file (Is a directory)");

  // Neither folder exists yet; a successful open creates both.
  const auto nested = dir_ / "new" / "folder" / "lib.db";
  ASSERT_EQ(kavrel_engine_crate_open(nested.c_str(), &out), 0);
  // The success has cleared the reason left by the failed open just before it.
  EXPECT_EQ(take(kavrel_engine_crate_last_open_error()), std::nullopt);
  EXPECT_NE(out, sentinel);
  EXPECT_TRUE(std::filesystem::exists(nested));
  // TearDown closes only handle_, so this second handle must be closed here.
  kavrel_engine_crate_close(out);
  kavrel_engine_crate_close(nullptr);
}

// The answer is written straight from the rows; for a table of queries over tracks with every
// kind of value it equals the dump of the object model built from the same query, byte for byte.
TEST_F(CrateExports, SearchAnswersEqualTheirObjectModelDump) {
  // A second connection to the file that handle_ has open. Rows are written and the expected
  // answers computed through this one, while search() reads through the handle.
  auto opened = CrateDb::open(path_.string());
  ASSERT_TRUE(opened);
  CrateDb db = std::move(*opened);
  std::vector<TrackInsertRecord> batch;
  // Quotes, a backslash, control characters, non-ASCII letters, slashes and DEL: the places where
  // a hand-written JSON writer could escape differently from the library's dump.
  const char* const titles[] = {"Deep \"Quoted\" House", "back\\slash deep", "tab\there\x01\x1f deep",
                                "Ünïcødé déep 夜", "plain deep house", "/slashes/ and \x7f deep"};
  // The optional fields are set by different remainders of i, so present and absent values meet in
  // many combinations.
  for (int i = 0; i < 60; ++i) {
    TrackSummary t;
    t.id = "t" + std::to_string(i);
    t.uri = "/Music/" + std::to_string(i) + ".flac";
    t.title = titles[i % std::size(titles)];
    t.artist = i % 4 ? "Artist " + std::to_string(i % 7) : "";
    if (i % 3) t.genre = i % 2 ? "Deep House" : "Techno";
    // Every fifth track gets a length near 1e17, which is dumped with an exponent; the others get
    // long fractions.
    t.duration_s = i % 5 ? 180 + i * 1.234567 : 1e17 + i;
    t.sample_rate = i % 2 ? 44100 : 48000;
    // Three cases: no tempo when i % 4 is 1, otherwise exactly 128 when i is a multiple of 3,
    // otherwise a fraction. For i = 4 that is 120 + 4 / 7.
    if (i % 4 != 1) t.bpm = i % 3 ? 120 + i / 7.0 : 128;
    if (i % 5) t.camelot_key = CamelotKey{static_cast<uint8_t>(1 + i % 12), i % 2 ? CamelotMode::A : CamelotMode::B};
    if (i % 6 == 0) t.musical_key = "F#m";
    // A float, whose printed digits depend on whether it is written as a float or widened to a
    // double first.
    if (i % 2) t.loudness_lufs = -7.3f - static_cast<float>(i) / 9;
    t.rating = static_cast<uint8_t>(i % 6);
    if (i % 7) t.energy = static_cast<uint8_t>(i % 11);
    t.plays = static_cast<uint32_t>(i * 1000003 % 97);
    if (i % 8 == 0) t.color_hex = "#A1B2C3";
    t.origin = static_cast<contracts::TrackOrigin>(i % 5);
    t.has_stems = i % 3 == 0;
    t.has_lyrics = i % 4 == 0;
    t.analyzed = i % 2 == 0;
    auto record = TrackInsertRecord::from_summary(std::move(t));
    record.added_at = i;
    batch.push_back(std::move(record));
  }
  ASSERT_TRUE(db.insert_tracks_batch(batch));
  // Builds the expected text from objects. nlohmann::json keeps its keys sorted, so the answer
  // starts with count and ok whatever order they are given in here. dump throws on text that is
  // not UTF-8, and that becomes nullopt, matching the null answer of the export.
  const auto dom_answer = [&](const CrateQuery& query) -> std::optional<std::string> {
    const auto tracks = db.query_tracks(query);
    if (!tracks) return std::nullopt;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : *tracks) list.push_back(contracts::to_json_value(t));
    try {
      return nlohmann::json{{"ok", true}, {"count", tracks->size()}, {"tracks", list}}.dump();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  };
  // The defaults are those the export must apply when a request leaves a field out: limit 100,
  // offset 0, stems not required.
  const auto query = [](const char* text, uint32_t limit = 100, uint32_t offset = 0, bool stems = false) {
    CrateQuery q;
    q.text = text;
    q.limit = limit;
    q.offset = offset;
    q.stems_only = stems;
    return q;
  };
  // Each row pairs a request with the query it has to be read as. The row with limit 7 and offset
  // 3 also needs both sides to return the tracks in the same order.
  const struct {
    const char* request;
    CrateQuery query;
  } table[] = {
      {"deep", query("deep")},
      {"{}", query("")},
      {R"({"text":"deep","limit":7,"offset":3})", query("deep", 7, 3)},
      {R"({"text":"house","stemsOnly":true})", query("house", 100, 0, true)},
      {"bpm:120-125", query("bpm:120-125")},
      {"nothing-matches-this", query("nothing-matches-this")},
      {R"({"text":"","limit":500})", query("", 500)},
  };
  for (const auto& row : table) {
    const auto reply = search(row.request);
    ASSERT_TRUE(reply) << row.request;
    EXPECT_EQ(reply, dom_answer(row.query)) << row.request;
  }
  // Stored text that is not UTF-8 gives no answer, as the dump refuses it.
  RawDb raw(path_);
  // The cast keeps the bytes as they are, and FF never occurs in UTF-8. Only t4 is damaged, yet
  // the whole answer is withheld, because the query for all tracks includes it.
  ASSERT_EQ(raw.exec("UPDATE tracks SET title = CAST(X'6465657020FF' AS TEXT) WHERE id = 't4'"), "");
  EXPECT_EQ(dom_answer(query("")), std::nullopt);
  EXPECT_EQ(search("{}"), std::nullopt);
}

TEST_F(CrateExports, SearchRequestForms) {
  add_tracks(3, "Deep House");
  EXPECT_FALSE(search(nullptr));
  EXPECT_FALSE(take(kavrel_engine_crate_search_json(nullptr, "house")));
  EXPECT_FALSE(search("hou\xffse"));

  // Reads the number behind the first "count": in the reply, 8 characters long, and stoi stops at
  // the comma after it. The keys are sorted, so this is the top-level count and not text from a
  // track. No reply gives -1, which no expected count equals.
  auto count_of = [&](const char* request) {
    const auto reply = search(request);
    EXPECT_TRUE(reply) << request;
    const auto at = reply ? reply->find("\"count\":") : std::string::npos;
    return at == std::string::npos ? -1 : std::stoi(reply->substr(at + 8));
  };
  EXPECT_EQ(count_of("house"), 3);                                           // plain text
  EXPECT_EQ(count_of("{}"), 3);                                              // all defaults
  EXPECT_EQ(count_of(R"({"text":"house","limit":2,"offset":0})"), 2);
  // A null limit counts as left out, so the default applies.
  EXPECT_EQ(count_of(R"({"text":"house","limit":null,"stemsOnly":false})"), 3);
  // The repeated key inside the ignored value does no harm, while a repeated "text" at the top
  // level makes the request unreadable.
  EXPECT_EQ(count_of(R"({"text":"house","other":{"a":1,"a":2}})"), 3);       // unknown key ignored
  // In the array form fields go by position. The fifth is the limit: 1 keeps one of the three
  // matches.
  EXPECT_EQ(count_of(R"(["house", null, false, false, 1])"), 1);             // array form
  // The tracks from add_tracks have no stems.
  EXPECT_EQ(count_of(R"({"text":"house","stemsOnly":true})"), 0);
  // Not a readable request: the whole text is the query text, which finds nothing here.
  EXPECT_EQ(count_of(R"({"text":"house","limit":-1})"), 0);
  // The limit must be written as an integer; 1.0 is refused although its value is whole.
  EXPECT_EQ(count_of(R"({"text":"house","limit":1.0})"), 0);
  // This is 2^32, one more than a 32-bit unsigned limit can hold.
  EXPECT_EQ(count_of(R"({"text":"house","limit":4294967296})"), 0);
  EXPECT_EQ(count_of(R"({"text":"house","text":"deep"})"), 0);
  EXPECT_EQ(count_of(R"({"text":"house"} x)"), 0);
  // Seven elements are too many, so the array is taken as query text.
  EXPECT_EQ(count_of(R"(["house", null, false, false, 1, 0, 7])"), 0);
  EXPECT_EQ(count_of(R"("house")"), 3);  // a JSON string is plain text with its quotes, still words

  // No match is still a success, with an empty array and not null.
  EXPECT_EQ(search(R"({"text":"nothing"})"), R"({"count":0,"ok":true,"tracks":[]})");
}

TEST_F(CrateExports, SearchAnswersTracksWithSortedKeysAndDefaultPage) {
  // More tracks than the default page of 100. The count in the answer is that of the page, not of
  // all 250 matches.
  add_tracks(250, "Loop");
  const auto page = search("loop");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rfind(R"({"count":100,"ok":true,"tracks":[)", 0), 0u);

  {
    // The block closes this second connection before the search runs. The key is set here so that
    // the expected text below can spell out its number and mode.
    auto db = CrateDb::open(path_.string());
    TrackSummary t = full_track("full");
    t.camelot_key = CamelotKey{1, CamelotMode::A};
    ASSERT_TRUE(db->upsert_track(TrackInsertRecord::from_summary(t)));
  }
  // Only the added track has this artist, since add_tracks sets none. Fields that hold real
  // numbers keep a fraction even for whole values, as in 124.0, while plays and rating are written
  // as integers.
  EXPECT_EQ(search(R"({"text":"artist full"})"),
            R"({"count":1,"ok":true,"tracks":[{"analyzed":true,"artist":"Artist full","bpm":124.0,)"
            R"("camelotKey":{"mode":"A","number":1},"colorHex":"#FF0000","durationS":245.5,"energy":7,)"
            R"("genre":"House","hasLyrics":false,"hasStems":true,"id":"full","loudnessLufs":-9.5,)"
            R"("musicalKey":"Am","origin":"watched_vault","plays":12,"rating":4,"sampleRate":44100,)"
            R"("title":"Title full","uri":"/Music/Deep House/full.mp3"}]})");
}

TEST_F(CrateExports, LoadCuesAnswersAllFiveOrTheReadError) {
  EXPECT_EQ(take(kavrel_engine_crate_load_cues_json(nullptr, "t")),
            R"({"error":"null crate handle or trackId","ok":false})");
  EXPECT_EQ(take(kavrel_engine_crate_load_cues_json(handle_, nullptr)),
            R"({"error":"null crate handle or trackId","ok":false})");
  // C3 starts a two-byte UTF-8 sequence that breaks off here.
  EXPECT_EQ(take(kavrel_engine_crate_load_cues_json(handle_, "\xc3")), R"({"error":"invalid trackId UTF-8","ok":false})");
  // An unknown track is not an error: the lists are empty and the single grid is null.
  EXPECT_EQ(take(kavrel_engine_crate_load_cues_json(handle_, "none")),
            R"({"beatGrid":null,"hotCues":[],"memoryCues":[],"ok":true,"savedLoops":[],"sections":[],"trackId":"none"})");

  add_tracks(1, "Cued");
  {
    RawDb raw(path_);
    // The grid and the section leave columns out. The expected answer shows what the table fills
    // in: confidence 1.0, not variable, updatedAt 0 and energy 0.5.
    ASSERT_EQ(raw.exec("INSERT INTO hot_cues VALUES ('t0', 2, 1.5, NULL, NULL);"
                       "INSERT INTO memory_cues VALUES ('m', 't0', 3.0, 'Mem', '#123456');"
                       "INSERT INTO saved_loops VALUES ('l', 't0', 4.0, 6.0, 4, NULL, NULL);"
                       "INSERT INTO beat_grids (track_id, bpm, first_beat_s, beats_json) VALUES ('t0', 120, 0.5, '[0.5,1.0]');"
                       "INSERT INTO track_sections (track_id, label, start_s, end_s) VALUES ('t0', 'Intro', 0, 8);"),
              "");
  }
  EXPECT_EQ(take(kavrel_engine_crate_load_cues_json(handle_, "t0")),
            R"({"beatGrid":{"beatsS":[0.5,1.0],"bpm":120.0,"confidence":1.0,"firstBeatS":0.5,"isVariable":false,)"
            R"("trackId":"t0","updatedAt":0},"hotCues":[{"colorHex":null,"label":null,"positionS":1.5,"slot":2}],)"
            R"("memoryCues":[{"colorHex":"#123456","id":"m","label":"Mem","positionS":3.0}],"ok":true,)"
            R"("savedLoops":[{"beats":4.0,"colorHex":null,"endS":6.0,"id":"l","label":null,"startS":4.0}],)"
            R"("sections":[{"colorHex":null,"endS":8.0,"energy":0.5,"label":"Intro","startS":0.0}],"trackId":"t0"})");

  // A damaged row is an error, not an empty success.
  RawDb(path_).exec("UPDATE beat_grids SET beats_json = 'garbage'");
  // Only the grid is damaged, but the cues, loops and sections that could still be read are
  // withheld too, so a caller cannot mistake a partial answer for the full one.
  const auto damaged = take(kavrel_engine_crate_load_cues_json(handle_, "t0"));
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->rfind(R"({"error":"json serialization error: )", 0), 0u) << *damaged;
  EXPECT_NE(damaged->find(R"("ok":false)"), std::string::npos);
}

TEST_F(CrateExports, CatalogSyncAndLoad) {
  EXPECT_EQ(take(kavrel_engine_crate_sync_catalog_json(nullptr, "{}")),
            R"({"error":"null crate handle or catalogJson","ok":false})");
  EXPECT_EQ(take(kavrel_engine_crate_sync_catalog_json(handle_, nullptr)),
            R"({"error":"null crate handle or catalogJson","ok":false})");
  // The encoding is checked before the parse, hence a message of its own and not the JSON error of
  // the next case.
  EXPECT_EQ(sync("{\"tracks\":[\xff]}"), R"({"error":"invalid catalogJson UTF-8","ok":false})");
  const auto malformed = sync("{\"tracks\":");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->rfind(R"({"error":"json serialization error: )", 0), 0u);
  // Valid JSON, but without a tracks array. Refusing it keeps a wrong document from being taken
  // for an empty library.
  EXPECT_EQ(sync(R"({"version":1})"),
            R"({"error":"invalid query or field `tracks`: catalog document has no tracks array; nothing was changed","ok":false})");

  EXPECT_FALSE(take(kavrel_engine_crate_load_catalog_json(nullptr)));
  // This also shows that none of the refused syncs above left anything behind.
  EXPECT_FALSE(take(kavrel_engine_crate_load_catalog_json(handle_)));  // nothing stored, no tracks

  // The spaces after the colons and commas would be lost if the document were written out again
  // from its parsed form. The comparison below therefore shows that load returns the stored text
  // itself, with the version field in it.
  const std::string doc = R"({"tracks": [{"id": "a", "assetPath": "/m/a.mp3"}], "version": 3})";
  EXPECT_EQ(sync(doc), R"({"ok":true,"syncedTracks":1})");
  EXPECT_EQ(take(kavrel_engine_crate_load_catalog_json(handle_)), doc);
}

// The state of the stored document tells "none" from a stored text that the load cannot hand
// over (its null answer is the same for both), and a database that cannot be read from either.
TEST_F(CrateExports, CatalogStateTellsTheLoadsNullAnswersApart) {
  const auto state = [&] { return take(kavrel_engine_crate_catalog_state_json(handle_)); };
  EXPECT_FALSE(take(kavrel_engine_crate_catalog_state_json(nullptr)));
  // The answer has two shapes: without a stored document it counts the track rows, with one it
  // reports a problem or null instead.
  EXPECT_EQ(state(), R"({"ok":true,"stored":false,"tracks":0})");
  add_tracks(2, "Rows");
  EXPECT_EQ(state(), R"({"ok":true,"problem":null,"stored":true})");
  // One stored value with what the load returns for it and which problem the state names. The
  // value is pasted into the UPDATE as an SQL expression, so that it can also be a blob or bytes
  // that are not valid text.
  struct Case {
    const char* value;  // SQL
    std::optional<std::string> loaded;
    std::optional<std::string> problem;
  };
  // A NUL byte would cut a C string short, so that copy is not handed over, and neither is a blob.
  // Text that is not UTF-8 is returned byte for byte and counts as no problem.
  const Case cases[] = {
      {"''", "", std::nullopt},
      {"CAST(X'007B7D' AS TEXT)", std::nullopt, "the stored copy holds a NUL byte (at byte 0)"},
      {"CAST(X'7B22FF227D' AS TEXT)", "{\"\xff\"}", std::nullopt},
      {"X'7B7D'", std::nullopt, "the stored copy is not text"},
  };
  for (const Case& c : cases) {
    // Rewrites the document that add_tracks stored, so there is a row to update on each pass.
    ASSERT_EQ(RawDb(path_).exec(std::string("UPDATE app_catalog_kv SET value_json = ") + c.value), "");
    EXPECT_EQ(take(kavrel_engine_crate_load_catalog_json(handle_)), c.loaded) << c.value;
    const nlohmann::json answer = nlohmann::json::parse(state().value_or("null"));
    EXPECT_EQ(answer.value("stored", false), true) << c.value;
    EXPECT_EQ(answer["problem"], c.problem ? nlohmann::json(*c.problem) : nlohmann::json(nullptr)) << c.value;
  }
  // Without a stored document the rows are counted: the load builds its document from them.
  ASSERT_EQ(RawDb(path_).exec("DELETE FROM app_catalog_kv"), "");
  // Deleting the document leaves the two tracks from add_tracks in their own table.
  EXPECT_EQ(state(), R"({"ok":true,"stored":false,"tracks":2})");
  // A table the read fails on.
  ASSERT_EQ(RawDb(path_).exec("DROP TABLE app_catalog_kv; CREATE TABLE app_catalog_kv (key TEXT PRIMARY KEY NOT NULL)"), "");
  // The new table has the right name but no value_json column, so the read itself fails. That must
  // not look like "nothing stored".
  const auto broken = state();
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->rfind(R"({"error":"sqlite error: )", 0), 0u) << *broken;
  // The load still answers only null; the reason comes from the state call alone.
  EXPECT_FALSE(take(kavrel_engine_crate_load_catalog_json(handle_)));
}

// Four threads make 15 calls each on the one handle without any lock of their own, so the exports
// must do whatever ordering the shared connection needs.
TEST_F(CrateExports, CallsOnOneHandleFromSeveralThreads) {
  add_tracks(20, "Shared");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // Odd threads search and even ones load cues, so two different exports overlap on the
        // handle.
        const auto reply = t % 2 ? search("shared") : take(kavrel_engine_crate_load_cues_json(handle_, "t1"));
        // The null test comes first, so an absent reply is counted and never dereferenced.
        if (!reply || reply->find(R"("ok":true)") == std::string::npos) ++failures;
      }
    });
  }
  // All threads must be joined before the count is read and before the locals they captured by
  // reference go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kavrel::engine::crate_db::testing
