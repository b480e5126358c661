// The evidence root's file rules on real files: dates, ids, the path guard, the bounded read, and
// that no link below the root is ever followed (seen by strace).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "catalog/certification.h"
#include "catalog/evidence.h"
#include "catalog/hid_evidence.h"
#include "catalog_fixture.h"

namespace kavrel::hw::catalog::test {
namespace evidence_files_test {

// Every row goes to valid_date as a whole string, so shape and calendar are tested together. 2000
// is a leap year because 400 divides it, while 1900 is not. Year 0001 is the lowest accepted, and
// a dropped zero, a stray space or a trailing time is refused instead of being trimmed.
TEST(EvidenceDates, GregorianCalendarOnly) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2024-02-29", true},  {"2000-02-29", true},  {"0001-01-01", true},   {"9999-12-31", true},
      {"1900-02-29", false}, {"2023-02-29", false}, {"0000-01-01", false},  {"2024-1-01", false},
      {"2024-01-00", false}, {" 2024-01-01", false}, {"2024-01-01 ", false}, {"2024/01/01", false},
      {"2024-13-01", false}, {"2024-04-31", false}, {"2024-01-01T00", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_date(c.text), c.valid) << c.text;
}

TEST(EvidenceIds, SafeFileNamesOnly) {
  const struct {
    // This is a std::string, not a C string, so that the row built with length 3 keeps its
    // embedded NUL byte. As a C string it would end after the a and look like an acceptable id.
    std::string id;
    bool safe;
  } cases[] = {
      {"acme-mx2", true}, {"deck.400_v2-x", true}, {".", true},        {"", false},     {"a..b", false},
      {"..", false},      {"../x", false},         {"a/b", false},     {"a b", false},  {"caf\xc3\xa9", false},
      {"/etc", false},    {std::string("a\0b", 3), false},          {"a\\b", false},
  };
  for (const auto& c : cases) {
    // The result holds the refusal, so an empty result means the id is accepted. A single dot
    // passes while two adjacent dots fail even inside a name, as in a..b.
    const auto refused = validate_id(c.id, "evidence/community");
    EXPECT_EQ(!refused, c.safe) << c.id;
    if (refused) {
      EXPECT_EQ(*refused, (EvidenceError{"evidence/community", "presetId must be a safe file name (no paths or '..')"}));
    }
  }
}

TEST(EvidenceFiles, MissingFilesAndRootsAreNone) {
  TempDir dir;
  // The result has two layers: the outer one is value or error, the inner one is present or
  // absent. The star removes the outer layer, so this asserts that a missing root is an absent
  // file and not an error.
  EXPECT_FALSE(*read_optional(dir.path / "absent-root", "evidence/community/a.json"));
  EXPECT_FALSE(*read_optional(dir.path, "evidence/community/a.json"));
  write_file(dir.path / "evidence/community/a.json", "{}");
  // A doubled slash and a dot in the middle of the path are tolerated here, whereas a leading dot
  // is refused by the path guard in the next test.
  EXPECT_EQ(**read_optional(dir.path, "evidence//community/./a.json"), "{}");
  EXPECT_EQ(*checked_path(dir.path, "evidence/community/a.json"), dir.path / "evidence/community/a.json");
}

TEST(EvidenceFiles, PathsMustStayBelowTheRoot) {
  TempDir dir;
  // The file exists, so ./a.json and evidence/../a.json would resolve to something readable inside
  // the root. They must be refused for how they are written, not for where they end up.
  write_file(dir.path / "a.json", "{}");
  for (const char* bad : {"../a.json", "evidence/../a.json", "/etc/passwd", "./a.json", "."}) {
    SCOPED_TRACE(bad);
    const EvidenceError expected{bad, "path must stay below the evidence root"};
    EXPECT_EQ(read_optional(dir.path, bad).error(), expected);
    EXPECT_EQ(checked_path(dir.path, bad).error(), expected);
  }
}

TEST(EvidenceFiles, SizeLimitIsEightMiB) {
  TempDir dir;
  // The limit is inclusive: a file of exactly this size is read and one more byte is refused.
  // Spaces are enough as content because read_optional returns the bytes without parsing them.
  const std::string exact(kMaxEvidenceBytes, ' ');
  write_file(dir.path / "evidence/community/a.json", exact);
  write_file(dir.path / "evidence/community/b.json", exact + " ");
  EXPECT_EQ(read_optional(dir.path, "evidence/community/a.json")->value().size(), kMaxEvidenceBytes);
  EXPECT_EQ(read_optional(dir.path, "evidence/community/b.json").error(),
            (EvidenceError{"evidence/community/b.json", "file exceeds 8 MiB"}));
}

TEST(EvidenceFiles, OnlyRegularFilesAreRead) {
  TempDir dir;
  fs::create_directories(dir.path / "evidence/community/folder.json");
  // A plain blocking open of a FIFO that has no writer would wait forever, so a reader that opens
  // before it looks at the type can hang this test.
  ASSERT_EQ(::mkfifo((dir.path / "evidence/community/fifo.json").c_str(), 0600), 0);
  write_file(dir.path / "evidence/traces", "a file where a folder belongs");
  for (const char* rel : {"evidence/community/folder.json", "evidence/community/fifo.json"}) {
    EXPECT_EQ(read_optional(dir.path, rel).error(), (EvidenceError{rel, "expected a regular file"}));
  }
  // Here a parent of the requested path is a plain file. That must be an error and not an absent
  // file, and the error names the full requested path.
  EXPECT_EQ(read_optional(dir.path, "evidence/traces/a.jsonl").error().path, "evidence/traces/a.jsonl");
  // An empty relative path stands for the root itself, so it is refused as a folder and not as an
  // escape from the root.
  EXPECT_EQ(read_optional(dir.path, "").error().message, "expected a regular file");
}

TEST(EvidenceFiles, LinksAtEveryLevelBelowTheRootAreRefused) {
  const struct {
    const char* link;  // made a link to the same thing outside the root
    const char* reported;
  } cases[] = {
      {"evidence", "evidence"},
      {"evidence/community", "evidence/community"},
      {"evidence/community/a.json", "evidence/community/a.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir dir;
    const fs::path root = dir.path / "presets";
    const fs::path outside = dir.path / "outside";
    // Both trees hold the same readable file, so a followed link would succeed. The refusal can
    // therefore only come from noticing the link.
    write_file(outside / "evidence/community/a.json", "{}");
    write_file(root / "evidence/community/a.json", "{}");
    // The real entry has to go first, because create_symlink fails when the name is already taken.
    fs::remove_all(root / c.link);
    fs::create_symlink(outside / c.link, root / c.link);
    // The error names the component that is the link, not the requested file: with evidence
    // linked, the path reported is evidence.
    const EvidenceError expected{c.reported, "symlink is not evidence"};
    EXPECT_EQ(read_optional(root, "evidence/community/a.json").error(), expected);
    EXPECT_EQ(checked_path(root, "evidence/community/a.json").error(), expected);
  }
  // A link to the root itself is the caller's choice and is followed.
  TempDir dir;
  write_file(dir.path / "real/evidence/community/a.json", "{}");
  fs::create_symlink(dir.path / "real", dir.path / "root");
  EXPECT_EQ(**read_optional(dir.path / "root", "evidence/community/a.json"), "{}");
}

// ---- nothing outside the root is touched (strace in a child run of this program) ----

constexpr const char* kChildVariable = "KAVREL_EVIDENCE_TRACE_ROOT";

// The initialiser of this namespace constant runs before main, so a child started with the
// variable set does its work and exits before any test can run. In an ordinary run the variable is
// unset and the lambda just returns false.
const bool kChildRun = [] {
  const char* root = std::getenv(kChildVariable);
  if (!root) return false;
  const fs::path dir(root);
  ControllerPreset preset = midi_preset("acme-mx2");
  preset.tier = PresetTier::Certified;
  std::string out;
  // The four readers run one after the other and each failure is only appended to the output, so a
  // link refused by one reader does not keep the later ones from being traced.
  auto summary = check_preset(dir, preset);
  out += summary ? "summary\n" : summary.error().display() + "\n";
  out += std::string(enum_name(verified_tier(dir, preset).tier)) + "\n";
  auto cert = load_certification_record(dir, preset.id);
  out += cert ? "certification\n" : cert.error().display() + "\n";
  HidFieldSpec button;
  button.name = "b";
  button.byte_offset = 1;
  button.bit_len = 1;
  // The report is added after the first three calls, so only layout_source sees it.
  preset.hid_reports.push_back(HidReportSpec{1, 2, {button}});
  auto layout = hid_evidence::layout_source(dir, preset);
  out += layout ? "layout\n" : layout.error().message + "\n";
  std::fputs(out.c_str(), stdout);
  // _Exit does not flush stdio buffers, so without this flush the text could be lost when stdout
  // is a pipe.
  std::fflush(stdout);
  std::_Exit(0);
}();

std::string traced_run(const fs::path& root, const fs::path& log) {
  // The env program sets the variable for the child alone, and strace follows it into the new run
  // with -f. The link /proc/self/exe is resolved here in the parent, because inside the child it
  // would name whichever program was running there.
  const auto r = test_support::run({"strace", "-f", "-y", "-e", "trace=%file,read", "-o", log.string(), "/usr/bin/env",
                                    std::string(kChildVariable) + "=" + root.string(),
                                    fs::read_symlink("/proc/self/exe").string()});
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

TEST(EvidenceFiles, AttackTreesNeverLeadOutsideTheRoot) {
  // Each tree puts something outside the root where a reader might reach it.
  const struct {
    const char* name;
    const char* link;  // below the root, pointing to the same place in the outside tree
  } cases[] = {
      {"evidence", "evidence"},
      {"community", "evidence/community"},
      {"record", "evidence/community/acme-mx2.json"},
      {"traces", "evidence/traces"},
      {"trace", "evidence/traces/acme-mx2.jsonl"},
      {"certification", "certification"},
      {"certificate", "certification/acme-mx2.json"},
      {"hid", "evidence/hid"},
      {"hid-preset", "evidence/hid/acme-mx2"},
      {"hid-capture", "evidence/hid/acme-mx2/c.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir.path / "root";
    const fs::path outside = dir.path / "secret-outside";
    // Root and outside get identical content, so each planted link points at something that exists
    // and could be read.
    for (const fs::path& base : {root, outside}) {
      write_capture_tree(base, "acme-mx2", full_trace());
      write_file(base / "certification/acme-mx2.json", certification_record("acme-mx2", 5));
      write_file(base / "evidence/hid/acme-mx2/c.json", "{}");
    }
    fs::remove_all(root / c.link);
    fs::create_symlink(outside / c.link, root / c.link);
    // The log is written beside the root, not in it, so it never becomes part of the tree under
    // test.
    const std::string output = traced_run(root, dir.path / "log");
    const std::string log = read_file(dir.path / "log");
    // With -y every descriptor shows the file it refers to, so a followed link would name the
    // outside tree.
    EXPECT_NE(log.find(root.string()), std::string::npos) << log;
    // Even reading the link's target would print the outside path in the log and fail here.
    EXPECT_EQ(log.find(outside.string()), std::string::npos) << log;
    // The child must also report a link, which proves that a reader reached it and refused it. The
    // word matches both spellings of the message, symlink is and symlinks are.
    EXPECT_NE(output.find("symlink"), std::string::npos) << output;
  }
}

}  // namespace evidence_files_test
}  // namespace kavrel::hw::catalog::test
