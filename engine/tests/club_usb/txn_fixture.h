#pragma once
// A stick in a tmpfs folder with one begun transaction, for the install's tests.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "club_usb/session.h"
#include "club_usb/transaction/commit.h"
#include "club_usb/transaction/plan.h"
#include "club_usb/transaction/stick_stat.h"
#include "club_usb/transaction/test_hook.h"
#include "fixture.h"

namespace kavrel::engine::club_usb::test {

// Relative path -> content.
using Tree = std::map<std::string, std::string>;

inline void write_tree(const fs::path& base, const Tree& tree) {
  for (const auto& [rel, bytes] : tree) write_file(rel_to_path(base, rel), bytes);
}

// Every regular file below `base` except the system's own folders, with its content.
inline Tree read_tree(const fs::path& base) {
  Tree out;
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), base).generic_string();
    if (it->is_directory() && rel.starts_with(".kavrel_")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = read_file(it->path());
  }
  return out;
}

using club_usb::exists_no_follow;

// A stick with databases, a stale "-wal", a settings file, audio and a file of the user's own, and
// an export that replaces the databases and settings and adds analysis and audio. Install order:
// 0 Contents/New/b.mp3, 1 the analysis file, 2 MYSETTING.DAT, 3 export.pdb, 4 the stale "-wal"
// (aside only), 5 exportLibrary.db.
inline const Tree kStick = {
    {"PIONEER/rekordbox/export.pdb", "old pdb"},
    {"PIONEER/rekordbox/exportLibrary.db", "old db"},
    {"PIONEER/rekordbox/exportLibrary.db-wal", "stale wal"},
    {"PIONEER/MYSETTING.DAT", "old settings"},
    {"Contents/Old/a.mp3", "old audio"},
    {"notes.txt", "the user's own"},
};
inline const Tree kStaged = {
    {"PIONEER/rekordbox/export.pdb", "new pdb"},
    {"PIONEER/rekordbox/exportLibrary.db", "new db!"},
    {"PIONEER/MYSETTING.DAT", "new settings"},
    {"PIONEER/USBANLZ/P001/0001/ANLZ0000.DAT", "anlz"},
    {"Contents/New/b.mp3", "new audio"},
};

inline Tree after_commit() {
  Tree t = {{"Contents/Old/a.mp3", "old audio"}, {"notes.txt", "the user's own"}};
  for (const auto& [rel, bytes] : kStaged) t[rel] = bytes;
  return t;
}

// A scratch stick on tmpfs (links and odd entries are possible there, unlike on the images).
class TxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "kavrel-txn-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "STICK";
    fs::create_directories(root_);
  }
  void TearDown() override {
#ifdef KAVREL_TXN_TEST_HOOKS
    set_txn_test_hook({});
#endif
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Begins a transaction on the stick and stages `staged` in its staging folder.
  UsbTransaction begin(const Tree& staged, std::uint64_t epoch = 1797525000) {
    auto lock = RootLock::acquire(root_);
    EXPECT_TRUE(lock) << lock.error().message;
    auto txn = UsbSession::begin(UsbSession{root_, std::move(lock).value()}, epoch);
    EXPECT_TRUE(txn) << txn.error().message;
    write_tree(txn->stage_dir, staged);
    return std::move(txn).value();
  }

  static FreeBytesQuery plenty() {
    return [](const fs::path&) -> io::IoResult<std::uint64_t> { return std::uint64_t{1} << 40; };
  }

  fs::path dir_;
  fs::path root_;
};

}  // namespace kavrel::engine::club_usb::test

namespace kavrel::engine::club_usb::test {

#ifdef KAVREL_TXN_TEST_HOOKS
// Thrown by the hook to stop a commit where a crash would: nothing after that point runs, and
// the transaction (with its lock) simply ends.
struct StopHere {};

// Stages `staged`, commits and stops at the `hit`-th time `point` is reached (1 = the first);
// answers the transaction id.
inline std::string commit_until(TxnTest& t, UsbTransaction txn, TxnPoint point, int hit = 1) {
  const std::string id = txn.transaction_id;
  int seen = 0;
  set_txn_test_hook([&](TxnPoint p, std::size_t, const fs::path&) {
    if (p == point && ++seen == hit) throw StopHere{};
  });
  bool stopped = false;
  std::string outcome = "committed";
  try {
    auto r = UsbTransaction::commit(std::move(txn), 3, [](const fs::path&) -> io::IoResult<std::uint64_t> {
      return std::uint64_t{1} << 40;
    });
    if (!r) outcome = r.error().failure.message;
  } catch (const StopHere&) {
    stopped = true;
  }
  set_txn_test_hook({});
  EXPECT_TRUE(stopped) << "the commit never reached the point: " << outcome;
  (void)t;
  return id;
}
#endif

}  // namespace kavrel::engine::club_usb::test
