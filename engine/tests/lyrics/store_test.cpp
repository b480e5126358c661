// The lyrics store and service: layout, corrupt files, atomic replacement, checks and the lock.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "fixture.h"
#include "lyrics/service.h"
#include "lyrics/store.h"
#include "../support/run_process.h"

namespace {

using namespace kavrel::engine::lyrics;
using namespace lyrics_test;

// Builds the smallest document the tests need: one line of text and a fixed creation time. Because
// nothing depends on the clock, two calls with the same arguments give the same JSON, which lets a
// test compare a stored file with to_json byte for byte.
LyricsDocument doc(const std::string& hash, const std::string& provenance, const std::string& text) {
  LyricsDocument d;
  d.content_hash = hash;
  d.provenance = provenance;
  d.lines = {{1.0, std::nullopt, text}};
  d.created_at_unix = 42;
  return d;
}

// Searches the whole tree, since temporary files sit inside the shard folders, and matches only
// names that start with the prefix.
std::vector<std::string> temp_files(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".lyrics-", 0) == 0) out.push_back(name);
  }
  return out;
}

struct StoreFixture : ::testing::Test {
  ScratchDir dir;
  // Neither "store" nor "nested" exists yet, so configure has to create the whole chain of
  // folders.
  LyricsStore store = *LyricsStore::configure(dir.path.string() + "/store/nested");
  // Goes around put and its validation to plant damaged bytes. It creates the shard folder itself
  // because a test may call it before any put.
  void write_raw(LyricsKind kind, const std::string& bytes, const std::string& hash = kHashA) {
    fs::create_directories(fs::path(store.path(hash, kind)).parent_path());
    write_file(store.path(hash, kind), bytes);
  }
};

TEST_F(StoreFixture, LayoutAndRoundTrip) {
  EXPECT_TRUE(fs::is_directory(store.root()));
  // The shard folder is named after the first two characters of the hash: kHashB starts with 01
  // and kHashA with aa.
  EXPECT_EQ(store.path(kHashB, LyricsKind::transcribed),
            store.root() + "/01/" + kHashB + ".transcribed.json");
  auto empty = store.get(kHashA);
  ASSERT_TRUE(empty);
  // A hash with nothing stored is a successful get with no document, neither an error nor
  // corruption.
  EXPECT_FALSE(empty->document);
  EXPECT_FALSE(empty->corrupt);

  ASSERT_TRUE(store.put(doc(kHashB, "imported:sylt", "first")));
  ASSERT_TRUE(store.put(doc(kHashB, "imported:sylt", "second")));
  auto got = store.get(kHashB);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->document);
  EXPECT_EQ(got->document->lines[0].text, "second");
  // The file must hold the exact serialised bytes of the second put, with nothing left over from
  // the first.
  EXPECT_EQ(read_file(store.path(kHashB, LyricsKind::imported)), doc(kHashB, "imported:sylt", "second").to_json());
  EXPECT_TRUE(temp_files(store.root()).empty());
  // Every stored document reads with an outside JSON reader.
  const auto jq = kavrel::test_support::run({"jq", "-e", ".lines[0].text", store.path(kHashB, LyricsKind::imported)});
  EXPECT_EQ(jq.status, 0) << jq.output;
  // jq prints a string result with its JSON quotes and a newline.
  EXPECT_EQ(jq.output, "\"second\"\n");

  auto removed = store.remove(kHashB, LyricsKind::imported);
  ASSERT_TRUE(removed);
  // The value tells whether a file was there to delete: true here, false for the repeated call
  // below, and both calls count as successes.
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(store.get(kHashB)->document);
  EXPECT_FALSE(*store.remove(kHashB, LyricsKind::imported));
  EXPECT_TRUE(fs::is_directory(store.root() + "/01"));  // empty shards stay
}

