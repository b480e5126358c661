// Linked into every test program: where it may (as root), the program runs with a /dev/shm and
// System V IPC of its own, before anything else in it starts.
//
// Test programs run side by side, and JACK keeps everything its servers and clients share in
// /dev/shm and in a System V shared memory registry: the servers' sockets and semaphores, the
// registry of at most eight servers, and one metadata database per user
// (/dev/shm/jack_db-<uid>). Any jackd that stops removes that whole database while other servers
// and their clients still use it, and a client whose open meets the removal leaks the half-opened
// database environment, which fails the leak check of a program that did nothing wrong. In a
// namespace of its own each program's servers and clients (the programs it starts included,
// which inherit it) meet only each other. The tmpfs goes away with the program's last process,
// with whatever JACK left in it.
//
// A program started by a test program shares its parent's (KAVREL_PRIVATE_IPC is set). Without
// the right to make namespaces the program runs as it is; the leak checker's default
// suppressions then cover the database's leak.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

__attribute__((constructor(101))) void enterPrivateIpc() {
  if (getenv("KAVREL_PRIVATE_IPC") != nullptr || getenv("KAVREL_SHARED_IPC") != nullptr) return;
  if (geteuid() != 0) return;
  if (unshare(CLONE_NEWNS) != 0) return;
  // Mounts made here must not propagate back to the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return;
  setenv("KAVREL_PRIVATE_IPC", "1", 1);
  // System V IPC goes private only along with /dev/shm (POSIX shared memory lives there).
  (void)unshare(CLONE_NEWIPC);
}

}  // namespace
