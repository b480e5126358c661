// Runs an outside program (sox, ffprobe, our own tools) from a test and collects what it prints.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavrel::test_support {

struct ProcessResult {
  int status = -1;
  std::string output;  // standard output and standard error together
  bool timed_out = false;
  pid_t pid = -1;  // run_within: the program's process id, which is also its process group's
};

// Starts a program with an argument vector (no shell), its standard output and standard error on
// one pipe whose reading end goes to `output`; in a process group of its own when `own_group`.
// posix_spawn rather than fork: a sanitizer build's test process maps terabytes of shadow memory,
// and copying its page tables for each child made every spawn cost tens of ms. -1 when it cannot
// be started.
inline pid_t spawn_with_output(const std::vector<std::string>& args, bool own_group, int* output) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  *output = fds[0];
  return pid;
}

// Runs a program with an argument vector (no shell) and waits for it; status 127 when it cannot
// be started.
inline ProcessResult run(const std::vector<std::string>& args) {
  int out = -1;
  const pid_t pid = spawn_with_output(args, false, &out);
  if (pid < 0) return {127, {}};
  ProcessResult r;
  char buf[4096];
  ssize_t got;
  while ((got = read(out, buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(got));
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The processes of process group `pgid`, read from /proc.
inline std::vector<pid_t> process_group_members(pid_t pgid) {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z')
      members.push_back(pid);
  }
  closedir(proc);
  return members;
}

inline std::string process_command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether child `pid` has ended, without reaping it.
inline bool child_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// Ends the process group that child `leader` leads. The leader is taken for a wrapper that cleans
// up after its command once that has ended (an X runner ends its X server and removes its files,
// dbus-run-session ends its bus): every other member except the servers and wrappers named in
// `spared` is killed first, and the leader gets a few seconds to clean up. What is left of the
// group is then terminated, and killed a moment later. Terminating the leader instead would end
// it before its clean-up (xvfb-run leaves its X server running for good).
inline void end_process_group(pid_t leader,
                              std::initializer_list<std::string_view> spared = {"Xvfb", "xvfb-run", "dbus-run-session",
                                                                                "dbus-daemon"}) {
  auto is_spared = [&](pid_t pid) {
    const std::string name = process_command_name(pid);
    for (std::string_view s : spared)
      if (name == s) return true;
    return false;
  };
  for (const pid_t pid : process_group_members(leader))
    if (pid != leader && !is_spared(pid)) kill(pid, SIGKILL);
  auto wait_for = [&](auto done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  wait_for([&] { return child_ended(leader); }, std::chrono::seconds(10));
  kill(-leader, SIGTERM);
  auto group_gone = [&] { return process_group_members(leader).empty() && child_ended(leader); };
  wait_for(group_gone, std::chrono::seconds(3));
  kill(-leader, SIGKILL);
  wait_for(group_gone, std::chrono::seconds(2));
}

// Runs a program like run(), in a process group of its own, for at most `timeout`: past it the
// group is ended (end_process_group), the result is marked timed out and its output (what was
// printed until then) says so.
inline ProcessResult run_within(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  int out = -1;
  const pid_t pid = spawn_with_output(args, true, &out);
  if (pid < 0) return {127, {}};
  ProcessResult r;
  r.pid = pid;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reads what arrives until the pipe closes or `until` passes.
  auto drain = [&](std::chrono::steady_clock::time_point until) {
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = read(out, buf, sizeof buf);
      if (got <= 0) return true;
      r.output.append(buf, static_cast<std::size_t>(got));
    }
  };
  bool closed = drain(deadline);
  // A program may close its output and still run.
  while (closed && !child_ended(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!child_ended(pid)) {
    r.timed_out = true;
    end_process_group(pid);
    if (!closed) drain(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    std::string command;
    for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
    r.output += "\n[did not end within " + std::to_string(timeout.count() / 1000) +
                " s; its process group was ended: " + command + "]\n";
  }
  close(out);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = r.timed_out ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace kavrel::test_support
