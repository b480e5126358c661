// The five club USB exports of the C interface, called as the UI calls them: a library database
// handle with a generated library, exFAT stick images, the refusals and every failure route of an
// export with its status, phase and drive flag, crashes at each step of the install followed by
// the recover export, and the paged library read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "../stick_image.h"
#include "../verify/usb_library.h"
#include "club_usb/session.h"
#include "club_usb/transaction/test_hook.h"
#include "crate_db/crate_db.h"
#include "crate_db/sqlite_layer.h"
#include "ffi/library/club_usb_library.h"
#include "ffi/library/crate_db_handle.h"
#include "kavrel/club_usb.h"
#include "kavrel/engine.h"

namespace kavrel::engine::club_usb::test {
namespace club_usb_exports_test {

// The answer as JSON; a null answer as JSON null.
nlohmann::json answer(char* text) {
  if (text == nullptr) return nullptr;
  // The parsed document holds its own copies of the strings, so the C text goes back to the engine
  // right after parsing, and the answer must not be read through `text` again.
  auto doc = nlohmann::json::parse(text);
  kavrel_engine_free_string(text);
  return doc;
}

// Sorted "digest  path" lines of every file on the stick outside the system's own folders.
std::vector<std::string> stick_digests(const fs::path& root) {
  // Two of these lists are equal only if the same files with the same bytes lie at the same paths,
  // so comparing a list from before a call with one from after shows a change, a rename, an
  // addition or a removal. Folders are not listed, so an empty folder left behind goes unnoticed
  // here.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (rel.starts_with(".kavrel_")) {
      // The entry itself is skipped by `continue`; this call also keeps the walk from entering it.
      // It has to come before the iterator's increment, which is where the descent would happen.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(sha256sum_of(it->path()) + "  " + rel);
  }
  // The order in which a directory is walked is unspecified, so without the sort two equal trees
  // could give different lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives a test its own library database, opened through the C interface and filled directly
// through the handle's `db`. A stick image is mounted only by tests that call mount_image(); the
// others work on plain folders below `dir_`.
class ClubUsbExports : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    lib_path_ = dir_ / "library.db";
    ASSERT_EQ(kavrel_engine_crate_open(lib_path_.c_str(), &handle_), 0);
    lib_ = make_usb_library(dir_ / "src", 3);
    imports::LibraryImportReport report;
    // Clones go into the report because `lib_` is still needed afterwards: the failure test reads
    // a track's audio path from it and puts a deleted beat grid back from it.
    for (const auto& t : lib_.tracks) report.add_track(t.clone());
    report.playlists = lib_.playlists;
    ASSERT_TRUE(report.persist_to_db(handle_->db).ok());
  }
  // Also runs when an assertion in SetUp failed, so `handle_` may still be null here. The hook is
  // process-wide state and would otherwise fire in the next test. The image was built with `dir_`,
  // so it is let go before the base class tears down.
  void TearDown() override {
#ifdef KAVREL_TXN_TEST_HOOKS
    set_txn_test_hook({});
#endif
    if (handle_) kavrel_engine_crate_close(handle_);
    image_.reset();
    ScratchTest::TearDown();
  }

  // An exFAT image of `size` bytes mounted for the test; false (and the test skipped) when this
  // machine cannot mount one.
  bool mount_image(std::uint64_t size = 64 << 20) {
    // The default size is 64 << 20 = 67,108,864 bytes. emplace() drops an image that is still
    // held, and mount() answers an empty string on success or the reason it could not mount. The
    // skip itself is up to the caller, since GTEST_SKIP only leaves the function it stands in.
    image_.emplace(Fs::exfat, dir_, size);
    if (const std::string why = image_->mount(); !why.empty()) {
      image_.reset();
      return false;
    }
    return true;
  }
  // Needs a mount_image() that answered true; after a false one `image_` is empty and must not be
  // dereferenced.
  fs::path stick() const { return image_->mount_point(); }

  nlohmann::json export_club(const fs::path& root, const char* request) {
    return answer(kavrel_engine_export_club_usb_json(handle_, root.c_str(), request));
  }
  nlohmann::json verify(const fs::path& root, const char* profile) {
    return answer(kavrel_engine_verify_club_usb_json(root.c_str(), profile));
  }

