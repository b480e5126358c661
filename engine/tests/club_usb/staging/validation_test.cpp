// Validation of a staged tree against its plan, on trees staged by stage_club_usb and then damaged.
#include <gtest/gtest.h>

#include <unistd.h>

#include "../fixture.h"
#include "club_usb/staging/stage.h"
#include "club_usb/staging/validation.h"
#include "device_formats/pdb.h"

namespace kavrel::engine::club_usb::test {
namespace validation_test {

using kavrel::test_support::run;

// A test stages an empty export, damages the tree or edits the returned plan, then compares the
// lines from problems(), where an empty list means a valid tree. SetUp creates the stick alone;
// the staging folder is made by the staging call or by the test.
class StagedValidation : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    stick_ = dir_ / "stick";
    staging_ = stick_ / ".kavrel_stage" / "t";
    fs::create_directories(stick_);
  }
  // An empty export of the profile: every database and settings file, no tracks.
  StagedExportExpectations stage_empty(UsbTargetProfile profile) {
    UsbDriveInfo drive;
    ClubUsbExportOptions o;
    o.target_profile = profile;
    auto staged = stage_club_usb(staging_, stick_, drive, {}, {}, o, {});
    EXPECT_TRUE(staged) << staged.error().message;
    // ASSERT can't be used in a function that returns a value, so a failed staging is recorded by
    // EXPECT and a default plan is returned.
    return staged ? staged.value().expectations : StagedExportExpectations{};
  }
  std::vector<std::string> problems(const StagedExportExpectations& e) const {
    return validate_staged_databases(staging_, stick_, e);
  }
  // Needs the sqlite3 command line tool. A failing ASSERT leaves this helper and not the calling
  // test, which goes on and ends as failed.
  void sql(const std::string& db, const std::string& statement) const {
    const auto r = run({"sqlite3", (staging_ / db).string(), statement});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  fs::path stick_;
  fs::path staging_;
};

TEST_F(StagedValidation, EachProfileReadsOnlyItsOwnSide) {
  auto denon = stage_empty(UsbTargetProfile::DenonEngineDj);
  EXPECT_FALSE(fs::exists(staging_ / "PIONEER/rekordbox"));
  EXPECT_EQ(problems(denon), std::vector<std::string>{});
  // The tree is unchanged and only the plan's profile is switched, so the new lines show that the
  // profile decides which databases are looked for.
  denon.target_profile = UsbTargetProfile::UniversalBoth;
  const auto both = problems(denon);
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both.front().rfind("staged `PIONEER/rekordbox/export.pdb` is missing: ", 0), 0u) << both.front();
  EXPECT_NE(std::find(both.begin(), both.end(), "staged `PIONEER/rekordbox/exportLibrary.db` is missing"), both.end());

  fs::remove_all(staging_);
  auto pioneer = stage_empty(UsbTargetProfile::PioneerDualDb);
  EXPECT_EQ(problems(pioneer), std::vector<std::string>{});
}

TEST_F(StagedValidation, DatabaseDamageIsReportedLineByLine) {
  auto e = stage_empty(UsbTargetProfile::UniversalBoth);
  ASSERT_EQ(problems(e), std::vector<std::string>{});
  write_file(staging_ / "PIONEER/rekordbox/exportLibrary.db-wal", "");
  sql("PIONEER/rekordbox/exportLibrary.db", "DROP TABLE djmdKey;");
  sql("PIONEER/rekordbox/exportLibrary.db", "INSERT INTO djmdCue (ContentID) VALUES (1);");
  sql("Engine Library/Database2/p.db", "DROP TABLE PerformanceData;");
  write_file(staging_ / "PIONEER/MYSETTING.DAT", "short");
  fs::remove(staging_ / "PIONEER/DEVSETTING.DAT");
  const std::string lib = "staged `PIONEER/rekordbox/exportLibrary.db`";
  // The whole list is compared, so its order counts: exportLibrary.db, the settings files, then
  // the Engine database. Dropping djmdKey gives one line but dropping PerformanceData gives two,
  // since that table's rows are counted as well.
  const std::vector<std::string> expected = {
      lib + " was not closed cleanly: `PIONEER/rekordbox/exportLibrary.db-wal` is present",
      lib + " is missing table `djmdKey`",
      lib + " table `djmdCue` holds 1 rows, the export plan has 0",
      "Invalid staged MYSETTING.DAT",
      "staged `PIONEER/DEVSETTING.DAT` is missing: No such file or directory",
      "staged `Engine Library/Database2/p.db` is missing table `PerformanceData`",
      "staged `Engine Library/Database2/p.db` table `PerformanceData` cannot be counted: no such table: PerformanceData",
  };
  EXPECT_EQ(problems(e), expected);

  write_file(staging_ / "Engine Library/Database2/m.db", "not a database at all, just text long enough");
  // The earlier damage still gives its lines, so the one for m.db is searched for by its start.
  // Either wording is accepted below, since SQLite can open a file without reading its header
  // until the first statement.
  const auto lines = problems(e);
  const auto m = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("staged `Engine Library/Database2/m.db`"); });
  ASSERT_NE(m, lines.end());
  EXPECT_TRUE(m->find("integrity_check") != std::string::npos || m->find("cannot be opened") != std::string::npos) << *m;
}

