// Saving profiles: all or none, checked before any file is touched, read back by Python's TOML
// reader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../engine/tests/support/run_process.h"
#include "profile_fixture.h"
#include "session/profile_store.h"

namespace kavrel::hw::test {
namespace store_save_test {

using Files = std::map<std::string, std::string>;

ProfileStore open_store(const fs::path& dir) {
  const std::atomic<bool> running{false};
  auto opened = ProfileStore::open(dir, {}, running);
  EXPECT_TRUE(opened) << opened.error().display();
  // Hands over the store alone and drops the loaded profiles and the report; the store already
  // remembers which files it may replace.
  return std::move(opened->store);
}

ControllerPreset version(const std::string& id, const std::string& name) {
  ControllerPreset p = make_profile(id);
  p.name = name;
  return p;
}

unsigned mode_of(const fs::path& p) {
  // Starts zeroed, so a file that cannot be examined gives mode 0 and fails the caller's
  // comparison.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ProfileStoreSave, NewThenReplacedKeepsOneBackup) {
  TempDir dir;
  const fs::path d = dir.path();
  ProfileStore store = open_store(d);
  const ControllerPreset v1 = version("user-a", "V1"), v2 = version("user-a", "V2"), v3 = version("user-a", "V3");

  ASSERT_EQ(store.save_many({v1}), std::nullopt);
  EXPECT_EQ(folder_contents(d), (Files{{"user-a.toml", profile_text(v1)}}));
  EXPECT_EQ(mode_of(d / "user-a.toml"), 0600u);
  // A file written by the store counts as known just like a loaded one, so the next save may
  // replace it without reopening the folder.
  EXPECT_EQ(store.known_files(), (std::set<fs::path>{d / "user-a.toml"}));

  ASSERT_EQ(store.save_many({v2}), std::nullopt);
  EXPECT_EQ(folder_contents(d), (Files{{"user-a.toml", profile_text(v2)}, {"user-a.toml.bak", profile_text(v1)}}));

  ASSERT_EQ(store.save_many({v3}), std::nullopt);
  // There is one generation of backup: V2 takes the place of V1, which is now gone from the
  // folder.
  EXPECT_EQ(folder_contents(d), (Files{{"user-a.toml", profile_text(v3)}, {"user-a.toml.bak", profile_text(v2)}}));

  // A leftover temporary file of an earlier crash is replaced by the next save.
  write_file(d / "user-a.toml.tmp", "partial");
  ASSERT_EQ(store.save_many({v1}), std::nullopt);
  EXPECT_EQ(folder_contents(d), (Files{{"user-a.toml", profile_text(v1)}, {"user-a.toml.bak", profile_text(v3)}}));
  // An empty list is a success, not an error.
  EXPECT_EQ(store.save_many({}), std::nullopt);

  // A later session loads what was written and may replace it.
  ProfileStore next = open_store(d);
  // This store did not write the files itself; it may replace them because open loaded and checked
  // them. V1 was current, so it becomes the backup.
  ASSERT_EQ(next.save_many({v2}), std::nullopt);
  EXPECT_EQ(read_file(d / "user-a.toml.bak"), profile_text(v1));
}

// A profile whose TOML text is exactly `size` bytes.
ControllerPreset profile_of_size(std::size_t size) {
  ControllerPreset p = make_profile("user-big");
  // Measures the text with one empty note and then fills that note with the missing bytes. The
  // letter `n` needs no escaping, so each one adds exactly one byte. `size` must not be below the
  // measured length, since the unsigned subtraction would wrap around.
  p.compiler_notes = {""};
  const std::size_t base = profile_text(p).size();
  p.compiler_notes = {std::string(size - base, 'n')};
  EXPECT_EQ(profile_text(p).size(), size);
  return p;
}

TEST(ProfileStoreSave, RefusalsTouchNothing) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "user-a.toml", profile_text(version("user-a", "V1")));
  write_file(d / "user-b.toml", "broken [");
  write_file(d / "user-b.toml.bak", profile_text(version("user-b", "B0")));
  // This line splits the setup. Of the files already there, `user-a` becomes known, while the
  // broken `user-b` and the backup behind it do not. What is written further down stays unknown to
  // this store because it never reads the folder again.
  ProfileStore store = open_store(d);
  write_file(d / "user-c.toml", profile_text(version("user-c", "late")));  // appeared after open
  write_file(d / "user-e.toml.bak", profile_text(version("user-e", "late")));
  write_file(d / "user-f.toml.bak.tmp", "left over");
  fs::create_directory(d / "user-g.toml");
  // Taken once, after the setup. The cases share one store and one folder, so a refusal that left
  // something behind would fail its own case first.
  const Files before = folder_contents(d);
  const std::set<fs::path> known = store.known_files();

