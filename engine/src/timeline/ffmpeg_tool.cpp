/*
 * Finds an ffmpeg program, runs it as a child process without a shell, and builds a checked encode
 * on top of that. An encode goes to a temporary file, is decoded once in a second run, and
 * replaces the target only when both runs exit with status zero. Nothing is shared between calls
 * except the process environment, and each call blocks until its child has ended.
 */
#include "timeline/ffmpeg_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "io/atomic_file.h"

extern char** environ;

namespace kavrel::engine::timeline {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_ffmpeg_program() {
  // A value that is set but does not name an executable regular file is passed over silently, and
  // the PATH search goes on.
  if (const char* given = std::getenv("KAVREL_FFMPEG_PATH"); given && is_executable_file(given)) return std::string(given);
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string list(path);
  std::size_t start = 0;
  // For "/a:/b" the passes cover 0..2 and 3..5; start then becomes 6, beyond the size of 5, which
  // ends the loop. The min turns a missing colon into the end of the text.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = (fs::path(dir) / "ffmpeg").string();
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

io::IoStatus run_timeline_tool(const std::vector<std::string>& argv) {
  if (argv.empty()) return io::IoError::os({}, "no program to run");
  std::vector<char*> args;
  // The pointers borrow from `argv`, which must stay unchanged until the spawn returns; the list
  // has to end in a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so args[0] has to be a usable path. It returns the error
  // number instead of setting errno.
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return io::IoError::os(std::error_code(spawned, std::generic_category()), "cannot start " + argv[0]);
  int status = 0;
  // A signal handled in this process can interrupt the wait, so EINTR waits again; giving up there
  // would leave the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return io::IoError::os(std::error_code(errno, std::generic_category()), "lost " + argv[0]);
  }
  if (WIFSIGNALED(status)) return io::IoError::os({}, argv[0] + " was stopped by signal " + std::to_string(WTERMSIG(status)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return io::IoError::os({}, argv[0] + " failed with exit status " + std::to_string(WEXITSTATUS(status)));
  return io::Ok{};
}

io::IoResult<std::uint64_t> ffmpeg_encode_checked(const std::string& ffmpeg, const std::vector<std::string>& inputs,
                                                  const std::vector<std::string>& args, const std::string& muxer,
                                                  const std::string& target) {
  // Staying in the target's directory keeps the final rename within one file system.
  const std::string temp = target + ".partial-" + std::to_string(::getpid());
  std::error_code ec;
  // A leftover of an earlier process with this pid is overwritten, as ffmpeg's -y would.
  fs::remove(temp, ec);
  // The temporary file is removed on every way out but a successful rename.
  io::AtomicFile file;
  if (auto open_ec = file.open_exclusive(target, temp))
    return io::IoError::os(open_ec, "cannot write " + temp + ": " + open_ec.message());
  // The temporary file already exists once it has been opened above, so -y is needed for ffmpeg to
  // write over it.
  std::vector<std::string> argv{ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-y"};
  for (const auto& in : inputs) {
    argv.push_back("-i");
    argv.push_back(in);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  // The muxer is named outright because the temporary name ends in ".partial-" and a pid, from
  // which ffmpeg could not tell the format.
  argv.insert(argv.end(), {"-f", muxer, temp});
  if (auto st = run_timeline_tool(argv); !st)
    return io::IoError::os(st.error().os_error, "encoding " + target + ": " + st.error().message);
  // The encode is read back whole before it may replace anything.
  if (auto st = run_timeline_tool({ffmpeg, "-nostdin", "-v", "error", "-i", temp, "-f", "null", "-"}); !st)
    return io::IoError::corrupt("the encoded " + target + " does not decode: " + st.error().message);
  if (auto commit_ec = file.commit()) return io::IoError::os(commit_ec, "cannot replace " + target);
  // The target is already in place here, so an unreadable size is reported as 0 and does not fail
  // the encode.
  const auto size = fs::file_size(target, ec);
  return static_cast<std::uint64_t>(ec ? 0 : size);
}

}  // namespace kavrel::engine::timeline