TEST_F(StoreFixture, ImportedIsPreferredAndDamagedFilesSetCorrupt) {
  const LyricsDocument transcribed = doc(kHashA, "transcribed:whisper@v3", "heard");
  const LyricsDocument imported = doc(kHashA, "imported:lrc", "read");
  ASSERT_TRUE(store.put(transcribed));
  ASSERT_TRUE(store.put(imported));
  EXPECT_EQ(store.get(kHashA)->document->lines[0].text, "read");
  EXPECT_FALSE(store.get(kHashA)->corrupt);

  struct Case {
    const char* name;
    std::string imported_file;  // empty: a folder in its place
  };
  // Each entry takes the place of the imported file of kHashA while its transcribed file stays
  // good. The extra member is inserted at index 1, just after the opening brace, so that text is
  // still well-formed JSON and only the unknown name is wrong.
  const Case cases[] = {
      {"not JSON", "{"},
      {"another hash", doc(kHashB, "imported:lrc", "x").to_json()},
      {"transcribed provenance under the imported name", doc(kHashA, "transcribed:a@b", "x").to_json()},
      {"fails validation", [] { auto d = doc(kHashA, "imported:lrc", "x"); d.schema = 2; return d.to_json(); }()},
      {"extra member", doc(kHashA, "imported:lrc", "x").to_json().insert(1, "\"x\":1,")},
      {"folder", ""},
  };
  for (const auto& c : cases) {
    // What is in the way can be a file or a folder, and create_directory cannot replace a file, so
    // the path is cleared first.
    fs::remove_all(store.path(kHashA, LyricsKind::imported));
    if (c.imported_file.empty()) {
      fs::create_directory(store.path(kHashA, LyricsKind::imported));
    } else {
      write_raw(LyricsKind::imported, c.imported_file);
    }
    auto got = store.get(kHashA);
    ASSERT_TRUE(got) << c.name;
    // Falling back to the transcribed document does not hide the damage: the result carries both
    // the document and the corrupt flag.
    EXPECT_TRUE(got->corrupt) << c.name;
    ASSERT_TRUE(got->document) << c.name;
    EXPECT_EQ(got->document->lines[0].text, "heard") << c.name;
  }
  // Both damaged: no document, corrupt.
  write_raw(LyricsKind::transcribed, "[]");
  auto none = store.get(kHashA);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->document);
  EXPECT_TRUE(none->corrupt);
}

TEST_F(StoreFixture, OversizedFileIsCorruptWithoutBeingRead) {
  fs::create_directories(fs::path(store.path(kHashA, LyricsKind::imported)).parent_path());
  {
    // Creates an empty file; the inner scope closes the stream before the file is resized.
    std::ofstream f(store.path(kHashA, LyricsKind::imported));
  }
  // One byte over the limit, the smallest size that must be refused. Growing the file this way
  // needs no buffer of that size.
  fs::resize_file(store.path(kHashA, LyricsKind::imported), kMaxDocumentBytes + 1);
  auto got = store.get(kHashA);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->corrupt);
  EXPECT_FALSE(got->document);
}

TEST_F(StoreFixture, PutRefusesInvalidDocumentsAndWritesNothing) {
  // Only the capitals are wrong: "imported:lrc" is accepted elsewhere in these tests.
  auto bad = store.put(doc(kHashA, "imported:LRC", "x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid argument: invalid lyrics provenance");
  // Swapping the first character for a capital A keeps the length at 64, so the refusal is about
  // case alone.
  auto bad_hash = store.get("A" + kHashA.substr(1));
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(bad_hash.error().text, "contentHash must be 64 lowercase hexadecimal characters");
  // Validation runs before the shard folder is made, so a refused put leaves not even an empty
  // folder.
  EXPECT_FALSE(fs::exists(store.root() + "/aa"));
}

TEST_F(StoreFixture, StrayTemporaryFilesAreIgnoredAndNamesSkipped) {
  ASSERT_TRUE(store.put(doc(kHashA, "imported:lrc", "old")));
  // A name the counter is about to draw already exists: the next one is used.
  const std::string stray = store.root() + "/aa/.lyrics-" + std::to_string(::getpid()) + "-" +
                            std::to_string(NEXT_TEMP.load()) + ".tmp";
  write_file(stray, "partial");
  ASSERT_TRUE(store.put(doc(kHashA, "imported:lrc", "new")));
  // The store neither overwrites nor deletes a temporary file it did not create.
  EXPECT_EQ(read_file(stray), "partial");
  auto got = store.get(kHashA);
  EXPECT_EQ(got->document->lines[0].text, "new");
  EXPECT_FALSE(got->corrupt);
}

TEST(LyricsStoreConfigure, Paths) {
  ScratchDir dir;
  auto relative = LyricsStore::configure("relative/store");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().display(), "invalid argument: storeDir must be absolute");
  write_file(dir / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the folder fails in the
  // file system, not in the argument check.
  auto blocked = LyricsStore::configure(dir / "file" + "/store");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code(), "io");
}

