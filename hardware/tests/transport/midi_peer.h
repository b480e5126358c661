#pragma once
// A virtual MIDI controller made by python-rtmidi (through mido, midi_peer.py beside this file),
// run as a child process and driven one command line at a time.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kavrel::test {

// The virtual controller process, driven line by line.
class MidiPeer {
 public:
  explicit MidiPeer(std::string script) : script_(std::move(script)) {}
  bool start(const std::string& api, const std::string& client = "KavrelTestCtl", const std::string& mode = "both",
             const std::string& port = "DDJ-TEST MIDI 1") {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl("/usr/bin/python3", "python3", script_.c_str(), api.c_str(), client.c_str(), port.c_str(), mode.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    return line(std::chrono::seconds(15)) == "ready";
  }

  std::string ask(const std::string& command) {
    const std::string text = command + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "write failed";
    return line(std::chrono::seconds(15));
  }

  void stop() {
    if (pid_ <= 0) return;
    (void)!write(in_, "quit\n", 5);
    close(in_);
    close(out_);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  ~MidiPeer() { stop(); }

 private:
  std::string line(std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return got;
      got += c;
    }
    return "timeout: " + got;
  }

  std::string script_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace kavrel::test
