// Opening the user profile folder: loading, backups, duplicates and the repair of what an
// interrupted save left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "profile_fixture.h"
#include "session/profile_store.h"

namespace kavrel::hw::test {
namespace store_open_test {

using Files = std::map<std::string, std::string>;

contracts::Expected<OpenedProfiles, SessionError> open_at(const fs::path& dir, std::set<std::string> presets = {},
                                                          bool stop = false) {
  // The flag has its final value before open starts, so `stop` stands for a session that is
  // already ending, not for one that ends midway.
  const std::atomic<bool> flag{stop};
  return ProfileStore::open(dir, presets, flag);
}

ControllerPreset version(const std::string& id, const std::string& name, std::vector<std::string> keys = {}) {
  ControllerPreset p = make_profile(id, std::move(keys));
  p.name = name;
  return p;
}

TEST(ProfileStoreOpen, FolderScenarios) {
  // The three versions of `user-a` differ in name alone, so the loaded name tells whether the
  // primary, the backup or the retention file was read. `user-b` and `user-c` have separate ids
  // but claim the same device key.
  const std::string a1 = profile_text(version("user-a", "A1"));
  const std::string a2 = profile_text(version("user-a", "A2"));
  const std::string a3 = profile_text(version("user-a", "A3"));
  const std::string b = profile_text(version("user-b", "B", {"midi:DJ Box"}));
  const std::string c = profile_text(version("user-c", "C", {"midi:DJ Box"}));
  // Does not parse. A primary with this content keeps its place: the valid backup beside it is not
  // loaded instead, and a retention file beside it is reported and left as it is. A backup with
  // this content beside a good primary is reported, and the primary still loads.
  const std::string bad = "not toml [";
  // The first file name in order keeps a shared key, so `user-b` loads and `user-c` is skipped.
  // That also holds when `user-c` exists only as a retention file, which then stays unrepaired.
  const std::string dup = "duplicate profile id or device key assignment";
  using enum BackupRetentionAction;

  struct Case {
    std::string what;
    Files files;
    std::vector<std::string> loaded_names;
    // An empty prefix leaves the wording open, for instance that of the TOML parser; the loop
    // still demands a reason that is not empty.
    std::vector<std::pair<std::string, std::string>> skipped;  // file, reason prefix
    std::vector<std::string> recovered;
    std::vector<BackupRetentionReconciliation> reconciled;
    Files after;  // empty: unchanged
  };
  // The `.bak.tmp` file holds a backup that a save had set aside, and its repair depends on what
  // lies beside it. With both primary and backup present it is redundant and removed. Alone, or
  // beside a primary, it becomes the backup. Beside a backup without a primary, both move up one
  // step: A2 goes from `.bak` to the primary, and A3 from `.bak.tmp` to `.bak`. The report then
  // names `user-a.toml.bak` as recovered, the name A2 had before the move.
  const std::vector<Case> cases = {
      {"primary with a checked backup", {{"user-a.toml", a1}, {"user-a.toml.bak", a2}}, {"A1"}, {}, {}, {}, {}},
      {"lone backup", {{"user-a.toml.bak", a2}}, {"A2"}, {}, {"user-a.toml.bak"}, {}, {}},
      {"invalid primary hides a valid backup",
       {{"user-a.toml", bad}, {"user-a.toml.bak", a2}}, {}, {{"user-a.toml", ""}}, {}, {}, {}},
      {"invalid checked backup",
       {{"user-a.toml", a1}, {"user-a.toml.bak", bad}}, {"A1"}, {{"user-a.toml.bak", ""}}, {}, {}, {}},
      {"shared device key: first name wins",
       {{"user-c.toml", c}, {"user-b.toml", b}}, {"B"}, {{"user-c.toml", dup}}, {}, {}, {}},
      {"other files are ignored",
       {{"user-a.toml", a1}, {"user-a.toml.tmp", a3}, {"notes.txt", "x"}, {"user-a.TOML", a2}}, {"A1"}, {}, {}, {}, {}},
      {"retention beside primary and backup",
       {{"user-a.toml", a1}, {"user-a.toml.bak", a2}, {"user-a.toml.bak.tmp", a3}}, {"A1"}, {}, {},
       {{"user-a.toml.bak.tmp", RemovedRedundant}}, {{"user-a.toml", a1}, {"user-a.toml.bak", a2}}},
      {"lone retention",
       {{"user-a.toml.bak.tmp", a3}}, {"A3"}, {}, {"user-a.toml.bak.tmp"},
       {{"user-a.toml.bak.tmp", RestoredBackup}}, {{"user-a.toml.bak", a3}}},
      {"retention beside a primary",
       {{"user-a.toml", a1}, {"user-a.toml.bak.tmp", a3}}, {"A1"}, {}, {},
       {{"user-a.toml.bak.tmp", RestoredBackup}}, {{"user-a.toml", a1}, {"user-a.toml.bak", a3}}},
      {"retention beside a backup",
       {{"user-a.toml.bak", a2}, {"user-a.toml.bak.tmp", a3}}, {"A2"}, {}, {"user-a.toml.bak"},
       {{"user-a.toml.bak.tmp", RestoredPrimaryAndBackup}}, {{"user-a.toml", a2}, {"user-a.toml.bak", a3}}},
      {"retention beside a primary not loaded",
       {{"user-a.toml", bad}, {"user-a.toml.bak.tmp", a3}}, {},
       {{"user-a.toml", ""}, {"user-a.toml.bak.tmp", "cannot reconcile a file not loaded in this session: /"}},
       {}, {}, {}},
      {"unreadable retention stays", {{"user-a.toml.bak.tmp", bad}}, {}, {{"user-a.toml.bak.tmp", ""}}, {}, {}, {}},
      {"retention whose device key is taken",
       {{"user-b.toml", b}, {"user-c.toml.bak.tmp", c}}, {"B"}, {{"user-c.toml.bak.tmp", dup}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& [name, text] : c.files) write_file(dir.path() / name, text);
    auto opened = open_at(dir.path());
    ASSERT_TRUE(opened) << opened.error().display();
    std::vector<std::string> names;
    for (const auto& p : opened->profiles) names.push_back(p.name);
    EXPECT_EQ(names, c.loaded_names);
    const ProfileLoadReport& report = opened->report;
    EXPECT_EQ(report.loaded, c.loaded_names.size());
    ASSERT_EQ(report.skipped.size(), c.skipped.size());
    for (std::size_t i = 0; i < c.skipped.size(); ++i) {
      EXPECT_EQ(report.skipped[i].file, c.skipped[i].first);
      EXPECT_THAT(report.skipped[i].reason, ::testing::StartsWith(c.skipped[i].second));
      EXPECT_FALSE(report.skipped[i].reason.empty());
    }
    EXPECT_EQ(report.recovered_from_backup, c.recovered);
    EXPECT_EQ(report.reconciled_backup_retention, c.reconciled);
    // Compares names and bytes of the whole folder, so a stray temporary file or a rewritten
    // profile would show up too.
    EXPECT_EQ(folder_contents(dir.path()), c.after.empty() ? c.files : c.after);

    // After open, every profile file in the folder that was used is known; a second open of the
    // repaired folder finds nothing left to reconcile.
    for (const auto& [name, text] : folder_contents(dir.path())) {
      // Being known matters because save_many refuses to replace a file that is not. The case
      // singled out by name is a valid backup behind a broken primary: it is neither loaded nor
      // listed as skipped, so the other conditions would wrongly count it as used.
      const bool used = !name.ends_with(".tmp") && text != bad && name.starts_with("user-") &&
                        !std::any_of(report.skipped.begin(), report.skipped.end(),
                                     [&](const SkippedFile& s) { return s.file == name; }) &&
                        !(c.what == "invalid primary hides a valid backup");
      if (name.ends_with(".toml") || name.ends_with(".toml.bak")) {
        EXPECT_EQ(opened->store.known_files().contains(dir.path() / name), used) << name;
      }
    }
    auto again = open_at(dir.path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->report.reconciled_backup_retention.empty());
  }
}

TEST(ProfileStoreOpen, FolderRules) {
  TempDir dir;
  const std::atomic<bool> running{false};

  // Having no folder is not an error for open: it gives a store without a folder and an empty
  // report.
  auto none = ProfileStore::open(std::nullopt, {}, running);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->report.to_json(),
            R"({"dir":null,"loaded":0,"reconciled_backup_retention":[],"recovered_from_backup":[],"skipped":[],"standalone":[]})");
  EXPECT_FALSE(none->store.dir().has_value());

  auto relative = open_at("relative/profiles");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().display(), "invalid input: user_profiles_dir must be an absolute path");

