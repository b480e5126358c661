// Binding rows, edit documents, applying edits to a profile, and the conflicts of a learned control.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schema/json_forms.h"
#include "session/conflicts.h"
#include "session/editing.h"

namespace kavrel::hw::session {
namespace editing_test {

using contracts::DeckId;

// Fields without a parameter here keep the struct's defaults, and the row test depends on that: a
// plain entry must print "relative_mode":"auto", "takeover":null and "fourteen_bit":false. A test
// that needs other values sets them on the entry afterwards.
PresetMappingEntry entry(MidiMsgType type, std::uint8_t channel, std::uint8_t number, HardwareTarget target,
                         std::optional<DeckId> deck = std::nullopt, ControllerLayer layer = ControllerLayer::Normal) {
  PresetMappingEntry e;
  e.msg_type = type;
  e.channel = channel;
  e.number = number;
  e.target = target;
  e.deck = deck;
  e.layer = layer;
  // This matches what a set_layer edit to shift leaves behind, so an entry built on the shift
  // layer looks like one that was moved there.
  if (layer == ControllerLayer::Shift) e.shift_requires_hold = true;
  return e;
}

// Computes an id from a throwaway entry with an empty target and no deck, so a test can name a
// binding without looking it up in a fixture. It works because binding_id ignores target and deck;
// if either joined the hash, these ids would stop matching the fixtures' bindings.
std::string id_of(MidiMsgType type, std::uint8_t channel, std::uint8_t number, ControllerLayer layer = ControllerLayer::Normal) {
  return binding_id(entry(type, channel, number, HardwareTarget{}, std::nullopt, layer));
}

TEST(BindingIds, AreFnv1aOfTypeChannelNumberAndLayer) {
  // Literal ids pin the hash input and the 16-digit lowercase hex form. Comparing two computed ids
  // would not notice a change in the order or width of the hashed parts, yet such a change would
  // orphan ids held elsewhere.
  EXPECT_EQ(id_of(MidiMsgType::Note, 0, 60), "1e8ac94dfde6e850");
  EXPECT_EQ(id_of(MidiMsgType::Note, 0, 60, ControllerLayer::Shift), "8f51d9d9c81af70d");
  EXPECT_NE(id_of(MidiMsgType::Cc, 0, 60), id_of(MidiMsgType::Note, 0, 60));
  // Same type, channel, number and layer as the first check, but with a target and a deck. A
  // binding therefore keeps its id through a retarget, while a change of layer gives it a new one.
  PresetMappingEntry retargeted = entry(MidiMsgType::Note, 0, 60, HardwareTarget(TargetKind::HotCue, 3), DeckId::B);
  EXPECT_EQ(binding_id(retargeted), "1e8ac94dfde6e850") << "the target does not name the binding";
}

TEST(ProfileEditDocument, ReadsEachOperationStrictly) {
  const auto read = [](std::string_view text) { return read_profile_edit(text); };
  // Only the id is set, so this also relies on Delete being the default operation of a
  // ProfileEdit.
  ProfileEdit del;
  del.binding_id = "x";
  EXPECT_EQ(read(R"({"op":"delete","binding_id":"x"})").value(), del);
  // In the array form the operation comes first and the fields follow by position. The spaces
  // around the document are accepted as well.
  EXPECT_EQ(read(R"( ["delete","x"] )").value(), del) << "array form";

  ProfileEdit takeover;
  takeover.op = ProfileEdit::Op::SetTakeover;
  takeover.binding_id = "x";
  takeover.mode = TakeoverMode::Pickup;
  // The operation decides which fields are allowed, so the reader has to cope with fields that
  // arrive before it knows the operation.
  EXPECT_EQ(read(R"({"binding_id":"x","op":"set_takeover","mode":"pickup"})").value(), takeover) << "op need not be first";

  ProfileEdit retarget;
  retarget.op = ProfileEdit::Op::Retarget;
  retarget.binding_id = "x";
  retarget.target_id = "hot_cue";
  // The index keeps the kind of JSON value it was read from. What is acceptable depends on the
  // target, which apply_edit judges later: a number for hot_cue, a mode name for pad_mode_select,
  // null for play.
  retarget.index = EditIndex{EditIndex::Kind::Unsigned, 3, {}};
  EXPECT_EQ(read(R"({"op":"retarget","binding_id":"x","target_id":"hot_cue","index":3})").value(), retarget);
  // The comparison above ran with no deck set, so the deck may be left out. Here the same expected
  // edit gains deck C and is matched in both the object and the array form.
  retarget.deck = DeckId::C;
  EXPECT_EQ(read(R"({"op":"retarget","binding_id":"x","target_id":"hot_cue","index":3,"deck":"c"})").value(), retarget);
  EXPECT_EQ(read(R"(["retarget","x","hot_cue",3,"c"])").value(), retarget);
  // Null and absent differ for the index: null is a value of its own kind, while leaving the key
  // out is refused below with "missing field `index`". For the deck, null means the same as
  // leaving it out.
  const auto null_index = read(R"({"op":"retarget","binding_id":"x","target_id":"play","index":null,"deck":null})");
  ASSERT_TRUE(null_index);
  EXPECT_EQ(null_index->index.kind, EditIndex::Kind::Null);
  EXPECT_FALSE(null_index->deck);
  EXPECT_EQ(read(R"({"op":"retarget","binding_id":"x","target_id":"pad_mode_select","index":"beat_loop"})")->index,
            (EditIndex{EditIndex::Kind::Text, 0, "beat_loop"}));
  // A negative number or an array still reads successfully, as kind Other. The refusal is left to
  // apply_edit, which knows the target and can answer with the permitted range.
  EXPECT_EQ(read(R"({"op":"retarget","binding_id":"x","target_id":"hot_cue","index":-1})")->index.kind, EditIndex::Kind::Other);
  EXPECT_EQ(read(R"({"op":"retarget","binding_id":"x","target_id":"hot_cue","index":[1]})")->index.kind, EditIndex::Kind::Other);

  ProfileEdit layer;
  layer.op = ProfileEdit::Op::SetLayer;
  layer.binding_id = "x";
  layer.layer = ControllerLayer::Shift;
  EXPECT_EQ(read(R"({"op":"set_layer","layer":"shift","binding_id":"x"})").value(), layer);

  struct Refusal {
    const char* text;
    const char* error;
  };
  // Each text breaks one rule of the reader. A field that belongs to another operation is refused
  // rather than ignored, a repeated key is refused even when both values agree, and a bare JSON
  // string is not an edit. Text after the closing brace also fails.
  const Refusal refusals[] = {
      {R"({"op":"delete"})", "missing field `binding_id`"},
      {R"({"op":"delete","binding_id":"x","layer":"shift"})", "unknown field `layer`"},
      {R"({"op":"delete","op":"delete","binding_id":"x"})", "duplicate field `op`"},
      {R"({"op":"delete","binding_id":"x","binding_id":"y"})", "duplicate field `binding_id`"},
      {R"({"binding_id":"x"})", "missing field `op`"},
      {R"({"op":"rename","binding_id":"x"})", "unknown variant `rename`"},
      {R"({"op":"retarget","binding_id":"x","target_id":"hot_cue"})", "missing field `index`"},
      {R"({"op":"retarget","binding_id":"x","target_id":"hot_cue","index":1,"deck":"e"})", "unknown variant `e`"},
      {R"({"op":"set_layer","binding_id":"x","layer":"middle"})", "unknown variant `middle`"},
      {R"({"op":"set_takeover","binding_id":"x","mode":null})", "invalid type"},
      {R"({"op":"delete","binding_id":7})", "invalid type: integer `7`"},
      {R"("delete")", "invalid type"},
      {R"({"op":"delete","binding_id":"x"} x)", "trailing characters"},
  };
  for (const auto& r : refusals) {
    const auto got = read(r.text);
    // ASSERT rather than EXPECT, because the next line reads the error, which exists only when the
    // text was refused.
    ASSERT_FALSE(got) << r.text;
    // The expected text is searched for as a substring, so the message may carry more detail
    // around it.
    EXPECT_NE(got.error().find(r.error), std::string::npos) << r.text << " -> " << got.error();
  }
  // The id alone fills the size limit and the surrounding JSON pushes the document past it. The
  // document is otherwise a well-formed delete, so its length is what must get it refused.
  EXPECT_FALSE(read(R"({"op":"delete","binding_id":")" + std::string(kMaxEditBytes, 'x') + "\"}"));
}

TEST(BindingRows, DescribeEachMappingEntry) {
  // The four entries cover a numeric index, a message without a number in its description, a
  // shift-layer entry without a deck, and an index given as a mode name. Channel 255 is the edge
  // case: its description must say 256, so adding one may not wrap in eight bits.
  std::vector<PresetMappingEntry> mappings = {
      entry(MidiMsgType::Note, 0, 36, HardwareTarget(TargetKind::HotCue, 3), DeckId::A),
      entry(MidiMsgType::PitchBend, 15, 0, HardwareTarget(TargetKind::TempoFader), DeckId::B),
      entry(MidiMsgType::Cc, 255, 7, HardwareTarget(TargetKind::Crossfader), std::nullopt, ControllerLayer::Shift),
      entry(MidiMsgType::Cc, 2, 9, HardwareTarget::pad_mode_select(PadMode::BeatLoop), DeckId::D),
  };
  mappings[2].is_14bit_pair = true;
  mappings[2].relative_mode = RelativeMode::Centered64;
  mappings[2].takeover = TakeoverMode::Scaled;
  const std::string text = binding_rows_json(binding_rows(mappings, false));
  // The whole text is compared, so key order and spacing are pinned too. The message object holds
  // the channel counted from 0 while the description counts from 1: channel 15 reads as "ch 16".
  // Pitch bend reports fourteen_bit true although its entry never sets the pair flag. The two CC
  // entries show that control does not follow from the message type: the crossfader is absolute
  // and pad_mode_select is a button.
  EXPECT_EQ(text,
            R"([{"binding_id":")" + binding_id(mappings[0]) +
                R"(","message":{"type":"note","channel":0,"number":36,"fourteen_bit":false,"relative_mode":"auto"},)"
                R"("description":"Note ch 1 #36","layer":"normal","target_id":"hot_cue","index":3,"deck":"a",)"
                R"("control":"button","takeover":null,"origin":"preset"},)"
                R"({"binding_id":")" + binding_id(mappings[1]) +
                R"(","message":{"type":"pitch_bend","channel":15,"number":0,"fourteen_bit":true,"relative_mode":"auto"},)"
                R"("description":"Pitch Bend ch 16","layer":"normal","target_id":"tempo_fader","index":null,"deck":"b",)"
                R"("control":"absolute","takeover":null,"origin":"preset"},)"
                R"({"binding_id":")" + binding_id(mappings[2]) +
                R"(","message":{"type":"cc","channel":255,"number":7,"fourteen_bit":true,"relative_mode":"centered64"},)"
                R"("description":"CC ch 256 #7","layer":"shift","target_id":"crossfader","index":null,"deck":null,)"
                R"("control":"absolute","takeover":"scaled","origin":"preset"},)"
                R"({"binding_id":")" + binding_id(mappings[3]) +
                R"(","message":{"type":"cc","channel":2,"number":9,"fourteen_bit":false,"relative_mode":"auto"},)"
                R"("description":"CC ch 3 #9","layer":"normal","target_id":"pad_mode_select","index":"beat_loop","deck":"d",)"
                R"("control":"button","takeover":null,"origin":"preset"}])");
  // The origin comes from the flag passed to binding_rows, not from the entries: the same mappings
  // gave "preset" above. Parsing is enough here because just one key matters.
  for (const auto& row : nlohmann::json::parse(binding_rows_json(binding_rows(mappings, true)))) {
    EXPECT_EQ(row["origin"], "user");
  }
  // No bindings must still give a JSON array, not null or empty text.
  EXPECT_EQ(binding_rows_json({}), "[]");
}

