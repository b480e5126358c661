// Rollback of an install that stopped half way, on a tmpfs stick: repeatable, keeps foreign
// files, restores only verified backup copies, and lets the journal go only when proven.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "club_usb/transaction/retention.h"
#include "club_usb/transaction/rollback.h"
#include "fixture.h"
#include "txn_fixture.h"

namespace kavrel::engine::club_usb {
namespace txn_rollback_test {

using test::Tree;

using test::kStaged;
using test::kStick;

class Rollback : public test::TxnTest {
 protected:
  // A commit stopped after every move, before its check.
  TxnPaths interrupted(TxnPoint point = TxnPoint::installed, int hit = 5) {
    test::write_tree(root_, kStick);
    const std::string id = test::commit_until(*this, begin(kStaged), point, hit);
    return TxnPaths::make(root_, id);
  }
  Journal journal_of(const TxnPaths& paths) {
    auto j = read_journal(test::read_file(paths.stage_dir / "JOURNAL"));
    EXPECT_TRUE(j);
    return std::move(j).value();
  }
};

TEST_F(Rollback, PutsEverythingBackAndRepeatsSafely) {
  const TxnPaths paths = interrupted();
  ASSERT_EQ(test::read_tree(root_).at("PIONEER/rekordbox/export.pdb"), "new pdb");
  const Journal journal = journal_of(paths);
  RollbackReport first = roll_back(paths, journal);
  EXPECT_TRUE(first.restore_verified);
  EXPECT_TRUE(first.notes.empty()) << first.notes.front();
  EXPECT_EQ(test::read_tree(root_), kStick);
  // The new files went back into the staging folder, not into the kept-files folder.
  EXPECT_EQ(test::read_file(paths.stage_dir / "Contents/New/b.mp3"), "new audio");
  EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_recovered"));
  EXPECT_FALSE(test::exists_no_follow(root_ / "Contents/New"));

  RollbackReport second = roll_back(paths, journal);
  EXPECT_TRUE(second.restore_verified);
  EXPECT_TRUE(second.notes.empty());
  EXPECT_EQ(test::read_tree(root_), kStick);
}

TEST_F(Rollback, ForeignFileAtALivePathIsKeptWithTheNextFreeName) {
  const TxnPaths paths = interrupted(TxnPoint::moved_aside, 1);  // MYSETTING.DAT is aside
  test::write_file(root_ / "PIONEER/MYSETTING.DAT", "theirs");
  const fs::path kept_dir = root_ / ".kavrel_recovered" / paths.transaction_id;
  test::write_file(kept_dir / "PIONEER/MYSETTING.DAT", "kept earlier");
  RollbackReport report = roll_back(paths, journal_of(paths));
  EXPECT_TRUE(report.restore_verified);
  EXPECT_EQ(report.notes, (std::vector<std::string>{
                              "`PIONEER/MYSETTING.DAT` on the drive is not the file the export installed (another "
                              "program wrote it); it was not deleted but kept as `.kavrel_recovered/" +
                              paths.transaction_id + "/PIONEER/MYSETTING.DAT.2`"}));
  EXPECT_EQ(test::read_tree(root_), kStick);
  EXPECT_EQ(test::read_file(kept_dir / "PIONEER/MYSETTING.DAT.2"), "theirs");
  EXPECT_EQ(report.preserved_files,
            (std::vector<fs::path>{kept_dir / "PIONEER/MYSETTING.DAT", kept_dir / "PIONEER/MYSETTING.DAT.2"}));
}

TEST_F(Rollback, PreviousFileChangedBeforeItsStepIsLeftInPlace) {
  const TxnPaths paths = interrupted(TxnPoint::journal_durable, 1);
  test::write_file(root_ / "PIONEER/MYSETTING.DAT", "edited by the player");
  RollbackReport report = roll_back(paths, journal_of(paths));
  EXPECT_TRUE(report.restore_verified);
  EXPECT_EQ(report.notes, (std::vector<std::string>{"`PIONEER/MYSETTING.DAT` differs from its backup copy; the export "
                                                    "had not replaced it, so it was left as it is"}));
  EXPECT_EQ(test::read_file(root_ / "PIONEER/MYSETTING.DAT"), "edited by the player");
}

TEST_F(Rollback, LostAsideCopyIsRestoredFromTheBackup) {
  const TxnPaths paths = interrupted();
  fs::remove(paths.aside("PIONEER/rekordbox/export.pdb"));
  // A leftover restore temporary from an earlier attempt is cleared first.
  test::write_file(paths.stage_dir / ".restore/PIONEER/rekordbox/export.pdb", "half");
  RollbackReport report = roll_back(paths, journal_of(paths));
  EXPECT_TRUE(report.restore_verified) << report.notes.front();
  EXPECT_EQ(test::read_tree(root_), kStick);
  EXPECT_FALSE(test::exists_no_follow(paths.stage_dir / ".restore/PIONEER/rekordbox/export.pdb"));
}

TEST_F(Rollback, UnverifiableRestoresLeaveTheRollbackUnproven) {
  struct Case {
    const char* name;
    std::function<void(const TxnPaths&)> spoil;
    std::function<std::string(const TxnPaths&)> note;
  };
  const std::string rel = "PIONEER/rekordbox/export.pdb";
  const Case cases[] = {
      {"edited backup copy", [&](const TxnPaths& p) { test::write_file(rel_to_path(p.backup_dir, rel), "old pdX"); },
       [&](const TxnPaths&) { return "backup copy of `" + rel + "` does not match its manifest entry"; }},
      {"folder at the restore temporary",
       [&](const TxnPaths& p) { fs::create_directories(rel_to_path(p.stage_dir / ".restore", rel)); },
       [&](const TxnPaths& p) {
         return "restore temporary `.kavrel_stage/" + p.transaction_id + "/.restore/" + rel + "` is not a regular file";
       }},
      {"restore temporary that reads back differently",
       [&](const TxnPaths&) {
         set_txn_test_hook([](TxnPoint point, std::size_t, const fs::path& temp) {
           if (point == TxnPoint::restore_copied) test::write_file(temp, "bit rot");
         });
       },
       [&](const TxnPaths& p) {
         test::write_file(dir_ / "rot", "bit rot");
         return "cannot restore `" + rel + "` from the backup: copy of `.kavrel_backup/" + p.transaction_id + "/" + rel +
                "` does not match its source (7 bytes, sha256 " + test::sha256sum_of(dir_ / "rot") +
                "; expected 7 bytes, sha256 " + test::sha256sum_of(rel_to_path(p.backup_dir, rel)) + ")";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const TxnPaths paths = interrupted();
    fs::remove(paths.aside(rel));
    c.spoil(paths);
    RollbackReport report = roll_back(paths, journal_of(paths));
    set_txn_test_hook({});
    EXPECT_FALSE(report.restore_verified);
    EXPECT_EQ(report.notes, std::vector<std::string>{c.note(paths)});
    EXPECT_FALSE(test::exists_no_follow(rel_to_path(root_, rel)));
    EXPECT_TRUE(test::exists_no_follow(paths.stage_dir / "JOURNAL"));
    if (std::string_view(c.name) != "folder at the restore temporary")
      EXPECT_FALSE(test::exists_no_follow(rel_to_path(paths.stage_dir / ".restore", rel)));
  }
}

TEST_F(Rollback, FailAfterJournalKeepsJournalAndBackupWhenUnproven) {
  test::write_tree(root_, kStick);
  UsbTransaction txn = begin(kStaged);
  const TxnPaths paths = TxnPaths::make(root_, txn.transaction_id);
  set_txn_test_hook([&](TxnPoint p, std::size_t i, const fs::path&) {
    if (p != TxnPoint::installed || i != 5) return;
    fs::remove(paths.aside("PIONEER/rekordbox/export.pdb"));
    test::write_file(paths.backup_dir / "PIONEER/rekordbox/export.pdb", "old pdX");
    test::write_file(root_ / "PIONEER/rekordbox/exportLibrary.db", "grown by someone");  // fails the check
  });
  auto failed = UsbTransaction::commit(std::move(txn), 3, plenty());
  ASSERT_FALSE(failed);
  const CommitFailure& f = failed.error();
  EXPECT_TRUE(f.rollback_attempted);
  EXPECT_FALSE(f.drive_unchanged);
  ASSERT_FALSE(f.warnings.empty());
  EXPECT_EQ(f.warnings.back(), "the rollback could not be proven complete; the journal `.kavrel_stage/" +
                                   paths.transaction_id + "/JOURNAL` and the backup `.kavrel_backup/" +
                                   paths.transaction_id + "` were kept for the next recovery");
  EXPECT_NE(std::find(f.warnings.begin(), f.warnings.end(),
                      "backup copy of `PIONEER/rekordbox/export.pdb` does not match its manifest entry"),
            f.warnings.end());
  EXPECT_TRUE(test::exists_no_follow(paths.stage_dir / "JOURNAL"));
  EXPECT_TRUE(test::exists_no_follow(paths.backup_dir / "MANIFEST.json"));
  EXPECT_EQ(f.backup_path, paths.backup_dir);
}

TEST_F(Rollback, ManifestEntryMatchesExactlyBeforeIgnoringCase) {
  test::write_tree(root_, {});
  UsbTransaction txn = begin({});
  const TxnPaths paths = TxnPaths::make(root_, txn.transaction_id);
  test::write_tree(paths.backup_dir, {{"PIONEER/X.DAT", "upper"}, {"PIONEER/x.DAT", "lower"}, {"PIONEER/y.DAT", "y"}});
  auto entry = [&](const std::string& rel) {
    return BackupManifestEntry{rel, test::read_file(paths.backup_dir / rel).size(),
                               test::sha256sum_of(paths.backup_dir / rel)};
  };
  const BackupManifest manifest =
      BackupManifest::make(paths.transaction_id, 0, {entry("PIONEER/X.DAT"), entry("PIONEER/x.DAT"), entry("PIONEER/y.DAT")});
  test::write_file(paths.backup_dir / "MANIFEST.json", manifest_text(manifest));
  Journal j;
  j.transaction_id = paths.transaction_id;
  j.has_backup = true;
  j.steps = {{"PIONEER/x.DAT", "PIONEER/x.DAT", true, true, 1, std::string(64, 'a')},
             {"PIONEER/Y.DAT", "PIONEER/Y.DAT", true, true, 1, std::string(64, 'a')}};
  test::write_file(paths.stage_dir / "JOURNAL", journal_text(j));
  test::write_file(paths.stage_dir / "PIONEER/x.DAT", "n");
  test::write_file(paths.stage_dir / "PIONEER/Y.DAT", "n");
  RollbackReport report = roll_back(paths, j);
  EXPECT_TRUE(report.restore_verified) << report.notes.front();
  // Exact "PIONEER/x.DAT" wins over the earlier "PIONEER/X.DAT"; "PIONEER/Y.DAT" finds "PIONEER/y.DAT"
  // and restores it under the name the backup stored.
  EXPECT_EQ(test::read_tree(root_), (Tree{{"PIONEER/x.DAT", "lower"}, {"PIONEER/y.DAT", "y"}}));
}

TEST_F(Rollback, AbortRemovesTheStagingFolderAndARootItMade) {
  root_ = dir_ / "new" / "root";
  UsbTransaction txn = begin({{"a", "b"}});
  EXPECT_TRUE(txn.root_created);
  EXPECT_TRUE(UsbTransaction::abort(std::move(txn)).empty());
  EXPECT_FALSE(test::exists_no_follow(root_));
  EXPECT_TRUE(test::exists_no_follow(dir_ / "new"));
}

// Run under strace by the test below: a commit backs up four files and stops after its moves;
// two moved-aside files are lost, so the rollback restores them from the backup.
TEST_F(Rollback, TracedBackupAndRestoreCopies) {
  if (!std::getenv("KAVREL_TXN_TRACED")) GTEST_SKIP() << "runs under strace from Rollback.VerifiedCopiesAreReadBackFromTheMedium";
  const TxnPaths paths = interrupted();
  fs::remove(paths.aside("PIONEER/rekordbox/export.pdb"));
  fs::remove(paths.aside("PIONEER/MYSETTING.DAT"));
  RollbackReport report = roll_back(paths, journal_of(paths));
  EXPECT_TRUE(report.restore_verified);
  EXPECT_EQ(test::read_tree(root_), kStick);
}

// A faulty medium is only seen when the read-back of a copy goes to the medium: every backup and
// restore copy has its cached pages dropped after its fsync and before it is read back.
TEST(RollbackTraced, VerifiedCopiesAreReadBackFromTheMedium) {
  if (!test::has_tool("strace")) GTEST_SKIP() << "strace is not installed";
  const fs::path log = fs::temp_directory_path() / ("kavrel-txn-fadvise-" + std::to_string(::getpid()) + ".strace");
  const auto traced = kavrel::test_support::run({"env", "KAVREL_TXN_TRACED=1", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-y",
                                 "-o", log.string(), "-e", "trace=openat,fsync,fadvise64",
                                 fs::read_symlink("/proc/self/exe").string(),
                                 "--gtest_filter=Rollback.TracedBackupAndRestoreCopies"});
  if (traced.output.rfind("strace: ", 0) == 0 && traced.output.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "strace cannot trace here: " << traced.output;
  ASSERT_EQ(traced.status, 0) << traced.output;
  ASSERT_NE(traced.output.find("[       OK ] Rollback.TracedBackupAndRestoreCopies"), std::string::npos) << traced.output;
  std::istringstream in(test::read_file(log));
  fs::remove(log);

  // Per copy (a file created with O_EXCL under the backup or the restore folder): its fsync, then
  // the drop of its pages, then a read-only open of it, in this order.
  struct Copy {
    int stage = 0;  // 1 created, 2 synced, 3 pages dropped, 4 read back
    bool out_of_order = false;
  };
  std::map<std::string, Copy> copies;
  const auto quoted = [](const std::string& line, std::size_t from) {
    const auto a = line.find('"', from);
    return a == std::string::npos ? std::string() : line.substr(a + 1, line.find('"', a + 1) - a - 1);
  };
  const auto fd_path = [](const std::string& line) {
    const auto a = line.find('<'), b = line.find(">,") != std::string::npos ? line.find(">,") : line.find(">)");
    return a == std::string::npos || b == std::string::npos ? std::string() : line.substr(a + 1, b - a - 1);
  };
  const auto advance = [&](const std::string& path, int from, int to) {
    const auto it = copies.find(path);
    if (it == copies.end()) return;
    if (it->second.stage == from) it->second.stage = to;
    else if (it->second.stage < to) it->second.out_of_order = true;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.find("= -1") != std::string::npos || line.find("resumed>") != std::string::npos) continue;
    if (line.find("openat(") != std::string::npos) {
      const std::string path = quoted(line, line.find("openat("));
      const bool copy_dir = (path.find("/.kavrel_backup/") != std::string::npos && path.find("/MANIFEST") == std::string::npos) ||
                            path.find("/.restore/") != std::string::npos;
      if (copy_dir && line.find("O_EXCL") != std::string::npos) copies[path] = Copy{1};
      else if (line.find("O_RDONLY") != std::string::npos) advance(path, 3, 4);
    } else if (line.find("fsync(") != std::string::npos) {
      advance(fd_path(line), 1, 2);
    } else if (line.find("fadvise64(") != std::string::npos && line.find("POSIX_FADV_DONTNEED") != std::string::npos) {
      advance(fd_path(line), 2, 3);
    }
  }
  std::size_t backups = 0, restores = 0;
  for (const auto& [path, copy] : copies) {
    EXPECT_EQ(copy.stage, 4) << path;
    EXPECT_FALSE(copy.out_of_order) << path;
    ++(path.find("/.restore/") != std::string::npos ? restores : backups);
  }
  EXPECT_EQ(backups, 4u);
  EXPECT_EQ(restores, 2u);
}

}  // namespace txn_rollback_test
}  // namespace kavrel::engine::club_usb