  ControllerPreset bad_channels = version("user-h", "H");
  bad_channels.channels = 0;
  const std::string refused = "refusing to replace a file not loaded or written in this session";
  // Several cases put a valid profile ahead of the bad one, and the valid one must not be written
  // either. `User-A` is refused rather than silently turned into `user-a`. For `user-e` the error
  // names the backup, since that is the file which would be lost although no primary exists.
  const struct {
    std::vector<ControllerPreset> profiles;
    std::string error;
  } cases[] = {
      {{version("User-A", "x")}, "invalid input: profile id is unsafe or repeated in transaction"},
      {{version("user-../a", "x")}, "invalid input: profile id is unsafe or repeated in transaction"},
      {{version("user-a", "x"), version("user-d", "y"), version("user-a", "z")},
       "invalid input: profile id is unsafe or repeated in transaction"},
      {{version("user-d", "y"), bad_channels},
       "invalid input: controller preset validation failed (channels): channels 0 must be in 1..=4"},
      {{profile_of_size(1048577)}, "invalid input: profile exceeds the 1 MiB limit"},
      {{version("user-a", "x"), version("user-b", "x")}, "ProfileWriteFailed: " + (d / "user-b.toml").string() + ": " + refused},
      {{version("user-c", "x")}, "ProfileWriteFailed: " + (d / "user-c.toml").string() + ": " + refused},
      {{version("user-e", "x")}, "ProfileWriteFailed: " + (d / "user-e.toml.bak").string() + ": " + refused},
      {{version("user-f", "x")}, "ProfileWriteFailed: " + (d / "user-f.toml.bak.tmp").string() +
                                     ": refusing to replace an existing backup retention file"},
      {{version("user-g", "x")}, "ProfileWriteFailed: " + (d / "user-g.toml").string() +
                                     ": expected a regular file, not a directory or symlink"},
  };
  for (const auto& c : cases) {
    const auto error = store.save_many(c.profiles);
    ASSERT_TRUE(error.has_value()) << c.error;
    EXPECT_EQ(error->display(), c.error);
    EXPECT_EQ(folder_contents(d), before) << c.error;
    // If a refusal added a file here, the next save would be allowed to overwrite it.
    EXPECT_EQ(store.known_files(), known);
  }

  // A default-made store has no folder and reports that as an error of its own, not as a failed
  // write.
  ProfileStore unconfigured;
  const auto none = unconfigured.save_many({version("user-a", "x")});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->display(), "ProfileStorageUnavailable: no user_profiles_dir configured");
}

TEST(ProfileStoreSave, OneMebibyteIsTheLargestProfile) {
  TempDir dir;
  ProfileStore store = open_store(dir.path());
  const ControllerPreset largest = profile_of_size(1048576);
  ASSERT_EQ(store.save_many({largest}), std::nullopt);
  // The file has exactly the length of the profile's text, so the size checked before the save is
  // also the size on disk.
  EXPECT_EQ(fs::file_size(dir.path() / "user-big.toml"), 1048576u);
  // The temporary flag lives until the end of this statement, which is long enough for the call.
  // Loading must accept the same largest size as saving, or a profile could be saved and then
  // never opened again.
  auto reopened = ProfileStore::open(dir.path(), {}, std::atomic<bool>{false});
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->report.loaded, 1u);
}

