// The install plan against a stick in a tmpfs folder: classes and order, unchanged files, stale
// database companions, created folders, the backup list, and every refusal before anything moves.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "club_usb/stick_files.h"
#include "txn_fixture.h"

namespace kavrel::engine::club_usb {
namespace txn_plan_test {

using test::Tree;

class Plan : public test::TxnTest {
 protected:
  contracts::Expected<CommitPlan, TxnFailure> plan_of(const Tree& stick, const Tree& staged) {
    test::write_tree(root_, stick);
    txn_.emplace(begin(staged));
    return txn_->plan(TxnPaths::make(root_, txn_->transaction_id));
  }
  std::optional<UsbTransaction> txn_;
};

TEST(InstallOrder, ClassesByPath) {
  const std::pair<const char*, int> cases[] = {
      {"Contents/x.mp3", 0},
      {"contents/x.mp3", 0},
      {"CONTENTS", 0},
      {"PIONEER/DEVSETTING.DAT", 2},
      {"PIONEER/rekordbox/export.pdb", 2},
      {"pioneer/REKORDBOX/exportLibrary.db", 2},
      {"PIONEER/OneLibrary/a/b.db", 2},
      {"Engine Library/Database2/m.db", 2},
      {"Engine Library/x.db", 2},
      {"PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", 1},
      {"PIONEER/Artwork/00001/a.jpg", 1},
      {"Engine Library/Other/x.db", 1},
      {"PIONEER/rekordbox", 2},
      {"PIONEER", 1},
      {".kavrel_sync/library_manifest.json", 1},
  };
  for (const auto& [rel, order] : cases) EXPECT_EQ(install_order_class(rel), order) << rel;
}

TEST_F(Plan, OrdersStepsByClassAndBacksUpTheDatabases) {
  const std::string pdb_old = "old pdb", pdb_new = "new pdb!";
  auto plan = plan_of(
      {{"PIONEER/rekordbox/export.pdb", pdb_old},
       {"PIONEER/rekordbox/exportLibrary.db", "db"},
       {"PIONEER/rekordbox/exportLibrary.db-wal", "stale wal"},
       {"PIONEER/rekordbox/exportLibrary.db-shm", "stale shm"},
       {"PIONEER/MYSETTING.DAT", "same"},
       {"Engine Library/Database2/m.db", "m"},
       {"Engine Library/Database2/m.db-wal", "m wal"},
       {"Contents/Old/a.mp3", "audio"}},
      {{"PIONEER/rekordbox/export.pdb", pdb_new},
       {"PIONEER/rekordbox/exportLibrary.db", "db2"},
       {"PIONEER/rekordbox/exportLibrary.db-shm", "ours"},
       {"PIONEER/MYSETTING.DAT", "same"},
       {"PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", "anlz"},
       {"Contents/New/Album/b.mp3", "new audio"},
       {"Engine Library/Database2/p.db", "new p"},
       {".DS_Store", "finder"},
       {"Contents/._b.mp3", "apple"},
       {".kavrel_sync/library_manifest.json", "{}"}});
  ASSERT_TRUE(plan) << plan.error().message;
  std::vector<std::tuple<std::string, std::string, bool, bool>> got;
  for (const auto& s : plan->steps) got.emplace_back(s.rel, s.live_rel, s.install, s.displaces);
  const std::vector<std::tuple<std::string, std::string, bool, bool>> expected = {
      {"Contents/New/Album/b.mp3", "Contents/New/Album/b.mp3", true, false},
      {".kavrel_sync/library_manifest.json", ".kavrel_sync/library_manifest.json", true, false},
      {"PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", "PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", true, false},
      {"Engine Library/Database2/p.db", "Engine Library/Database2/p.db", true, false},
      // The export brings its own "-shm"; the stale "-wal" goes aside just before its database.
      {"PIONEER/rekordbox/export.pdb", "PIONEER/rekordbox/export.pdb", true, true},
      {"PIONEER/rekordbox/exportLibrary.db-wal", "PIONEER/rekordbox/exportLibrary.db-wal", false, true},
      {"PIONEER/rekordbox/exportLibrary.db", "PIONEER/rekordbox/exportLibrary.db", true, true},
      {"PIONEER/rekordbox/exportLibrary.db-shm", "PIONEER/rekordbox/exportLibrary.db-shm", true, true},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(plan->unchanged, 1u);
  const auto& wal = plan->steps[5];
  EXPECT_EQ(wal.staged_size, 0u);
  EXPECT_EQ(wal.staged_sha256, "");
  EXPECT_EQ(plan->steps[4].staged_size, pdb_new.size());
  EXPECT_EQ(plan->steps[4].staged_sha256, test::sha256sum_of(txn_->stage_dir / "PIONEER/rekordbox/export.pdb"));
  EXPECT_EQ(plan->created_dirs, (std::vector<std::string>{".kavrel_sync", "Contents/New", "Contents/New/Album",
                                                          "PIONEER/USBANLZ", "PIONEER/USBANLZ/P001",
                                                          "PIONEER/USBANLZ/P001/0001"}));
  // Every database file on the stick, replaced or not, once; the settings file is unchanged.
  EXPECT_EQ(plan->displaced, (FileList{{"Engine Library/Database2/m.db", 1},
                                       {"Engine Library/Database2/m.db-wal", 5},
                                       {"PIONEER/MYSETTING.DAT", 4},
                                       {"PIONEER/rekordbox/export.pdb", pdb_old.size()},
                                       {"PIONEER/rekordbox/exportLibrary.db", 2},
                                       {"PIONEER/rekordbox/exportLibrary.db-shm", 9},
                                       {"PIONEER/rekordbox/exportLibrary.db-wal", 9}}));
  EXPECT_EQ(plan->backup_bytes(), 1u + 5 + 4 + pdb_old.size() + 2 + 9 + 9);
}

TEST_F(Plan, IdenticalExportMakesNoStepsButStillBacksUpDatabases) {
  const Tree same = {{"PIONEER/rekordbox/export.pdb", "pdb"}, {"PIONEER/USBANLZ/a.DAT", "a"}};
  auto plan = plan_of(same, same);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_TRUE(plan->steps.empty());
  EXPECT_EQ(plan->unchanged, 2u);
  EXPECT_EQ(plan->displaced, (FileList{{"PIONEER/rekordbox/export.pdb", 3}}));
}

TEST_F(Plan, NewDatabaseTakesNoCompanionsAlong) {
  auto plan = plan_of({{"PIONEER/rekordbox/exportLibrary.db-wal", "orphan"}},
                      {{"PIONEER/rekordbox/exportLibrary.db", "db"}});
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->steps.size(), 1u);
  EXPECT_FALSE(plan->steps[0].displaces);
}

struct Refusal {
  const char* name;
  Tree stick;
  Tree staged;
  std::string message;
};

TEST_F(Plan, RefusesBeforeTouchingTheStick) {
  const Refusal cases[] = {
      {"identical audio", {{"Contents/A/t.mp3", "same"}}, {{"Contents/A/t.mp3", "same"}},
       "refusing to replace the existing audio file `Contents/A/t.mp3`: audio on the drive is never moved or deleted"},
      {"different audio", {{"Contents/A/t.mp3", "x"}}, {{"Contents/A/t.mp3", "y"}},
       "refusing to replace the existing audio file `Contents/A/t.mp3`: audio on the drive is never moved or deleted"},
      {"unsafe staged name", {}, {{"PIONEER/a\\b.DAT", "y"}},
       "staged path `PIONEER/a\\b.DAT` is not a plain relative path"},
      {"folder at target", {{"PIONEER/rekordbox/export.pdb/inner", "x"}}, {{"PIONEER/rekordbox/export.pdb", "y"}},
       "`PIONEER/rekordbox/export.pdb` on the drive is not a regular file; the export cannot put its file there"},
      {"file as ancestor", {{"Contents", "not a folder"}}, {{"Contents/A/t.mp3", "y"}},
       "cannot place `Contents/A/t.mp3`: `Contents` on the drive is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto plan = plan_of(c.stick, c.staged);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, c.message);
    EXPECT_EQ(plan.error().phase, UsbTransactionPhase::validation);
    EXPECT_FALSE(plan.error().drive_changed);
    EXPECT_EQ(test::read_tree(root_), c.stick);
    txn_.reset();
  }
}

TEST_F(Plan, LinksAreRefusedOnTheStickAndInTheStagingFolder) {
  test::write_file(dir_ / "outside", "elsewhere");
  fs::create_directories(root_ / "PIONEER/rekordbox");
  fs::create_symlink(dir_ / "outside", root_ / "PIONEER/rekordbox/export.pdb");
  auto plan = plan_of({}, {{"PIONEER/rekordbox/export.pdb", "y"}});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message,
            "`PIONEER/rekordbox/export.pdb` on the drive is not a regular file; the export cannot put its file there");

  // A link in the staging folder (even one named like Finder metadata) fails the whole plan.
  txn_.reset();
  TearDown();
  SetUp();
  test::write_file(dir_ / "outside", "elsewhere");
  txn_.emplace(begin({{"A/file", "x"}}));
  fs::create_symlink(dir_ / "outside", txn_->stage_dir / "B-link");
  auto refused = txn_->plan(TxnPaths::make(root_, txn_->transaction_id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "staging directory holds an unsupported entry `.kavrel_stage/" +
                                         txn_->transaction_id + "/B-link`");
}

}  // namespace txn_plan_test
}  // namespace kavrel::engine::club_usb