// The sanitizer runtime this test runs with, which must come first in a child's preload list.
std::string loaded_sanitizer_runtime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto at = line.find('/');
    // The path is the last column of a maps line, so everything from the first slash on is the
    // library's path. Without the sanitizer the function returns an empty string.
    if (at != std::string::npos && line.find("libasan.so") != std::string::npos) return line.substr(at);
  }
  return {};
}

// Starts this test program again, running only the disabled child test `name` with a store
// folder and extra environment, and answers its process id.
pid_t spawn_child(const std::string& name, const std::string& root,
                  const std::vector<std::pair<std::string, std::string>>& env) {
  char self[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("KAVREL_LYRICS_CHILD_STORE", root.c_str(), 1);
    // The variables are set after the fork, so the parent keeps its own environment. LD_PRELOAD
    // takes effect at the exec that follows.
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    const std::string filter = "--gtest_filter=LyricsStoreChild.DISABLED_" + name;
    ::execl(self, self, filter.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Only the parent gets here. The value is -1 if the fork failed, which is why callers assert
  // that it is above zero.
  return child;
}

// The two texts differ in both letter and length, so a mixture or a cut-off file matches neither.
// The statics live until the program ends, so references to their text stay valid.
const LyricsDocument& big_document(bool second) {
  static const LyricsDocument a = doc(kHashA, "imported:lrc", std::string(200000, 'a'));
  static const LyricsDocument b = doc(kHashA, "imported:lrc", std::string(300000, 'b'));
  return second ? b : a;
}

// A writer process that replaces one document over and over, killed at several moments, leaves
// either the old or the new document, and get passes over the temporary file it may leave.
TEST(LyricsStoreCrash, KilledWriterLeavesACompleteDocument) {
  ScratchDir dir;
  const std::string root = dir / "store";
  const std::string& a = big_document(false).lines[0].text;
  const std::string& b = big_document(true).lines[0].text;
  // The extra delay before the kill grows from 1 ms in round 0 to 18.5 ms in round 7, so the
  // writer is hit at different points of its work.
  for (int round = 0; round < 8; ++round) {
    // Puts the first text back, so that seeing the second one below proves that this round's child
    // has written.
    ASSERT_TRUE(LyricsStore::configure(root)->put(big_document(false)));
    const pid_t child = spawn_child("PutForever", root, {});
    ASSERT_GT(child, 0);
    // Wait until the writer has replaced the document at least once.
    for (int i = 0; i < 2000; ++i) {
      auto got = LyricsStore::configure(root)->get(kHashA);
      if (got && got->document && got->document->lines[0].text == b) break;
      ::usleep(5000);
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 2500));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by itself, for example with status 1 after a failed put, was not killed
    // while writing and would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    auto got = LyricsStore::configure(root)->get(kHashA);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->corrupt) << "round " << round;
    ASSERT_TRUE(got->document) << "round " << round;
    const std::string& text = got->document->lines[0].text;
    EXPECT_TRUE(text == a || text == b) << "round " << round;
  }
}

// Write, sync and rename failures injected into a child process by the POSIX failure library
// (the preload libraries of fiu-run): the old document stays and no temporary file is left behind.
TEST(LyricsStoreCrash, InjectedFailuresKeepTheOldDocument) {
  const std::string fiu = "/usr/lib/fiu";
  if (!fs::exists(fiu + "/fiu_posix_preload.so")) GTEST_SKIP() << "libfiu preload libraries not installed";
  ScratchDir dir;
  const std::string root = dir / "store";
  auto store = LyricsStore::configure(root);
  ASSERT_TRUE(store->put(doc(kHashA, "imported:lrc", "old")));
  // The loader accepts spaces between entries, so an empty sanitizer path just leaves a leading
  // space.
  const std::string preload =
      loaded_sanitizer_runtime() + " " + fiu + "/fiu_run_preload.so " + fiu + "/fiu_posix_preload.so";
  // One step of the replacement fails per run: writing the data, syncing it, or renaming the file
  // into place.
  for (const char* point : {"posix/io/rw/write", "posix/io/sync/fsync", "posix/io/dir/rename"}) {
    const pid_t child = spawn_child("PutNew", root,
                                    {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
                                     {"FIU_ENABLE", std::string("enable name=") + point},
                                     {"LD_PRELOAD", preload}});
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child exits 3 when its put reported the injected I/O failure.
    ASSERT_TRUE(WIFEXITED(status)) << point;
    // Status 4 means that the put succeeded or failed with another kind of error, and 127 that the
    // program could not be started.
    EXPECT_EQ(WEXITSTATUS(status), 3) << point;
    auto got = store->get(kHashA);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->document) << point;
    EXPECT_EQ(got->document->lines[0].text, "old") << point;
    EXPECT_TRUE(temp_files(root).empty()) << point;
  }
}

