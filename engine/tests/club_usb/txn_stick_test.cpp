// The install on real FAT32 and exFAT images: a stick that ignores letter case, a process killed
// at every step of a commit and the recovery after it, and the order of the syncs and moves as
// strace sees them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "club_usb/transaction/recovery.h"
#include "stick_image.h"
#include "txn_fixture.h"

namespace kavrel::engine::club_usb {
namespace txn_stick_test {

using test::Fs;
using test::Tree;

FreeBytesQuery plenty() {
  return [](const fs::path&) -> io::IoResult<std::uint64_t> { return std::uint64_t{1} << 40; };
}

// The stick before the export, and what the export stages: new analysis files, replaced databases
// with a stale "-wal" on the stick, a displaced settings file, new audio.
const Tree kStick = {
    {"Contents/Old/Album/a.mp3", std::string(300000, 'a')},
    {"PIONEER/rekordbox/export.pdb", std::string(40000, 'p')},
    {"PIONEER/rekordbox/exportLibrary.db", std::string(50000, 'd')},
    {"PIONEER/rekordbox/exportLibrary.db-wal", "stale write-ahead log"},
    {"PIONEER/MYSETTING.DAT", "old settings"},
    {"PIONEER/DEVSETTING.DAT", "device settings"},
    {"PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", "old analysis"},
    {"notes.txt", "the user's own file"},
};
const Tree kStaged = {
    {"Contents/New/Album/b.mp3", std::string(200000, 'b')},
    {"PIONEER/rekordbox/export.pdb", std::string(41000, 'P')},
    {"PIONEER/rekordbox/exportLibrary.db", std::string(52000, 'D')},
    {"PIONEER/MYSETTING.DAT", "new settings!"},
    {"PIONEER/DEVSETTING.DAT", "device settings"},
    {"PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", "old analysis"},
    {"PIONEER/USBANLZ/P002/0001/ANLZ0000.DAT", "new analysis"},
    {"PIONEER/USBANLZ/P002/0001/ANLZ0000.EXT", "new extended analysis"},
};

// The sorted `sha256sum` lines of every file on the stick outside the system's own folders.
std::string sha256_list(const fs::path& root) {
  std::vector<std::string> args = {"sha256sum"};
  for (const auto& [rel, bytes] : test::read_tree(root)) args.push_back((root / rel).string());
  auto r = test::run(args);
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  const std::string prefix = root.string() + "/";
  for (std::string line; std::getline(in, line);) {
    if (auto at = line.find(prefix); at != std::string::npos) line.erase(at, prefix.size());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void reset_stick(const fs::path& root, const Tree& tree) {
  for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
  test::write_tree(root, tree);
}

// Stages and commits in this process; `hook` may stop it. Answers a short outcome.
std::string stage_and_commit(const fs::path& root, const Tree& staged) {
  auto lock = RootLock::acquire(root);
  if (!lock) return lock.error().message;
  auto txn = UsbSession::begin(UsbSession{root, std::move(lock).value()});
  if (!txn) return txn.error().message;
  test::write_tree(txn->stage_dir, staged);
  auto done = UsbTransaction::commit(std::move(txn).value(), 3, plenty());
  return done ? "committed" : done.error().failure.message;
}

class TxnStick : public test::MountedImageTest {
 protected:
  void TearDown() override {
    set_txn_test_hook({});
    test::MountedImageTest::TearDown();
  }
};

TEST_P(TxnStick, StoredLetterCaseIsWhatTheInstallMoves) {
  test::write_tree(root_, {{"PIONEER/REKORDBOX/export.pdb", "old pdb"},
                           {"PIONEER/USBANLZ/old.DAT", "o"},
                           {"Contents/Artist/Track.mp3", "audio"}});
  auto lock = RootLock::acquire(root_);
  ASSERT_TRUE(lock);
  auto txn = UsbSession::begin(UsbSession{root_, std::move(lock).value()});
  ASSERT_TRUE(txn) << txn.error().message;
  test::write_tree(txn->stage_dir, {{"PIONEER/rekordbox/export.pdb", "new pdb!"}, {"PIONEER/usbanlz/a.DAT", "a"}});
  auto plan = txn->plan(TxnPaths::make(root_, txn->transaction_id));
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->steps.size(), 2u);
  EXPECT_EQ(plan->steps[1].rel, "PIONEER/rekordbox/export.pdb");
  EXPECT_EQ(plan->steps[1].live_rel, "PIONEER/REKORDBOX/export.pdb");
  // The database listing and the replacement name one file: backed up once, under the listing's
  // name (its folder spelt as the scan asks for it).
  ASSERT_EQ(plan->displaced.size(), 1u);
  EXPECT_EQ(plan->displaced[0].rel, "PIONEER/rekordbox/export.pdb");
  EXPECT_EQ(plan->displaced[0].size, 7u);
  // "usbanlz" exists as "USBANLZ": no folder is created.
  EXPECT_TRUE(plan->created_dirs.empty());

  const std::string id = txn->transaction_id;
  auto done = UsbTransaction::commit(std::move(txn).value(), 3, plenty());
  ASSERT_TRUE(done) << done.error().failure.message;
  Tree stored = test::read_tree(root_);
  stored.erase("STICK");  // the FAT driver shows the volume label as a file
  EXPECT_EQ(stored, (Tree{{"PIONEER/REKORDBOX/export.pdb", "new pdb!"},
                          {"PIONEER/USBANLZ/a.DAT", "a"},
                          {"PIONEER/USBANLZ/old.DAT", "o"},
                          {"Contents/Artist/Track.mp3", "audio"}}));
  EXPECT_EQ(test::read_file(root_ / ".kavrel_backup" / id / "PIONEER/rekordbox/export.pdb"), "old pdb");

  // Audio named in other letters is the same file on this stick, and is never replaced.
  auto lock2 = RootLock::acquire(root_);
  ASSERT_TRUE(lock2);
  auto txn2 = UsbSession::begin(UsbSession{root_, std::move(lock2).value()});
  ASSERT_TRUE(txn2);
  test::write_tree(txn2->stage_dir, {{"contents/artist/track.mp3", "other audio"}});
  auto refused = UsbTransaction::commit(std::move(txn2).value(), 3, plenty());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure.message, "refusing to replace the existing audio file `contents/artist/track.mp3`: "
                                             "audio on the drive is never moved or deleted");
  EXPECT_EQ(test::read_file(root_ / "Contents/Artist/Track.mp3"), "audio");
  expect_clean_after_unmount();
}

INSTANTIATE_TEST_SUITE_P(Images, TxnStick, ::testing::Values(Fs::fat32, Fs::exfat),
                         [](const auto& info) { return info.param == Fs::fat32 ? "fat32" : "exfat"; });

// Commits run on exFAT: the FAT driver reports no free space.
class TxnExfat : public TxnStick {};

TEST_P(TxnExfat, KilledAtEveryCommitStepRecoversToBeforeOrAfter) {
  reset_stick(root_, kStick);
  const std::string before = sha256_list(root_);

  // One undisturbed run gives the steps and the list after a commit.
  std::vector<std::pair<TxnPoint, int>> points;
  std::map<TxnPoint, int> hits;
  set_txn_test_hook([&](TxnPoint p, std::size_t, const fs::path&) { points.emplace_back(p, ++hits[p]); });
  ASSERT_EQ(stage_and_commit(root_, kStaged), "committed");
  set_txn_test_hook({});
  const std::string after = sha256_list(root_);
  ASSERT_NE(before, after);
  ASSERT_GT(points.size(), 15u);

  bool past_commit_point = false;
  for (const auto& [point, hit] : points) {
    SCOPED_TRACE("stopped at point " + std::to_string(static_cast<int>(point)) + " #" + std::to_string(hit));
    past_commit_point = past_commit_point || point == TxnPoint::committed;
    reset_stick(root_, kStick);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      set_txn_test_hook([&, point = point, hit = hit](TxnPoint p, std::size_t, const fs::path&) {
        if (p == point && ++seen == hit) ::raise(SIGSTOP);
      });
      stage_and_commit(root_, kStaged);
      ::_exit(3);  // never reached: the parent kills the stopped child
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended without reaching its step: " << status;
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    auto recovered = recover_club_usb_transactions(root_);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(sha256_list(root_), past_commit_point ? after : before);
    EXPECT_FALSE(test::exists_no_follow(root_ / ".kavrel_stage"));
    for (const auto& r : recovered.value()) EXPECT_TRUE(r.notes.empty() || r.notes[0] == "removed an incomplete backup copy");
  }
  const std::string last = sha256_list(root_);
  expect_clean_after_unmount();
  ASSERT_EQ(image_->remount(), "");
  EXPECT_EQ(sha256_list(image_->mount_point()), last);
}

TEST_P(TxnExfat, JournalIsDurableBeforeTheMovesAndGoesLast) {
  if (!test::has_tool("strace")) GTEST_SKIP() << "strace is not installed";
  reset_stick(root_, kStick);
  const fs::path log = dir_ / "strace.log";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The leak checker cannot run under a tracer, so it is off in the traced run.
  const auto traced = test::run({"env", "KAVREL_CLUBUSB_MOUNT=" + root_.string(), "ASAN_OPTIONS=detect_leaks=0", "strace",
                                 "-f", "-y", "-o", log.string(), "-e",
                                 "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,rmdir", self,
                                 "--gtest_filter=TxnStickTraced.CommitOnMountedStick"});
  if (traced.output.rfind("strace: ", 0) == 0 && traced.output.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "strace cannot trace here: " << traced.output;
  ASSERT_EQ(traced.status, 0) << traced.output;
  ASSERT_NE(traced.output.find("[       OK ] TxnStickTraced.CommitOnMountedStick"), std::string::npos) << traced.output;

  std::vector<std::string> lines;
  {
    std::istringstream in(test::read_file(log));
    for (std::string line; std::getline(in, line);)
      if (line.find(root_.string()) != std::string::npos && line.find("= 0") != std::string::npos) lines.push_back(line);
  }
  auto call_of = [](const std::string& line) {
    const auto open = line.find('(');
    const auto start = line.find_first_not_of("0123456789 ");
    return line.substr(start, open - start);
  };
  auto first_path = [](const std::string& line) {
    const auto a = line.find('"');
    return line.substr(a + 1, line.find('"', a + 1) - a - 1);
  };
  const std::string stage = (root_ / ".kavrel_stage").string();
  const std::string contents = (root_ / "Contents").string();
  std::ptrdiff_t published = -1, journal_synced = -1, first_move = -1, last_move = -1, last_journal_sync = -1,
                 journal_removed = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::string call = call_of(l);
    const auto at = static_cast<std::ptrdiff_t>(i);
    const bool rename = call.starts_with("rename");
    if (rename && first_path(l).ends_with("/JOURNAL.tmp")) published = at;
    const bool on_journal = l.find("/JOURNAL>") != std::string::npos;
    if ((call == "fsync" || call == "fdatasync") && on_journal) {
      if (published >= 0 && journal_synced < 0) journal_synced = at;
      last_journal_sync = at;
    }
    if (rename && published >= 0 && !first_path(l).ends_with("/JOURNAL.tmp")) {
      if (first_move < 0) first_move = at;
      last_move = at;
    }
    if (call == "unlink" && first_path(l).ends_with("/JOURNAL") && journal_removed < 0) journal_removed = at;
    // Nothing under "Contents" is ever moved away or removed.
    if (rename) EXPECT_FALSE(first_path(l).starts_with(contents)) << l;
    if (call == "unlink" || call == "unlinkat" || call == "rmdir") EXPECT_EQ(l.find(contents), std::string::npos) << l;
  }
  ASSERT_GE(published, 0);
  ASSERT_GE(journal_synced, 0);
  ASSERT_GE(first_move, 0);
  ASSERT_GE(journal_removed, 0);
  EXPECT_LT(journal_synced, first_move);
  EXPECT_LT(last_move, last_journal_sync);
  EXPECT_LT(last_journal_sync, journal_removed);
  EXPECT_EQ(sha256_list(root_).find("Contents/Old/Album/a.mp3") != std::string::npos, true);
  expect_clean_after_unmount();
}

INSTANTIATE_TEST_SUITE_P(Images, TxnExfat, ::testing::Values(Fs::exfat),
                         [](const auto&) { return "exfat"; });

// Run by the test above under strace, with the mount point in the environment.
TEST(TxnStickTraced, CommitOnMountedStick) {
  const char* mount = std::getenv("KAVREL_CLUBUSB_MOUNT");
  if (!mount) GTEST_SKIP() << "runs under strace from TxnExfat.JournalIsDurableBeforeTheMovesAndGoesLast";
  EXPECT_EQ(stage_and_commit(mount, kStaged), "committed");
}

}  // namespace txn_stick_test
}  // namespace kavrel::engine::club_usb
