// HID capture evidence on capture folders written by the test: the folder rules, each capture's
// checks, and the replay of its reports through the HID report engine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalog/hid_evidence.h"
#include "catalog_fixture.h"

namespace kavrel::hw::catalog::test {
namespace hid_evidence_test {

using hid_evidence::layout_source;

// Every field is placed on deck A, and a field built without a target is left unmapped. Only
// platter fields get a resolution other than zero.
HidFieldSpec field(const char* name, std::uint64_t byte, std::uint8_t bits, HidFieldKindTag kind,
                   std::optional<HardwareTarget> target) {
  HidFieldSpec f;
  f.name = name;
  f.byte_offset = byte;
  f.bit_len = bits;
  f.kind.tag = kind;
  f.kind.resolution = kind == HidFieldKindTag::PlatterAngle ? 1024 : 0;
  f.target = target;
  f.deck = DeckId::A;
  return f;
}

ControllerPreset hid_preset(const std::string& id = "acme-hx1") {
  ControllerPreset p;
  p.id = id;
  p.name = "Acme HX1";
  p.brand = "Acme Audio";
  p.model = "HX1";
  p.channels = 2;
  p.transports = {ControllerTransport::UsbHid};
  // The capture JSON writes the same pair in decimal, 4660 and 39612. Both places must change
  // together, or every capture fails the identity check.
  p.usb_vid_pid = {{0x1234, 0x9abc}};
  HidReportSpec r;
  r.report_id = 1;
  r.report_byte_len = 6;
  // The fields fill the six bytes of a report: byte 0 is the report id, byte 1 holds the button in
  // its lowest bit, byte 2 the fader, bytes 3 and 4 the platter, and byte 5 the spare field. Spare
  // has no target, so it neither fires nor has to be exercised.
  r.fields = {field("play_a", 1, 1, HidFieldKindTag::Button, HardwareTarget(TargetKind::Play)),
              field("fader_a", 2, 8, HidFieldKindTag::Axis16Bit, HardwareTarget(TargetKind::VolumeFader)),
              field("platter_a", 3, 16, HidFieldKindTag::PlatterAngle, HardwareTarget(TargetKind::Jog)),
              field("spare", 5, 8, HidFieldKindTag::Button, std::nullopt)};
  p.hid_reports = {r};
  return p;
}

// The platter is stored low byte first, so 0x10 followed by 0x00 is 16. Its first value only sets
// the starting point and fires nothing, unlike the fader's.
const std::vector<std::vector<int>> kReports = {
    {1, 0, 10, 0x00, 0x00, 0},  // button up: no action; the fader's first value fires
    {1, 1, 10, 0x10, 0x00, 0},  // button pressed; the platter moves by 16
    {1, 1, 20, 0x10, 0x00, 7},  // button held: nothing; the fader moves; the unmapped field is ignored
};
// These are the actions a replay of kReports must produce. Only the platter has a delta: the fader
// going from 10 to 20 is recorded as raw value 20 with delta 0.
const char* const kActions =
    R"([{"report":0,"field":"fader_a","rawValue":10,"delta":0},)"
    R"({"report":1,"field":"platter_a","rawValue":16,"delta":16},)"
    R"({"report":1,"field":"play_a","rawValue":1,"delta":0},)"
    R"({"report":2,"field":"fader_a","rawValue":20,"delta":0}])";

std::string reports_json(const std::vector<std::vector<int>>& reports) {
  std::string out = "[";
  // Timestamps start at 1000 and rise by 1000, so three reports end at 3000. The tests that edit
  // timestamps search for that 3000, so a new start or step breaks them.
  std::uint64_t t = 1000;
  for (const auto& r : reports) {
    // A length above one means that something already follows the opening bracket, so a comma is
    // needed before the next report.
    if (out.size() > 1) out += ",";
    out += R"({"timestampUs":)" + std::to_string(t) + R"(,"bytes":[)";
    for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + std::to_string(r[i]);
    out += "]}";
    t += 1000;
  }
  return out + "]";
}

// The digest of the concatenated reports, made by the outside tool.
std::string reports_digest(const fs::path& scratch, const std::vector<std::vector<int>>& reports) {
  // The bytes are joined with no separator and without the timestamps. A changed timestamp
  // therefore leaves the digest valid, while a changed report byte does not.
  std::string bytes;
  for (const auto& r : reports)
    for (int b : r) bytes += static_cast<char>(b);
  write_file(scratch, bytes);
  return sha256sum(scratch);
}

// The digest is passed in and not computed from the reports, so a test can pair reports with a
// wrong one. A caller that replaces the reports must also pass their own digest to get past the
// digest check.
std::string capture_json(const std::string& digest, const std::string& reports = reports_json(kReports),
                         const std::string& actions = kActions) {
  return R"({"provenance":"device_capture","presetId":"acme-hx1","usbVendorId":4660,"usbProductId":39612,)"
         R"("interface":3,"firmware":"2.1","capturedOn":"2024-02-30","captureTool":"hidrec 1",)"
         R"("rawSha256":")" + digest + R"(","reports":)" + reports + R"(,"observedActions":)" + actions + "}";
}

// Members are initialised in the order they are declared, and each later one uses an earlier one:
// the folder and the digest need dir, and good needs the digest. Do not reorder them. The capture
// folder itself is not created here, so a fresh tree has no evidence, and the scratch file lies
// outside that folder so it is not taken for a capture.
struct CaptureTree {
  TempDir dir;
  fs::path folder = dir.path / "evidence/hid/acme-hx1";
  std::string digest = reports_digest(dir.path / "scratch.bin", kReports);
  std::string good = capture_json(digest);
};

// The three outcomes become one string: a layout backed by captures, no captures at all, or the
// text of the error.
std::string outcome(const fs::path& presets, const ControllerPreset& p = hid_preset()) {
  auto r = layout_source(presets, p);
  if (r) return *r ? "captured" : "unverified";
  return r.error().message;
}

TEST(HidEvidence, FoldersWithoutCapturesAreUnverified) {
  CaptureTree t;
  EXPECT_EQ(outcome(t.dir.path), "unverified");
  write_file(t.folder / "README.md", "notes");
  // A README.md is skipped in subfolders too, and a subfolder holding nothing else does not count
  // as evidence.
  write_file(t.folder / "older/README.md", "notes");
  EXPECT_EQ(outcome(t.dir.path), "unverified");
  write_file(t.folder / "2024-02.json", t.good);
  EXPECT_EQ(outcome(t.dir.path), "captured");
  // A presets root that does not exist is handled like an empty folder and is not an error.
  EXPECT_EQ(outcome(t.dir.path / "missing"), "unverified");
}

TEST(HidEvidence, EveryFileAtAnyDepthIsACapture) {
  CaptureTree t;
  write_file(t.folder / "a.json", t.good);
  // One bad capture refuses the whole folder, even though a.json beside it is valid. The error
  // carries the path of the bad file.
  write_file(t.folder / "older/b.json", "{}");
  auto r = layout_source(t.dir.path, hid_preset());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path, t.folder / "older/b.json");
  EXPECT_EQ(r.error().message.substr(0, 22), "missing field `provena");