// A profile with a few bindings of each kind, on both layers.
ControllerPreset edit_fixture() {
  ControllerPreset p;
  p.id = "user-fixture";
  // Tests address these entries by position, so keep the order: index 0 is note 60 and index 3 is
  // CC 8. CC 7 sits on both layers so that moving either one collides with the other, while CC 8
  // has a free place on the shift layer.
  p.mappings = {
      entry(MidiMsgType::Note, 0, 60, HardwareTarget(TargetKind::Play), DeckId::A),
      entry(MidiMsgType::Cc, 0, 7, HardwareTarget(TargetKind::VolumeFader), DeckId::A),
      entry(MidiMsgType::Cc, 0, 7, HardwareTarget(TargetKind::Filter), DeckId::A, ControllerLayer::Shift),
      entry(MidiMsgType::Cc, 0, 8, HardwareTarget(TargetKind::Crossfader)),
      entry(MidiMsgType::Note, 0, 62, HardwareTarget(TargetKind::Shift)),
      entry(MidiMsgType::Note, 0, 63, HardwareTarget(TargetKind::Cue), DeckId::A, ControllerLayer::Shift),
  };
  // Set so that a later test can see a retarget clear it.
  p.mappings[0].deck_alt = DeckId::C;
  return p;
}

TEST(ProfileEdits, ApplyOrRefuseWithoutTouchingTheProfile) {
  const std::string note60 = id_of(MidiMsgType::Note, 0, 60);
  const std::string cc7 = id_of(MidiMsgType::Cc, 0, 7);
  const std::string cc7_shift = id_of(MidiMsgType::Cc, 0, 7, ControllerLayer::Shift);
  const std::string cc8 = id_of(MidiMsgType::Cc, 0, 8);
  const std::string note62 = id_of(MidiMsgType::Note, 0, 62);
  const std::string note63_shift = id_of(MidiMsgType::Note, 0, 63, ControllerLayer::Shift);
  // The index is pasted in as raw JSON, which lets a case pass null, 2.0 or a quoted string. A
  // null deck pointer leaves the key out altogether.
  const auto retarget = [](const std::string& id, const char* target, const char* index, const char* deck = nullptr) {
    std::string text = R"({"op":"retarget","binding_id":")" + id + R"(","target_id":")" + target + R"(","index":)" + index;
    if (deck != nullptr) text += std::string(R"(,"deck":")") + deck + '"';
    return text + "}";
  };
  struct Case {
    std::string edit;
    std::string answer;  // "changed", "unchanged" or the error JSON
  };
  // The cases also fix the order of checks: set_takeover on an unknown id answers unknown_binding,
  // on a known one not_in_this_build. The shift target may not sit on the shift layer, whether it
  // gets there by set_layer or by retarget. Play needs a deck, hot_cue takes one or none, and
  // sampler_pad refuses one. A hot_cue index runs from 0 to 7, so 9 is refused with that range, as
  // are "3" in quotes and 2.0.
  const Case cases[] = {
      {R"({"op":"delete","binding_id":")" + note60 + "\"}", "changed"},
      {R"({"op":"delete","binding_id":"0123456789abcdef"})", R"({"error":{"code":"unknown_binding"},"ok":false})"},
      {R"({"op":"set_layer","binding_id":")" + note60 + R"(","layer":"normal"})", "unchanged"},
      {R"({"op":"set_layer","binding_id":")" + cc7 + R"(","layer":"shift"})",
       R"({"error":{"code":"conflict","existing_binding_id":")" + cc7_shift + R"("},"ok":false})"},
      {R"({"op":"set_layer","binding_id":")" + cc7_shift + R"(","layer":"normal"})",
       R"({"error":{"code":"conflict","existing_binding_id":")" + cc7 + R"("},"ok":false})"},
      {R"({"op":"set_layer","binding_id":")" + note62 + R"(","layer":"shift"})", R"({"error":{"code":"invalid_input"},"ok":false})"},
      {R"({"op":"set_layer","binding_id":")" + cc8 + R"(","layer":"shift"})", "changed"},
      {R"({"op":"set_takeover","binding_id":")" + cc8 + R"(","mode":"jump"})", R"({"error":{"code":"not_in_this_build"},"ok":false})"},
      {R"({"op":"set_takeover","binding_id":"0123456789abcdef","mode":"jump"})", R"({"error":{"code":"unknown_binding"},"ok":false})"},
      {retarget(note60, "nope", "null"), R"({"error":{"code":"invalid_input"},"ok":false})"},
      {retarget(note60, "crossfader", "null"), R"({"error":{"code":"incompatible_target","expected":"absolute","got":"button"},"ok":false})"},
      {retarget(cc8, "jog", "null", "a"), R"({"error":{"code":"incompatible_target","expected":"relative","got":"absolute"},"ok":false})"},
      {retarget(note60, "hot_cue", "9", "a"), R"({"error":{"code":"invalid_index","max":7,"min":0},"ok":false})"},
      {retarget(note60, "hot_cue", "\"3\"", "a"), R"({"error":{"code":"invalid_index","max":7,"min":0},"ok":false})"},
      {retarget(note60, "hot_cue", "-1", "a"), R"({"error":{"code":"invalid_index","max":7,"min":0},"ok":false})"},
      {retarget(note60, "hot_cue", "2.0", "a"), R"({"error":{"code":"invalid_index","max":7,"min":0},"ok":false})"},
      {retarget(note60, "play", "1", "a"), R"({"error":{"code":"invalid_input"},"ok":false})"},
      {retarget(note60, "pad_mode_select", "3", "a"), R"({"error":{"code":"invalid_input"},"ok":false})"},
      {retarget(note60, "pad_mode_select", "\"warp\"", "a"), R"({"error":{"code":"invalid_input"},"ok":false})"},
      {retarget(note60, "play", "null"), R"({"error":{"code":"invalid_input"},"ok":false})"},
      {retarget(note60, "sampler_pad", "2", "a"), R"({"error":{"code":"invalid_input"},"ok":false})"},
      {retarget(note63_shift, "shift", "null"), R"({"error":{"code":"invalid_input"},"ok":false})"},
      {retarget(note60, "hot_cue", "3"), "changed"},
      {retarget(note60, "hot_cue", "3", "b"), "changed"},
      {retarget(note60, "pad_mode_select", "\"beat_loop\""), "changed"},
      {retarget(note60, "sampler_pad", "15"), "changed"},
      {retarget(note60, "play", "null", "a"), "changed"},
      {retarget(cc8, "volume_fader", "null", "d"), "changed"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh fixture, so an accepted delete or move cannot change the
    // outcome of a later case.
    ControllerPreset profile = edit_fixture();
    const ControllerPreset before = profile;
    const auto edit = read_profile_edit(c.edit);
    // Every edit in the table has to be readable, so the errors compared below come from
    // apply_edit and not from the reader.
    ASSERT_TRUE(edit) << c.edit << ": " << edit.error();
    const auto applied = apply_edit(profile, *edit);
    // There are three outcomes: an error, success with true for a changed profile, and success
    // with false when the edit asked for what was already there.
    const std::string answer = applied ? (*applied ? "changed" : "unchanged") : applied.error().json();
    EXPECT_EQ(answer, c.answer) << c.edit;
    // After an error or a no-op the whole profile must equal its copy, so apply_edit may not leave
    // half an edit behind.
    if (!applied || !*applied) EXPECT_EQ(profile, before) << c.edit;
  }
}

