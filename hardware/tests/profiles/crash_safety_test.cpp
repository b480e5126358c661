// Crash safety of saves on real files: the system calls a save makes (seen by strace), failures
// injected into them, and a saving process killed between any two steps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>

#include "../../../engine/tests/support/run_process.h"
#include "profile_fixture.h"
#include "session/profile_store.h"

namespace kavrel::hw::test {
namespace {

using Files = std::map<std::string, std::string>;

constexpr const char* kChildVariable = "KAVREL_PROFILE_SAVE_CHILD";

ControllerPreset version(const std::string& id, const std::string& name) {
  ControllerPreset p = make_profile(id);
  p.name = name;
  return p;
}

// The profiles saved by every test here: "user-a" with primary and backup, "user-b" with a
// primary only.
void write_old_profiles(const fs::path& d) {
  write_file(d / "user-a.toml", profile_text(version("user-a", "A1")));
  write_file(d / "user-a.toml.bak", profile_text(version("user-a", "A0")));
  write_file(d / "user-b.toml", profile_text(version("user-b", "B1")));
}

std::vector<ControllerPreset> new_profiles() { return {version("user-a", "A2"), version("user-b", "B2")}; }

// Run as a child of a test (this program with the variable set to a folder): opens the folder,
// saves the new profiles, prints the outcome and ends before any test runs.
const bool kChildRun = [] {
  const char* dir = std::getenv(kChildVariable);
  if (!dir) return false;
  const std::atomic<bool> running{false};
  auto opened = ProfileStore::open(fs::path(dir), {}, running);
  std::string outcome = "open failed";
  if (opened) {
    const auto error = opened->store.save_many(new_profiles());
    outcome = error ? error->display() : "saved";
  }
  std::printf("%s\n", outcome.c_str());
  std::fflush(stdout);
  std::_Exit(0);
}();

// Runs the child save under strace with the given options; returns strace's log and the child's
// outcome line.
std::pair<std::string, std::string> traced_save(const fs::path& dir, std::vector<std::string> options) {
  const fs::path log = dir.parent_path() / (dir.filename().string() + ".strace");
  std::vector<std::string> args = {"strace", "-f", "-o", log.string()};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"/usr/bin/env", std::string(kChildVariable) + "=" + dir.string(),
                           fs::read_symlink("/proc/self/exe").string()});
  const test_support::ProcessResult r = test_support::run(args);
  std::string trace = read_file(log);
  fs::remove(log);
  return {trace, r.output};
}

TEST(SaveSystemCalls, ExclusiveTemporariesSyncedRenamedAndFolderSynced) {
  TempDir dir;
  const fs::path d = dir.path();
  write_old_profiles(d);
  const auto [trace, outcome] = traced_save(d, {"-e", "trace=%file,fsync"});
  ASSERT_EQ(outcome, "saved\n") << trace;

  const std::string p = d.string();
  // Each call must appear on a later line than the one before, and succeed; "{fd}" stands for
  // the descriptor that the last open returned.
  const std::string tmp_flags = "\", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0600)";
  const std::string folder_open = "openat(AT_FDCWD, \"" + p + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY)";
  const std::vector<std::string> steps = {
      "openat(AT_FDCWD, \"" + p + "/user-a.toml.tmp" + tmp_flags,
      "fsync({fd})",
      "openat(AT_FDCWD, \"" + p + "/user-b.toml.tmp" + tmp_flags,
      "fsync({fd})",
      "link(\"" + p + "/user-a.toml.bak\", \"" + p + "/user-a.toml.bak.tmp\")",
      "rename(\"" + p + "/user-a.toml\", \"" + p + "/user-a.toml.bak\")",
      "rename(\"" + p + "/user-a.toml.tmp\", \"" + p + "/user-a.toml\")",
      "rename(\"" + p + "/user-b.toml\", \"" + p + "/user-b.toml.bak\")",
      "rename(\"" + p + "/user-b.toml.tmp\", \"" + p + "/user-b.toml\")",
      folder_open,
      "fsync({fd})",
      "unlink(\"" + p + "/user-a.toml.bak.tmp\")",
      folder_open,
      "fsync({fd})",
  };
  std::istringstream lines(trace);
  std::string line, fd;
  std::size_t next = 0;
  while (next < steps.size() && std::getline(lines, line)) {
    std::string call = steps[next];
    if (const auto at = call.find("{fd}"); at != std::string::npos) call.replace(at, 4, fd);
    const auto result = line.rfind("= ");
    if (line.find(call) == std::string::npos || result == std::string::npos || line[result + 2] == '-') continue;
    if (call.starts_with("openat")) fd = line.substr(result + 2);
    ++next;
  }
  EXPECT_EQ(next, steps.size()) << "missing: " << (next < steps.size() ? steps[next] : "") << "\n" << trace;
  EXPECT_EQ(folder_contents(d), (Files{{"user-a.toml", profile_text(version("user-a", "A2"))},
                                       {"user-a.toml.bak", profile_text(version("user-a", "A1"))},
                                       {"user-b.toml", profile_text(version("user-b", "B2"))},
                                       {"user-b.toml.bak", profile_text(version("user-b", "B1"))}}));
}