// Run only as children of the tests above.
TEST(LyricsStoreChild, DISABLED_PutForever) {
  // Without the variable no parent started this test, and skipping keeps a manual run of disabled
  // tests from looping forever.
  const char* root = ::getenv("KAVREL_LYRICS_CHILD_STORE");
  if (root == nullptr) GTEST_SKIP();
  auto store = LyricsStore::configure(root);
  for (int i = 1;; ++i) {
    // Odd passes write the second text, so the very first put already changes what the parent is
    // polling for.
    if (!store->put(big_document(i % 2 == 1))) ::_exit(1);
  }
}

TEST(LyricsStoreChild, DISABLED_PutNew) {
  const char* root = ::getenv("KAVREL_LYRICS_CHILD_STORE");
  if (root == nullptr) GTEST_SKIP();
  auto store = LyricsStore::configure(root);
  auto put = store->put(doc(kHashA, "imported:lrc", "new"));
  ::_exit(!put && put.error().kind == LyricsErrorKind::Io ? 3 : 4);
}

TEST(LyricsServiceChecks, OrderOfChecks) {
  ScratchDir dir;
  LyricsService service;
  const std::string bad_hash = kHashA.substr(1);
  // The calls return results with different value types; this reduces them to one type and keeps
  // the error.
  const auto drop = [](auto r) -> LyricsResult<Done> {
    if (!r) return fail(r.error());
    return Done{};
  };
  EXPECT_EQ(drop(service.get(bad_hash)).error().display(),
            "invalid argument: contentHash must be 64 lowercase hexadecimal characters");
  EXPECT_EQ(drop(service.get(kHashA)).error().display(), "lyrics store is not configured");
  EXPECT_EQ(drop(service.remove(kHashA, LyricsKind::imported)).error().code(), "not_configured");
  // Both arguments are bad here, and the hash error wins. The next two calls show that an empty
  // path is reported before the missing store.
  EXPECT_EQ(drop(service.import("", bad_hash)).error().text, "contentHash must be 64 lowercase hexadecimal characters");
  EXPECT_EQ(drop(service.import("", kHashA)).error().display(), "invalid argument: trackPath is empty");
  EXPECT_EQ(drop(service.import("/x.mp3", kHashA)).error().code(), "not_configured");
  EXPECT_EQ(service.configure("rel").error().text, "storeDir must be absolute");

  ASSERT_TRUE(service.configure(dir / "one"));
  write_file(dir / "blocker", "x");
  EXPECT_EQ(service.configure(dir / "blocker" + "/s").error().code(), "io");
  // The earlier store stays after a failed configure.
  auto got = service.get(kHashA);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_FALSE(got->document);
}

TEST(LyricsServiceChecks, FaultPoisonsTheLock) {
  ScratchDir dir;
  LyricsService service;
  ASSERT_TRUE(service.configure(dir / "s"));
  service.set_fault_hook_for_tests([] { throw std::runtime_error("injected"); });
  // The exception reaches the caller and leaves the service poisoned.
  EXPECT_THROW((void)service.get(kHashA), std::runtime_error);
  // With the hook gone, the failures below can only come from the poisoned state.
  service.set_fault_hook_for_tests(nullptr);
  EXPECT_TRUE(service.poisoned());
  const char* poisoned = "lyrics I/O: lyrics service lock is poisoned";
  EXPECT_EQ(service.get(kHashA).error().display(), poisoned);
  EXPECT_EQ(service.remove(kHashA, LyricsKind::imported).error().display(), poisoned);
  EXPECT_EQ(service.import("/x.mp3", kHashA).error().display(), poisoned);
  // Configuring again does not clear the poisoning.
  EXPECT_EQ(service.configure(dir / "t").error().display(), poisoned);
  // Argument checks still come first.
  EXPECT_EQ(service.get("x").error().code(), "invalid_argument");
}

}  // namespace