TEST(ProfileStoreSave, SecondTemporaryFailingUndoesTheFirst) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "user-a.toml", profile_text(version("user-a", "A1")));
  write_file(d / "user-a.toml.bak", profile_text(version("user-a", "A0")));
  write_file(d / "user-b.toml", profile_text(version("user-b", "B1")));
  ProfileStore store = open_store(d);
  // Made after open, so the store starts out with two ordinary profiles and first meets the
  // obstacle while saving.
  fs::create_directory(d / "user-b.toml.tmp");  // the temporary file of user-b cannot be made
  Files before = folder_contents(d);

  // `user-a` comes first, so its new text can already be in a temporary file when `user-b` fails.
  // That file has to go again, and the primary and backup of `user-a` must still hold A1 and A0.
  const auto error = store.save_many({version("user-a", "A2"), version("user-b", "B2")});
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), SessionError::Kind::ProfileWriteFailed);
  // The error names the profile that could not be saved, not its temporary file.
  EXPECT_EQ(error->path(), (d / "user-b.toml").string());
  EXPECT_EQ(folder_contents(d), before);
  EXPECT_FALSE(fs::exists(d / "user-a.toml.tmp"));
}

TEST(RetainedBackup, RestoreMovesTheLinkOrCopiesTheKeptContent) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "old", "old backup");
  {
    // Takes the path of the link and an open descriptor of the same file. The object counts the
    // link as present from the start, although it is only made on the next line.
    RetainedBackup kept(d / "kept", ::open((d / "old").c_str(), O_RDONLY));
    fs::create_hard_link(d / "old", d / "kept");
    // Leaves `kept` as the last name of the content, so restore can simply move it, and no second
    // copy remains.
    fs::remove(d / "old");
    ASSERT_EQ(kept.restore(d / "back"), std::nullopt);
    EXPECT_FALSE(kept.linked());
    EXPECT_EQ(folder_contents(d), (Files{{"back", "old backup"}}));
  }
  {
    // Every name gone: the open handle still holds the content.
    RetainedBackup kept(d / "kept", ::open((d / "back").c_str(), O_RDONLY));
    // No link was made in this block. Saying so sends restore to the descriptor, through which the
    // content of a deleted file can still be read.
    kept.set_linked(false);
    fs::remove(d / "back");
    ASSERT_EQ(kept.restore(d / "again"), std::nullopt);
    EXPECT_EQ(folder_contents(d), (Files{{"again", "old backup"}}));
    // The content is copied into a new file here, so its mode is set afresh and must be private
    // like that of a saved profile.
    EXPECT_EQ(mode_of(d / "again"), 0600u);
    EXPECT_NE(kept.restore(d / "again"), std::nullopt);  // never over an existing file
  }
  {
    // Link and destination are names of one file: the link still goes away.
    fs::create_hard_link(d / "again", d / "kept");
    RetainedBackup kept(d / "kept", ::open((d / "again").c_str(), O_RDONLY));
    // The destination exists, yet this is no refusal, because it already is the wanted file. A
    // plain rename between two names of one file does nothing and reports success, which would
    // leave `kept` behind.
    ASSERT_EQ(kept.restore(d / "again"), std::nullopt);
    EXPECT_EQ(folder_contents(d), (Files{{"again", "old backup"}}));
  }
}

// What Python's tomllib reads from a profile file, in the form `summary` gives.
const char* kTomllibSummary = R"PY(
import sys, tomllib
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        d = tomllib.load(f)
    maps = ";".join("%s,%d,%d,%s,%s,%s,%s,%s,%s" % (m["msg_type"], m["channel"], m["number"], m["layer"],
        m["target"]["kind"], m["target"].get("index", "-"), m.get("deck", "-"),
        str(m["is_14bit_pair"]).lower(), str(m.get("shift_requires_hold", "-")).lower()) for m in d.get("mappings", []))
    hid = ";".join("%d,%d,%s,%s" % (h["report_id"], h["field_index"], h["layer"], h["target"]["kind"])
        for h in d.get("hid_mappings", []))
    print("|".join([d["id"], d["name"], d["model"], d.get("origin", "-"), d.get("tier", "-"), d["support_tier"],
        d.get("base_preset", "-"), ",".join(d.get("device_keys", [])), ",".join(d.get("device_match", [])),
        ",".join(d.get("compiler_notes", [])), maps, hid]))
)PY";