TEST_F(StagedValidation, PageFileTracksAndCountsAgainstThePlan) {
  auto e = stage_empty(UsbTargetProfile::PioneerDualDb);
  namespace df = device_formats;
  std::vector<df::PdbTrackInput> tracks(2);
  tracks[0].id = 1;
  // Matches the planned Contents/artist/song.wav in spite of the doubled slash and the different
  // case, so only track 2 is reported as unplanned.
  tracks[0].file_path = "//CONTENTS/Artist/Song.WAV";
  tracks[1].id = 2;
  tracks[1].file_path = "/Contents/Artist/Other.wav";
  fs::remove(staging_ / "PIONEER/rekordbox/export.pdb");
  write_file(staging_ / "PIONEER/rekordbox/export.pdb", df::build_pdb_bytes(tracks, {}, {}, {}, {}, {}, {}, {}, {}));
  // Adding an audio entry does not raise the planned track count, which stays at 0; the first line
  // therefore reports 2 against 0.
  e.audio.push_back({"Contents/artist/song.wav", 0, false});
  const std::string n = "staged `PIONEER/rekordbox/export.pdb`";
  const auto lines = problems(e);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], n + " holds 2 tracks, the export plan has 0");
  EXPECT_EQ(lines[1], n + " track 2 points at `/Contents/Artist/Other.wav`, which is not in the export plan");

  write_file(staging_ / "PIONEER/rekordbox/export.pdb.new", "garbage");
  fs::rename(staging_ / "PIONEER/rekordbox/export.pdb.new", staging_ / "PIONEER/rekordbox/export.pdb");
  EXPECT_EQ(problems(e).front().rfind(n + " does not parse: ", 0), 0u);
}

TEST_F(StagedValidation, AudioFilesAreFoundInStagingOrOnTheStick) {
  auto e = stage_empty(UsbTargetProfile::DenonEngineDj);
  write_file(staging_ / "Contents/a/staged.wav", "1234");
  write_file(stick_ / "Contents/a/kept.wav", "12345");
  write_file(staging_ / "Contents/a/short.wav", "12");
  fs::create_directories(staging_ / "Contents/a/folder.wav");
  write_file(staging_ / "Contents/.hidden/x.wav", "1");
  // The link's target does not exist, yet the complaint is "not a regular file" and not "missing":
  // the link itself is examined, not what it points to.
  ASSERT_EQ(::symlink("/nowhere", (staging_ / "Contents/a/link.wav").c_str()), 0);
  write_file(stick_ / "Contents/a/link.wav", "1");  // the dangling link in staging still wins
  // The flag false leaves reference.wav unchecked: it is in neither tree and gives no line.
  // staged.wav passes from staging, and kept.wav, absent there, from the stick.
  e.audio = {{"Contents/a/staged.wav", 4, true},   {"Contents/a/kept.wav", 5, true},
             {"Contents/a/short.wav", 3, true},    {"Contents/a/folder.wav", 0, true},
             {"Contents/a/none.wav", 1, true},     {"Contents/a/reference.wav", 9, false},
             {"Contents/.hidden/x.wav", 1, true},  {"Contents/a/link.wav", 1, true}};
  // The dot path comes first though it is seventh in the plan, and it is refused for its name even
  // though its file exists with the planned size. The other lines follow the plan's order.
  const std::vector<std::string> expected = {
      "audio path `Contents/.hidden/x.wav` has a component with a leading dot and cannot be exported",
      "audio `Contents/a/short.wav` is 2 bytes, the export plan expects 3 bytes",
      "audio `Contents/a/folder.wav` is not a regular file",
      "audio `Contents/a/none.wav` is missing: No such file or directory",
      "audio `Contents/a/link.wav` is not a regular file",
  };
  EXPECT_EQ(problems(e), expected);
}

TEST_F(StagedValidation, VerifyRootsNameFilesRelativeToTheirTree) {
  write_file(stick_ / "Contents/on_stick.wav", "not audio");
  fs::create_directories(staging_);
  const VerifyRoots export_roots{staging_, &stick_};
  const fs::path found = export_roots.audio("Contents/on_stick.wav");
  EXPECT_EQ(found, stick_ / "Contents/on_stick.wav");
  const auto why = export_roots.validate_audio(found);
  ASSERT_TRUE(why);
  // Staging lies under the stick, so this rules out the full path of either tree in the message.
  EXPECT_EQ(why->find(stick_.string()), std::string::npos) << *why;
  EXPECT_NE(why->find("Contents/on_stick.wav"), std::string::npos) << *why;

  // With a single root, a missing file still gives a path under that root.
  const VerifyRoots stick_only{stick_};
  EXPECT_EQ(stick_only.audio("Contents/none.wav"), stick_ / "Contents/none.wav");
}

}  // namespace validation_test
}  // namespace kavrel::engine::club_usb::test
