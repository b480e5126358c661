// The journaled commit on a tmpfs stick: what lands where, the backup and its manifest, the
// free-space test, and each failure route (abort before the journal, rollback after it).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "club_usb/transaction/rollback.h"
#include "txn_fixture.h"

namespace kavrel::engine::club_usb {
namespace txn_commit_test {

using test::Tree;

using test::kStaged;
using test::kStick;

class Commit : public test::TxnTest {};

TEST_F(Commit, InstallsBacksUpAndCleansUp) {
  test::write_tree(root_, kStick);
  UsbTransaction txn = begin(kStaged);
  // Copied first, because commit takes the transaction over and `txn` must not be read afterwards.
  const std::string id = txn.transaction_id;
  auto done = UsbTransaction::commit(std::move(txn), 3, plenty());
  ASSERT_TRUE(done) << done.error().failure.message;
  EXPECT_EQ(test::read_tree(root_), test::after_commit());
  EXPECT_EQ(done->installed_files, 5u);
  // Three of the five staged files have a predecessor on the stick: export.pdb, exportLibrary.db
  // and MYSETTING.DAT. The backup has a fourth, the stale `-wal`, which is moved aside with
  // nothing put in its place.
  EXPECT_EQ(done->replaced_files, 3u);
  EXPECT_EQ(done->unchanged_files, 0u);
  EXPECT_EQ(done->backed_up_files, 4u);
  EXPECT_EQ(done->backed_up_bytes, 7u + 6 + 9 + 12);
  EXPECT_TRUE(done->warnings.empty());
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));
  const fs::path backup = root_ / ".kavrel_backup" / id;
  ASSERT_EQ(done->backup_path, backup);
  // The backup holds the previous files, each listed with its digest.
  Tree backed;
  for (const auto& [rel, bytes] : kStick)
    if (rel.starts_with("PIONEER")) backed[rel] = bytes;
  // Taken from the disk, so the tree comparison proves only that the manifest is there; its
  // content is checked below.
  backed["MANIFEST.json"] = test::read_file(backup / "MANIFEST.json");
  EXPECT_EQ(test::read_tree(backup), backed);
  auto manifest = read_backup_manifest(backed["MANIFEST.json"]);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->transaction_id, id);
  EXPECT_EQ(manifest->total_bytes, done->backed_up_bytes);
  ASSERT_EQ(manifest->files.size(), 4u);
  for (const auto& f : manifest->files) EXPECT_EQ(f.sha256, test::sha256sum_of(backup / f.path)) << f.path;
  // The lock went with the transaction.
  EXPECT_TRUE(RootLock::acquire(root_));
}

TEST_F(Commit, UnchangedExportStillJournalsAndBacksUpDatabases) {
  const Tree same = {{"PIONEER/rekordbox/export.pdb", "pdb"}, {"PIONEER/USBANLZ/a.DAT", "a"}};
  test::write_tree(root_, same);
  std::vector<TxnPoint> seen;
  set_txn_test_hook([&](TxnPoint p, std::size_t, const fs::path&) { seen.push_back(p); });
  auto done = UsbTransaction::commit(begin(same), 3, plenty());
  ASSERT_TRUE(done) << done.error().failure.message;
  EXPECT_EQ(done->installed_files, 0u);
  EXPECT_EQ(done->unchanged_files, 2u);
  // The database is backed up though nothing replaces it; the analysis file is not.
  EXPECT_EQ(done->backed_up_files, 1u);
  // No file is moved, so the list has no moved_aside or installed. The order is the point: the
  // journal is drafted, published and made durable before the check, and the stage goes only after
  // the committed point.
  EXPECT_EQ(seen, (std::vector<TxnPoint>{TxnPoint::planned, TxnPoint::backup_copied, TxnPoint::manifest_written,
                                         TxnPoint::journal_drafted, TxnPoint::journal_published,
                                         TxnPoint::journal_durable, TxnPoint::checked, TxnPoint::flushed,
                                         TxnPoint::committed, TxnPoint::stage_removed}));
}