TEST(ProfileEdits, ChangesTouchOnlyTheNamedBinding) {
  ControllerPreset profile = edit_fixture();
  const std::string note60 = id_of(MidiMsgType::Note, 0, 60);
  // This assertion shows just that the edit was accepted; an unchanged result would pass it too.
  // The field checks that follow prove the change itself.
  ASSERT_TRUE(apply_edit(profile, *read_profile_edit(
                                      R"({"op":"retarget","binding_id":")" + note60 + R"(","target_id":"hot_cue","index":5,"deck":"b"})")));
  EXPECT_EQ(profile.mappings[0].target, HardwareTarget(TargetKind::HotCue, 5));
  EXPECT_EQ(profile.mappings[0].deck, DeckId::B);
  EXPECT_FALSE(profile.mappings[0].deck_alt) << "a retarget clears the alternate deck";
  EXPECT_EQ(profile.mappings[0].layer, ControllerLayer::Normal);

  const std::string cc8 = id_of(MidiMsgType::Cc, 0, 8);
  ASSERT_TRUE(apply_edit(profile, *read_profile_edit(R"({"op":"set_layer","binding_id":")" + cc8 + R"(","layer":"shift"})")));
  EXPECT_EQ(profile.mappings[3].layer, ControllerLayer::Shift);
  // The hold flag has to follow the layer in both directions: set on the way to shift, and cleared
  // again below on the way back to normal.
  EXPECT_EQ(profile.mappings[3].shift_requires_hold, true);
  // The layer is part of the id, so the move gave this binding a new one. The way back must use
  // the new id; cc8 no longer names it.
  const std::string moved = id_of(MidiMsgType::Cc, 0, 8, ControllerLayer::Shift);
  ASSERT_TRUE(apply_edit(profile, *read_profile_edit(R"({"op":"set_layer","binding_id":")" + moved + R"(","layer":"normal"})")));
  EXPECT_EQ(profile.mappings[3].shift_requires_hold, false);

  // Deleting the only binding empties the list; the id is then unknown.
  ControllerPreset single;
  // Built from the same type, channel, number and layer as the fixture's first entry, so note60
  // names this binding as well.
  single.mappings = {entry(MidiMsgType::Note, 0, 60, HardwareTarget(TargetKind::Play), DeckId::A)};
  const auto del = *read_profile_edit(R"({"op":"delete","binding_id":")" + note60 + "\"}");
  ASSERT_TRUE(apply_edit(single, del));
  EXPECT_TRUE(single.mappings.empty());
  // Repeating the same delete is an error, not a silent success.
  EXPECT_EQ(apply_edit(single, del).error().code, EditErrorCode::UnknownBinding);
}

