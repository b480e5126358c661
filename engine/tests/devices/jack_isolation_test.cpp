// Test programs that run side by side keep their JACK servers and clients apart: a jackd that stops
// removes its user's whole metadata database (/dev/shm/jack_db-<uid>), and another program's
// clients opening against it then fail or leak. Each test program runs with a /dev/shm of its own
// where it may (as root), so a server that another program stops leaves this program's database
// in place. The other program is this one again, started as a fresh program outside this one's
// shared memory.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jack_harness.h"
#include "../support/run_process.h"

namespace kavrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIsolationChild = "KAVREL_JACK_ISOLATION_CHILD";
constexpr const char* kIsolationMarker = "/dev/shm/kavrel-jack-isolation-child";

std::string own_metadata_database() { return "/dev/shm/jack_db-" + std::to_string(getuid()); }

TEST(JackIsolation, AServerAnotherProgramStopsLeavesThisProgramsDatabase) {
  if (std::getenv(kIsolationChild) != nullptr) {
    // The other program: a server of its own, a client on it, and the server stopped.
    std::ofstream(kIsolationMarker) << "x";
    JackServer server(2);
    ASSERT_TRUE(server.start()) << server.failure();
    JackCapture capture;
    ASSERT_TRUE(capture.open(server.name())) << server.log();
    server.stop(SIGTERM);
    EXPECT_FALSE(fs::exists(own_metadata_database())) << "jackd no longer removes its database as it stops";
    return;
  }
  if (geteuid() != 0) GTEST_SKIP() << "a test program gets a /dev/shm of its own only as root";
  ASSERT_NE(std::getenv("KAVREL_PRIVATE_IPC"), nullptr) << "this program runs in the machine's /dev/shm";
  JackServer server(2);
  ASSERT_TRUE(server.start()) << server.failure();
  JackCapture before;
  ASSERT_TRUE(before.open(server.name())) << server.log();
  ASSERT_TRUE(fs::is_directory(own_metadata_database()));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto r = test_support::run_within({"env", "-u", "KAVREL_PRIVATE_IPC", std::string(kIsolationChild) + "=1", self,
                                           "--gtest_filter=JackIsolation.AServerAnotherProgramStopsLeavesThisProgramsDatabase"},
                                          std::chrono::seconds(240));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;

  // The other program's shared memory was its own, and this program's database is still there:
  // a client opens against this program's server as before.
  EXPECT_FALSE(fs::exists(kIsolationMarker));
  EXPECT_TRUE(fs::is_directory(own_metadata_database()));
  JackCapture after;
  EXPECT_TRUE(after.open(server.name())) << server.log();
}

}  // namespace
}  // namespace kavrel::test
