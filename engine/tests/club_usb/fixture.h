#pragma once
// A scratch folder per test, and small file helpers for the club USB tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/run_process.h"

namespace kavrel::engine::club_usb::test {

namespace fs = std::filesystem;

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kavrel-clubusb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The digest as the coreutils tool prints it.
inline std::string sha256sum_of(const fs::path& p) {
  return kavrel::test_support::run({"sha256sum", p.string()}).output.substr(0, 64);
}

// The stream facts ffprobe prints for the first audio stream ("sample_rate", "channels", ...).
inline std::map<std::string, std::string> ffprobe_stream(const fs::path& p) {
  const auto r = kavrel::test_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams", p.string()});
  std::map<std::string, std::string> out;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Whether a program is installed in one of the system's program folders.
inline bool has_tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

// A FUSE driver running in the foreground as a child of the test, so that unmounting can wait for
// it to write everything back.
class ForegroundMount {
 public:
  ForegroundMount() = default;
  ForegroundMount(const ForegroundMount&) = delete;
  ForegroundMount& operator=(const ForegroundMount&) = delete;
  ~ForegroundMount() { stop(); }

  // Starts the driver and waits until the mount point shows another device. Empty on success,
  // else why the driver did not mount.
  std::string start(std::vector<std::string> argv, const fs::path& mount_point) {
    mount_ = mount_point;
    struct stat parent {};
    ::stat(mount_.parent_path().c_str(), &parent);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      struct stat st {};
      if (::stat(mount_.c_str(), &st) == 0 && st.st_dev != parent.st_dev) {
        mounted_ = true;
        return {};
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return argv[0] + " could not mount the image";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return argv[0] + " did not mount the image in time";
  }

  // Unmounts and waits for the driver to end (killing it after ten seconds).
  void stop() {
    if (mounted_) kavrel::test_support::run({"fusermount", "-u", mount_.string()});
    mounted_ = false;
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

 private:
  fs::path mount_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace kavrel::engine::club_usb::test
