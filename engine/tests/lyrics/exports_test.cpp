// The four lyrics exports of the C interface on a real engine handle.

#include <stdexcept>

#include "ffi/engine_handle.h"
#include "fixture.h"
#include "kavrel/engine.h"

namespace {

using namespace lyrics_test;

// Sends JSON text to the four lyrics exports and compares the replies as whole strings, so key
// order and wording are part of what is checked. Each reply passes through take(), which copies
// the text before giving it back to kavrel_engine_free_string. Every test gets its own engine from
// the fixture, so the state of the lyrics service (not configured, configured or poisoned) starts
// anew. The tests cover requests before configuration, then import, get and delete on a real
// store, then the state after an exception.
std::string take(char* text) {
  EXPECT_NE(text, nullptr);
  std::string out = text ? text : "";
  kavrel_engine_free_string(text);
  return out;
}

// The detail is pasted in without JSON escaping, so it must not contain quotes or backslashes.
std::string invalid(const std::string& detail) {
  return R"({"error":"invalid_argument","message":"invalid argument: )" + detail + R"(","ok":false})";
}

// GoogleTest builds a new fixture for each test. The destructor body runs before the members are
// destroyed, so the engine is gone before the scratch folder object is.
struct LyricsExports : ::testing::Test {
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  ScratchDir dir;
  ~LyricsExports() override { kavrel_engine_destroy(h); }
  // Does not configure on its own: a test calls it when it wants a store, and RequestChecks
  // depends on that being left out.
  std::string configure() {
    return take(kavrel_engine_lyrics_configure_json(h, (R"({"storeDir":")" + (dir / "store") + "\"}").c_str()));
  }
  std::string get(const std::string& hash) {
    return take(kavrel_engine_lyrics_get_json(h, (R"({"contentHash":")" + hash + "\"}").c_str()));
  }
};

TEST_F(LyricsExports, RequestChecks) {
  using Export = char* (*)(KavrelEngineHandle*, const char*);
  // The four exports share these first checks and must word them alike. A null engine and a null
  // request give the same reply.
  for (Export e : {kavrel_engine_lyrics_configure_json, kavrel_engine_lyrics_get_json,
                   kavrel_engine_lyrics_delete_json, kavrel_engine_lyrics_import_json}) {
    EXPECT_EQ(take(e(h, nullptr)), invalid("null engine or request"));
    EXPECT_EQ(take(e(nullptr, "{}")), invalid("null engine or request"));
    // C3 opens a two-byte UTF-8 sequence, but a quote follows it. The reply names the encoding,
    // not the JSON, so the encoding is checked before the members are.
    EXPECT_EQ(take(e(h, "{\"x\":\"\xC3\"}")), invalid("request must be UTF-8"));
    EXPECT_EQ(take(e(h, "{}")), invalid("invalid lyrics JSON request"));
  }
  // One member without braces, so the rows can put it alone, beside an extra key or next to
  // itself.
  const std::string hash = R"("contentHash":")" + kHashA + "\"";
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  // The store is not configured here, so the replies show the order of the checks: the shape of
  // the request, then the form of the hash, and only then the store. An upper-case hash is
  // therefore reported as invalid, while a good one reaches "not_configured", in object or array
  // form.
  const Case cases[] = {
      {"extra key", "{" + hash + R"(,"extra":"x"})", invalid("invalid lyrics JSON request")},
      {"repeated key", "{" + hash + "," + hash + "}", invalid("invalid lyrics JSON request")},
      {"not a string", R"({"contentHash":5})", invalid("invalid lyrics JSON request")},
      {"upper-case hash", R"({"contentHash":")" + std::string(64, 'A') + "\"}",
       invalid("contentHash must be 64 lowercase hexadecimal characters")},
      {"before configure", "{" + hash + "}",
       R"({"error":"not_configured","message":"lyrics store is not configured","ok":false})"},
      {"array form before configure", "[\"" + kHashA + "\"]",
       R"({"error":"not_configured","message":"lyrics store is not configured","ok":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(kavrel_engine_lyrics_get_json(h, c.request.c_str())), c.reply) << c.name;
  }
  // 65,536 bytes are read (padding spaces are JSON white space); one more byte is refused unread.
  std::string request = "{" + hash + "}";
  // The request itself is 82 bytes (two braces, 14 for the quoted key and colon, 66 for the quoted
  // hash), so 65,454 spaces bring it to exactly 65,536.
  request.append(65536 - request.size(), ' ');
  EXPECT_EQ(take(kavrel_engine_lyrics_get_json(h, request.c_str())),
            R"({"error":"not_configured","message":"lyrics store is not configured","ok":false})");
  // At 65,537 bytes the size message replaces "not_configured", although the JSON is still valid.
  request.push_back(' ');
  EXPECT_EQ(take(kavrel_engine_lyrics_get_json(h, request.c_str())), invalid("request exceeds 64 KiB"));
  EXPECT_EQ(take(kavrel_engine_lyrics_configure_json(h, R"({"storeDir":"rel"})")),
            invalid("storeDir must be absolute"));
  // An unknown kind counts as a malformed request and is reported even though no store is
  // configured.
  EXPECT_EQ(take(kavrel_engine_lyrics_delete_json(h, ("{" + hash + R"(,"kind":"other"})").c_str())),
            invalid("invalid lyrics JSON request"));
}

