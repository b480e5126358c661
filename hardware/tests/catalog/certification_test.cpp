// Certification records and the verification level a preset is granted, on proof trees written by
// the test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <tuple>

#include "catalog/certification.h"
#include "catalog/evidence.h"
#include "catalog_fixture.h"

namespace kavrel::hw::catalog::test {
namespace certification_test {

// Relative to the proof root; the same text is expected in the parentheses of error messages.
constexpr const char* kCertification = "certification/acme-mx2.json";

// Folds three outcomes into one string, so a single comparison tells a loaded record, a success
// without a record and an error text apart.
std::string refusal(const Result<std::optional<CertificationRecord>>& r) {
  return r.ok() ? std::string(r.value() ? "record" : "none") : r.error().display();
}

TEST(CertificationRecordReader, KeysAndTypes) {
  const std::string good = certification_record("acme-mx2", 5);
  auto read = read_certification_record(good);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (CertificationRecord{"acme-mx2", "2024-03-01", "Kim", "1.02", "2.4.0", 5, true, ""}));
  // Drops the closing brace, adds one member and closes the object again. The member therefore
  // comes after the known ones, which is what makes a second tester a duplicate.
  const auto with = [&](const std::string& member) { return good.substr(0, good.size() - 1) + "," + member + "}"; };
  EXPECT_EQ(read_certification_record(with(R"("notes":"ok")"))->notes, "ok");
  EXPECT_TRUE(read_certification_record(with(R"("extra":{"deep":[1,2]})")));  // unknown keys are skipped
  // Notes may be missing but not null. The array form has no such freedom: its seven elements are
  // refused because all eight are expected.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {with(R"("notes":null)"), "invalid type: null, expected a string"},
      {with(R"("tester":"again")"), "duplicate field `tester`"},
      {R"({"presetId":"a"})", "missing field `testedOn`"},
      {R"(["a","2024-01-01","t","f","b",1,true])",
       "invalid length 7, expected struct CertificationRecord with 8 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_certification_record(c.text).error().message, c.message) << c.text;
  // The count has to be a whole number in the unsigned 32-bit range: 12.0 is written as a
  // fraction, -1 is below zero, and 4294967296 is 2^32, one past the maximum.
  for (const char* bad : {"12.0", "-1", "4294967296"}) {
    std::string text = good;
    // The search relies on the builder writing no space after the colon; the colon and comma are
    // part of the match and are put back.
    text.replace(text.find(":5,"), 3, std::string(":") + bad + ",");
    EXPECT_FALSE(read_certification_record(text)) << bad;
  }
  std::string quoted = good;
  // The match is five characters long, colon included; the result is a string where a boolean is
  // expected.
  quoted.replace(quoted.find(":true"), 5, ":\"true\"");
  EXPECT_FALSE(read_certification_record(quoted));
  // In the array form the position names the field, with notes as the eighth element.
  EXPECT_TRUE(read_certification_record(R"(["a","2024-01-01","t","f","b",1,true,"n"])"));
}

TEST(CertificationRecords, LoadedValidatedAndCounted) {
  TempDir dir;
  const ControllerPreset p = midi_preset();
  // A missing file is a success without a value, not an error, since a preset need not be
  // certified.
  EXPECT_EQ(refusal(certification_for_preset(dir.path, p)), "none");
  // The id becomes a file name, so one that could leave the folder is refused, and the error names
  // the folder instead of a file.
  EXPECT_EQ(refusal(load_certification_record(dir.path, "../x")),
            "controller preset validation failed (certification): presetId must be a safe file name (no paths or '..')");

  // Each call overwrites the same file and loads it afresh, so no fault carries over to the next
  // case.
  const auto with_record = [&](const std::string& text) {
    write_file(dir.path / kCertification, text);
    return refusal(certification_for_preset(dir.path, p));
  };
  const std::string prefix = std::string("controller preset validation failed (") + kCertification + "): ";
  // Five is the preset's number of distinct input controls: six mappings, with note 11 counted
  // once although it is on two layers.
  EXPECT_EQ(with_record(certification_record("acme-mx2", 5)), "record");
  EXPECT_EQ(with_record(certification_record("acme-mx2", 12)),
            prefix + "controlsVerified is 12, expected 5 distinct input controls");
  EXPECT_EQ(with_record(certification_record("acme-mx3", 5)),
            prefix + "presetId `acme-mx3` does not match the preset `acme-mx2`");
  std::string text = certification_record("acme-mx2", 5);
  // February 30 exists in no year, while the next case passes because 2024 is a leap year.
  EXPECT_EQ(with_record(std::string(text).replace(text.find("03-01"), 5, "02-30")),
            prefix + "testedOn `2024-02-30` is not a YYYY-MM-DD date");
  EXPECT_EQ(with_record(std::string(text).replace(text.find("03-01"), 5, "02-29")), "record");
  // The reader decodes the JSON escape to a tab, so a value of white space alone counts as empty.
  EXPECT_EQ(with_record(std::string(text).replace(text.find("\"Kim\""), 5, "\"\\t\"")), prefix + "tester must not be empty");
  EXPECT_EQ(with_record(std::string(text).replace(text.find("\"2.4.0\""), 7, "\" \"")), prefix + "appBuild must not be empty");
  EXPECT_EQ(with_record(certification_record("acme-mx2", 0)), prefix + "controlsVerified must be greater than zero");
  EXPECT_EQ(with_record("{"), prefix + "EOF while parsing an object at line 1 column 1");

  // mkfifo fails when the name exists, so the regular file has to go first.
  fs::remove(dir.path / kCertification);
  // A plain open of a FIFO for reading blocks until a writer appears, so the file type has to be
  // found out without waiting on it; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((dir.path / kCertification).c_str(), 0600), 0);
  EXPECT_EQ(refusal(certification_for_preset(dir.path, p)), prefix + "expected a regular file");
}

TEST(RelativeSlashPath, Forms) {
  EXPECT_EQ(relative_slash_path("/p/presets", certification_record_path("/p/presets", "a")), "certification/a.json");
  EXPECT_EQ(relative_slash_path("/p/presets/", "/p/presets/./certification/a.json"), "certification/a.json");
  // A path outside the base is not shortened, and its leading slash comes out doubled.
  EXPECT_EQ(relative_slash_path("/other", "/p/a.json"), "//p/a.json");
  EXPECT_EQ(relative_slash_path("", "certification/a.json"), "certification/a.json");
  // Equal paths leave nothing over, so the result is empty and not a dot.
  EXPECT_EQ(relative_slash_path("/p", "/p"), "");
}

// ---- the granted level ----

enum class Proof { None, Community, Capture, Certified, CertifiedMiscounted };

// Both certified proofs include the full capture tree, since a certification is added to evidence
// and does not replace it. They differ only in the count, 5 or 6, and the wrong one leaves the
// preset at the level of its capture.
void write_proof(const fs::path& root, const ControllerPreset& p, Proof proof) {
  switch (proof) {
    case Proof::None: return;
    case Proof::Community: {
      std::vector<std::string> rows;
      // One row for each mapping gives the table the full coverage that the community level is
      // tested with.
      for (const auto& e : p.mappings) rows.push_back(table_row(e));
      write_file(root / "evidence/community" / (p.id + ".json"), manufacturer_record(p.id, rows));
      return;
    }
    case Proof::Capture: write_capture_tree(root, p.id, full_trace()); return;
    case Proof::Certified:
    case Proof::CertifiedMiscounted:
      write_capture_tree(root, p.id, full_trace());
      write_file(root / "certification" / (p.id + ".json"),
                 certification_record(p.id, proof == Proof::Certified ? 5 : 6));
      return;
  }
}

// Without a claim, or with an Unverified one, the proof decides the level. A Community or
// Certified claim is granted only as far as claimed; if the proof falls short it drops to
// Unverified and is marked withdrawn, not to the next level down: Certified with only a capture
// gives Unverified. Generic stays Generic whatever the proof.
TEST(VerifiedTier, GrantTable) {
  using T = PresetTier;
  const std::optional<T> unset;
  const struct {
    std::optional<T> claim;
    Proof proof;
    T granted;
    bool withdrawn;
  } cases[] = {
      {unset, Proof::None, T::Unverified, false},
      {unset, Proof::Community, T::Community, false},
      {unset, Proof::Capture, T::Community, false},
      {unset, Proof::Certified, T::Certified, false},
      {unset, Proof::CertifiedMiscounted, T::Community, false},
      {T::Generic, Proof::Certified, T::Generic, false},
      {T::Unverified, Proof::Certified, T::Certified, false},
      {T::Community, Proof::None, T::Unverified, true},
      {T::Community, Proof::Community, T::Community, false},
      {T::Community, Proof::Certified, T::Community, false},
      {T::Certified, Proof::Capture, T::Unverified, true},
      {T::Certified, Proof::Community, T::Unverified, true},
      {T::Certified, Proof::Certified, T::Certified, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.claim ? enum_name(*c.claim) : "unset") + " proof " + std::to_string(int(c.proof)));
    // A new folder for each case keeps the proof of one row from counting for the next.
    TempDir dir;
    ControllerPreset p = midi_preset();
    p.tier = c.claim;
    write_proof(dir.path, p, c.proof);
    EXPECT_EQ(verified_tier(dir.path, p), (GrantedTier{c.granted, c.withdrawn}));
  }
}

TEST(VerifiedTier, LearnOnlyUserAndFolderlessPresets) {
  TempDir dir;
  ControllerPreset p = midi_preset();
  write_proof(dir.path, p, Proof::Certified);
  // A user preset stays Generic even with complete proof on disk; only an explicit higher claim is
  // reported as withdrawn, so clearing the claim below changes the flag and not the level.
  p.origin = "user";
  p.tier = PresetTier::Certified;
  EXPECT_EQ(verified_tier(dir.path, p), (GrantedTier{PresetTier::Generic, true}));
  p.tier.reset();
  EXPECT_EQ(verified_tier(dir.path, p), (GrantedTier{PresetTier::Generic, false}));
  // The origin is cleared so that the Generic result can come only from the support tier.
  p.origin.reset();
  p.support_tier = ControllerSupportTier::ClassCompliantMidiLearn;
  EXPECT_EQ(verified_tier(dir.path, p), (GrantedTier{PresetTier::Generic, false}));
  p.tier = PresetTier::Community;
  EXPECT_EQ(verified_tier(dir.path, p), (GrantedTier{PresetTier::Generic, true}));

  ControllerPreset plain = midi_preset();
  for (const auto& [claim, granted, withdrawn] :
       {std::tuple{PresetTier::Community, PresetTier::Unverified, true},
        std::tuple{PresetTier::Certified, PresetTier::Unverified, true},
        std::tuple{PresetTier::Unverified, PresetTier::Unverified, false}}) {
    plain.tier = claim;
    // Without a folder no proof can be found, so a higher claim is withdrawn just as with an empty
    // folder.
    EXPECT_EQ(verified_tier(std::nullopt, plain), (GrantedTier{granted, withdrawn}));
  }
  // A broken record only lowers the level.
  write_file(dir.path / "evidence/community/acme-mx2.json", "{");
  // The trace and certification written earlier are still on disk, but they do not help once the
  // evidence record itself cannot be read.
  plain.tier = PresetTier::Community;
  EXPECT_EQ(verified_tier(dir.path, plain), (GrantedTier{PresetTier::Unverified, true}));
}

}  // namespace certification_test
}  // namespace kavrel::hw::catalog::test