TEST(SaveSystemCalls, InjectedFailuresLeaveTheOldFiles) {
  // The four renames (user-a to backup, user-a in place, user-b to backup, user-b in place) and
  // the four syncs (two temporaries, the folder twice).
  const struct {
    std::string call;
    int when;
  } cases[] = {{"rename", 1}, {"rename", 2}, {"rename", 3}, {"rename", 4},
               {"fsync", 1},  {"fsync", 2},  {"fsync", 3},  {"fsync", 4}, {"link", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " #" + std::to_string(c.when));
    TempDir dir;
    const fs::path d = dir.path();
    write_old_profiles(d);
    const Files before = folder_contents(d);
    const std::string inject = "inject=" + c.call + ":error=EIO:when=" + std::to_string(c.when);
    const auto [trace, outcome] = traced_save(d, {"-e", "trace=" + c.call, "-e", inject});
    EXPECT_THAT(outcome, ::testing::StartsWith("ProfileWriteFailed: "));
    EXPECT_THAT(outcome, ::testing::HasSubstr("Input/output error"));
    EXPECT_THAT(outcome, ::testing::Not(::testing::HasSubstr("rollback/cleanup failed")));
    EXPECT_THAT(trace, ::testing::HasSubstr("(INJECTED)"));
    EXPECT_EQ(folder_contents(d), before);
  }
}

// Forks a child that saves the new profiles and stops for good after its `stop_after`-th step;
// kills it there with SIGKILL. Returns false when the save ended before that step.
bool kill_save_after_step(const fs::path& d, int stop_after) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::atomic<bool> running{false};
    auto opened = ProfileStore::open(d, {}, running);
    if (!opened) std::_Exit(2);
    int steps = 0;
    opened->store.step_hook = [&](std::string_view) {
      if (++steps < stop_after) return;
      const char at = 'S';
      (void)!::write(fds[1], &at, 1);
      for (;;) ::pause();
    };
    (void)opened->store.save_many(new_profiles());
    const char done = 'D';
    (void)!::write(fds[1], &done, 1);
    std::_Exit(0);
  }
  ::close(fds[1]);
  char got = 0;
  const bool stopped = ::read(fds[0], &got, 1) == 1 && got == 'S';
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return stopped;
}

TEST(SaveCrash, KilledAtEveryStepTheNextOpenLoadsOldOrNewAndRepairs) {
  // The steps in order: two temporaries written, user-a's backup retained, user-a moved to its
  // backup, committed, the same two for user-b, the folder synced, the retention link removed.
  const int kSteps = 9;
  const int a_new_from = 5, b_new_from = 7;
  for (int stop_after = 1; stop_after <= kSteps + 1; ++stop_after) {
    SCOPED_TRACE("killed after step " + std::to_string(stop_after));
    TempDir dir;
    const fs::path d = dir.path();
    write_old_profiles(d);
    const bool killed = kill_save_after_step(d, stop_after);
    EXPECT_EQ(killed, stop_after <= kSteps);

    const std::atomic<bool> running{false};
    auto opened = ProfileStore::open(d, {}, running);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_TRUE(opened->report.skipped.empty()) << opened->report.to_json();
    std::map<std::string, std::string> names;
    for (const auto& p : opened->profiles) names[p.id] = p.name;
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"user-a", stop_after >= a_new_from ? "A2" : "A1"},
                                                         {"user-b", stop_after >= b_new_from ? "B2" : "B1"}}));
    for (const auto& [name, text] : folder_contents(d)) EXPECT_FALSE(name.ends_with(".bak.tmp")) << name;
    // user-a's backup always holds the version before the one loaded.
    EXPECT_EQ(read_file(d / "user-a.toml.bak"),
              profile_text(version("user-a", stop_after >= a_new_from ? "A1" : "A0")));

    // The next save goes through and clears what the killed one left.
    ASSERT_EQ(opened->store.save_many({version("user-a", "A3"), version("user-b", "B3")}), std::nullopt);
    for (const auto& [name, text] : folder_contents(d)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    EXPECT_EQ(read_file(d / "user-a.toml"), profile_text(version("user-a", "A3")));
    EXPECT_EQ(read_file(d / "user-b.toml"), profile_text(version("user-b", "B3")));
  }
}

}  // namespace
}  // namespace kavrel::hw::test