  const fs::path nested = dir.path() / "one" / "two";
  auto created = open_at(nested);
  ASSERT_TRUE(created) << created.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask leaves just the permission bits. Both missing
  // levels are created, and the parent must be as private as the folder itself.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "one").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(created->report.to_json(), R"({"dir":")" + nested.string() +
                                           R"(","loaded":0,"reconciled_backup_retention":[],"recovered_from_backup":[],"skipped":[],"standalone":[]})");

  // The target is the folder that was opened successfully just above, so the refusal can only come
  // from the link.
  fs::create_directory_symlink(nested, dir.path() / "link");
  auto linked = open_at(dir.path() / "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().display(),
            "ProfileWriteFailed: " + (dir.path() / "link").string() + ": profile folder must not be a symlink");

  write_file(dir.path() / "file", "x");
  auto file = open_at(dir.path() / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), SessionError::Kind::ProfileWriteFailed);

  // With a loadable profile present, a stop must still end in an error and not in a partial list.
  write_file(nested / "user-a.toml", profile_text(make_profile("user-a")));
  auto stopped = open_at(nested, {}, true);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "hardware session is not running");
}

TEST(ProfileStoreOpen, ReportJsonAndStandaloneProfiles) {
  TempDir dir;
  ControllerPreset a = make_profile("user-a");
  // `gone` is not among the presets passed to open, so `user-a` is listed as standalone, while
  // `user-b` finds its base `stock`. As `user-a` exists only as a backup, it is listed as
  // recovered too.
  a.base_preset = "gone";
  ControllerPreset b = make_profile("user-b");
  b.base_preset = "stock";
  ControllerPreset z = make_profile("user-z");
  write_file(dir.path() / "user-a.toml.bak", profile_text(a));
  write_file(dir.path() / "user-b.toml", profile_text(b));
  std::string z_text = profile_text(z);
  // Editing the finished text gives a file that parses but fails validation. Both strings are 12
  // characters long, so nothing else moves. Such an error has no place in the text, which is why
  // line and column are null in the report.
  z_text.replace(z_text.find("channels = 2"), 12, "channels = 9");
  write_file(dir.path() / "user-z.toml", z_text);
  write_file(dir.path() / "user-y.toml", "id = \"user-y\"\nname = 5\n");

  auto opened = open_at(dir.path(), {"stock"});
  ASSERT_TRUE(opened);
  const std::string json = opened->report.to_json();
  // The reason is taken from the report so that the parser's wording is not fixed here. Entry 0 is
  // `user-y`, which sorts before `user-z`. The text is pasted in unchanged, so the comparison
  // needs a reason without characters that JSON escapes.
  const std::string y_reason = opened->report.skipped.at(0).reason;
  EXPECT_EQ(json, R"({"dir":")" + dir.path().string() +
                      R"(","loaded":2,"reconciled_backup_retention":[],"recovered_from_backup":["user-a.toml.bak"],)"
                      R"("skipped":[{"column":8,"file":"user-y.toml","line":2,"reason":")" + y_reason +
                      R"("},{"column":null,"file":"user-z.toml","line":null,"reason":"controller preset validation failed (channels): channels 9 must be in 1..=4"}],"standalone":["user-a"]})");
}

}  // namespace store_open_test
}  // namespace kavrel::hw::test