  // Each offending file is removed before the next one is planted, so every check sees a single
  // cause.
  fs::remove(t.folder / "older/b.json");
  write_file(t.folder / "older/deeper/notes.txt", "");
  r = layout_source(t.dir.path, hid_preset());
  EXPECT_EQ(r.error(), (hid_evidence::EvidenceError{t.folder / "older/deeper/notes.txt", "expected JSON capture or README.md"}));
  fs::remove(t.folder / "older/deeper/notes.txt");
  // The extension is compared with its case, so .JSON is not accepted as a capture.
  write_file(t.folder / "c.JSON", "");
  EXPECT_EQ(outcome(t.dir.path), "expected JSON capture or README.md");
  fs::remove(t.folder / "c.JSON");
  // The name is acceptable here and only the file type is wrong. A reader that opened the FIFO and
  // waited for data would hang.
  ASSERT_EQ(::mkfifo((t.folder / "d.json").c_str(), 0600), 0);
  EXPECT_EQ(outcome(t.dir.path), "expected JSON capture or README.md");
  fs::remove(t.folder / "d.json");
  EXPECT_EQ(outcome(t.dir.path), "captured");

  auto listed = hid_evidence::files(t.folder);
  ASSERT_TRUE(listed);
  // The files are created in reverse of the expected order, so the sorted list below comes from
  // the code and not from the order of creation. The emptied folder older/deeper adds nothing to
  // the list.
  write_file(t.folder / "older/z.json", t.good);
  write_file(t.folder / "b.json", t.good);
  EXPECT_EQ(*hid_evidence::files(t.folder),
            (std::vector<fs::path>{t.folder / "a.json", t.folder / "b.json", t.folder / "older/z.json"}));
}

TEST(HidEvidence, LinksAreNotEvidenceAtAnyLevel) {
  for (const char* link : {"evidence", "evidence/hid", "evidence/hid/acme-hx1", "evidence/hid/acme-hx1/a.json",
                           "evidence/hid/acme-hx1/older"}) {
    SCOPED_TRACE(link);
    CaptureTree t;
    const fs::path outside = t.dir.path / "outside";
    // Valid captures lie behind every link, so following one would give captured and the test
    // would fail.
    write_file(outside / "evidence/hid/acme-hx1/a.json", t.good);
    write_file(outside / "evidence/hid/acme-hx1/older/a.json", t.good);
    write_file(t.folder / "a.json", t.good);
    fs::create_directories(t.folder / "older");
    // The real entry is removed to free its name for the link. With the link evidence this takes
    // away the whole tree, with a.json just the one file.
    fs::remove_all(t.dir.path / link);
    fs::create_symlink(outside / link, t.dir.path / link);
    auto r = layout_source(t.dir.path, hid_preset());
    ASSERT_FALSE(r);
    // The path in the error is the link itself, also when the link stands several levels above the
    // captures.
    EXPECT_EQ(r.error(), (hid_evidence::EvidenceError{t.dir.path / link, "symlinks are not evidence"}));
  }
}

TEST(HidEvidence, PresetIds) {
  CaptureTree t;
  for (const char* id : {"../x", "a..b", "", "a/b"}) {
    auto r = layout_source(t.dir.path, hid_preset(id));
    // The error names the presets root and not a path made from the refused id.
    EXPECT_EQ(r.error(), (hid_evidence::EvidenceError{t.dir.path, "unsafe preset id"})) << id;
  }
  // Single dots, underscores and dashes are allowed. The id passes the check and ends as
  // unverified because it has no folder.
  EXPECT_EQ(outcome(t.dir.path, hid_preset("deck.400_v2-x")), "unverified");
}

TEST(HidEvidence, CaptureChecksInOrder) {
  CaptureTree t;
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string s = t.good;
    // Only the first match is replaced, and the searched text must occur in the good capture:
    // otherwise find returns npos and replace throws. Keep these strings in step with
    // capture_json.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The digest in capitals has the same numeric value but must not match, so the comparison is on
  // lowercase text.
  std::string upper = t.digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    // Rows that change the reports also bring the digest of the new bytes, so the digest check is
    // not what refuses them. The timestamp row lowers 3000 to 1999, just below the 2000 before it.
    // The interface value 256 and the firmware made of blanks are refused by the identification
    // check, not by the JSON reader.
    std::string capture;
    std::string message;
  } cases[] = {
      {edited("\"device_capture\"", "\"manufacturer\""), "provenance must be device_capture"},
      {edited("\"acme-hx1\"", "\"acme-hx2\""), "capture identity does not match preset"},
      {edited("39612", "39613"), "capture identity does not match preset"},
      {edited("2024-02-30", "2024-2-03"), "capturedOn must be YYYY-MM-DD"},
      {edited("\"interface\":3", "\"interface\":256"), "interface, firmware and captureTool must identify the capture"},
      {edited("\"2.1\"", "\"  \""), "interface, firmware and captureTool must identify the capture"},
      {edited("\"hidrec 1\"", "\"\""), "interface, firmware and captureTool must identify the capture"},
      {capture_json(reports_digest(t.dir.path / "s", {}), "[]"), "capture must exercise mapped HID fields"},
      {capture_json(t.digest, reports_json(kReports), "[]"), "capture must exercise mapped HID fields"},
      {capture_json(upper), "rawSha256 does not match concatenated report bytes"},
      {edited("\"timestampUs\":3000", "\"timestampUs\":1999"), "report timestamps are not monotonic"},
      {capture_json(reports_digest(t.dir.path / "s", {{1, 0}}), reports_json({{1, 0}})),
       "malformed USB-HID report: HID report too short: 2 bytes, expected 6"},
      {edited(R"("rawValue":20)", R"("rawValue":21)"), "replay fired a wrong, missing or extra field/action"},
      {edited(R"(,{"report":2,"field":"fader_a","rawValue":20,"delta":0})", ""),
       "replay fired a wrong, missing or extra field/action"},
      {edited(R"({"report":0,)", R"({"report":0,"field":"fader_a","rawValue":10,"delta":0},{"report":0,)"),
       "replay fired a wrong, missing or extra field/action"},
      {edited(R"("firmware")", R"("firmware":"x","firmware")"), "duplicate field `firmware`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capture);
    // Each row overwrites the same file, so the folder never holds more than the one capture under
    // test.
    write_file(t.folder / "a.json", c.capture);
    auto r = layout_source(t.dir.path, hid_preset());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, t.folder / "a.json");
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message);
  }
  // Equal timestamps are accepted; the capture's action order does not matter.
  write_file(t.folder / "a.json", edited("\"timestampUs\":3000", "\"timestampUs\":2000"));
  EXPECT_EQ(outcome(t.dir.path), "captured");
}

