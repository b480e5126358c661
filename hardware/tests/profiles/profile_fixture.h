/*
 * Builds controller profiles in memory, turns them into TOML text and moves raw bytes between
 * strings and files, so that a test can fill a folder, run the store on it and compare the result
 * byte for byte. Text from make_profile and profile_text goes to disk through write_file, and
 * folder_contents reads it back through read_file. TempDir bounds the life of what is written
 * beneath it.
 */
#pragma once
// Profiles and profile folders made by the tests.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "schema/preset.h"
#include "session/profile.h"

namespace kavrel::hw::test {

namespace fs = std::filesystem;

// A valid user profile with one mapping.
inline ControllerPreset make_profile(const std::string& id, std::vector<std::string> device_keys = {}) {
  ControllerPreset p;
  p.id = id;
  p.name = "Profile " + id;
  p.brand = "Brand";
  p.model = "Model";
  p.channels = 2;
  p.support_tier = ControllerSupportTier::ClassCompliantMidiLearn;
  p.tier = PresetTier::Generic;
  p.origin = "user";
  p.transports = {ControllerTransport::UsbMidi};
  p.device_keys = std::move(device_keys);
  PresetMappingEntry e;
  e.msg_type = MidiMsgType::Cc;
  e.number = 7;
  e.target = HardwareTarget(TargetKind::VolumeFader);
  p.mappings.push_back(e);
  return p;
}

inline std::string profile_text(const ControllerPreset& p) {
  // A failed conversion marks the test as failed but does not stop it: the caller goes on with an
  // empty string.
  Result<std::string> text = p.to_toml_string();
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : std::string();
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every file of a folder by name with its content.
inline std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = read_file(e.path());
  return out;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kavrel-profiles-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer and not a literal.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full access back first, since a folder left read-only could not be emptied.
    // The error_code forms keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace kavrel::hw::test
