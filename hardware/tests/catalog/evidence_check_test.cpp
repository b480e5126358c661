// Proof of evidence against a preset: the record's checks in order, the manufacturer table and
// the replay of captured traces, on evidence trees written by the test.

#include <gtest/gtest.h>

#include "catalog/evidence.h"
#include "catalog_fixture.h"

namespace kavrel::hw::catalog::test {
namespace evidence_check_test {

// Both paths are relative to the evidence root. The first starts the displayed record errors; the
// second is also handed to replay_capture as the path its errors must carry.
constexpr const char* kRecord = "evidence/community/acme-mx2.json";
constexpr const char* kTrace = "evidence/traces/acme-mx2.jsonl";

// Rows keep the order of the mappings, so a test can replace one by its Mapping position, and an
// appended row is the seventh.
std::vector<std::string> all_rows(const ControllerPreset& p) {
  std::vector<std::string> rows;
  for (const auto& e : p.mappings) rows.push_back(table_row(e));
  return rows;
}

// The folder holds nothing but the record, which is enough for a manufacturer table but not for a
// device capture. It is removed on return, so callers look only at the result.
EvidenceResult<std::optional<EvidenceSummary>> check_record(const std::string& record,
                                                            const ControllerPreset& p = midi_preset()) {
  TempDir dir;
  write_file(dir.path / kRecord, record);
  return check_preset(dir.path, p);
}

// Any success gives ok, including one without a summary; tests that care about the summary read
// the result directly.
std::string error_of(const EvidenceResult<std::optional<EvidenceSummary>>& r) {
  return r ? std::string("ok") : r.error().display();
}

TEST(CheckPreset, NoRecordIsNoEvidence) {
  TempDir dir;
  auto none = check_preset(dir.path, midi_preset());
  ASSERT_TRUE(none);
  // Success with an empty optional means no evidence, which callers must keep apart from evidence
  // that failed.
  EXPECT_FALSE(*none);
  // An unsafe id fails whether or not a file exists.
  auto unsafe = check_preset(dir.path, midi_preset("../acme"));
  // The error names the folder, as no record file name can be formed from such an id.
  EXPECT_EQ(unsafe.error(),
            (EvidenceError{"evidence/community", "presetId must be a safe file name (no paths or '..')"}));
}

// The inputs carry more than one fault, so the message shows which check runs first: the record's
// id, then the preset's own validation.
TEST(CheckPreset, RecordMustNameItsOwnFileBeforeThePresetIsLookedAt) {
  ControllerPreset broken = midi_preset();
  broken.name = "";  // fails its own validation
  // The rows are fine and the preset is broken, yet the file name error is expected: the record
  // says acme-mx3 while its file is acme-mx2.
  const std::string other = manufacturer_record("acme-mx3", all_rows(broken));
  EXPECT_EQ(error_of(check_record(other, broken)), std::string(kRecord) + ": presetId does not match the file name");
  EXPECT_EQ(error_of(check_record(manufacturer_record("a/b", {}), broken)),
            std::string(kRecord) + ": presetId must be a safe file name (no paths or '..')");
  // With the id corrected, the fault in the preset is the next one reached, reported under the
  // record's path.
  EXPECT_EQ(error_of(check_record(manufacturer_record("acme-mx2", all_rows(broken)), broken)),
            std::string(kRecord) + ": controller preset validation failed (name): must not be empty");
  ControllerPreset empty = midi_preset();
  // Zero mappings with zero rows could pass as full coverage (0 of 0), so an empty preset is
  // refused outright.
  empty.mappings.clear();
  EXPECT_EQ(error_of(check_record(manufacturer_record("acme-mx2", {}), empty)),
            std::string(kRecord) + ": preset has no MIDI mappings to verify");
  // The text lacks its closing brace; only the path is compared, so the parser's wording may
  // change freely.
  EXPECT_EQ(check_record("{\"kind\":\"manufacturer_spec\"").error().path, kRecord);
}

TEST(ManufacturerTable, CoversEveryMappingAndCountsTheRest) {
  const ControllerPreset p = midi_preset();
  std::vector<std::string> rows = all_rows(p);
  // Notes 100 to 104 match no mapping. These five rows are counted as extra and do not spoil the
  // coverage.
  for (std::uint8_t n = 100; n < 105; ++n) {
    rows.push_back(table_row(entry(MidiMsgType::Note, n, HardwareTarget(TargetKind::LoadDeck))));
  }
  auto summary = check_record(manufacturer_record(p.id, rows));
  ASSERT_TRUE(summary) << summary.error().display();
  // The numbers are all mappings, verified mappings and extra rows: 6, 6 and 5.
  EXPECT_EQ(**summary, (EvidenceSummary{kMappingCount, kMappingCount, 5, EvidenceKind::ManufacturerSpec}));
  EXPECT_TRUE((*summary)->covers_everything());

  // One mapping's deck left null where the preset says deck a.
  PresetMappingEntry undecked = p.mappings[kHotCue2];
  undecked.deck.reset();
  // The row still has the right message and target, but a null deck is not a wildcard. The error
  // counts mappings from zero, so this is mappings[5], whereas row errors count from one.
  rows[kHotCue2] = table_row(undecked);
  EXPECT_EQ(check_record(manufacturer_record(p.id, rows)).error().message,
            "mappings[5] (Note channel 0 number 20 Normal -> HotCue(2), deck Some(A)) missing or different in table");
}

TEST(ManufacturerTable, RowRules) {
  const ControllerPreset p = midi_preset();
  // The extra row follows the six valid ones, so errors about it say row 7.
  const auto rows_with = [&](const std::string& extra) {
    std::vector<std::string> rows = all_rows(p);
    rows.push_back(extra);
    return manufacturer_record(p.id, rows);
  };
  // Note 12 is already in the table on the normal layer; rows clash only when message and layer
  // are both equal.
  const std::string other_layer = table_row(entry(MidiMsgType::Note, 12, HardwareTarget(TargetKind::Sync), DeckId::A,
                                                  ControllerLayer::Shift));
  EXPECT_TRUE(check_record(rows_with(other_layer)));  // the same message on another layer

  // Pitch Bend carries no controller or note number, so its number must be 0; the table below
  // shows 1 being refused.
  PresetMappingEntry bend = entry(MidiMsgType::PitchBend, 0, HardwareTarget(TargetKind::TempoFader));
  EXPECT_TRUE(check_record(rows_with(table_row(bend))));
  // The numeric cases sit just past their limits: number 128 after 127, channel 16 after 15. The
  // quoted index shows that numbers are not converted from strings.
  const struct {
    std::string row;
    std::string message;
  } cases[] = {
      {table_row(p.mappings[kCue]), "row 7: duplicate message/layer"},
      {table_row(entry(MidiMsgType::PitchBend, 1, HardwareTarget(TargetKind::TempoFader))),
       "row 7: message.number must be 0..=127 (0 for pitch_bend)"},
      {table_row(entry(MidiMsgType::Cc, 128, HardwareTarget(TargetKind::TempoFader))),
       "row 7: message.number must be 0..=127 (0 for pitch_bend)"},
      {R"({"message":{"type":"cc","channel":16,"number":1},"target":"play","index":null,"deck":null,"layer":"normal"})",
       "row 7: message.channel must be 0..=15"},
      {R"({"message":{"type":"cc","channel":0,"number":1},"target":"hot_cue","index":"1","deck":null,"layer":"normal"})",
       "row 7: control target/index: invalid type: string \"1\", expected u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(check_record(rows_with(c.row))), std::string(kRecord) + ": " + c.message);
}

TEST(ManufacturerTable, RecordFieldsInOrder) {
  const ControllerPreset p = midi_preset();
  const std::string good = manufacturer_record(p.id, all_rows(p));
  // The searched text must occur in the good record: a failed find gives npos, and replace then
  // throws std::out_of_range.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const struct {
    std::string record;
    std::string message;
  } cases[] = {
      {replaced(R"("revision":"B")", R"("revision":" \u2003")"), "revision must not be empty"},
      {replaced(R"(" acme AUDIO ")", R"("Acme Audio Ltd")"), "publisher must be the preset's manufacturer (brand)"},
      {replaced("2023-11-05", "2023-11-31"), "retrievedOn must be a valid YYYY-MM-DD date"},
      {replaced(R"("kind")", R"("transports":[],"kind")"), "transports must be nonempty and unique when declared"},
      {replaced(R"("kind")", R"("transports":["usb_midi","usb_midi"],"kind")"),
       "transports must be nonempty and unique when declared"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_record(c.record).error().message, c.message) << c.record;
  // A declared list need not include the preset's own transport: usb_hid is accepted here for a
  // USB MIDI preset.
  EXPECT_TRUE(check_record(replaced(R"("kind")", R"("transports":["usb_hid"],"kind")")));
}

TEST(ManufacturerTable, SourceUrls) {
  const ControllerPreset p = midi_preset();
  // An at sign is refused only in the host part; after the first slash or question mark it is
  // plain data. The escapes are decoded by the JSON reader, so the check sees a real backslash,
  // no-break space, next-line character and tab.
  const struct {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://acme.example/doc.pdf", true},
      {"http://acme.example", true},
      {"https://acme.example/path@v2", true},
      {"https://acme.example?q=a@b", true},
      {"https://user:pw@acme.example/doc", false},
      {"https://@acme.example", false},
      {"HTTPS://acme.example", false},
      {"https://", false},
      {"https:///doc", false},
      {"ftp://acme.example", false},
      {"acme.example/doc", false},
      {"https://acme.example/a b", false},
      {"https://acme.example/a\\\\b", false},
      {"https://acme.example/\\u00a0", false},
      {"https://acme.example/\\u0085", false},
      {"https://acme.example/\\t", false},
  };
  for (const auto& c : cases) {
    auto r = check_record(manufacturer_record(p.id, all_rows(p), c.url));
    EXPECT_EQ(bool(r), c.accepted) << c.url << " " << error_of(r);
    // An accepted URL has no error to read, and a wrongly accepted one has already been reported
    // by the line above.
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error().message, "sourceUrl must be an absolute HTTP(S) URL without credentials");
    }
  }
}

TEST(DeviceCapture, FullTraceCoversEveryMapping) {
  TempDir dir;
  write_capture_tree(dir.path, "acme-mx2", full_trace());
  auto summary = check_preset(dir.path, midi_preset());
  ASSERT_TRUE(summary) << summary.error().display();
  // The trace has eight lines but six mappings are counted, since coverage counts mappings reached
  // and not lines replayed.
  EXPECT_EQ(**summary, (EvidenceSummary{kMappingCount, kMappingCount, 0, EvidenceKind::DeviceCapture}));
}

TEST(DeviceCapture, DigestComparesIgnoringCaseAndOneChangedByteFails) {
  TempDir dir;
  write_capture_tree(dir.path, "acme-mx2", full_trace());
  const fs::path record = dir.path / kRecord;
  const std::string digest = sha256sum(dir.path / kTrace);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(record, device_capture_record("acme-mx2", upper));
  EXPECT_TRUE(check_preset(dir.path, midi_preset()));

  std::string changed = full_trace();
  // Turns the first 7F into 6F. The line is still a valid press of play with a lower velocity, so
  // only the digest can notice the change.
  changed[changed.find("7F")] = '6';
  write_file(dir.path / kTrace, changed);
  EXPECT_EQ(error_of(check_preset(dir.path, midi_preset())),
            std::string(kRecord) + ": traceSha256 differs from the SHA-256 of the trace file bytes");
  // Dropping one digit leaves 63, and a digest of the wrong length gets the same message as one
  // that differs.
  write_file(record, device_capture_record("acme-mx2", digest.substr(1)));
  EXPECT_EQ(check_preset(dir.path, midi_preset()).error().message,
            "traceSha256 differs from the SHA-256 of the trace file bytes");
}

TEST(DeviceCapture, RecordFieldsInOrder) {
  TempDir dir;
  write_capture_tree(dir.path, "acme-mx2", full_trace());
  // The good record is kept in memory and each case starts from it, so every message comes from a
  // single changed field.
  const std::string good = read_file(dir.path / kRecord);
  const auto check_with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    write_file(dir.path / kRecord, s);
    auto r = check_preset(dir.path, midi_preset());
    return r ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(check_with("22136", "22137"), "usbVendorId/usbProductId does not match the preset");
  EXPECT_EQ(check_with(R"("1.02")", R"(" ")"), "deviceFirmware must not be empty");
  EXPECT_EQ(check_with(R"("version":"3")", R"("version":"")"), "captureTool.version must not be empty");
  EXPECT_EQ(check_with("2024-02-29", "2023-02-29"), "capturedOn must be a valid YYYY-MM-DD date");
  EXPECT_EQ(check_with("acme-mx2.jsonl", "other.jsonl"), "trace must be the file name <preset-id>.jsonl");
  fs::remove(dir.path / kTrace);
  // Replacing an empty string with an empty string changes nothing, so this writes the good record
  // back and leaves the removed trace as the only fault.
  EXPECT_EQ(check_with("", ""), "trace acme-mx2.jsonl is missing");
  ControllerPreset no_ids = midi_preset();
  // A preset without USB ids matches no device. The trace is still missing here, so the message
  // also shows that the ids are checked before the trace is looked for.
  no_ids.usb_vid_pid.clear();
  write_file(dir.path / kRecord, good);
  EXPECT_EQ(check_preset(dir.path, no_ids).error().message, "usbVendorId/usbProductId does not match the preset");
}

// ---- trace replay ----

std::string replay_error(const std::string& trace, const ControllerPreset& p = midi_preset()) {
  auto r = replay_capture(p, trace, kTrace);
  if (r) return "ok " + std::to_string(r->mappings_verified);
  EXPECT_EQ(r.error().path, kTrace);
  return r.error().message;
}

TEST(TraceReplay, LinesAndTerminators) {
  const std::string play = trace_line(1, "90 0B 7F", control("play"));
  // The escape is a tab once decoded, so bytes may be separated by a tab or by several spaces.
  const std::string cue = trace_line(1, "90\\t0C  7F", control("cue"));
  EXPECT_EQ(replay_error(""), "ok 0");
  EXPECT_EQ(replay_error(play), "ok 1");
  EXPECT_EQ(replay_error(play + "\r\n" + cue + "\r\n"), "ok 2");
  EXPECT_EQ(replay_error(play + "\n\n" + cue).substr(0, 8), "line 2: ");
  EXPECT_EQ(replay_error(play + "\n" + std::string(kMaxTraceLineBytes + 1, ' ')), "line 2: line exceeds 16 KiB");
  // A line of exactly 16 KiB is read (and fails only as JSON it is not).
  EXPECT_NE(replay_error(play + "\n" + std::string(kMaxTraceLineBytes, ' ')), "line 2: line exceeds 16 KiB");
  // The size is checked before the lines are, or this input would fail on its empty first line
  // instead.
  EXPECT_EQ(replay_error(std::string(kMaxEvidenceBytes + 1, '\n')), "trace exceeds 8 MiB");
  // The byte FF cannot occur in UTF-8. The message lacks a line prefix, so the encoding is judged
  // for the trace as a whole.
  EXPECT_EQ(replay_error("\xff\n").substr(0, 4), "stre");
}

TEST(TraceReplay, LineFailures) {
  const std::string first = trace_line(10, "90 0B 7F", control("play")) + "\n";
  // C0 is a Program Change status, not one of the three accepted kinds, and 8C is above 7F, the
  // largest MIDI data byte. The later cases are well formed but their message has no mapping, or
  // has one that disagrees with the label, as with deck b.
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {trace_line(9, "90 0C 7F", control("cue")), "line 2: t_us must be nondecreasing"},
      {trace_line(10, "90 0C 7", control("cue")), "line 2: bytes must use two hex digits per byte"},
      {trace_line(10, "90 0C 7G", control("cue")), "line 2: bytes contain invalid hex"},
      {trace_line(10, "90 0C", control("cue")), "line 2: bytes must contain one complete Note, CC or Pitch Bend message"},
      {trace_line(10, "C0 0C 00", control("cue")), "line 2: bytes must contain one complete Note, CC or Pitch Bend message"},
      {trace_line(10, "90 8C 00", control("cue")), "line 2: bytes must contain one complete Note, CC or Pitch Bend message"},
      {trace_line(10, "90 0C 7F", control("warp")), "line 2: control target/index: unknown variant `warp`"},
      {trace_line(10, "90 0D 7F", control("cue")),
       "line 2: unmapped message MidiBinding { msg_type: Note, channel: 0, number: 13 }; labelled control corresponds to "
       "mappings[1] (Note channel 0 number 12 Normal -> Cue, deck Some(A))"},
      {trace_line(10, "91 0C 7F", control("eq_low")),
       "line 2: unmapped message MidiBinding { msg_type: Note, channel: 1, number: 12 }; labelled control corresponds to "
       "no preset binding"},
      {trace_line(10, "90 0C 7F", control("cue", "null", "\"b\"")),
       "line 2: resolved mappings[1] (Note channel 0 number 12 Normal -> Cue, deck Some(A)) differs from labelled "
       "control Control { target: \"cue\", index: null, deck: Some(B), layer: Normal }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The first failing line ends the replay: a later broken line is never read.
    const std::string got = replay_error(first + c.line + "\nnot json\n");
    // Only the start is compared, because some messages go on with further detail.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message);
  }
  EXPECT_EQ(replay_error(first + trace_line(10, "90 0C 7F", control("cue"))), "ok 2");  // equal times
}

TEST(TraceReplay, FinePartsResolveToTheirPair) {
  // Hex 28 is 40, which is 8 + 32: the fine part alone is enough to verify the mapping stored
  // under CC 8.
  EXPECT_EQ(replay_error(trace_line(1, "B0 28 7F", control("volume_fader"))), "ok 1");
  ControllerPreset plain = midi_preset();
  // Without the pair flag CC 40 is a controller of its own, and nothing is mapped to it.
  plain.mappings[kVolume14].is_14bit_pair = false;
  EXPECT_EQ(replay_error(trace_line(1, "B0 28 7F", control("volume_fader")), plain).substr(0, 24),
            "line 1: unmapped message");
}

TEST(TraceReplay, ShiftHeldUntilReleased) {
  const std::string press = trace_line(1, "90 3F 7F", control("shift", "null", "null"));
  // A Note On with velocity 0 is a release, just like the 80 status used in full_trace.
  const std::string release = trace_line(2, "90 3F 00", control("shift", "null", "null"));
  const std::string sync = trace_line(3, "90 0B 7F", control("sync", "null", "\"a\"", "shift"));
  const std::string play = trace_line(3, "90 0B 7F", control("play"));
  // Shift and sync make two; the repeated sync line adds nothing to the count.
  EXPECT_EQ(replay_error(press + "\n" + sync + "\n" + sync), "ok 2");
  // Pressed twice and released once counts as released.
  EXPECT_EQ(replay_error(press + "\n" + press + "\n" + release + "\n" + play), "ok 2");
  // After the release, note 0B resolves to play on the normal layer, so the line fails for
  // disagreeing with its sync label and not for being unmapped.
  EXPECT_EQ(replay_error(press + "\n" + release + "\n" + sync).substr(0, 15), "line 3: resolve");
  // Without shift held, a shift entry is reached when the normal layer has none for the message.
  ControllerPreset shift_only = midi_preset();
  // Removing the first mapping moves the others down by one, hence kSyncOnShift - 1 below.
  shift_only.mappings.erase(shift_only.mappings.begin() + kPlay);
  EXPECT_EQ(replay_error(sync, shift_only), "ok 1");
  // ... unless it needs shift held: by its own flag, or on a user profile by default.
  ControllerPreset user = shift_only;
  user.origin = "user";
  EXPECT_EQ(replay_error(sync, user).substr(0, 24), "line 1: unmapped message");
  // An explicit false overrides the default of the user profile, so the fallback to the shift
  // entry works again.
  user.mappings[kSyncOnShift - 1].shift_requires_hold = false;
  EXPECT_EQ(replay_error(sync, user), "ok 1");
  // This preset has no user origin, so the flag alone blocks the fallback.
  shift_only.mappings[kSyncOnShift - 1].shift_requires_hold = true;
  EXPECT_EQ(replay_error(sync, shift_only).substr(0, 24), "line 1: unmapped message");
}

TEST(TraceReplay, PartialCoverageIsASummaryNotAnError) {
  TempDir dir;
  write_capture_tree(dir.path, "acme-mx2",
                     trace_line(1, "90 0B 7F", control("play")) + "\n" + trace_line(2, "90 0B 00", control("play")) + "\n");
  auto summary = check_preset(dir.path, midi_preset());
  ASSERT_TRUE(summary) << summary.error().display();
  // The press and the release of play both resolve to one mapping, giving 1 of 6. The check
  // succeeds all the same, so a caller that needs full proof must also ask covers_everything.
  EXPECT_EQ(**summary, (EvidenceSummary{kMappingCount, 1, 0, EvidenceKind::DeviceCapture}));
  EXPECT_FALSE((*summary)->covers_everything());
}

TEST(DistinctInputControls, MessagesOnceAndEveryHidField) {
  ControllerPreset p = midi_preset();
  EXPECT_EQ(distinct_input_controls(p), 5u);  // note 11 is mapped on both layers
  HidReportSpec report;
  report.fields.resize(3);
  // HID fields are counted per report without merging equal ones: 5 messages plus 2 reports of 3
  // fields make 11.
  p.hid_reports = {report, report};
  EXPECT_EQ(distinct_input_controls(p), 11u);
}

}  // namespace evidence_check_test
}  // namespace kavrel::hw::catalog::test