TEST_F(LyricsExports, ImportGetDelete) {
  EXPECT_EQ(configure(), R"({"ok":true})");
  // A hash with nothing stored is a successful answer with "found" false, not an error.
  EXPECT_EQ(get(kHashA), R"({"corrupt":false,"found":false,"lyrics":null,"ok":true})");

  // The entry's time is 1500 milliseconds, which has to come back as 1.5 seconds in the answer
  // below.
  write_file(dir / "song.mp3", tag(3, frame(3, "SYLT", sylt_content(0, "eng", {{"hello", 1500}}))));
  const std::string import = R"({"trackPath":")" + (dir / "song.mp3") + R"(","contentHash":")" + kHashA + "\"}";
  EXPECT_EQ(take(kavrel_engine_lyrics_import_json(h, import.c_str())),
            R"({"found":true,"ok":true,"provenance":"imported:sylt","untimedAvailable":false})");
  // The answer's keys are in byte order at every level; the stored file keeps its field order.
  std::string got = get(kHashA);
  const auto at = got.find(R"("createdAtUnix":)");
  ASSERT_NE(at, std::string::npos) << got;
  const auto digits = at + std::string_view(R"("createdAtUnix":)").size();
  // The creation time differs from run to run, so its digits, up to the next comma, are replaced
  // by T before the texts are compared.
  got.replace(digits, got.find(',', digits) - digits, "T");
  // The single timed entry yields both a line without an end and a word whose end equals its
  // start, with confidence 1.0.
  EXPECT_EQ(got, R"({"corrupt":false,"found":true,"lyrics":{"contentHash":")" + kHashA +
                     R"(","createdAtUnix":T,"language":"eng","lines":[{"endS":null,"startS":1.5,)"
                     R"("text":"hello"}],"provenance":"imported:sylt","schema":1,"words":[{"confidence":1.0,"endS":1.5,)"
                     R"("startS":1.5,"text":"hello"}]},"ok":true})");
  // The file sits in a subfolder named after the first two characters of the hash, here "aa", and
  // its name carries the kind.
  const std::string stored = read_file(dir / ("store/" + kHashA.substr(0, 2) + "/" + kHashA + ".imported.json"));
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the file begins with this text.
  EXPECT_EQ(stored.rfind(R"({"schema":1,"contentHash":")" + kHashA + R"(","provenance":"imported:sylt",)"
                         R"("language":"eng","words":)", 0),
            0u)
      << stored;

  const std::string del = R"({"contentHash":")" + kHashA + R"(","kind":"imported"})";
  EXPECT_EQ(take(kavrel_engine_lyrics_delete_json(h, del.c_str())), R"({"deleted":true,"ok":true})");
  // Deleting again is not an error; "deleted" just turns false.
  EXPECT_EQ(take(kavrel_engine_lyrics_delete_json(h, del.c_str())), R"({"deleted":false,"ok":true})");
  const std::string del_array = "[\"" + kHashA + R"(","transcribed"])";
  EXPECT_EQ(take(kavrel_engine_lyrics_delete_json(h, del_array.c_str())), R"({"deleted":false,"ok":true})");

  // Nothing found: "ok" only when there is no message.
  write_file(dir / "skip.mp3", tag(3, frame(3, "SYLT", sylt_content(0, "eng", {{"x", 1}}), 0x80)));
  const std::string skip = R"({"trackPath":")" + (dir / "skip.mp3") + R"(","contentHash":")" + kHashA + "\"}";
  EXPECT_EQ(take(kavrel_engine_lyrics_import_json(h, skip.c_str())),
            R"({"error":"unsupported","found":false,"message":"unsupported SYLT compression, encryption, )"
            R"(unsynchronisation or format flags","ok":false,"provenance":null,"untimedAvailable":false})");
  // 64 bytes of FF hold no "ID3" mark, so there is no tag to read. That is a normal "nothing
  // found" with "ok" true.
  write_file(dir / "plain.mp3", Bytes(64, 0xFF));
  const std::string plain = "[\"" + (dir / "plain.mp3") + "\",\"" + kHashA + "\"]";
  EXPECT_EQ(take(kavrel_engine_lyrics_import_json(h, plain.c_str())),
            R"({"found":false,"ok":true,"provenance":null,"untimedAvailable":false})");
  const std::string missing = R"({"trackPath":")" + (dir / "none.mp3") + R"(","contentHash":")" + kHashA + "\"}";
  // A file that cannot be opened gives the short error form, without "found" or "provenance". The
  // ending is the system's own text for a missing file.
  EXPECT_EQ(take(kavrel_engine_lyrics_import_json(h, missing.c_str())),
            R"({"error":"io","message":"lyrics I/O: No such file or directory","ok":false})");
  const std::string empty_path = R"({"trackPath":"","contentHash":")" + kHashA + "\"}";
  EXPECT_EQ(take(kavrel_engine_lyrics_import_json(h, empty_path.c_str())), invalid("trackPath is empty"));
}

