// JACK's server registry after killed servers: once eight servers of other names were killed, a
// new server refuses to start ("Too many servers already active"); the harness clears the entries
// of the dead ones (only those) and starts. The machine's JACK is never touched: the case runs
// again as a child in private IPC and mount namespaces, with shared memory of its own (where JACK
// keeps its sockets too). /tmp stays the machine's: the build tree may live there, and the
// harness's server takes one of the machine's slots like any other test's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "jack_harness.h"
#include "../support/run_process.h"

namespace kavrel::test {
namespace {

constexpr const char* kChildVariable = "KAVREL_JACK_REGISTRY_CHILD";

// A jackd of `name` that answers a client; its pid, or -1 when it did not come up.
pid_t start_jackd(const std::string& name, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    execlp("jackd", "jackd", "-r", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    jack_status_t st;
    if (jack_client_t* c = jack_client_open("registry-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &st, name.c_str())) {
      jack_client_close(c);
      return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JackRegistry, DeadServersEntriesAreClearedAndTheHarnessStarts) {
  if (std::getenv(kChildVariable) == nullptr) {
    if (geteuid() != 0) GTEST_SKIP() << "private namespaces need root";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto r = test_support::run_within(
        {"env", std::string(kChildVariable) + "=1", "unshare", "--ipc", "--mount", "--fork", "--", "sh", "-c",
         "mount -t tmpfs tmpfs /dev/shm && exec \"$0\" "
         "--gtest_filter=JackRegistry.DeadServersEntriesAreClearedAndTheHarnessStarts",
         self},
        std::chrono::seconds(240));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    // The harness names each entry it cleared, and only those of the killed servers.
    const std::string prefix = "JACK test harness: cleared the registry entry of server jack-" + std::to_string(getuid()) + ":";
    for (int i = 0; i < 7; ++i)
      EXPECT_NE(r.output.find(prefix + "registry-killed-" + std::to_string(i) + ":"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(prefix + "registry-live:"), std::string::npos) << r.output;
    return;
  }
  // One server that keeps running, then seven killed ones: the registry's eight entries are taken.
  const pid_t live = start_jackd("registry-live", "/dev/shm/registry-live.log");
  ASSERT_GT(live, 0) << file_text("/dev/shm/registry-live.log");
  for (int i = 0; i < 7; ++i) {
    const std::string name = "registry-killed-" + std::to_string(i);
    const pid_t pid = start_jackd(name, "/dev/shm/" + name + ".log");
    ASSERT_GT(pid, 0) << file_text("/dev/shm/" + name + ".log");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_EQ(start_jackd("registry-ninth", "/dev/shm/registry-ninth.log"), -1);
  EXPECT_NE(file_text("/dev/shm/registry-ninth.log").find("Too many servers already active"), std::string::npos)
      << file_text("/dev/shm/registry-ninth.log");
  {
    JackServer server(2);
    ASSERT_TRUE(server.start()) << server.failure();
  }
  EXPECT_TRUE(clear_dead_jack_servers().empty());  // the server that stopped cleanly took its entry
  jack_status_t st;
  jack_client_t* c = jack_client_open("registry-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                                      "registry-live");
  ASSERT_NE(c, nullptr) << "the server that kept running lost its entry";
  jack_client_close(c);
  kill(live, SIGTERM);
  waitpid(live, nullptr, 0);
}

}  // namespace
}  // namespace kavrel::test
