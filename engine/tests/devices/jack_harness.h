// A private JACK server with the dummy driver for one test, and a JACK client that measures the
// level arriving from the engine's output ports.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_metadata_guard.h"
#include "jack_registry.h"

namespace kavrel::test {

// Adding a variable to the environment grows its array under any thread that reads it at that
// moment (QtTest's watchdog reads its time-out at every test function, libjack's threads read the
// server name), and a reader can then follow a freed pointer. The variables the harness writes
// are therefore in place before main runs, so every later write only replaces a value.
// "default" is the name libjack uses when the variable is unset.
//
// Test programs run side by side, each on a server of its own, and libjack names a client's
// notification socket after the client alone: two programs opening clients of one name at the
// same moment take over each other's socket and one open fails. Each program's clients (the
// engine's and the hardware library's included) therefore carry its process id. A program it
// starts inherits the name and shares its server, where the server keeps the names apart.
inline std::string process_name() { return "kavrel-" + std::to_string(getpid()); }
inline std::string process_client_name(const char* role) { return process_name() + " " + role; }
inline const bool kJackEnvironmentSeeded = [] {
  setenv("JACK_NO_START_SERVER", "1", 0);
  setenv("JACK_DEFAULT_SERVER", "default", 0);
  setenv("KAVREL_JACK_CLIENT_NAME", process_name().c_str(), 1);
  return true;
}();

// How the dummy driver paces its cycles. Free: on its own clock, as a sound card does, so a client
// late for a cycle misses it; JACK then drops the MIDI events that cycle carried between clients
// (and the audio a late engine owed it is silence), which is what the audio tests measure. In
// Synchronous mode (jackd -S) a cycle ends only when every client has run it, up to the client
// time-out, so nothing is dropped: the tests of what a MIDI message carries run so, because on a
// loaded machine the virtual controller's process misses cycles.
enum class JackPacing { Free, Synchronous };

class JackServer {
 public:
  explicit JackServer(int outputs, int period = 256, JackPacing pacing = JackPacing::Free)
      : outputs_(outputs), period_(period), pacing_(pacing) {
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) previous_default_ = previous;
  }
  // Gives back the default server name it set: a program started later by the same test (a
  // screenshot tool, say) would otherwise reach for this name, which another test program may
  // have claimed by then, and be torn down with that program's server.
  ~JackServer() {
    stop(SIGTERM);
    if (slot_lock_ >= 0) close(slot_lock_);
    if (!name_.empty()) {
      if (previous_default_) setenv("JACK_DEFAULT_SERVER", previous_default_->c_str(), 1);
      else setenv("JACK_DEFAULT_SERVER", "default", 1);
    }
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }
  bool running() const { return pid_ > 0; }
  // Why the last start() failed: a test that needs the server fails with it (a server that
  // cannot be had is a fault of the machine, which a test run must show).
  const std::string& failure() const { return failure_; }