TEST_F(LyricsExports, FaultPoisonsEveryLaterCall) {
  EXPECT_EQ(configure(), R"({"ok":true})");
  // The hook throws inside the next lyrics operation. The export has to turn the exception into a
  // JSON reply, since it must not cross the C interface.
  h->lyrics.set_fault_hook_for_tests([] { throw std::runtime_error("injected"); });
  EXPECT_EQ(get(kHashA), R"({"error":"io","message":"lyrics I/O: lyrics operation panicked","ok":false})");
  // With the hook removed, the errors below can come only from the state the exception left
  // behind.
  h->lyrics.set_fault_hook_for_tests(nullptr);
  const std::string poisoned = R"({"error":"io","message":"lyrics I/O: lyrics service lock is poisoned","ok":false})";
  EXPECT_EQ(get(kHashA), poisoned);
  // Configuring again does not clear the poisoned state.
  EXPECT_EQ(configure(), poisoned);
  const std::string del = R"({"contentHash":")" + kHashA + R"(","kind":"imported"})";
  EXPECT_EQ(take(kavrel_engine_lyrics_delete_json(h, del.c_str())), poisoned);
  // The request is well formed, so the reply must speak of the poisoned lock and not of the track
  // file.
  const std::string import = R"({"trackPath":"/x.mp3","contentHash":")" + kHashA + "\"}";
  EXPECT_EQ(take(kavrel_engine_lyrics_import_json(h, import.c_str())), poisoned);
}

}  // namespace
