// Clears JACK's shared metadata database when a killed client left it locked.
//
// Every JACK client and server of this user shares one Berkeley DB environment for port metadata
// (/dev/shm/jack_db-<uid>), and opening a client attaches to it. A process killed while it held one
// of that environment's mutexes (a client killed or ended in the middle of its open, which
// PortAudio's start-up and every device re-listing perform) leaves it locked, and from then on
// every client open on the machine waits for ever. `jack_lsp` against a server that does not exist
// attaches and returns at once; when it has not returned within the limit the environment is
// wedged and is removed, so the next attach builds a fresh one. Programs already waiting on the old
// environment stay stuck: call this before starting anything that opens a JACK client.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace kavrel::test {

// True when the database was wedged and has been removed.
inline bool clear_wedged_jack_metadata() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("jack_lsp", "jack_lsp", "-s", "kavrel-no-such-server", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      // Every file goes: the environment's regions and the database, and the half-made
      // "__db.metadata.db" of a process killed while it created the database, on which every later
      // open waits.
      const std::string dir = "/dev/shm/jack_db-" + std::to_string(getuid());
      if (DIR* folder = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(folder))
          if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            std::remove((dir + "/" + entry->d_name).c_str());
        closedir(folder);
      }
      rmdir(dir.c_str());
      std::fprintf(stderr, "JACK's metadata database in %s was left locked; removed it\n", dir.c_str());
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kavrel::test