TEST(HidEvidence, ReplayFiresButtonsOnChangeAxesFirstAndPlattersOnMovement) {
  CaptureTree t;
  // The fader never changes after its first report, and the button is only ever up: the fader
  // fires once, the button never, so the button is a mapped field the capture never exercised.
  const std::vector<std::vector<int>> idle = {{1, 0, 10, 0, 0, 0}, {1, 0, 10, 0x10, 0, 0}, {1, 0, 10, 0x20, 0, 0}};
  // The list matches the replay exactly, with the platter going 0, 16, 32 and thus moving by 16
  // twice. Only the check that every mapped field was exercised is left to refuse it.
  const std::string actions =
      R"([{"report":0,"field":"fader_a","rawValue":10,"delta":0},)"
      R"({"report":1,"field":"platter_a","rawValue":16,"delta":16},)"
      R"({"report":2,"field":"platter_a","rawValue":32,"delta":16}])";
  write_file(t.folder / "a.json", capture_json(reports_digest(t.dir.path / "s", idle), reports_json(idle), actions));
  EXPECT_EQ(outcome(t.dir.path), "replay did not exercise every mapped HID field");

  // Two identical observed actions need two identical replayed actions.
  const std::vector<std::vector<int>> twice = {{1, 1, 10, 0, 0, 0}, {1, 1, 10, 0x10, 0, 0}};
  const std::string doubled =
      R"([{"report":0,"field":"fader_a","rawValue":10,"delta":0},{"report":0,"field":"play_a","rawValue":1,"delta":0},)"
      R"({"report":1,"field":"platter_a","rawValue":16,"delta":16},{"report":1,"field":"platter_a","rawValue":16,"delta":16}])";
  write_file(t.folder / "a.json", capture_json(reports_digest(t.dir.path / "s", twice), reports_json(twice), doubled));
  EXPECT_EQ(outcome(t.dir.path), "replay fired a wrong, missing or extra field/action");
}

TEST(HidEvidence, CaptureSizeLimit) {
  CaptureTree t;
  // Spaces after the JSON value are allowed, so the padded capture stays valid at exactly 8388608
  // bytes, which is 8 times 1024 times 1024. With one byte more only the size can be the reason
  // for the refusal.
  write_file(t.folder / "a.json", t.good + std::string(8388608 - t.good.size(), ' '));
  EXPECT_EQ(outcome(t.dir.path), "captured");
  write_file(t.folder / "a.json", t.good + std::string(8388609 - t.good.size(), ' '));
  EXPECT_EQ(outcome(t.dir.path), "capture exceeds 8 MiB");
}

TEST(HidEvidence, DigestMatchesTheOutsideTool) {
  TempDir dir;
  std::string bytes;
  // The cast keeps the low eight bits of each product. As 7 is odd, any 256 steps in a row give
  // every byte value once, so 1000 steps cover NUL and the high bytes too.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  write_file(dir.path / "b", bytes);
  EXPECT_EQ(hid_evidence::raw_sha256(bytes), sha256sum(dir.path / "b"));
  EXPECT_EQ(hid_evidence::raw_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace hid_evidence_test
}  // namespace kavrel::hw::catalog::test