// Must match the line printed by the Python script byte for byte: `|` between fields, `;` between
// mappings, commas within one, and a dash for an absent value. A change to one side needs the same
// change on the other.
std::string summary(const ControllerPreset& p) {
  auto or_dash = [](const auto& o) { return o ? std::string(*o) : std::string("-"); };
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + v[i];
    return out;
  };
  // An unset shift_requires_hold becomes a dash and not `false`, so the comparison also shows
  // whether the key was left out of the file or written with a value.
  std::string maps, hid;
  for (const auto& m : p.mappings) {
    if (!maps.empty()) maps += ";";
    maps += std::string(enum_name(m.msg_type)) + "," + std::to_string(m.channel) + "," + std::to_string(m.number) +
            "," + std::string(enum_name(m.layer)) + "," + std::string(m.target.name()) + "," +
            (m.target.has_index() ? std::to_string(m.target.index) : "-") + "," +
            (m.deck ? std::string(enum_name(*m.deck)) : "-") + "," + (m.is_14bit_pair ? "true" : "false") + "," +
            (m.shift_requires_hold ? (*m.shift_requires_hold ? "true" : "false") : "-");
  }
  for (const auto& h : p.hid_mappings) {
    if (!hid.empty()) hid += ";";
    hid += std::to_string(h.report_id) + "," + std::to_string(h.field_index) + "," + std::string(enum_name(h.layer)) +
           "," + std::string(h.target.name());
  }
  return p.id + "|" + p.name + "|" + p.model + "|" + or_dash(p.origin) + "|" +
         (p.tier ? std::string(enum_name(*p.tier)) : "-") + "|" + std::string(enum_name(p.support_tier)) + "|" +
         or_dash(p.base_preset) + "|" + join(p.device_keys) + "|" + join(p.device_match) + "|" +
         join(p.compiler_notes) + "|" + maps + "|" + hid;
}

TEST(ProfileStoreSave, PythonTomllibReadsEverythingWritten) {
  TempDir dir;
  const fs::path d = dir.path();
  ProfileStore store = open_store(d);

  ControllerPreset stock = make_profile("stock-ddj");
  stock.origin.reset();
  // The quotes and the two-byte letter check escaping and UTF-8. The model also goes into the
  // derived profile's name, so both fields carry them.
  stock.model = "DDJ \"400\" \xc3\xa9";
  ControllerPreset derived = derive_user_profile(stock, "Pioneer DDJ-400");
  CapturedControl fader;
  fader.msg_type = MidiMsgType::Cc;
  fader.channel = 3;
  fader.number = 8;
  // 40 is 8 + 32, the low half that belongs to controller 8. Learned on the shift layer, this
  // binding also brings a set shift_requires_hold into the file.
  fader.lsb_number = 40;
  fader.resolution = ControlResolution::FourteenBit;
  apply_learned_binding(derived, fader, {DeckId::B, HardwareTarget(TargetKind::EqLow)}, ControllerLayer::Shift);
  ControllerPreset generic = make_profile("generic");
  ControllerPreset from_generic = derive_user_profile(generic, "DJ Box #2");
  Result<ControllerPreset> imported = import_profile_toml(profile_text(stock));
  ASSERT_TRUE(imported.ok());

  // The ids are `user-pioneer-ddj-400`, `user-dj-box-2` and `user-stock-ddj`. They must differ, as
  // save_many refuses a transaction that repeats an id.
  const std::vector<ControllerPreset> written = {derived, from_generic, imported.value()};
  ASSERT_EQ(store.save_many(written), std::nullopt);
  // Saving the same profiles again turns the first files into backups with equal content, which is
  // why one summary serves for both suffixes below.
  ASSERT_EQ(store.save_many(written), std::nullopt);  // and the backups

  // With `-c`, Python puts that option at sys.argv[0], so the script's list of paths starts with
  // the first one added below.
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kTomllibSummary};
  std::string expected;
  for (const ControllerPreset& p : written) {
    // Paths and expected lines are added in step because the script prints one line per path in
    // the order given.
    for (const char* suffix : {".toml", ".toml.bak"}) {
      args.push_back((d / (p.id + suffix)).string());
      expected += summary(p) + "\n";
    }
  }
  const test_support::ProcessResult r = test_support::run(args);
  // The script reads some keys with square brackets, such as `channel` and `is_14bit_pair`. If one
  // is missing from a file, Python stops with an error, and the status fails here before any text
  // is compared.
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, expected);
}

}  // namespace store_save_test
}  // namespace kavrel::hw::test
