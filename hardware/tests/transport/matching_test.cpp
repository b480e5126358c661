// Port matching: name rules, preset ranking and merging the collections of one device.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "catalog/matching.h"

namespace kavrel::hw {
namespace {

// A rule is trimmed and then searched for in the port name with ASCII case folded. A hit counts if
// no ASCII letter or digit touches it on either side. A rule that is blank after trimming matches
// nothing.
TEST(NameRules, BoundariesCaseAndTrimming) {
  struct Case {
    const char* name;
    const char* rule;
    bool matches;
  };
  // In "DDJx ddj2 DDJ_" the first hit is followed by a letter and the second by a digit, so both
  // fail. The third is followed by "_" and counts.
  const Case cases[] = {
      {"Deck DDJ-FLX4", "DDJ", true},
      {"ddj", "DDJ", true},
      {"DDJFLX4", "DDJ", false},
      {"DDJ-FLX4 MIDI 1", "FLX4", true},
      {"xDDJ DDJ", "ddj", true},         // the first occurrence fails, a later one matches
      {"DDJx ddj2 DDJ_", "ddj", true},   // "_" is a boundary
      {"DDJ-FLX4", "  DDJ-FLX4\t", true},
      {"DDJ-FLX4", "   ", false},
      {"DDJ-FLX4", "\xC2\xA0" "DDJ" "\xE3\x80\x80", true},  // Unicode white space is trimmed too
      {"DDJ-FLX4", "", false},
      {"Ünï DDJ", "ünï ddj", false},     // only ASCII letters fold
      {"ÜNÏ DDJ", "ÜNÏ ddj", true},
      {"éDDJ", "DDJ", true},             // a non-ASCII neighbour is a boundary
      {"DDJ-FLX", "DDJ-FLX4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(name_rule_matches(c.name, c.rule), c.matches) << c.name << " / " << c.rule;
}

// Gives a preset without ids, name rules or reports, so that a test adds just the property it is
// about. The fixed model matters too: it serves as the name rule while `device_match` is empty.
ControllerPreset preset(std::string id, std::vector<ControllerTransport> transports = {ControllerTransport::UsbMidi}) {
  ControllerPreset p;
  p.id = std::move(id);
  p.model = "Model";
  p.transports = std::move(transports);
  p.support_tier = ControllerSupportTier::ClassCompliantMidiLearn;
  return p;
}

TEST(NameRules, BestRuleScoresTheLongestTrimmedMatch) {
  auto p = preset("p");
  p.device_match = {"DDJ", " DDJ-FLX4 ", "Mixtrack"};
  // The score is the length of the longest matching rule after trimming: 8 for "DDJ-FLX4", not the
  // 10 characters written with its spaces, and not the 3 of "DDJ".
  EXPECT_EQ(best_name_rule(p, "DDJ-FLX4"), 8u);
  EXPECT_EQ(best_name_rule(p, "DDJ-400"), 3u);
  // No match gives `std::nullopt` and not a score of 0, so callers can tell the two apart.
  EXPECT_EQ(best_name_rule(p, "Traktor"), std::nullopt);
  // With the rule list empty, the model stands in as the single rule: "Mixtrack Pro" scores its 12
  // characters.
  p.device_match.clear();
  p.model = "Mixtrack Pro";
  EXPECT_EQ(best_name_rule(p, "Numark Mixtrack Pro 3"), 12u);  // the model is the rule
}

PortDescriptor midi_port(std::string name, std::optional<std::pair<std::uint16_t, std::uint16_t>> ids = {}) {
  PortDescriptor d;
  // Must come before the next line, which moves `name` away.
  d.key = "midi:" + name;
  d.name = std::move(name);
  d.usb_ids = ids;
  d.has_input = true;
  return d;
}

PortDescriptor hid_port(std::string key, std::uint16_t vid, std::uint16_t pid, std::uint16_t page) {
  PortDescriptor d;
  d.key = std::move(key);
  d.name = "HID device";
  d.usb_ids = std::pair{vid, pid};
  // The tests vary just the usage page, because that decides whether a collection may get a preset
  // and which one represents a merged device.
  d.usage = std::pair{page, std::uint16_t{1}};
  d.has_input = true;
  d.transport = ControllerTransport::UsbHid;
  return d;
}

// The match for every order of the presets; fails the test when the order changes the answer.
std::optional<std::pair<std::string, MatchReason>> match_any_order(std::vector<ControllerPreset> presets,
                                                                   const PortDescriptor& port,
                                                                   const std::set<std::string, std::less<>>& users = {}) {
  std::optional<std::pair<std::string, MatchReason>> first;
  // A fixed seed repeats the same shuffles from run to run, so a failure that depends on the order
  // can be reproduced.
  std::mt19937 rng(7);
  // Round 0 uses the order given and sets the reference answer. The other 11 rounds shuffle the
  // presets and must agree with it.
  for (int round = 0; round < 12; ++round) {
    if (round > 0) std::shuffle(presets.begin(), presets.end(), rng);
    const auto m = match_port(presets, port, users);
    std::optional<std::pair<std::string, MatchReason>> got;
    // The id is copied out because the next shuffle moves the presets to other positions.
    if (m) got = std::pair{m->preset->id, m->reason};
    if (round == 0)
      first = got;
    else
      EXPECT_EQ(got, first) << "order changed the match";
  }
  return first;
}

using Match = std::optional<std::pair<std::string, MatchReason>>;

TEST(MatchPort, ReasonsAndSkips) {
  auto by_usb = preset("a-usb");
  by_usb.usb_vid_pid = {{0x2B73, 0x0033}};
  auto by_name = preset("b-name");
  by_name.device_match = {"DDJ-FLX4"};
  // Its rule is the whole port name, 15 characters against 8 for "b-name", so it would win on
  // score. It is skipped instead, and gives no match even when it is the sole preset.
  auto generic = preset("generic");
  generic.device_match = {"DDJ-FLX4 MIDI 1"};
  auto hid_only = preset("hid-only", {ControllerTransport::UsbHid});
  hid_only.device_match = {"DDJ"};
  // An empty transport list fits no port. The 13-character rule would otherwise beat "b-name".
  auto no_transports = preset("none", {});
  no_transports.device_match = {"DDJ-FLX4 MIDI"};
  const std::vector<ControllerPreset> all{by_usb, by_name, generic, hid_only, no_transports};

  // USB ids beat a name rule, whatever the score.
  EXPECT_EQ(match_any_order(all, midi_port("DDJ-FLX4 MIDI 1", std::pair{0x2B73, 0x0033})),
            (Match{{"a-usb", MatchReason::UsbVidPid}}));
  EXPECT_EQ(match_any_order(all, midi_port("DDJ-FLX4 MIDI 1")), (Match{{"b-name", MatchReason::PortName}}));
  EXPECT_EQ(match_any_order(all, midi_port("Launchpad")), std::nullopt);
  EXPECT_EQ(match_any_order({}, midi_port("DDJ-FLX4")), std::nullopt);
  EXPECT_EQ(match_any_order({generic}, midi_port("DDJ-FLX4 MIDI 1")), std::nullopt);

  auto ble = midi_port("DDJ-FLX4");
  ble.transport = ControllerTransport::BleMidi;
  // One fitting entry in the transport list is enough. "b-name" has the same name rule but lists
  // just USB MIDI, so it does not compete for the BLE port.
  auto ble_preset = preset("c-ble", {ControllerTransport::BleMidi, ControllerTransport::UsbHid});
  ble_preset.device_match = {"DDJ-FLX4"};
  ble_preset.tier = PresetTier::Community;
  EXPECT_EQ(match_any_order({by_name, ble_preset}, ble), (Match{{"c-ble", MatchReason::PortName}}));
}

TEST(MatchPort, HidPortsNeedUsbIdsAndReports) {
  auto hid = preset("hid", {ControllerTransport::UsbHid});
  hid.usb_vid_pid = {{0x17CC, 0x1500}};
  // Equal to the port's name on purpose, so the later case with foreign ids would match if names
  // counted for HID ports.
  hid.device_match = {"HID device"};
  const auto port = hid_port("hid:17cc:1500:S1:0", 0x17CC, 0x1500, 0xFF00);
  EXPECT_EQ(match_any_order({hid}, port), std::nullopt);  // no reports
  // One default-constructed report is enough to make the preset eligible; the matcher needs the
  // list to be non-empty.
  hid.hid_reports.emplace_back();
  EXPECT_EQ(match_any_order({hid}, port), (Match{{"hid", MatchReason::UsbVidPid}}));
  auto named = port;
  named.usb_ids = std::pair{std::uint16_t{1}, std::uint16_t{2}};
  EXPECT_EQ(match_any_order({hid}, named), std::nullopt);  // names never match HID ports
  // Keyboard, mouse, consumer control and digitizer collections never get a preset.
  for (std::uint16_t page : {0x01, 0x07, 0x0C, 0x0D})
    EXPECT_EQ(match_any_order({hid}, hid_port("hid:k", 0x17CC, 0x1500, page)), std::nullopt) << page;
  // A MIDI preset never fits a HID port, a HID-only preset never fits a MIDI port.
  auto midi = preset("midi");
  // Ids and reports both fit the HID port, which leaves the transport as the sole reason for the
  // refusal.
  midi.usb_vid_pid = {{0x17CC, 0x1500}};
  midi.hid_reports.emplace_back();
  EXPECT_EQ(match_any_order({midi}, port), std::nullopt);
  EXPECT_EQ(match_any_order({hid}, midi_port("HID device", std::pair{0x17CC, 0x1500})), std::nullopt);
}

TEST(MatchPort, UserProfilesMatchOnlyByDeviceKey) {
  auto shipped = preset("pioneer-ddj-flx4");
  shipped.usb_vid_pid = {{0x2B73, 0x0033}};
  shipped.tier = PresetTier::Certified;
  auto mine = preset("user-ddj-flx4");
  mine.usb_vid_pid = {{0x2B73, 0x0033}};
  mine.device_match = {"DDJ-FLX4"};
  // The ids in this set are matched by device key alone. For them, equal USB ids and name rules
  // are ignored, so the shipped preset wins until `mine` lists the port's key.
  const std::set<std::string, std::less<>> users{"user-ddj-flx4"};
  const auto port = midi_port("DDJ-FLX4", std::pair{0x2B73, 0x0033});

  EXPECT_EQ(match_any_order({shipped, mine}, port, users), (Match{{"pioneer-ddj-flx4", MatchReason::UsbVidPid}}));
  // One of the listed keys has to equal the port's key. That match outranks the certified preset's
  // USB ids. Without the users set the key is not considered: both presets match by USB ids, and
  // the 8-character name rule decides for `mine`.
  mine.device_keys = {"midi:other", port.key};
  EXPECT_EQ(match_any_order({shipped, mine}, port, users), (Match{{"user-ddj-flx4", MatchReason::DeviceKey}}));
  // Without the users set the same preset is an ordinary one: USB ids and its name rule win.
  EXPECT_EQ(match_any_order({shipped, mine}, port), (Match{{"user-ddj-flx4", MatchReason::UsbVidPid}}));

  auto hid_profile = preset("user-hid", {ControllerTransport::UsbHid});
  const auto hport = hid_port("hid:1:2:S:0", 1, 2, 0xFF00);
  hid_profile.device_keys = {hport.key};
  const std::set<std::string, std::less<>> hid_users{"user-hid"};
  EXPECT_EQ(match_any_order({hid_profile}, hport, hid_users), std::nullopt);  // no reports
  hid_profile.hid_reports.emplace_back();
  EXPECT_EQ(match_any_order({hid_profile}, hport, hid_users), (Match{{"user-hid", MatchReason::DeviceKey}}));
}

// Checks the ranking step by step: name score, certification tier, support tier, number of
// mappings plus reports, then the smaller id. In most cases the loser is better at a later step,
// so a changed order of comparison would pick it.
TEST(MatchPort, RankingOrderAndIdTieBreak) {
  const auto port = midi_port("Deck DDJ-FLX4");
  auto base = preset("m");
  base.device_match = {"DDJ"};
  struct Case {
    const char* what;
    ControllerPreset better;
    ControllerPreset worse;
  };
  std::vector<Case> cases;
  {
    auto b = base, w = base;
    // The "z-" and "a-" prefixes turn the final id comparison against the expected winner, so it
    // has to win at the step under test.
    b.id = "z-longer-rule";
    // Scores 8 against 3, which must outweigh the loser's certified tier and flagship support.
    b.device_match = {"DDJ-FLX4"};
    w.id = "a-short-rule";
    w.tier = PresetTier::Certified;
    w.support_tier = ControllerSupportTier::NativeFlagship;
    cases.push_back({"name score before level", b, w});
  }
  {
    auto b = base, w = base;
    b.id = "z-certified";
    b.tier = PresetTier::Certified;
    w.id = "a-community";
    w.tier = PresetTier::Community;
    w.support_tier = ControllerSupportTier::NativeFlagship;
    cases.push_back({"certified before community", b, w});
  }
  {
    auto b = base, w = base;
    b.id = "z-community";
    b.tier = PresetTier::Community;
    w.id = "a-unverified";
    w.tier = PresetTier::Unverified;
    cases.push_back({"community before unverified", b, w});
  }
  {
    auto b = base, w = base;
    b.id = "z-flagship";
    b.support_tier = ControllerSupportTier::NativeFlagship;
    w.id = "a-compiled";
    w.support_tier = ControllerSupportTier::CompiledPreset;
    // Forty mappings against none: support tier has to be compared before the counts.
    w.mappings.resize(40);
    cases.push_back({"support before mapping count", b, w});
  }
  {
    auto b = base, w = base;
    b.id = "z-more";
    b.mappings.resize(2);
    // 2 mappings and 1 report make 3, against 2 for the other. Comparing mappings alone would tie,
    // and the id would then choose "a-fewer".
    b.hid_reports.resize(1);
    w.id = "a-fewer";
    w.mappings.resize(2);
    cases.push_back({"mappings plus reports", b, w});
  }
  {
    auto b = base, w = base;
    b.id = "ddj";
    w.id = "ddj-flx4";  // the prefix is the smaller id
    cases.push_back({"id tie-break", b, w});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A third candidate that should lose in each case. In the tie-break case it is equal in
    // everything but the id, and "filler" sorts after both others.
    auto filler = base;
    filler.id = "filler";
    filler.device_match = {"DDJ"};
    const auto m = match_any_order({c.worse, filler, c.better}, port);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->first, c.better.id);
    EXPECT_EQ(m->second, MatchReason::PortName);
  }
  EXPECT_EQ(match_reason_name(MatchReason::UsbVidPid), "usb_vid_pid");
  EXPECT_EQ(match_reason_name(MatchReason::Manual), "manual");
}

// Pages 0x01 and 0x07 count as keyboard-like and replace a vendor collection with the same key.
// Since `match_port` refuses such pages, a device that also acts as a keyboard or mouse gets no
// preset through its vendor collection.
TEST(MergePorts, OneEntryPerKeyKeyboardCollectionsWin) {
  const auto vendor1 = hid_port("k1", 1, 1, 0xFF00);
  const auto vendor2 = hid_port("k2", 2, 2, 0xFF00);
  const auto keyboard1 = hid_port("k1", 1, 1, 0x07);
  const auto mouse1 = hid_port("k1", 1, 1, 0x01);
  auto other_vendor1 = hid_port("k1", 1, 1, 0xFF01);

  auto merged = merge_ports_by_key({vendor1, vendor2, keyboard1});
  ASSERT_EQ(merged.size(), 2u);
  // The keyboard entry came third but takes the place of `vendor1`, so the order follows the first
  // appearance of each key.
  EXPECT_EQ(merged[0], keyboard1);
  EXPECT_EQ(merged[1], vendor2);

  merged = merge_ports_by_key({keyboard1, vendor2, vendor1, mouse1, other_vendor1});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], keyboard1);  // the first keyboard-like collection stays

  merged = merge_ports_by_key({vendor1, other_vendor1});
  ASSERT_EQ(merged.size(), 1u);
  // Neither page is keyboard-like, so the first entry stays.
  EXPECT_EQ(merged[0], vendor1);
  EXPECT_TRUE(merge_ports_by_key({}).empty());
}

}  // namespace
}  // namespace kavrel::hw