// For a 14-bit control, number is the high-order controller and lsb the low-order one, as in 1 and
// 33. Passing an lsb is what marks the capture as 14-bit.
CapturedControl midi_control(MidiMsgType type, std::uint8_t channel, std::uint8_t number,
                             std::optional<std::uint8_t> lsb = std::nullopt) {
  CapturedControl c;
  c.device_id = "midi:one";
  c.msg_type = type;
  c.channel = channel;
  c.number = number;
  c.lsb_number = lsb;
  if (lsb) c.resolution = ControlResolution::FourteenBit;
  return c;
}

// A HID control is identified by its report and field. The MIDI members keep their defaults and
// say nothing about it.
CapturedControl hid_control(std::uint8_t report, std::uint64_t field) {
  CapturedControl c;
  c.source = ControlSource::Hid;
  c.device_id = "hid:one";
  c.resolution = ControlResolution::Hid;
  c.hid = CapturedHidField{report, field, 8};
  return c;
}

// MIDI bindings plus a HID report whose second field drives deck A's volume by itself.
ControllerPreset conflict_fixture() {
  ControllerPreset p;
  p.mappings = {
      entry(MidiMsgType::Note, 1, 60, HardwareTarget(TargetKind::Play), DeckId::A),
      entry(MidiMsgType::Cc, 0, 33, HardwareTarget(TargetKind::Filter), DeckId::A),
      entry(MidiMsgType::Cc, 0, 2, HardwareTarget(TargetKind::EqLow), DeckId::B),
      entry(MidiMsgType::Cc, 0, 4, HardwareTarget(TargetKind::Trim), DeckId::C),
      entry(MidiMsgType::Note, 0, 70, HardwareTarget(TargetKind::HotCue, 3), DeckId::A),
      entry(MidiMsgType::Note, 0, 71, HardwareTarget(TargetKind::HotCue, 2), DeckId::A, ControllerLayer::Shift),
      entry(MidiMsgType::Note, 0, 72, HardwareTarget(TargetKind::Cue), DeckId::A),
      entry(MidiMsgType::Note, 0, 73, HardwareTarget(TargetKind::Cue), DeckId::A),
  };
  // CC 2 becomes a pair, so it also occupies CC 34, its low half 32 higher. CC 4 stays a 7-bit
  // binding, which leaves CC 36 free; the cases below depend on this difference.
  p.mappings[2].is_14bit_pair = true;
  HidReportSpec report;
  report.report_id = 1;
  report.report_byte_len = 4;
  // Field 0 is left without a target of its own, since a mapping entry below binds it to sync. A
  // HID field can thus be bound in two ways: by the target in the report layout, which counts for
  // the normal layer, or by a mapping entry that names its layer.
  report.fields.resize(3);
  report.fields[1].target = HardwareTarget(TargetKind::VolumeFader);
  report.fields[1].deck = DeckId::A;
  // Cue on deck A is bound three times on the normal layer: by notes 72 and 73 and by this field.
  // The replace test needs all three.
  report.fields[2].target = HardwareTarget(TargetKind::Cue);
  report.fields[2].deck = DeckId::A;
  p.hid_reports = {report};
  HidMappingEntry mapped;
  mapped.report_id = 1;
  mapped.field_index = 0;
  mapped.target = HardwareTarget(TargetKind::Sync);
  mapped.deck = DeckId::B;
  p.hid_mappings = {mapped};
  // The copy keeps report 1 and changes the rest, so field 2 drives cue of deck A on the shift
  // layer through an entry, besides its layout target on the normal layer.
  HidMappingEntry shifted = mapped;
  shifted.layer = ControllerLayer::Shift;
  shifted.field_index = 2;
  shifted.target = HardwareTarget(TargetKind::Cue);
  shifted.deck = DeckId::A;
  p.hid_mappings.push_back(shifted);
  return p;
}

