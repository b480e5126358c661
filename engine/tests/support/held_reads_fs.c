/* A read-only FUSE passthrough for tests whose reads must be slow, as on a slow stick or share:
 *
 *   kavrel_held_reads_fs SOURCE HOLD MOUNTPOINT
 *
 * shows the folder SOURCE at MOUNTPOINT (running in the foreground) and, while the file HOLD
 * exists, holds every read of a file there until HOLD is removed; while HOLD holds a number N
 * above 0 instead, every read waits N milliseconds and goes on (a slow drive that still reads).
 * Reads go past the page cache (direct I/O), so that no read is served without asking here. A
 * held read that the kernel interrupts (its process is killed or ends) answers EINTR, as a network
 * share does: the reading process can end while the reads are held. Each thread whose read is
 * held adds its id as a line to HOLD.held, so that a test knows a read is under way and held, not
 * only asked for. */
#define FUSE_USE_VERSION 26
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* source_dir;
static const char* hold_file;

/* SOURCE + path into `out`; -ENAMETOOLONG when it does not fit. */
static int source_path(char out[PATH_MAX], const char* path) {
  const int n = snprintf(out, PATH_MAX, "%s%s", source_dir, path);
  return n < 0 || n >= PATH_MAX ? -ENAMETOOLONG : 0;
}

static int held_getattr(const char* path, struct stat* st) {
  char real[PATH_MAX];
  const int bad = source_path(real, path);
  if (bad != 0) return bad;
  return lstat(real, st) == 0 ? 0 : -errno;
}

static int held_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi) {
  (void)offset;
  (void)fi;
  char real[PATH_MAX];
  const int bad = source_path(real, path);
  if (bad != 0) return bad;
  DIR* dir = opendir(real);
  if (dir == NULL) return -errno;
  for (struct dirent* entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = entry->d_ino;
    st.st_mode = (mode_t)DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &st, 0) != 0) break;
  }
  closedir(dir);
  return 0;
}

static int held_open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  char real[PATH_MAX];
  const int bad = source_path(real, path);
  if (bad != 0) return bad;
  const int fd = open(real, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (unsigned long)fd;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

/* The delay the hold file asks for in milliseconds: 0 for none (no file), -1 to hold. */
static long hold_delay_ms(void) {
  FILE* f = fopen(hold_file, "r");
  if (f == NULL) return access(hold_file, F_OK) == 0 ? -1 : 0;
  long ms = -1;
  if (fscanf(f, "%ld", &ms) != 1 || ms <= 0) ms = -1;
  fclose(f);
  return ms;
}

/* Adds the reading thread's id to HOLD.held. */
static void note_held(void) {
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s.held", hold_file) >= (int)sizeof path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[32];
  const int n = snprintf(line, sizeof line, "%ld\n", (long)fuse_get_context()->pid);
  if (write(fd, line, (size_t)n) != n) { /* the count is only for the test to wait on */ }
  close(fd);
}

static int held_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  /* Held while the hold file exists (a read still held when the daemon is killed fails). */
  const struct timespec tick = {0, 5 * 1000 * 1000};
  int noted = 0;
  for (long ms = hold_delay_ms(); ms != 0; ms = hold_delay_ms()) {
    if (fuse_interrupted()) return -EINTR;
    if (ms < 0 && !noted) {
      note_held();
      noted = 1;
    }
    if (ms > 0) {
      const struct timespec wait = {ms / 1000, (ms % 1000) * 1000 * 1000};
      nanosleep(&wait, NULL);
      break;
    }
    nanosleep(&tick, NULL);
  }
  const ssize_t n = pread((int)fi->fh, buffer, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int held_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SOURCE HOLD MOUNTPOINT\n", argv[0]);
    return 2;
  }
  static char source[PATH_MAX];
  if (realpath(argv[1], source) == NULL) {
    perror(argv[1]);
    return 2;
  }
  source_dir = source;
  hold_file = argv[2];
  struct fuse_operations ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = held_getattr;
  ops.readdir = held_readdir;
  ops.open = held_open;
  ops.read = held_read;
  ops.release = held_release;
  char* fuse_argv[] = {argv[0], argv[3], "-f", "-o", "ro,direct_io,intr,fsname=kavrel-held-reads", NULL};
  return fuse_main(5, fuse_argv, &ops, NULL);
}
