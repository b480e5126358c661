// Reading single preset and profile files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../preset/preset_test_util.h"
#include "profile_fixture.h"
#include "session/profile_store.h"

namespace kavrel::hw::test {
namespace {

// The required keys with a safe profile id.
const std::string kMinimal = "id = \"user-kit\"" + std::string(kRequiredKeys).substr(std::string_view("id = \"t\"").size());

// Parse errors must point at the offending text, counting lines and columns from 1. In "b =@" the
// '@' is the fourth character of the second line, hence 2 and 4.
TEST(ParsePreset, TomlErrorsCarryLineAndCharacterColumn) {
  const struct {
    std::string text;
    std::uint64_t line;
    std::uint64_t column;
  } cases[] = {
      {"= 1\n", 1, 1},
      {"a = 1\nb =@\n", 2, 4},
      {"a = \"\xc3\xa9\" @\n", 1, 9},                         // the two-byte character counts once
      {std::string(kMinimal) + "channels = 3\n", 9, 12},     // repeated key
      {std::string(kMinimal) + "pad_count = \"x\"\n", 9, 13},  // wrong type, at the value
  };
  for (const auto& c : cases) {
    FileRead<ControllerPreset> r = parse_preset(c.text, "p.toml");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().file, "p.toml");
    // Only the presence of a reason is checked, so the TOML parser's wording is free to change.
    EXPECT_FALSE(r.error().reason.empty());
    EXPECT_EQ(r.error().line, c.line) << r.error().reason;
    EXPECT_EQ(r.error().column, c.column) << r.error().reason;
  }
}

TEST(ParsePreset, ChecksAndScript) {
  const struct {
    std::string extra;
    std::string reason;  // empty: accepted
  } cases[] = {
      {"", ""},
      {"script = \"\"\n", ""},
      {"script = \"function on_jog(c) return c.ticks end\"\n", ""},
      {"script = \"function on_jog(c) return (\"\n", "script error: script "},
      {"pad_count = 4\n[jog]\nticks_per_rev = 0\n",
       "controller preset validation failed (jog): platter_resolution and ticks_per_rev must be > 0"},
  };
  for (const auto& c : cases) {
    // The extra text lands at the end of kMinimal, so top-level keys have to come before a [jog]
    // header; after it they would belong to that table.
    FileRead<ControllerPreset> r = parse_preset(std::string(kMinimal) + c.extra, "p.toml");
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << c.extra << (r ? "" : r.error().reason);
      continue;
    }
    ASSERT_FALSE(r) << c.extra;
    EXPECT_THAT(r.error().reason, ::testing::StartsWith(c.reason));
    // Script and validation failures concern text that already parsed as TOML, so they carry no
    // position.
    EXPECT_EQ(r.error().line, std::nullopt);
    EXPECT_EQ(r.error().column, std::nullopt);
  }
}

TEST(ReadProfile, NameSizeIdentityAndEncodingRules) {
  TempDir dir;
  const fs::path d = dir.path();
  const std::string kit = kMinimal;
  std::string big = kit + "#";
  // The fill extends a TOML comment, keeping the text valid. With the newline, max.toml is exactly
  // 1048576 bytes (1 MiB) and over.toml one byte more. max.toml is then refused for its name,
  // which shows that it passed the size limit.
  big.resize(1048575, 'x');
  big += "\n";
  write_file(d / "user-kit.toml", kit);
  write_file(d / "kit.toml", kit);
  write_file(d / "user-kit.toml.bak", kit);
  // Offset 6 is just past the opening quote of the id and 8 is the length of "user-kit", giving id
  // = "Kit". The filename matches that id, so only the id rule can refuse it.
  write_file(d / "Kit.toml", std::string(kMinimal).replace(6, 8, "Kit"));
  write_file(d / "bad.toml", "name = \"\xff\"\n");
  write_file(d / "max.toml", big);
  write_file(d / "over.toml", big + "#");
  write_file(d / "broken.toml", "id = [\n");
  // The target is a valid profile, so the refusal must come from the link itself.
  fs::create_symlink(d / "user-kit.toml", d / "link.toml");
  fs::create_directory(d / "dir.toml");

  const struct {
    std::string file;
    std::string suffix;
    std::string reason;  // empty: loads
  } cases[] = {
      {"user-kit.toml", "", ""},
      {"user-kit.toml.bak", ".bak", ""},
      {"max.toml", "", "profile filename must be user-kit.toml; use import to rename a profile"},
      {"kit.toml", "", "profile filename must be user-kit.toml; use import to rename a profile"},
      {"user-kit.toml", ".bak", "profile filename must be user-kit.toml.bak; use import to rename a profile"},
      {"Kit.toml", "", "profile id must be a safe user- id"},
      {"bad.toml", "", "stream did not contain valid UTF-8"},
      {"over.toml", "", "profile exceeds the 1 MiB limit"},
      {"link.toml", "", "expected a regular file, not a directory or symlink"},
      {"dir.toml", "", "expected a regular file, not a directory or symlink"},
      {"absent.toml", "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    // The accepted name is built from the id inside the file, ".toml" and the suffix, so
    // user-kit.toml fails when ".bak" is passed.
    FileRead<ControllerPreset> r = read_profile(d / c.file, c.file, c.suffix);
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << c.file << ": " << r.error().reason;
      EXPECT_EQ(r->id, "user-kit");
      EXPECT_EQ(r->origin, "user");  // read through the import
      EXPECT_EQ(r->support_tier, ControllerSupportTier::ClassCompliantMidiLearn);
      continue;
    }
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().file, c.file);
    EXPECT_EQ(r.error().reason, c.reason) << c.file;
  }
  FileRead<ControllerPreset> broken = read_profile(d / "broken.toml", "broken.toml", "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().line, 2u);
}

TEST(FileOperations, RegularOrAbsentAndRemoval) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "f", "x");
  fs::create_symlink(d / "f", d / "l");
  ::mkfifo((d / "pipe").c_str(), 0600);
  // Three outcomes are kept apart: true for a regular file, false for an absent one, and an error
  // for anything else.
  EXPECT_EQ(regular_or_absent(d / "f").value(), true);
  EXPECT_EQ(regular_or_absent(d / "none").value(), false);
  for (const char* other : {"l", "pipe", "."}) {
    auto r = regular_or_absent(d / other);
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error().text, "expected a regular file, not a directory or symlink");
  }
  // A result holding false still converts to true, so this demands an error, not "absent".
  EXPECT_FALSE(regular_or_absent(d / "f" / "below"));  // not a directory on the way
  EXPECT_EQ(remove_file_if_present(d / "none"), std::nullopt);
  EXPECT_EQ(remove_file_if_present(d / "f"), std::nullopt);
  EXPECT_FALSE(fs::exists(d / "f"));
  // A folder is refused, and must survive for the sync below.
  EXPECT_NE(remove_file_if_present(d), std::nullopt);
  EXPECT_EQ(sync_dir(d), std::nullopt);
  EXPECT_NE(sync_dir(d / "missing"), std::nullopt);
}

}  // namespace
}  // namespace kavrel::hw::test
