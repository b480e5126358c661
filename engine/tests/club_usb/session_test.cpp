/*
 * Checks that one export root has a single holder at a time, across threads, processes and path
 * spellings, and that a session turns this hold into a transaction with a fresh staging folder. A
 * test takes a RootLock and moves it into UsbSession::begin, which answers a UsbTransaction that
 * keeps the lock until it is destroyed. Refusals are told apart by message and phase, so an
 * unrelated error does not pass for a held lock. The failure cases also look at which folders are
 * left on disk.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include "club_usb/session.h"
#include "fixture.h"

namespace kavrel::engine::club_usb {
namespace {

class DriveLock : public test::ScratchTest {};

TEST_F(DriveLock, KeysNameOneRootWhateverTheSpelling) {
  const fs::path stick = dir_ / "STICK";
  // A root that does not exist yet has the key it gets once it exists.
  const fs::path before = RootLock::key_of(stick / "export" / "");
  // `before` was computed while neither folder existed, so the order matters: creating them
  // earlier would make the first comparison trivial.
  fs::create_directories(stick / "export");
  fs::create_directory_symlink(stick, dir_ / "link");
  const fs::path key = RootLock::key_of(stick / "export");
  EXPECT_EQ(before, key);
  EXPECT_EQ(RootLock::key_of(dir_ / "link" / "export" / ""), key);
  EXPECT_EQ(RootLock::key_of(dir_ / "link" / "." / "export"), key);
  EXPECT_NE(RootLock::key_of(stick / "other"), key);
  // `link` exists but `new/deeper` does not: the existing part is resolved through the symlink and
  // the rest is appended as spelled.
  EXPECT_EQ(RootLock::key_of(dir_ / "link" / "new" / "deeper"), fs::canonical(stick) / "new" / "deeper");
}

TEST_F(DriveLock, OneHolderAmongThreads) {
  fs::create_directories(dir_ / "STICK");
  fs::create_directory_symlink(dir_ / "STICK", dir_ / "link");
  // With eight threads and `i % 4`, each spelling is tried by two threads.
  const fs::path spellings[] = {dir_ / "STICK", dir_ / "STICK" / "", dir_ / "link", dir_ / "link" / ""};
  constexpr int kThreads = 8;
  std::latch tried(kThreads);
  std::atomic<int> held{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // `lock` lives until the lambda returns, which is after the latch, so a late thread cannot
      // win merely because the winner has already let go.
      auto lock = RootLock::acquire(spellings[i % 4]);
      if (lock) {
        ++held;
      } else if (lock.error().message == kLockRefusal && lock.error().phase == UsbTransactionPhase::preflight) {
        ++refused;
      }
      tried.arrive_and_wait();  // every thread has tried while the winner still holds the lock
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(held.load(), 1);
  // A thread that failed with another message or phase was counted in neither total, so this sum
  // also proves the reason for the seven refusals.
  EXPECT_EQ(refused.load(), kThreads - 1);
  // Released when its holder ended: taken again at once.
  EXPECT_TRUE(RootLock::acquire(dir_ / "link"));
}

// Neither folder exists, nor does their parent. Siblings get different keys and can be held
// together, while `a` with a trailing separator is still the held `a`.
TEST_F(DriveLock, DifferentFoldersDoNotExclude) {
  auto a = RootLock::acquire(dir_ / "STICK" / "a");
  auto b = RootLock::acquire(dir_ / "STICK" / "b");
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(RootLock::acquire(dir_ / "STICK" / "a" / ""));
}

// Runs `child` in a forked process that holds whatever it took until told to end; answers its exit
// status once it is told to end.
class Child {
 public:
  // Returns once `child` has run in the forked process, so the caller can rely on whatever the
  // child took being held already.
  template <class F>
  explicit Child(F child) {
    // Both pipes are made before the fork so that the two processes share them: `ready_` carries
    // the child's byte to the parent, `go_` the parent's byte back.
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The result is kept until the go byte arrives. Leaving through _exit runs no destructors or
      // exit handlers, so the child does not tear down its copy of the test fixture.
      const int code = child();
      char byte = 'r';
      (void)!::write(ready_[1], &byte, 1);
      (void)!::read(go_[0], &byte, 1);
      ::_exit(code);
    }
    char byte = 0;
    (void)!::read(ready_[0], &byte, 1);
  }
  // To be called once, since it closes the descriptors. Answers -1 when the child ended by a
  // signal instead of exiting.
  int finish() {
    char byte = 'g';
    (void)!::write(go_[1], &byte, 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) ::close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

TEST_F(DriveLock, OneHolderAmongProcesses) {
  fs::create_directories(dir_ / "STICK");
  fs::create_directory_symlink(dir_ / "STICK", dir_ / "link");
  // Declared outside the lambda so that the child's lock outlives the call. The fork gives the
  // child its own copy, so the parent's `kept` stays empty.
  std::optional<RootLock> kept;
  {
    Child other([&] {
      auto lock = RootLock::acquire(dir_ / "link" / "");
      if (!lock) return 1;
      kept.emplace(std::move(*lock));
      return 0;
    });
    auto refused = RootLock::acquire(dir_ / "STICK");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kLockRefusal);
    EXPECT_EQ(other.finish(), 0);
  }
  // finish() has waited for the child to end, and its lock went with it.
  auto mine = RootLock::acquire(dir_ / "STICK");
  ASSERT_TRUE(mine);
  // Forked while `mine` is held: the child starts with a copy of the parent's memory and must
  // still be refused. Status 7 stands for the refusal, 0 for a lock wrongly granted.
  Child blocked([&] { return RootLock::acquire(dir_ / "link") ? 0 : 7; });
  EXPECT_EQ(blocked.finish(), 7);
}

// The root does not exist when the child locks it and is there once begin has returned. The parent
// then asks for an existing folder and must meet the same lock.
TEST_F(DriveLock, RootCreatedByTheSessionIsLockedForOtherProcesses) {
  const fs::path root = dir_ / "STICK" / "new";
  std::optional<UsbTransaction> kept;
  Child exporter([&] {
    auto lock = RootLock::acquire(root);
    if (!lock) return 1;
    auto txn = UsbSession::begin(UsbSession{root, std::move(*lock)});
    if (!txn) return 2;
    kept.emplace(std::move(*txn));
    return 0;
  });
  auto refused = RootLock::acquire(root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kLockRefusal);
  EXPECT_EQ(exporter.finish(), 0);
  EXPECT_TRUE(RootLock::acquire(root));
}

class Session : public test::ScratchTest {
 protected:
  // A refused lock is passed on as the session's own failure, so tests read both kinds of error
  // the same way.
  contracts::Expected<UsbTransaction, TxnFailure> begin(const fs::path& root, std::uint64_t now) {
    auto lock = RootLock::acquire(root);
    if (!lock) return contracts::unexpected(lock.error());
    return UsbSession::begin(UsbSession{root, std::move(*lock)}, now);
  }
  static constexpr std::uint64_t kNow = 1797525045;  // 20261217T163045Z
};

TEST_F(Session, BeginMakesFreshStagingFolders) {
  const fs::path root = dir_ / "STICK";
  auto first = begin(root, kNow);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->root_created);
  EXPECT_EQ(first->transaction_id, "20261217T163045Z");
  EXPECT_EQ(first->stage_dir, root / ".kavrel_stage" / "20261217T163045Z");
  EXPECT_TRUE(fs::is_directory(first->stage_dir));
  EXPECT_TRUE(fs::is_empty(first->stage_dir));
  // The lock moved into the transaction: still held.
  EXPECT_FALSE(RootLock::acquire(root));
  const std::string first_id = first->transaction_id;
  { auto done = std::move(*first); }
  // The block above ended the transaction and so freed the lock. The one taken here is a
  // temporary, gone before the next begin.
  ASSERT_TRUE(RootLock::acquire(root));

  // Same second as before, and the first staging folder is still on disk, so the name gets the
  // suffix -2.
  auto second = begin(root, kNow);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->root_created);
  EXPECT_EQ(second->transaction_id, "20261217T163045Z-2");
  { auto done = std::move(*second); }

  // Backup and recovered folders of a name keep it from being used, even as dangling links.
  fs::create_directories(root / ".kavrel_backup" / "20261217T163045Z-3");
  fs::create_directories(root / ".kavrel_recovered");
  fs::create_symlink(root / "nowhere", root / ".kavrel_recovered" / "20261217T163045Z-4");
  // The plain name and -2 are taken in staging, -3 in backup and -4 in recovered, which leaves -5.
  auto third = begin(root, kNow);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->transaction_id, "20261217T163045Z-5");
  EXPECT_FALSE(fs::exists(root / ".kavrel_stage" / "20261217T163045Z-3"));
  { auto done = std::move(*third); }

  auto epoch = begin(root, 0);
  ASSERT_TRUE(epoch);
  EXPECT_EQ(epoch->transaction_id, "19700101T000000Z");
  EXPECT_TRUE(parse_transaction_id(epoch->transaction_id));
}

TEST_F(Session, EveryCandidateTaken) {
  // A hundred thousand folders: made in memory, where they cost little.
  std::string tmpl = "/dev/shm/kavrel-clubusb-XXXXXX";
  // mkdtemp replaces the X's in `tmpl` itself, so from here on the string is the real folder's
  // path.
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(tmpl.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  // Cleans up on an early return from a failed ASSERT too; the error_code overload keeps the
  // destructor from throwing.
  struct Remove {
    fs::path p;
    ~Remove() { std::error_code ec; fs::remove_all(p, ec); }
  } remove{tmpl};
  const fs::path root = fs::path(tmpl) / "STICK";
  const fs::path stage = root / ".kavrel_stage";
  fs::create_directories(stage / "20261217T163045Z");
  // The plain name plus the suffixes 2 to 100000 make 100000 taken names.
  for (int n = 2; n <= 100000; ++n) fs::create_directory(stage / ("20261217T163045Z-" + std::to_string(n)));
  auto full = begin(root, kNow);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "could not allocate a staging directory name");
  EXPECT_EQ(full.error().phase, UsbTransactionPhase::preflight);
  EXPECT_TRUE(fs::exists(stage));  // not empty: kept
  // Frees the last candidate alone, which shows that the search reaches -100000 and stops right
  // after it.
  fs::remove_all(stage / "20261217T163045Z-100000");
  auto last = begin(root, kNow);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->transaction_id, "20261217T163045Z-100000");
}

TEST_F(Session, FailureRemovesOnlyTheEmptyFoldersItMade) {
  // A root whose staging parent's name is too long for the system: the root is made, the staging
  // parent cannot be.
  fs::path base = dir_;
  while (base.native().size() + 1 + 255 < 4090) base /= std::string(200, 'd');
  // The loop stops once the rest fits one component of at most 255 bytes. A base of 3900 bytes
  // gets 189 r's: 3900 + 1 + 189 = 4090. Adding `/.kavrel_stage` gives 4104, beyond Linux's path
  // limit of 4096.
  const fs::path root = base / std::string(4090 - base.native().size() - 1, 'r');
  ASSERT_EQ(root.native().size(), 4090u);
  fs::create_directories(base);
  auto failed = begin(root, kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot create `.kavrel_stage`: File name too long");
  EXPECT_EQ(failed.error().phase, UsbTransactionPhase::preflight);
  // The session made the root and takes it away again; `base` was there before and stays.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(base));
  EXPECT_TRUE(RootLock::acquire(root));  // released with the failed session

  // An export root that cannot be created at all.
  test::write_file(dir_ / "file", "x");
  auto blocked = begin(dir_ / "file" / "root", kNow);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message.rfind("cannot create the USB export root: ", 0), 0u) << blocked.error().message;

  // A staging parent that is a file: a root that existed stays, with what was in it.
  test::write_file(dir_ / "STICK" / ".kavrel_stage", "x");
  auto stage_file = begin(dir_ / "STICK", kNow);
  ASSERT_FALSE(stage_file);
  EXPECT_EQ(stage_file.error().message.rfind("cannot create `.kavrel_stage`: ", 0), 0u) << stage_file.error().message;
  EXPECT_TRUE(fs::exists(dir_ / "STICK" / ".kavrel_stage"));
}

TEST(TxnPathsLayout, DerivedFromRootAndId) {
  const TxnPaths p = TxnPaths::make("/media/S", "20261217T163045Z-2");
  EXPECT_EQ(p.stage_dir, fs::path("/media/S/.kavrel_stage/20261217T163045Z-2"));
  EXPECT_EQ(p.backup_dir, fs::path("/media/S/.kavrel_backup/20261217T163045Z-2"));
  // Paths compare element by element, so the doubled separator equals the single one expected
  // here.
  EXPECT_EQ(p.aside("Contents//A/t.mp3"), fs::path("/media/S/.kavrel_stage/20261217T163045Z-2/.displaced/Contents/A/t.mp3"));
}

}  // namespace
}  // namespace kavrel::engine::club_usb