  // The end of what the server printed, for a failure message: a client open it refused says why
  // only there.
  // Each start appends to its slot's log (the servers before it, a killed one among them, stay
  // there); this is what the last start printed.
  std::string log() const {
    std::string text;
    if (FILE* f = std::fopen(log_path().c_str(), "r")) {
      if (std::fseek(f, static_cast<long>(log_offset_), SEEK_SET) == 0) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      }
      std::fclose(f);
    }
    if (text.size() > 3000) text.erase(0, text.size() - 3000);
    return "jackd " + name_ + " printed (" + log_path() + "):\n" + text;
  }

  // Starts jackd under the first free name of a small fixed set and waits until a client can
  // connect; false (with failure() saying why) when it cannot. A restart keeps the name. JACK's
  // registry holds only a few servers and frees the entry of a killed server only when a server of
  // the same name starts again, so names unique to each test process would fill it after a few
  // kills.
  // Test programs run side by side, so each name is claimed with a lock file first: without it two
  // programs could start servers of one name at once, the second one's server would exit on the
  // clash a moment after its probe had reached the first one's, and its clients would lose their
  // server when the first program finished. With every name taken, it waits for one to come free.
  // Registry entries that killed servers left behind are cleared first (see jack_registry.h).
  bool start() {
    // The part of a test program that runs beside other programs must not bring up a real-time
    // server: its suites with "Jack" in their class name run on their own.
    if (std::getenv("KAVREL_JACK_SUITES_APART") != nullptr) {
      std::fprintf(stderr, "a JACK server was started by a suite that runs beside other programs: "
                           "put \"Jack\" in its class name\n");
      std::abort();
    }
    clear_wedged_jack_metadata();
    failure_.clear();
    if (!jackd_installed()) {
      failure_ = "jackd is not installed (scripts/setup.sh installs it)";
      return false;
    }
    clear_stale_registry_entries();
    if (!name_.empty()) return start_named();
    constexpr int kWaitSeconds = 180;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    bool claimed = false;
    while (true) {
      for (int slot = 0; slot < kSlots; ++slot) {
        if (!claim_slot(slot)) continue;
        claimed = true;
        name_ = "kavrel-test-" + std::to_string(slot);
        if (start_named()) return true;
        name_.clear();
        close(slot_lock_);
        slot_lock_ = -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (!claimed)
          failure_ = "no JACK test server slot came free within " + std::to_string(kWaitSeconds) +
                     " s (/tmp/kavrel-jack-slot-N.lock; held by " + slot_holders() + ")";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      clear_stale_registry_entries();
    }
  }

 private:
  static constexpr int kSlots = 6;

  static std::string slot_path(int slot) { return "/tmp/kavrel-jack-slot-" + std::to_string(slot) + ".lock"; }

  static bool jackd_installed() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (!dir.empty() && access((dir + "/jackd").c_str(), X_OK) == 0) return true;
    return false;
  }

  // The processes holding the slots' locks, from /proc/locks: "pid 123 (slot 0), ...".
  static std::string slot_holders() {
    std::string holders;
    for (int slot = 0; slot < kSlots; ++slot) {
      struct stat st {};
      if (stat(slot_path(slot).c_str(), &st) != 0) continue;
      std::ifstream locks("/proc/locks");
      for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
        std::istringstream f(line);
        std::string id, kind, mode, access, device;
        long pid = 0;
        if (!(f >> id >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
        const auto colon = device.rfind(':');
        if (colon != std::string::npos && std::stoull("0" + device.substr(colon + 1)) == st.st_ino)
          holders += (holders.empty() ? "" : ", ") + ("pid " + std::to_string(pid) + " (slot " + std::to_string(slot) + ")");
      }
    }
    return holders.empty() ? "no process found" : holders;
  }

  // Clears what killed servers left in JACK's registry and says so.
  static void clear_stale_registry_entries() {
    for (const StaleJackServer& s : clear_dead_jack_servers())
      std::fprintf(stderr, "JACK test harness: cleared the registry entry of server %s (pid %d), which no longer runs\n",
                   s.name.c_str(), static_cast<int>(s.pid));
  }

  bool claim_slot(int slot) {
    const std::string path = slot_path(slot);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    slot_lock_ = fd;
    return true;
  }

  std::string log_path() const { return "/tmp/kavrel-jackd-" + name_ + ".log"; }

  // Waits until no registry entry holds this name (the entry of a server of ours that was killed
  // is cleared as soon as its process is gone) and removes the sockets a killed server of this
  // name left. False at the deadline, with failure() saying what held the name.
  bool await_name_free() {
    const std::string entry = "jack-" + std::to_string(getuid()) + ":" + name_ + ":";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      clear_stale_registry_entries();
      const std::vector<JackRegistryEntry> entries = read_jack_registry();
      if (std::none_of(entries.begin(), entries.end(), [&](const JackRegistryEntry& e) { return e.name == entry; })) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        failure_ = "the registry entry of server " + name_ + " stayed for 10 s; " + describe_jack_registry();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The server's request sockets: no server of this name runs now, so they are a dead one's.
    for (int which = 0; which < 4; ++which) {
      const std::string socket = "/dev/shm/jack_" + name_ + "_" + std::to_string(getuid()) + "_" + std::to_string(which);
      struct stat st {};
      if (lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(socket.c_str());
    }
    return true;
  }

  // Starts jackd under name_; a full registry (other programs' servers) is waited out.
  bool start_named() {
    constexpr int kWaitSeconds = 180;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (true) {
      if (!await_name_free()) return false;
      if (start_named_once()) return true;
      if (log().find("Too many servers already active") == std::string::npos) return false;
      if (std::chrono::steady_clock::now() >= deadline) {
        failure_ = "JACK's registry stayed full for " + std::to_string(kWaitSeconds) + " s; " + failure_;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  bool start_named_once() {
    // PortAudio and the test client both reach this server by its name.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const std::string outs = std::to_string(outputs_);
    const std::string period = std::to_string(period_);
    const std::string log_file = log_path();  // no allocation between fork and exec
    {
      // A log grown past a few megabytes starts again; otherwise this start's part follows.
      struct stat st {};
      const bool large = stat(log_file.c_str(), &st) == 0 && st.st_size > (4 << 20);
      std::FILE* f = std::fopen(log_file.c_str(), large ? "w" : "a");
      if (f != nullptr) {
        std::fprintf(f, "--- jackd -n %s started by test process %d\n", name_.c_str(), static_cast<int>(getpid()));
        std::fflush(f);
        log_offset_ = static_cast<std::size_t>(std::ftell(f));
        std::fclose(f);
      }
    }
    std::vector<std::string> words = {"jackd", "-r"};
    if (pacing_ == JackPacing::Synchronous) words.emplace_back("-S");
    for (const std::string& w : {std::string("-n"), name_, std::string("-d"), std::string("dummy"), std::string("-r"),
                                 std::string("48000"), std::string("-p"), period, std::string("-C"), std::string("2"),
                                 std::string("-P"), outs})
      words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // Never outlive a crashed test. A terminate, not a kill: a server killed while it holds the
      // shared metadata database's lock wedges every JACK client on the machine.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      execvp("jackd", argv.data());
      _exit(127);
    }
    if (pid_ < 0) {
      failure_ = "cannot fork for jackd";
      return false;
    }
    // A loaded two-core machine running sanitizer builds can take several seconds to bring it up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        failure_ = "jackd -n " + name_ + " ended at its start; " + log() + "\n" + describe_jack_registry();
        return false;
      }
      jack_status_t st;
      jack_client_t* c = jack_client_open(process_client_name("probe").c_str(),
                                          static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                                          name_.c_str());
      if (c != nullptr) {
        jack_client_close(c);
        // A server of this name run by another test answers too: ours must still be running.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          failure_ = "jackd -n " + name_ + " ended at its start (another server of its name answered); " + log() + "\n" +
                     describe_jack_registry();
          return false;
        }
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "jackd -n " + name_ + " took no client within 20 s; " + log() + "\n" + describe_jack_registry();
    stop(SIGTERM);
    return false;
  }

 public:
  // Sends `sig` and leaves the server be (SIGSTOP and SIGCONT stall it and let it go on).
  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

  // Sends `sig`; a server still running 5 s after a terminate is killed.
  void stop(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  int outputs_;
  int period_;
  JackPacing pacing_;
  std::string name_;
  std::optional<std::string> previous_default_;
  pid_t pid_ = -1;
  int slot_lock_ = -1;
  std::size_t log_offset_ = 0;
  std::string failure_;
};

// Registers one input per engine output port and sums the energy that arrives on each.
class JackCapture {
 public:
  static constexpr int kPorts = 6;

  // `role` names the client beside the process ("capture" unless two are open).
  bool open(const std::string& server, const char* role = "capture") {
    jack_status_t st;
    client_ = jack_client_open(process_client_name(role).c_str(),
                               static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, server.c_str());
    if (client_ == nullptr) return false;
    for (int i = 0; i < kPorts; ++i)
      ports_[i] = jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackCapture::process, this);
    return jack_activate(client_) == 0;
  }

  ~JackCapture() {
    if (client_) jack_client_close(client_);
  }

  // Connects the engine's output ports (every output port outside the server's own and ours)
  // in their order to our inputs; answers how many were connected.
  int connect_engine_outputs() {
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    std::vector<std::string> engine_ports;
    const std::string own = std::string(jack_get_client_name(client_)) + ":";
    for (int i = 0; names && names[i]; ++i) {
      const std::string n = names[i];
      if (n.rfind("system:", 0) == 0 || n.rfind(own, 0) == 0) continue;
      engine_ports.push_back(n);
    }
    if (names) jack_free(names);
    std::sort(engine_ports.begin(), engine_ports.end());
    int connected = 0;
    for (std::size_t i = 0; i < engine_ports.size() && i < kPorts; ++i)
      if (jack_connect(client_, engine_ports[i].c_str(), jack_port_name(ports_[i])) == 0) ++connected;
    return connected;
  }

  // The full names of the ports connected to `port` (a full name), sorted.
  std::vector<std::string> connections(const std::string& port) {
    std::vector<std::string> out;
    jack_port_t* p = jack_port_by_name(client_, port.c_str());
    if (p == nullptr) return out;
    const char** names = jack_port_get_all_connections(client_, p);
    for (int i = 0; names && names[i]; ++i) out.emplace_back(names[i]);
    if (names) jack_free(names);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Waits up to two seconds for `port`'s connections to be `expected` (sorted): the server makes a
  // connection known to other clients a moment after it was made. On a time-out it says what
  // the port had.
  ::testing::AssertionResult await_connections(const std::string& port, std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<std::string> now = connections(port);
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = connections(port);
    }
    if (now == expected) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << port << " is connected to:";
    for (const auto& n : now) failure << " " << n;
    return failure;
  }

  bool disconnect(const std::string& source, const std::string& destination) {
    return jack_disconnect(client_, source.c_str(), destination.c_str()) == 0;
  }

  bool connect(const std::string& source, const std::string& destination) {
    return jack_connect(client_, source.c_str(), destination.c_str()) == 0;
  }

  // The full name of our input `index` (0-based).
  std::string input_name(int index) const { return jack_port_name(ports_[index]); }

  // Whether a client of that name is connected to the server.
  bool server_has_client(const char* name) {
    char* uuid = jack_get_uuid_for_client_name(client_, name);
    if (uuid == nullptr) return false;
    jack_free(uuid);
    return true;
  }

  // RMS of each port over the next `ms` milliseconds.
  std::vector<double> measure(int ms) {
    for (auto& e : energy_) e.store(0);
    frames_.store(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::vector<double> rms(kPorts, 0.0);
    const double n = static_cast<double>(frames_.load());
    for (int i = 0; i < kPorts; ++i) rms[i] = n > 0 ? std::sqrt(energy_[i].load() / n) : 0.0;
    return rms;
  }

 private:
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<JackCapture*>(arg);
    for (int p = 0; p < kPorts; ++p) {
      const auto* buf = static_cast<const float*>(jack_port_get_buffer(self->ports_[p], frames));
      double sum = 0;
      for (jack_nframes_t i = 0; i < frames; ++i) sum += static_cast<double>(buf[i]) * buf[i];
      self->energy_[p].fetch_add(sum);
    }
    self->frames_.fetch_add(frames);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[kPorts] = {};
  std::atomic<double> energy_[kPorts] = {};
  std::atomic<std::uint64_t> frames_{0};
};

}  // namespace kavrel::test
