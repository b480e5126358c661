// Profile ids, derivation, import and learned bindings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "profile_fixture.h"

namespace kavrel::hw::test {
namespace {

// The table shows the rule: letters become lower case, a run of other bytes becomes one dash,
// dashes at either end vanish, and a text with nothing left becomes `device`. A lower-case `user-`
// in front counts as the prefix already being there, so it is not added twice.
TEST(UserProfileId, CanonicalForms) {
  // The limit of 96 bytes includes the five of `user-`, which leaves 91 for the rest. 97 letters
  // are cut to 91 and fill the limit exactly. With 90 letters and a dash, the 91st byte is the
  // dash, which is trimmed after the cut, so that id has 95 bytes.
  const std::string slug97(97, 'a');
  const std::string dash_at_cut = std::string(90, 'a') + "-bcdef";  // the cut falls on the dash
  // Two inputs depend on how they are spelled. The explicit length 5 keeps the zero byte and the
  // letter behind it, which a plain literal would lose. The split literals end a hex escape before
  // a letter such as `c`, which would otherwise be read as one more hex digit.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"DDJ-FLX4", "user-ddj-flx4"},
      {"user-ddj-flx4", "user-ddj-flx4"},
      {"USER-abc", "user-user-abc"},  // the prefix test is case-sensitive
      {"", "user-device"},
      {"---", "user-device"},
      {"user-", "user-device"},
      {"Mix Station #2!", "user-mix-station-2"},
      {"../x", "user-x"},
      {"/etc/passwd", "user-etc-passwd"},
      {std::string("a\\b\0c", 5), "user-a-b-c"},
      {"\xc3\x9c" "n\xc3\xaf" "code D\xc3\xa9" "ck", "user-n-code-d-ck"},
      {"\xff\xfe", "user-device"},
      {slug97, "user-" + std::string(91, 'a')},
      {dash_at_cut, "user-" + std::string(90, 'a')},
  };
  for (const auto& c : cases) {
    const std::string id = user_profile_id(c.in);
    EXPECT_EQ(id, c.out) << c.in;
    EXPECT_LE(id.size(), 96u);
  }
  EXPECT_EQ(user_profile_id(slug97).size(), 96u);
  EXPECT_EQ(user_profile_id(dash_at_cut).size(), 95u);
}

TEST(UserProfileId, RandomTextsStayInsideTheFolder) {
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const std::string alphabet = "aZ09-./\\_ \x00\xc3\xa9\xff~:user";
  const fs::path dir = "/profiles";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Lengths run from 0 to 139, which covers the empty text and goes well past the 96-byte limit.
    const std::size_t len = rng() % 140;
    for (std::size_t i = 0; i < len; ++i) {
      // About one byte in four may take any of the 256 values, so control bytes and broken UTF-8
      // turn up as well.
      text += (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    // About a third of the texts get the prefix beforehand, to reach the path where it must not be
    // doubled.
    if (rng() % 3 == 0) text = "user-" + text;
    const std::string id = user_profile_id(text);
    ASSERT_TRUE(id.starts_with("user-")) << text;
    ASSERT_LE(id.size(), 96u);
    ASSERT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << id;
    ASSERT_NE(id.back(), '-');
    // An id must map to itself. Otherwise the same profile could end up under a second file name
    // when its id is made canonical again.
    ASSERT_EQ(user_profile_id(id), id) << "not stable: " << text;
    // Uses the longest suffix the store puts behind an id. A separator or a `..` that got through
    // would give the normalised path a different parent folder.
    const fs::path file = (dir / (id + ".toml.bak.tmp")).lexically_normal();
    ASSERT_EQ(file.parent_path(), dir) << id;
  }
}

ControllerPreset stock_preset() {
  // Turns a user profile into a stock one with three mappings: one on the normal layer, a shift
  // entry that leaves shift_requires_hold unset, and a shift entry that sets it to true. The last
  // two let a test tell a value filled in by derivation from one that was kept.
  ControllerPreset p = make_profile("stock-ddj");
  p.origin.reset();
  p.tier = PresetTier::Certified;
  p.support_tier = ControllerSupportTier::NativeFlagship;
  p.model = "DDJ-400";
  p.device_keys = {"usb:1234:5678"};
  PresetMappingEntry shift;
  shift.layer = ControllerLayer::Shift;
  shift.number = 11;
  shift.target = HardwareTarget(TargetKind::Cue);
  PresetMappingEntry shift_set = shift;
  shift_set.number = 12;
  shift_set.shift_requires_hold = true;
  p.mappings.push_back(shift);
  p.mappings.push_back(shift_set);
  return p;
}

TEST(DeriveUserProfile, FromGenericTakesTheDeviceName) {
  ControllerPreset generic = stock_preset();
  // The id `generic` selects the case in which the base says nothing about the device: name and
  // model then come from the device name, and no base preset is recorded.
  generic.id = "generic";
  const ControllerPreset p = derive_user_profile(generic, "DJ Box");
  EXPECT_EQ(p.id, "user-dj-box");
  EXPECT_EQ(p.name, "DJ Box (custom)");
  EXPECT_EQ(p.model, "DJ Box");
  EXPECT_EQ(p.base_preset, std::nullopt);
  EXPECT_EQ(p.origin, "user");
  EXPECT_EQ(p.tier, PresetTier::Generic);
  EXPECT_EQ(p.support_tier, ControllerSupportTier::ClassCompliantMidiLearn);
  // The base's key `usb:1234:5678` is not carried over; the new profile holds the device name as
  // its match text instead.
  EXPECT_TRUE(p.device_keys.empty());
  EXPECT_EQ(p.device_match, std::vector<std::string>{"DJ Box"});
  EXPECT_EQ(p.compiler_notes, std::vector<std::string>{"User profile derived from preset `generic`."});
  EXPECT_FALSE(p.validate().has_value());
}

TEST(DeriveUserProfile, FromStockPresetKeepsModelAndSetsShiftHold) {
  const ControllerPreset base = stock_preset();
  const ControllerPreset p = derive_user_profile(base, "Pioneer DDJ-400 MIDI 1");
  EXPECT_EQ(p.id, "user-pioneer-ddj-400-midi-1");
  // With a stock base, the device name shapes the id, while the name and model still come from the
  // base.
  EXPECT_EQ(p.name, "DDJ-400 (custom)");
  EXPECT_EQ(p.model, "DDJ-400");
  EXPECT_EQ(p.base_preset, "stock-ddj");
  ASSERT_EQ(p.mappings.size(), 3u);
  EXPECT_EQ(p.mappings[0].shift_requires_hold, std::nullopt);  // normal layer untouched
  EXPECT_EQ(p.mappings[1].shift_requires_hold, false);         // base is not a user profile
  EXPECT_EQ(p.mappings[2].shift_requires_hold, true);          // already set
  EXPECT_EQ(p.jog, base.jog);
  EXPECT_EQ(base.id, "stock-ddj");  // the base is left alone

  // From a user profile, unset shift entries hold; deriving again adds the note once.
  const ControllerPreset again = derive_user_profile(p, "Other Box");
  // Here the base `p` is a user profile, yet the entry stays false because the first derivation
  // already set it. In `user_base` the entry is still unset, so there the origin decides and it
  // becomes true.
  EXPECT_EQ(again.mappings[1].shift_requires_hold, false);
  ControllerPreset user_base = base;
  user_base.origin = "user";
  EXPECT_EQ(derive_user_profile(user_base, "x").mappings[1].shift_requires_hold, true);
  const ControllerPreset twice = derive_user_profile(derive_user_profile(base, "x"), "x");
  EXPECT_EQ(std::count(twice.compiler_notes.begin(), twice.compiler_notes.end(),
                       "User profile derived from preset `user-x`."),
            1);
  const ControllerPreset same_base = derive_user_profile(base, "x");
  ControllerPreset from_same = base;
  // The base now already holds the very note that this derivation would add, the one naming
  // `stock-ddj`, so the list must stay at one entry.
  from_same.compiler_notes = same_base.compiler_notes;
  EXPECT_EQ(derive_user_profile(from_same, "x").compiler_notes.size(), 1u);
}

// A valid profile text padded with a trailing comment to exactly `size` bytes.
std::string text_of_size(const ControllerPreset& p, std::size_t size) {
  std::string text = profile_text(p);
  text += "#";
  // The text ends in `#` by now, so the added letters belong to the comment. One byte is kept back
  // for the newline. `size` must exceed the profile text by at least two bytes, or resize would
  // cut into the TOML itself.
  text.resize(size - 1, 'x');
  text += "\n";
  return text;
}

TEST(ImportProfileToml, SetsUserIdentityAndKeepsTheRest) {
  ControllerPreset stock = stock_preset();
  // Capitals, spaces and `#` are fine in the text being imported; import brings the id into the
  // same form that user_profile_id gives.
  stock.id = "Club Rig #1";
  Result<ControllerPreset> imported = import_profile_toml(profile_text(stock));
  ASSERT_TRUE(imported.ok()) << imported.error().display();
  EXPECT_EQ(imported.value().id, "user-club-rig-1");
  EXPECT_EQ(imported.value().origin, "user");
  EXPECT_EQ(imported.value().tier, PresetTier::Generic);
  EXPECT_EQ(imported.value().support_tier, ControllerSupportTier::ClassCompliantMidiLearn);
  EXPECT_EQ(imported.value().mappings, stock.mappings);
  // Unlike derivation, import keeps the device keys, so an imported profile still claims the same
  // devices.
  EXPECT_EQ(imported.value().device_keys, stock.device_keys);

  // This is well-formed TOML with a number where the id text belongs. It counts as a parse error,
  // not as a failed validation.
  Result<ControllerPreset> bad = import_profile_toml("id = 3\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), HardwareError::Kind::PresetParse);
}

TEST(ImportProfileToml, OneMebibyteLimit) {
  const ControllerPreset p = make_profile("user-big");
  // 1048576 is 1024 times 1024, and a text of exactly that size is still accepted.
  EXPECT_TRUE(import_profile_toml(text_of_size(p, 1048576)).ok());
  // One byte more is refused before parsing, so even broken text gets the size error.
  for (const std::string& text : {text_of_size(p, 1048577), std::string(1048577, '[')}) {
    Result<ControllerPreset> r = import_profile_toml(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "controller preset validation failed (profile): profile is 1048577 bytes; the limit is 1048576");
  }
}

PresetMappingEntry entry(MidiMsgType type, std::uint8_t channel, std::uint8_t number, TargetKind target,
                         ControllerLayer layer = ControllerLayer::Normal, bool pair = false) {
  PresetMappingEntry e;
  e.msg_type = type;
  e.channel = channel;
  e.number = number;
  e.target = HardwareTarget(target);
  e.layer = layer;
  e.is_14bit_pair = pair;
  // Gives shift entries the value that apply_learned_binding also sets for a shift binding.
  if (layer == ControllerLayer::Shift) e.shift_requires_hold = true;
  return e;
}

CapturedControl midi(MidiMsgType type, std::uint8_t channel, std::uint8_t number,
                     std::optional<std::uint8_t> lsb = std::nullopt) {
  CapturedControl c;
  c.msg_type = type;
  c.channel = channel;
  c.number = number;
  c.lsb_number = lsb;
  // The resolution follows from the second number, so a capture made here cannot claim 14 bits
  // without naming its low half.
  c.resolution = lsb ? ControlResolution::FourteenBit : ControlResolution::SevenBit;
  return c;
}

// The (type, number, layer, channel) of each mapping, in order.
std::vector<std::tuple<MidiMsgType, int, ControllerLayer, int>> keys(const ControllerPreset& p) {
  std::vector<std::tuple<MidiMsgType, int, ControllerLayer, int>> out;
  for (const auto& e : p.mappings) out.emplace_back(e.msg_type, e.number, e.layer, e.channel);
  return out;
}

TEST(ApplyLearnedBinding, FourteenBitFaderReplacesBothHalves) {
  using enum MidiMsgType;
  ControllerPreset p = make_profile("user-a");
  // In 14-bit MIDI the low half of controller n is n + 32, so learning 7 also takes 39. On channel
  // 0 and the normal layer that clears the first two entries. The other three each differ in one
  // respect, namely message type, layer or channel, so they keep their order, and the new mapping
  // goes to the end.
  p.mappings = {
      entry(Cc, 0, 7, TargetKind::TempoFader),
      entry(Cc, 0, 39, TargetKind::Filter),
      entry(Note, 0, 7, TargetKind::Play),
      entry(Cc, 0, 7, TargetKind::Trim, ControllerLayer::Shift),
      entry(Cc, 1, 39, TargetKind::Filter),
  };
  apply_learned_binding(p, midi(Cc, 0, 7, 39), {DeckId::A, HardwareTarget(TargetKind::VolumeFader)},
                        ControllerLayer::Normal);
  EXPECT_EQ(keys(p), (decltype(keys(p)){{Note, 7, ControllerLayer::Normal, 0},
                                          {Cc, 7, ControllerLayer::Shift, 0},
                                          {Cc, 39, ControllerLayer::Normal, 1},
                                          {Cc, 7, ControllerLayer::Normal, 0}}));
  const PresetMappingEntry& added = p.mappings.back();
  EXPECT_TRUE(added.is_14bit_pair);
  // Soft takeover is set for this fader; the relative knob in the next test is stored without it.
  EXPECT_TRUE(added.soft_takeover);
  EXPECT_EQ(added.shift_requires_hold, std::nullopt);
  EXPECT_EQ(added.relative_mode, RelativeMode::Auto);
  EXPECT_EQ(added.takeover, std::nullopt);
  EXPECT_EQ(added.deck, DeckId::A);
  EXPECT_EQ(added.deck_alt, std::nullopt);
  EXPECT_EQ(added.target, HardwareTarget(TargetKind::VolumeFader));
  EXPECT_FALSE(p.validate().has_value());
}

TEST(ApplyLearnedBinding, LowHalfOfAnExistingPairRemovesThePair) {
  using enum MidiMsgType;
  // A pair stored under 7 also occupies 39, since 7 + 32 = 39. Learning 39 alone therefore removes
  // it, and one mapping is left. A plain mapping on 7 does not touch 39, so it stays beside the
  // new one, which makes two.
  const struct {
    bool existing_is_pair;
    std::size_t left;
  } cases[] = {{true, 1}, {false, 2}};
  for (const auto& c : cases) {
    ControllerPreset p = make_profile("user-a");
    p.mappings = {entry(Cc, 2, 7, TargetKind::TempoFader, ControllerLayer::Normal, c.existing_is_pair)};
    CapturedControl knob = midi(Cc, 2, 39);
    knob.behaviour = ControlBehaviour::Relative;
    knob.relative_mode = RelativeMode::TwosComplement;
    apply_learned_binding(p, knob, {std::nullopt, HardwareTarget(TargetKind::BrowseEncoder)}, ControllerLayer::Normal);
    ASSERT_EQ(p.mappings.size(), c.left);
    const PresetMappingEntry& added = p.mappings.back();
    EXPECT_EQ(added.number, 39);
    EXPECT_FALSE(added.is_14bit_pair);
    EXPECT_FALSE(added.soft_takeover);
    EXPECT_EQ(added.relative_mode, RelativeMode::TwosComplement);
    EXPECT_EQ(added.deck, std::nullopt);
  }
}

TEST(ApplyLearnedBinding, ShiftLayerLeavesNormalLayerAlone) {
  using enum MidiMsgType;
  ControllerPreset p = make_profile("user-a");
  // Both entries have the same type, channel and number, so the layer alone decides which of them
  // the new binding replaces.
  p.mappings = {entry(Note, 0, 11, TargetKind::Play), entry(Note, 0, 11, TargetKind::Cue, ControllerLayer::Shift)};
  apply_learned_binding(p, midi(Note, 0, 11), {DeckId::B, HardwareTarget(TargetKind::Sync)}, ControllerLayer::Shift);
  ASSERT_EQ(p.mappings.size(), 2u);
  EXPECT_EQ(p.mappings[0].target, HardwareTarget(TargetKind::Play));
  EXPECT_EQ(p.mappings[1].target, HardwareTarget(TargetKind::Sync));
  EXPECT_EQ(p.mappings[1].shift_requires_hold, true);
  EXPECT_FALSE(p.validate().has_value());
}

TEST(ApplyLearnedBinding, HidFieldReplacesOnlyItsLayer) {
  ControllerPreset p = make_profile("user-hid");
  HidReportSpec report;
  report.report_id = 1;
  report.report_byte_len = 8;
  for (int i = 0; i < 3; ++i) {
    HidFieldSpec f;
    f.name = "f" + std::to_string(i);
    // The three one-byte fields sit at offsets 1, 2 and 3, apart from each other and within the
    // eight-byte report, so the profile passes validate at the end.
    f.byte_offset = 1 + static_cast<std::uint64_t>(i);
    f.bit_len = 8;
    report.fields.push_back(f);
  }
  p.hid_reports = {report};
  p.hid_mappings = {{1, 2, ControllerLayer::Normal, DeckId::A, HardwareTarget(TargetKind::Play)},
                    {1, 2, ControllerLayer::Shift, DeckId::A, HardwareTarget(TargetKind::Cue)},
                    {1, 1, ControllerLayer::Normal, DeckId::A, HardwareTarget(TargetKind::Sync)}};
  CapturedControl c;
  c.source = ControlSource::Hid;
  c.resolution = ControlResolution::Hid;
  // Report 1 and field 2 match the first two mappings; the layer passed below then picks the
  // first.
  c.hid = {1, 2, 8};
  apply_learned_binding(p, c, {DeckId::C, HardwareTarget(TargetKind::HotCue, 3)}, ControllerLayer::Normal);
  ASSERT_EQ(p.hid_mappings.size(), 3u);
  // The old mapping is removed and the new one appended, so the survivors move up: the shift entry
  // from index 1 to 0, and the one for field 1 from index 2 to 1.
  EXPECT_EQ(p.hid_mappings[0].layer, ControllerLayer::Shift);
  EXPECT_EQ(p.hid_mappings[1].field_index, 1u);
  EXPECT_EQ(p.hid_mappings[2], (HidMappingEntry{1, 2, ControllerLayer::Normal, DeckId::C,
                                                HardwareTarget(TargetKind::HotCue, 3)}));
  EXPECT_TRUE(p.mappings.size() == 1);  // MIDI bindings untouched
  EXPECT_FALSE(p.validate().has_value());
}

}  // namespace
}  // namespace kavrel::hw::test