TEST(LearnConflicts, MessageInUseBeforeTargetAlreadyBound) {
  const ControllerPreset profile = conflict_fixture();
  const LearnTarget play_b{DeckId::B, HardwareTarget(TargetKind::Play)};
  const std::string none = "none";
  // A message already in use offers no keep_both, unlike a target that is already bound, which may
  // have several controls.
  const auto in_use = [](const char* target) {
    return std::string(R"({"existing_target":")") + target + R"(","kind":"message_in_use","resolutions":["replace","cancel"]})";
  };
  const auto bound = [](const char* description) {
    return std::string(R"({"existing_description":")") + description +
           R"(","kind":"target_already_bound","resolutions":["replace","keep_both","cancel"]})";
  };
  struct Case {
    const char* name;
    CapturedControl control;
    LearnTarget target;
    ControllerLayer layer;
    std::string answer;
  };
  const auto normal = ControllerLayer::Normal;
  const auto shift = ControllerLayer::Shift;
  // A target matches by kind, index, deck and layer together: hot cue 3 of deck A conflicts, while
  // hot cue 2, deck B or the other layer does not. The low half of a pair counts in both
  // directions: learning 1 with 33 meets the binding on CC 33, and learning 34 meets the pair on
  // CC 2. The target search crosses sources, so a HID control can conflict with a MIDI binding.
  // With several bindings of cue, the description names the first MIDI one, note 72.
  const Case cases[] = {
      {"note on another channel", midi_control(MidiMsgType::Note, 0, 60), play_b, normal, none},
      {"same note and channel", midi_control(MidiMsgType::Note, 1, 60), play_b, normal, in_use("play")},
      {"same note on the other layer", midi_control(MidiMsgType::Note, 1, 60), play_b, shift, none},
      {"14-bit pair whose LSB is bound", midi_control(MidiMsgType::Cc, 0, 1, 33), play_b, normal, in_use("filter")},
      {"LSB of a bound pair", midi_control(MidiMsgType::Cc, 0, 34), play_b, normal, in_use("eq_low")},
      {"LSB of a 7-bit binding", midi_control(MidiMsgType::Cc, 0, 36), play_b, normal, none},
      {"hot cue 2 while 3 is bound", midi_control(MidiMsgType::Note, 0, 1), {DeckId::A, HardwareTarget(TargetKind::HotCue, 2)}, normal, none},
      {"hot cue 3 bound", midi_control(MidiMsgType::Note, 0, 1), {DeckId::A, HardwareTarget(TargetKind::HotCue, 3)}, normal, bound("Note ch 1 #70")},
      {"hot cue 3 of another deck", midi_control(MidiMsgType::Note, 0, 1), {DeckId::B, HardwareTarget(TargetKind::HotCue, 3)}, normal, none},
      {"hot cue 2 bound on shift only", midi_control(MidiMsgType::Note, 0, 1), {DeckId::A, HardwareTarget(TargetKind::HotCue, 2)}, normal, none},
      {"eq low by a pair", midi_control(MidiMsgType::Note, 0, 1), {DeckId::B, HardwareTarget(TargetKind::EqLow)}, normal, bound("CC ch 1 #2")},
      {"target bound by a layout field", midi_control(MidiMsgType::Cc, 0, 9), {DeckId::A, HardwareTarget(TargetKind::VolumeFader)}, normal, bound("HID report 1 field 1")},
      {"layout fields bind the normal layer only", midi_control(MidiMsgType::Cc, 0, 9), {DeckId::A, HardwareTarget(TargetKind::VolumeFader)}, shift, none},
      {"HID mapping entry", hid_control(1, 0), play_b, normal, in_use("sync")},
      {"HID layout field", hid_control(1, 1), play_b, normal, in_use("volume_fader")},
      {"HID layout field on shift", hid_control(1, 1), play_b, shift, none},
      {"HID field without target", hid_control(2, 1), play_b, normal, none},
      {"HID field bound on shift", hid_control(1, 2), play_b, shift, in_use("cue")},
      {"HID control, target bound by MIDI", hid_control(3, 0), {DeckId::A, HardwareTarget(TargetKind::Cue)}, normal, bound("Note ch 1 #72")},
      {"target bound by a HID entry on shift", hid_control(3, 0), {DeckId::A, HardwareTarget(TargetKind::Cue)}, shift, bound("HID report 1 field 2")},
  };
  for (const Case& c : cases) {
    const auto conflict = conflicts::find(profile, c.control, c.target, c.layer);
    EXPECT_EQ(conflict ? conflict->json() : none, c.answer) << c.name;
  }
  const auto with_target = conflicts::find(profile, midi_control(MidiMsgType::Note, 1, 60), play_b, ControllerLayer::Normal);
  // The JSON gives just the name of the existing target, so its deck is checked on the struct: the
  // note plays deck A although deck B was asked for.
  EXPECT_EQ(with_target->existing, (LearnTarget{DeckId::A, HardwareTarget(TargetKind::Play)}));
}

