// JACK's machine-wide registry of running servers, kept by the JACK library in the shared memory
// segment "/jack-shm-registry" under the System V semaphore 0x282929. It holds eight servers.
// A server that was killed leaves its entry behind, and the library frees an entry only when a
// server of the same name starts again; once the killed servers of other names fill the eight
// entries, every new server fails with "Too many servers already active". The test harness
// therefore clears the entries of servers whose process no longer exists before it starts one,
// under the registry's own lock, as the library does for a same-name server. The shared memory of
// a dead server is reclaimed by the next server's start (the library's own clean-up).
#pragma once

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace kavrel::test {

// The registry's layout (JACK 1.9, POSIX shared memory): a header of magic, protocol, type, total
// size, header size and entry size, then the eight server slots of a process id and a name.
struct JackRegistryLayout {
  static constexpr std::uint32_t kMagic = 0x4a41434b;  // "JACK"
  static constexpr key_t kLockKey = 0x282929;
  static constexpr int kServers = 8;
  static constexpr std::size_t kServersAt = 24;
  static constexpr std::size_t kServerSize = 264;  // pid_t and a 257-byte name, padded
  static constexpr std::size_t kNameSize = 257;
};

struct StaleJackServer {
  pid_t pid;
  std::string name;  // the registry's name: "jack-<uid>:<server name>:"
};

// Clears the registry entries of servers whose process no longer exists and returns them; an
// empty list when there are none, or when the registry is absent, of another layout, or its lock
// cannot be had within five seconds (the harness then starts as before).
inline std::vector<StaleJackServer> clear_dead_jack_servers(const char* segment = "/jack-shm-registry") {
  using L = JackRegistryLayout;
  std::vector<StaleJackServer> cleared;
  const int lock = semget(L::kLockKey, 0, 0);
  if (lock < 0) return cleared;
  const int fd = shm_open(segment, O_RDWR, 0);
  if (fd < 0) return cleared;
  struct stat st {};
  const bool sized = fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= L::kServersAt + L::kServers * L::kServerSize;
  void* map = sized ? mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return cleared;
  auto* bytes = static_cast<unsigned char*>(map);
  std::uint32_t magic = 0, header = 0;
  std::memcpy(&magic, bytes, sizeof magic);
  std::memcpy(&header, bytes + 16, sizeof header);
  // SEM_UNDO gives the lock back should this process die holding it.
  sembuf take{0, -1, SEM_UNDO};
  const timespec wait{5, 0};
  if (magic == L::kMagic && header == L::kServersAt + L::kServers * L::kServerSize && semtimedop(lock, &take, 1, &wait) == 0) {
    for (int i = 0; i < L::kServers; ++i) {
      unsigned char* slot = bytes + L::kServersAt + static_cast<std::size_t>(i) * L::kServerSize;
      pid_t pid = 0;
      std::memcpy(&pid, slot, sizeof pid);
      if (pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
      const char* name = reinterpret_cast<const char*>(slot + sizeof pid);
      cleared.push_back({pid, std::string(name, strnlen(name, L::kNameSize))});
      std::memset(slot, 0, L::kServerSize);
    }
    sembuf give{0, 1, SEM_UNDO};
    semop(lock, &give, 1);
  }
  munmap(map, static_cast<std::size_t>(st.st_size));
  return cleared;
}

struct JackRegistryEntry {
  pid_t pid;
  std::string name;  // "jack-<uid>:<server name>:"
  bool running;
};

// The registry's entries as they are now (read without its lock, for checks and messages); none
// when it is absent or of another layout.
inline std::vector<JackRegistryEntry> read_jack_registry(std::string* problem = nullptr,
                                                         const char* segment = "/jack-shm-registry") {
  using L = JackRegistryLayout;
  std::vector<JackRegistryEntry> entries;
  const int fd = shm_open(segment, O_RDONLY, 0);
  if (fd < 0) {
    if (problem) *problem = "no JACK server registry";
    return entries;
  }
  struct stat st {};
  const bool sized = fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= L::kServersAt + L::kServers * L::kServerSize;
  void* map = sized ? mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) {
    if (problem) *problem = "a JACK server registry of another layout";
    return entries;
  }
  const auto* bytes = static_cast<const unsigned char*>(map);
  for (int i = 0; i < L::kServers; ++i) {
    const unsigned char* slot = bytes + L::kServersAt + static_cast<std::size_t>(i) * L::kServerSize;
    pid_t pid = 0;
    std::memcpy(&pid, slot, sizeof pid);
    if (pid <= 0) continue;
    const char* name = reinterpret_cast<const char*>(slot + sizeof pid);
    entries.push_back({pid, std::string(name, strnlen(name, L::kNameSize)), kill(pid, 0) == 0 || errno != ESRCH});
  }
  munmap(map, static_cast<std::size_t>(st.st_size));
  return entries;
}

// The registry's entries as "name (pid N, running|gone)", comma-separated, for a failure message.
inline std::string describe_jack_registry() {
  std::string problem;
  const std::vector<JackRegistryEntry> entries = read_jack_registry(&problem);
  if (!problem.empty()) return problem;
  std::string out;
  for (const JackRegistryEntry& e : entries)
    out += (out.empty() ? "" : ", ") + e.name + " (pid " + std::to_string(e.pid) + (e.running ? ", running)" : ", gone)");
  return "JACK server registry: " + (out.empty() ? std::string("empty") : out);
}

}  // namespace kavrel::test