TEST_F(Commit, EmptyStickNeedsTheMarginAndGetsNoBackup) {
  // One byte short of the margin of 16777216. The query reads `free` by reference, so the change
  // further down takes effect without a new query.
  std::uint64_t free = 16777215;
  auto query = [&](const fs::path&) -> io::IoResult<std::uint64_t> { return free; };
  auto refused = UsbTransaction::commit(begin({{"PIONEER/USBANLZ/a.DAT", "a"}}), 3, query);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure.message,
            "not enough free space on the drive for the safety backup: 16777216 bytes required, 16777215 bytes available");
  EXPECT_EQ(refused.error().failure.phase, UsbTransactionPhase::backup);
  EXPECT_TRUE(refused.error().drive_unchanged);
  EXPECT_FALSE(refused.error().rollback_attempted);
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));

  free = 16777216;
  // Exactly the required amount is enough. There is still no backup, since this stick holds
  // nothing to save.
  auto done = UsbTransaction::commit(begin({{"PIONEER/USBANLZ/a.DAT", "a"}}), 3, query);
  ASSERT_TRUE(done) << done.error().failure.message;
  EXPECT_FALSE(done->backup_path);
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_backup"));

  auto broken = [](const fs::path&) -> io::IoResult<std::uint64_t> { return os_error(EIO); };
  auto unreadable = UsbTransaction::commit(begin({{"x", "x"}}), 3, broken);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().failure.message, "cannot read free space: io error: Input/output error");
}

TEST(SpaceNeeded, MarginAndPerFileAllowanceSaturate) {
  // The room asked for beyond the data is 50098304 bytes: a twentieth of 1000000000 plus 32768 for
  // each of 3 files. In the next row a twentieth would be 5000000, less than the floor of
  // 16777216, so the floor applies: 100000000 + 16777216 + 32768 = 116809984.
  EXPECT_EQ(space_needed_for_backup(1000000000, 3), 1050098304u);
  EXPECT_EQ(space_needed_for_backup(100000000, 1), 116809984u);
  EXPECT_EQ(space_needed_for_backup(0, 0), 16777216u);
  // On overflow the sum stays at the maximum. If it wrapped round to a small number, a full stick
  // would pass the test.
  EXPECT_EQ(space_needed_for_backup(UINT64_MAX - 5, 1), UINT64_MAX);
  EXPECT_EQ(space_needed_for_backup(0, UINT64_MAX / 2), UINT64_MAX);
}

TEST_F(Commit, BackupParentThatIsAFileAborts) {
  test::write_tree(root_, kStick);
  test::write_file(root_ / ".kavrel_backup", "a file");
  auto refused = UsbTransaction::commit(begin(kStaged), 3, plenty());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure.message,
            "`.kavrel_backup` exists and is not a directory; refusing to write the backup there");
  EXPECT_EQ(refused.error().failure.phase, UsbTransactionPhase::backup);
  EXPECT_FALSE(refused.error().backup_path);
  // read_tree leaves out folders named `.kavrel_*` but not a file of such a name, so the blocking
  // file belongs in the expected tree.
  Tree expected = kStick;
  expected[".kavrel_backup"] = "a file";
  EXPECT_EQ(test::read_tree(root_), expected);
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));
}

TEST_F(Commit, CopyThatReadsBackDifferentlyLeavesNoBackup) {
  test::write_tree(root_, kStick);
  // A faulty medium: the copy changes between the write and the read-back.
  set_txn_test_hook([](TxnPoint p, std::size_t, const fs::path& copy) {
    // `bit rot` is 7 bytes long, just like `old pdb`, so the size agrees and only the digest can
    // show the difference.
    if (p == TxnPoint::backup_copied && copy.filename() == "export.pdb") test::write_file(copy, "bit rot");
  });
  auto refused = UsbTransaction::commit(begin(kStaged), 3, plenty());
  ASSERT_FALSE(refused);
  const std::string& msg = refused.error().failure.message;
  EXPECT_TRUE(msg.starts_with("cannot back up `PIONEER/rekordbox/export.pdb`: copy of `PIONEER/rekordbox/export.pdb` "
                              "does not match its source (7 bytes, sha256 "))
      << msg;
  EXPECT_NE(msg.find("; expected 7 bytes, sha256 "), std::string::npos) << msg;
  // A backup that failed its read-back is removed together with its parent folder, and the stick's
  // own files are as they were.
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_backup"));
  EXPECT_EQ(test::read_tree(root_), kStick);
}