TEST(LearnConflicts, ReplaceRemovesEveryBindingOfTheTargetOnItsLayer) {
  ControllerPreset profile = conflict_fixture();
  const LearnTarget cue_a{DeckId::A, HardwareTarget(TargetKind::Cue)};
  using Pairs = std::vector<std::pair<std::uint8_t, std::uint64_t>>;
  // The pairs are report id and field index. Both layers give the same pair for different reasons:
  // on normal it comes from the layout field, on shift from the mapping entry. The MIDI bindings
  // of cue are not part of this list.
  EXPECT_EQ(conflicts::hid_target_bindings(profile, cue_a, ControllerLayer::Normal), (Pairs{{1, 2}}));
  EXPECT_EQ(conflicts::hid_target_bindings(profile, cue_a, ControllerLayer::Shift), (Pairs{{1, 2}}));

  conflicts::remove_target(profile, cue_a, ControllerLayer::Normal);
  // Eight entries less notes 72 and 73 leave six; stopping at the first match would leave seven.
  EXPECT_EQ(profile.mappings.size(), 6u) << "both MIDI bindings of cue went";
  for (const auto& e : profile.mappings) EXPECT_NE(e.target, HardwareTarget(TargetKind::Cue));
  // The field loses its target but stays in the report, so the indexes that mapping entries use
  // still point at the same fields.
  EXPECT_FALSE(profile.hid_reports[0].fields[2].target) << "the layout field no longer drives it";
  EXPECT_TRUE(profile.hid_reports[0].fields[1].target) << "other fields keep theirs";
  EXPECT_EQ(profile.hid_mappings.size(), 2u) << "the shift-layer entry stays";
  // Report 3 is bound to nothing, so a conflict here could come only from a binding of cue that
  // was left over. Before the removal this same search reported note 72.
  EXPECT_FALSE(conflicts::find(profile, hid_control(3, 0), cue_a, ControllerLayer::Normal));

  // Removing on the shift layer takes out the mapping entry for field 2 and leaves the sync entry,
  // which has another target and layer.
  conflicts::remove_target(profile, cue_a, ControllerLayer::Shift);
  EXPECT_EQ(profile.hid_mappings.size(), 1u);
  EXPECT_FALSE(conflicts::find(profile, hid_control(3, 0), cue_a, ControllerLayer::Shift));
}

}  // namespace editing_test
}  // namespace kavrel::hw::session