  // Unmounts first, so that the check reads a volume at rest with its pending writes on the image.
  // The remount lets the test go on using the stick, and a failure of it is recorded here but only
  // ends this helper, not the calling test.
  void expect_fsck_clean() {
    image_->unmount();
    const auto [status, output] = image_->fsck();
    EXPECT_EQ(status, 0) << output;
    ASSERT_EQ(image_->remount(), "");
  }

  // Kept beyond SetUp so that a forked child can open the same database through a handle of its
  // own.
  fs::path lib_path_;
  KavrelCrateDbHandle* handle_ = nullptr;
  UsbLibraryFixture lib_;
  std::optional<MountedImage> image_;
};

// Refusals come in three shapes: a null answer for null or non-UTF-8 arguments, a short object
// with `ok` and `error`, and the full export answer with status, phase and drive flag. `root` is
// never created by the test, which lets the last line prove that no refused call wrote there.
TEST_F(ClubUsbExports, RefusalsBeforeAnyExport) {
  const fs::path root = dir_ / "stick";
  // The bytes 0xFF and 0xFE occur in no valid UTF-8 text.
  const std::string bad_utf8 = "\xff\xfe";
  EXPECT_EQ(kavrel_engine_export_club_usb_json(nullptr, root.c_str(), nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_export_club_usb_json(handle_, nullptr, nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_export_club_usb_json(handle_, bad_utf8.c_str(), nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_export_club_usb_json(handle_, root.c_str(), bad_utf8.c_str()), nullptr);
  EXPECT_EQ(kavrel_engine_export_cdj_usb_json(nullptr, root.c_str()), nullptr);
  EXPECT_EQ(kavrel_engine_export_cdj_usb_json(handle_, nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_inspect_usb_drive_json(nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_inspect_usb_drive_json(bad_utf8.c_str()), nullptr);
  EXPECT_EQ(kavrel_engine_verify_club_usb_json(nullptr, nullptr), nullptr);
  EXPECT_EQ(kavrel_engine_verify_club_usb_json(root.c_str(), bad_utf8.c_str()), nullptr);
  EXPECT_EQ(kavrel_engine_recover_club_usb_json(nullptr), nullptr);

  // Blank is treated as empty, not as a path. The whole object is compared, so an extra field in
  // the answer would fail the test as well.
  EXPECT_EQ(answer(kavrel_engine_inspect_usb_drive_json(" \t")),
            (nlohmann::json{{"ok", false}, {"error", "usb_root must be non-empty"}}));
  EXPECT_EQ(answer(kavrel_engine_recover_club_usb_json("  ")),
            (nlohmann::json{{"ok", false}, {"error", "usb_root must be non-empty"}}));
  // The stick folder does not exist either, yet the answer names the profile: the profile name is
  // judged before the folder matters.
  EXPECT_EQ(verify(root, "pioneer"), (nlohmann::json{{"ok", false}, {"error", "unknown target_profile `pioneer`"}}));
  // A folder without any interrupted export is a success with an empty list, not an error.
  const auto recovered = answer(kavrel_engine_recover_club_usb_json(dir_.c_str()));
  EXPECT_EQ(recovered, (nlohmann::json{{"ok", true}, {"recovered", nlohmann::json::array()}}));
  const auto inspected = answer(kavrel_engine_inspect_usb_drive_json(dir_.c_str()));
  EXPECT_EQ(inspected["ok"], true);
  EXPECT_TRUE(inspected.contains("filesystem") && inspected.contains("freeBytes") && inspected.contains("mountPath"));

  const auto bad_options = export_club(root, R"({"targetProfile": "CDJ"})");
  EXPECT_EQ(bad_options["ok"], false);
  // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
  // same idiom is used for the other message prefixes in these tests.
  EXPECT_EQ(bad_options["error"].get<std::string>().rfind("invalid club USB options JSON: ", 0), 0u);
  // Only `ok` and `error`: a request whose options cannot be read gets no status, phase or drive
  // flag, unlike the two requests below.
  EXPECT_EQ(bad_options.size(), 2u);

  // The second reading takes the backup policy and active loops from an object only.
  for (const char* request : {R"({"backupKeepCount": "three"})", R"(["pioneer_dual_db"])"}) {
    SCOPED_TRACE(request);
    const auto refused = export_club(root, request);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["status"], "failed");
    EXPECT_EQ(refused["phase"], "preflight");
    EXPECT_EQ(refused["driveUnchanged"], true);
    const std::string reason = refused["reason"];
    EXPECT_EQ(reason.rfind("invalid club USB backup policy or active-loop request: ", 0), 0u) << reason;
    // Here `error` repeats the reason word for word. The failures in the route table below put a
    // sentence about the unchanged drive in front of it.
    EXPECT_EQ(refused["error"], reason);
  }
  EXPECT_NE(export_club(root, R"(["pioneer_dual_db"])")["reason"].get<std::string>().find("struct Request"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root));
}

// Runs export, verification and file system check once per profile, on a fresh image for each, so
// that one profile's files cannot make up for something another failed to write.
TEST_F(ClubUsbExports, EachProfileCommitsOnAnExfatStickAndVerifies) {
  for (const char* profile : {"pioneer_dual_db", "denon_engine_dj", "universal_both"}) {
    SCOPED_TRACE(profile);
    if (!mount_image()) GTEST_SKIP() << "exFAT images cannot be mounted here";
    const std::string request = std::string(R"({"targetProfile": ")") + profile + "\"}";
    const auto out = export_club(stick(), request.c_str());
    ASSERT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(out["status"], "committed");
    EXPECT_EQ(out["phase"], "complete");
    EXPECT_EQ(out["driveUnchanged"], false);
    // `out` is const, and a const lookup needs the key to exist. A committed export therefore
    // carries `reason` as an explicit null, while `error` is left out altogether.
    EXPECT_EQ(out["reason"], nullptr);
    ASSERT_TRUE(out["report"].is_object());
    // Pins the number of report fields, so adding or dropping one has to be matched here and in
    // the jq check below.
    EXPECT_EQ(out["report"].size(), 20u);
    EXPECT_EQ(out["report"]["trackCount"], 3);
    EXPECT_EQ(out["report"]["verifyReport"]["passed"], true);
    EXPECT_FALSE(out.contains("error"));
    // jq reads the same answer text.
    const auto jq = kavrel::test_support::run({"sh", "-c", "printf '%s' \"$0\" | jq '.report | length'", out.dump()});
    // The dump reaches the shell as `$0`, so its quotes need no escaping, and printf '%s' leaves
    // its backslashes alone. jq ends its output with a newline, which is part of the expected
    // text.
    EXPECT_EQ(jq.output, "20\n");

    // The counts come from a separate call that gets just the stick and the profile, not the
    // library handle, so they reflect what was written to the stick.
    const auto verified = verify(stick(), profile);
    ASSERT_EQ(verified["ok"], true);
    const auto& v = verified["verifyReport"];
    EXPECT_EQ(v["passed"], true) << v.dump();
    EXPECT_EQ(v["verifiedTracks"], 3);
    EXPECT_EQ(v["verifiedPlaylists"], 2);
    if (std::string(profile) != "denon_engine_dj") {
      EXPECT_EQ(v["verifiedHotCues"], 4);
      // The second reader may give no counts, and then the comparison is left out. When it does,
      // its three counts must agree with those of the engine's own verification.
      if (const auto published = published_reader_counts(stick())) {
        EXPECT_EQ(published->tracks, v["verifiedTracks"].get<std::uint64_t>());
        EXPECT_EQ(published->playlists, v["verifiedPlaylists"].get<std::uint64_t>());
        EXPECT_EQ(published->hot_cues, v["verifiedHotCues"].get<std::uint64_t>());
      }
    }
    expect_fsck_clean();
    // Drops this profile's image, so the next pass starts on an empty stick.
    image_.reset();
  }
}

// Uses a plain folder that does not exist beforehand, so no mounted image is needed and the test
// is never skipped.
TEST_F(ClubUsbExports, OlderPioneerExportAnswersItsShortReport) {
  const fs::path root = dir_ / "stick";
  const auto out = answer(kavrel_engine_export_cdj_usb_json(handle_, root.c_str()));
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["pdbPath"], "PIONEER/rekordbox/export.pdb");
  EXPECT_EQ(out["trackCount"], 3);
  EXPECT_EQ(out["playlistCount"], 2);
  EXPECT_EQ(out["anlzPaths"].size(), 9u);
  // The five are `ok` and the four fields checked above; this older call has no status, phase or
  // transaction in its answer.
  EXPECT_EQ(out.size(), 5u);
  EXPECT_FALSE(fs::exists(root / "Engine Library"));
  // The profile name is accepted with blanks around it and in this second spelling, and the older
  // export passes the same verification as the transactional one.
  EXPECT_EQ(verify(root, " PioneerDualDb ")["verifyReport"]["passed"], true);
}

// One way for an export to fail and the answer it must give. `arrange` may be empty and `request`
// null. The reason is matched at both ends because its middle can vary; an empty `reason_end`
// matches any text.
struct FailureRow {
  const char* name;
  // Called with the mounted stick's root just before the export. What it changes on the stick is
  // part of the state the failed export has to leave alone.
  std::function<void(ClubUsbExports&, const fs::path&)> arrange;
  const char* request;
  const char* status;
  const char* phase;
  bool drive_unchanged;
  std::string reason_start;
  // False for the rows refused in preflight, true for those that got as far as staging or
  // validation.
  bool has_transaction_id;
  std::string reason_end = {};
};

// Each row arranges its obstacle, exports, undoes the obstacle and then checks the answer and the
// stick. The rows share one stick and one library, so whatever a row leaves behind would change
// the outcome of the next. The last part does the same for a failure after files have begun to go
// in place.
TEST_F(ClubUsbExports, EveryFailureRouteAnswersItsStatusPhaseAndText) {
  if (!mount_image()) GTEST_SKIP() << "exFAT images cannot be mounted here";
  const std::vector<std::string> before = stick_digests(stick());
  // Lives outside the table because the lock must outlast the `arrange` call that takes it and
  // still be held while the export runs.
  std::optional<RootLock> held;
  const std::vector<FailureRow> rows = {
      {"lock held by a second export",
       [&](ClubUsbExports&, const fs::path& root) {
         auto lock = RootLock::acquire(root);
         ASSERT_TRUE(lock);
         held.emplace(std::move(lock).value());
       },
       nullptr, "failed", "preflight", true, std::string(kLockRefusal), false},
      {"strict check", nullptr, R"({"playlistIds": ["no-such-playlist"]})", "failed", "preflight", true,
       "no tracks selected for strict club USB export", false},
      {"active loops", nullptr, R"({"activeLoopIds": {"track-0": "no-such-loop"}})", "failed", "preflight", true,
       "Unknown, invalid or ambiguous active loop for track track-0", false},
      {"active loops without a Pioneer side", nullptr,
       R"({"targetProfile": "denon_engine_dj", "activeLoopIds": {"track-0": "loop0"}})", "failed", "preflight", true,
       "Active loops require a selected track and a Pioneer export profile.", false},
      {"staging", [](ClubUsbExports&, const fs::path& root) {
         write_file(root / "PIONEER/rekordbox/exportLibrary.db", std::string(64, 'x'));
       },
       R"({"targetProfile": "pioneer_dual_db"})", "failed", "staging", true,
       "Protected or unrecognized exportLibrary.db.", true},
      // Without its audio the track's grid cannot be derived at staging: the players' checks fail.
      {"verification", [this](ClubUsbExports&, const fs::path&) {
         // The strict audio copy is switched off in this row's request, so the absent source does
         // not end the export before the grid check. The two changes are undone in different
         // places: the audio right after the export, the grid only after the loop.
         handle_->db.connection().exec("DELETE FROM beat_grids WHERE track_id = 'track-0'");
         fs::rename(lib_.tracks[0].record.summary.uri, lib_.tracks[0].record.summary.uri + ".gone");
       },
       R"({"strictAudioCopy": false})", "failed", "validation", true, "pre-commit USB verification failed: ", true,
       "; analyse these tracks before exporting, they have no beat grid or sections: `Tone 0` (track-0)"},
#ifdef KAVREL_TXN_TEST_HOOKS
      // Another program grows a staged audio file between staging and the check of the staged tree.
      {"validation", [](ClubUsbExports&, const fs::path&) {
         set_txn_test_hook([](TxnPoint p, std::size_t, const fs::path& stage) {
           if (p != TxnPoint::staged) return;
           for (const auto& e : fs::recursive_directory_iterator(stage / "Contents"))
             if (e.is_regular_file()) {
               // Appends six bytes to the first regular file the walk meets and stops. Which file
               // that is depends on the walk's order, so the expected reason ends at the
               // `Contents/` folder and names no file.
               std::ofstream(e.path(), std::ios::binary | std::ios::app) << "theirs";
               return;
             }
         });
       },
       R"({"targetProfile": "pioneer_dual_db"})", "failed", "validation", true,
       "staged export failed validation: audio `Contents/", true},
#endif
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.arrange) row.arrange(*this, stick());
    // Taken after `arrange`, so a file planted by the row counts as the drive's previous content
    // and has to survive the export.
    const auto staged_before = stick_digests(stick());
    const auto out = export_club(stick(), row.request);
    // Released straight after the export; otherwise the next row would be refused for the lock and
    // not for its own reason.
    held.reset();
    // The existence test makes this a no-op for rows that did not rename the audio.
    if (const std::string source = lib_.tracks[0].record.summary.uri; fs::exists(source + ".gone"))
      fs::rename(source + ".gone", source);
#ifdef KAVREL_TXN_TEST_HOOKS
    set_txn_test_hook({});
#endif
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["status"], row.status);
    EXPECT_EQ(out["phase"], row.phase);
    EXPECT_EQ(out["driveUnchanged"], row.drive_unchanged);
    // A reason that is not a string becomes an empty text, so the prefix check below fails with a
    // message; get() would throw and end the whole test.
    const std::string reason = out["reason"].is_string() ? out["reason"].get<std::string>() : "";
    EXPECT_EQ(reason.rfind(row.reason_start, 0), 0u) << reason;
    EXPECT_TRUE(reason.ends_with(row.reason_end)) << reason;
    EXPECT_EQ(out["error"], "club USB export failed, the drive was not changed: " + reason);
    EXPECT_EQ(out["transaction"]["transactionId"].is_string(), row.has_transaction_id);
    EXPECT_FALSE(out.contains("report"));
    EXPECT_EQ(stick_digests(stick()), staged_before);
    EXPECT_FALSE(fs::exists(stick() / ".kavrel_stage" / "JOURNAL"));
    // Removes the file planted by the staging row. For a row that left no such folder, remove_all
    // has nothing to do and reports no error.
    fs::remove_all(stick() / "PIONEER");
  }
  EXPECT_EQ(stick_digests(stick()), before);
  EXPECT_FALSE(fs::exists(stick() / ".kavrel_stage"));
  // The beat grid deleted by the verification row returns to the database, so the exports that
  // follow work on the full library again.
  ASSERT_TRUE(handle_->db.upsert_beat_grid(*lib_.tracks[0].beat_grid));

#ifdef KAVREL_TXN_TEST_HOOKS
  // The commit made to fail after the journal: right after the first file goes in place, another
  // program appends to it (the journal names the file).
  ASSERT_EQ(export_club(stick(), R"({"targetProfile": "pioneer_dual_db"})")["ok"], true);
  const auto committed = stick_digests(stick());
  // The export must install something for the hook to fire: run within the same second as the one
  // before, an unchanged library would give the same files byte for byte, and they stay as they are.
  handle_->db.connection().exec("UPDATE tracks SET title = title || ' (edit)' WHERE id = 'track-0'");
  // The hook is called once per installed file. The flag limits the damage to the first one; the
  // variable is captured by reference, so the hook has to be cleared before it goes out of scope.
  bool written = false;
  set_txn_test_hook([&](TxnPoint p, std::size_t i, const fs::path&) {
    if (p != TxnPoint::installed || written) return;
    written = true;
    for (const auto& folder : fs::directory_iterator(stick() / ".kavrel_stage")) {
      // The hook gets only the step's index, so the file's path is looked up in the journal:
      // `steps.at(i).rel` is relative to the stick's root. A folder whose journal cannot be read
      // is passed over.
      auto journal = read_journal(read_file(folder.path() / "JOURNAL"));
      if (journal) std::ofstream(stick() / journal->steps.at(i).rel, std::ios::binary | std::ios::app) << "theirs";
    }
  });
  const auto rolled = export_club(stick(), R"({"targetProfile": "pioneer_dual_db"})");
  set_txn_test_hook({});
  EXPECT_EQ(rolled["ok"], false);
  // `rolled_back` and not `failed`, since files had already gone in place. The drive flag is still
  // true because the earlier library was put back.
  EXPECT_EQ(rolled["status"], "rolled_back") << rolled.dump();
  EXPECT_EQ(rolled["phase"], "commit");
  EXPECT_EQ(rolled["driveUnchanged"], true);
  EXPECT_TRUE(rolled["transaction"]["transactionId"].is_string());
  // value() supplies an empty text if the key is absent, which fails the comparison without
  // touching a key that does not exist.
  EXPECT_EQ(rolled.value("error", std::string()).rfind(
                "club USB export rolled back, the drive holds its previous library: ", 0),
            0u)
      << rolled.dump();
  // Equality with the committed state also shows that the foreign bytes are gone along with the
  // file they were appended to.
  EXPECT_EQ(stick_digests(stick()), committed);
#endif
  expect_fsck_clean();
}

TEST_F(ClubUsbExports, NearlyFullStickIsRefusedBeforeAnythingIsWritten) {
  if (!mount_image(16 << 20)) GTEST_SKIP() << "exFAT images cannot be mounted here";
  // Fills the stick up to its last 64 KiB: available blocks times block size, less 65,536. With
  // 16,000,000 bytes free the filler would be 15,934,464 bytes long.
  const auto filled = kavrel::test_support::run(
      {"sh", "-c", "head -c $(( $(stat -f -c '%a*%S' " + stick().string() + ") - 65536 )) /dev/zero > " +
                       (stick() / "filler.bin").string()});
  ASSERT_EQ(filled.status, 0) << filled.output;
  // Taken after filling, so the filler is covered by the comparison too.
  const auto before = stick_digests(stick());
  const auto out = export_club(stick(), nullptr);
  EXPECT_EQ(out["status"], "failed");
  EXPECT_EQ(out["phase"], "preflight");
  EXPECT_EQ(out["driveUnchanged"], true);
  EXPECT_EQ(out["reason"].get<std::string>().rfind("not enough free space on the drive: about ", 0), 0u) << out.dump();
  EXPECT_EQ(stick_digests(stick()), before);
  EXPECT_FALSE(fs::exists(stick() / ".kavrel_stage"));
  expect_fsck_clean();
}

#ifdef KAVREL_TXN_TEST_HOOKS
// Each pass forks a child that exports and is killed at one point of the install. The parent then
// recovers the stick, compares, verifies and checks it, and exports once more. That last export
// also gives the next pass a complete library to start from.
TEST_F(ClubUsbExports, KilledAtEachInstallStepTheRecoverExportRestoresTheStick) {
  if (!mount_image()) GTEST_SKIP() << "exFAT images cannot be mounted here";
  ASSERT_EQ(export_club(stick(), nullptr)["ok"], true);
  const fs::path lib = lib_path_;
  // Read once and used throughout, so the loop relies on the remount in expect_fsck_clean() using
  // the same mount point.
  const fs::path root = stick();
  for (TxnPoint point : {TxnPoint::planned, TxnPoint::manifest_written, TxnPoint::journal_drafted,
                         TxnPoint::journal_durable, TxnPoint::moved_aside, TxnPoint::installed, TxnPoint::checked,
                         TxnPoint::flushed, TxnPoint::committed, TxnPoint::stage_removed}) {
    SCOPED_TRACE(static_cast<int>(point));
    // A changed title in every pass, so the export has stick files to replace even when it runs
    // within the same second as the last one (an unchanged library in the same second stages
    // identical files and installs nothing).
    handle_->db.connection().exec("UPDATE tracks SET title = title || '+'");
    const std::vector<std::string> before = stick_digests(root);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // An SQLite connection must not be carried across a fork, so the child opens the file anew.
      // It sees the changed title because the parent's update was already committed to the
      // database.
      KavrelCrateDbHandle* own = nullptr;
      if (kavrel_engine_crate_open(lib.c_str(), &own) != 0) ::_exit(3);
      // Set after the fork, so it exists in the child only and the parent's own exports run
      // undisturbed.
      set_txn_test_hook([point](TxnPoint p, std::size_t, const fs::path&) {
        // SIGKILL cannot be caught and runs no destructors, so nothing gets the chance to tidy the
        // stick. What the process had already written stays with the system: this is a crash of
        // the program, not a loss of power.
        if (p == point) ::raise(SIGKILL);
      });
      char* text = kavrel_engine_export_club_usb_json(own, root.c_str(), nullptr);
      ::_exit(text == nullptr ? 4 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child leaves with code 3 if the library did not open, 4 for a null answer and 5 if the
    // export returned at all, that is, if the point was never reached. Any of these fails here
    // instead of passing as a crash.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const auto recovered = answer(kavrel_engine_recover_club_usb_json(root.c_str()));
    ASSERT_EQ(recovered["ok"], true) << recovered.dump();
    // Before the commit point recovery must bring back exactly the old files. From the commit on
    // the new library may stand, so only a valid library is required.
    const bool past_commit = point == TxnPoint::committed || point == TxnPoint::stage_removed;
    if (!past_commit) {
      EXPECT_EQ(stick_digests(root), before);
    }
    // The stage folder may remain, but only empty.
    EXPECT_FALSE(fs::exists(root / ".kavrel_stage") && !fs::is_empty(root / ".kavrel_stage"));
    EXPECT_EQ(verify(root, nullptr)["verifyReport"]["passed"], true);
    expect_fsck_clean();
    const auto next = export_club(root, nullptr);
    ASSERT_EQ(next["ok"], true) << next.dump();
    // The export reports what it recovered on its own way in; an empty list shows that the recover
    // call had left it nothing to do.
    EXPECT_TRUE(next["transaction"]["recovered"].empty());
  }
}
#endif

// Checks the page count at an exact multiple of the page size and beyond it, then that rows and
// playlist order come through the paging intact.
TEST(ClubUsbLibraryLoad, ReadsTheLibraryInPagesOf5000) {
  // mkdtemp replaces the six X characters inside this string, so it has to be writable, and the
  // folder's name is read from it only afterwards.
  std::string tmpl = (fs::temp_directory_path() / "kavrel-usblib-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  auto db = crate_db::CrateDb::open((dir / "lib.db").string());
  ASSERT_TRUE(db);
  // The range is half open, so add(0, 5000) and add(5000, 12345) meet without sharing an id.
  const auto add = [&](int from, int to) {
    std::vector<crate_db::TrackInsertRecord> rows;
    for (int i = from; i < to; ++i) {
      crate_db::TrackInsertRecord r;
      r.summary.id = "t" + std::to_string(i);
      r.summary.uri = "/music/" + std::to_string(i) + ".mp3";
      r.summary.title = "Track " + std::to_string(i);
      r.added_at = i + 1;
      rows.push_back(std::move(r));
    }
    ASSERT_TRUE(db->insert_tracks_batch(rows));
  };
  add(0, 5000);
  auto exactly = ffi::load_tracks_and_playlists_for_usb(db.value());
  ASSERT_TRUE(exactly);
  EXPECT_EQ(exactly->tracks.size(), 5000u);
  // A full page cannot tell that it is the last one, so a second, empty page is read after exactly
  // 5,000 rows.
  EXPECT_EQ(exactly->track_pages, 2u);

  add(5000, 12345);
  db->connection().exec("INSERT INTO playlists (id, name) VALUES ('p', 'Set')");
  // The order is deliberately unsorted and `t3` appears twice: a playlist keeps both its order and
  // its repeated entries.
  ASSERT_TRUE(db->set_playlist_tracks("p", {"t7", "t3", "t12000", "t3"}, 1));
  auto loaded = ffi::load_tracks_and_playlists_for_usb(db.value());
  ASSERT_TRUE(loaded);
  // 12,345 rows make pages of 5,000, 5,000 and 2,345; the short third page ends the reading.
  EXPECT_EQ(loaded->track_pages, 3u);
  ASSERT_EQ(loaded->tracks.size(), 12345u);
  std::set<std::string> ids;
  for (const auto& t : loaded->tracks) ids.insert(t.id());
  // Together with the size check above, as many distinct ids as rows means that no track was
  // repeated or skipped at a page border.
  EXPECT_EQ(ids.size(), 12345u);
  ASSERT_EQ(loaded->playlists.size(), 1u);
  EXPECT_EQ(loaded->playlists[0].name, "Set");
  EXPECT_EQ(loaded->playlists[0].track_ids, (std::vector<std::string>{"t7", "t3", "t12000", "t3"}));
  std::error_code ec;
  // With the error code overload a failed clean-up does not throw and so cannot fail the test.
  fs::remove_all(dir, ec);
}

}  // namespace club_usb_exports_test
}  // namespace kavrel::engine::club_usb::test