TEST_F(Commit, JournalDraftFailureAbortsAndNamesTheCompleteBackup) {
  test::write_tree(root_, kStick);
  UsbTransaction txn = begin(kStaged);
  // A folder in the draft's place makes the creation fail. This happens after the backup is
  // finished and before any file is moved, so the error names the backup and there is nothing to
  // roll back.
  fs::create_directories(txn.stage_dir / "JOURNAL.tmp");
  const fs::path backup = root_ / ".kavrel_backup" / txn.transaction_id;
  auto refused = UsbTransaction::commit(std::move(txn), 3, plenty());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure.message, "cannot write the journal: File exists");
  EXPECT_EQ(refused.error().failure.phase, UsbTransactionPhase::commit);
  EXPECT_EQ(refused.error().backup_path, backup);
  EXPECT_TRUE(test::exists_no_follow(backup / "MANIFEST.json"));
  EXPECT_FALSE(refused.error().rollback_attempted);
  EXPECT_EQ(test::read_tree(root_), kStick);
}

TEST_F(Commit, CheckFailureRollsBackAndKeepsWhatAnotherProgramWrote) {
  test::write_tree(root_, kStick);
  set_txn_test_hook([&](TxnPoint p, std::size_t i, const fs::path&) {
    // File 1 in the install order is the analysis file. It is overwritten after its install, and
    // the check notices by size: `theirs` has 6 bytes, `anlz` has 4.
    if (p == TxnPoint::installed && i == 1) test::write_file(root_ / "PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", "theirs");
  });
  auto failed = UsbTransaction::commit(begin(kStaged), 3, plenty());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().failure.message,
            "post-commit check failed: `PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT` is not on the drive with its expected size");
  EXPECT_TRUE(failed.error().rollback_attempted);
  // Also true after a rollback that put everything back, not just when nothing was moved.
  EXPECT_TRUE(failed.error().drive_unchanged);
  // The comparison skips the `.kavrel_*` folders, so the backup and the kept file are looked for
  // separately below.
  EXPECT_EQ(test::read_tree(root_), kStick);
  const std::string kept = ".kavrel_recovered/" + failed.error().transaction_id + "/PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT";
  EXPECT_EQ(test::read_file(root_ / kept), "theirs");
  EXPECT_EQ(failed.error().warnings,
            (std::vector<std::string>{"`PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT` on the drive is not the file the "
                                      "export installed (another program wrote it); it was not deleted but kept as `" +
                                      kept + "`"}));
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));
  EXPECT_FALSE(test::exists_no_follow(root_ / "PIONEER/USBANLZ"));
  EXPECT_TRUE(test::exists_no_follow(root_ / ".kavrel_backup" / failed.error().transaction_id / "MANIFEST.json"));
  EXPECT_EQ(failed.error().backup_path, root_ / ".kavrel_backup" / failed.error().transaction_id);
}

TEST_F(Commit, MoveRefusedOnTheThirdFileRollsBackTheFirstTwo) {
  test::write_tree(root_, kStick);
  // Another program writes the settings file back right after it was moved aside.
  set_txn_test_hook([&](TxnPoint p, std::size_t i, const fs::path&) {
    // File 2 is MYSETTING.DAT. Moving the old one aside leaves its name free for a moment; the
    // write fills it, and the move of the new file then refuses to replace it.
    if (p == TxnPoint::moved_aside && i == 2) test::write_file(root_ / "PIONEER/MYSETTING.DAT", "raced");
  });
  auto failed = UsbTransaction::commit(begin(kStaged), 3, plenty());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().failure.message,
            "cannot put `PIONEER/MYSETTING.DAT` in place: refusing to rename onto existing `PIONEER/MYSETTING.DAT`");
  EXPECT_TRUE(failed.error().drive_unchanged);
  // The old settings are back under their name, which required moving `raced` out of the way
  // first.
  EXPECT_EQ(test::read_tree(root_), kStick);
  EXPECT_EQ(test::read_file(root_ / ".kavrel_recovered" / failed.error().transaction_id / "PIONEER/MYSETTING.DAT"),
            "raced");
  EXPECT_EQ(failed.error().warnings.size(), 1u);
  EXPECT_FALSE(test::exists_no_follow(root_ / "Contents/New"));
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));
}

}  // namespace txn_commit_test
}  // namespace kavrel::engine::club_usb
