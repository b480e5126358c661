// Bluetooth LE MIDI peripherals through the C interface, as the UI relays them: connect, feed
// notification packets, read back what the session writes, disconnect; and every refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../../../engine/tests/support/temp_dir.h"
#include "kavrel/hardware.h"
#include "session_support.h"
#include "session/session.h"
#include "transport/ble_midi.h"

namespace kavrel::hw::session {
namespace ble_test {

using namespace std::chrono_literals;

using test_support::take;

TEST(BleKeys, TrimmedIdsGetThePrefixOnce) {
  struct Case {
    std::string id;
    std::string key;  // empty: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {"  AB  ", "ble:AB", ""},
      {"ble:AB", "ble:AB", ""},
      {"\tble:AB\n", "ble:AB", ""},
      {"BLE:AB", "ble:BLE:AB", ""},
      {"ble:", "ble:", ""},
      {"   ", "", "invalid input: BLE device_id is empty"},
      {"", "", "invalid input: BLE device_id is empty"},
      {"\xff\xfe", "", "invalid input: BLE device_id is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto key = HardwareSession::normalize_ble_key(c.id);
    if (c.key.empty()) {
      ASSERT_FALSE(key) << c.id;
      EXPECT_EQ(key.error().display(), c.error);
      EXPECT_EQ(key.error().status_code(), -10);
    } else {
      ASSERT_TRUE(key) << c.id;
      EXPECT_EQ(*key, c.key);
    }
  }
}

// A session started through the C interface with flags 1 and a generated presets folder.
class BleSession : public ::testing::Test {
 protected:
  void start(std::uint32_t flags = 1) {
    std::ofstream(dir_.path / "pad.toml") << test_support::demo_preset("pad-one", "ble_midi", "Pad One");
    char* error = nullptr;
    s_ = kavrel_hardware_session_start(dir_.path.c_str(), flags, R"({"accepted_device_keys":["ble:one"]})", &error);
    ASSERT_NE(s_, nullptr) << take(error);
  }
  void TearDown() override {
    if (s_ != nullptr) {
      EXPECT_EQ(kavrel_hardware_session_stop(s_), 0);
    }
  }
  nlohmann::json devices() { return nlohmann::json::parse(take(kavrel_hardware_session_devices_json(s_))); }
  std::string last_error() { return take(kavrel_hardware_session_last_error(s_)); }
  std::int32_t feed(const char* id, std::vector<std::uint8_t> packet) {
    return kavrel_hardware_session_ble_feed_packet(s_, id, packet.data(), static_cast<intptr_t>(packet.size()), 0);
  }
  // Polls until `count` records of `kind` have arrived in all (bounded); everything polled is kept
  // in `records_`.
  bool poll_for(std::uint16_t kind, std::size_t count = 1) {
    const auto seen = [&] {
      return static_cast<std::size_t>(
          std::count_if(records_.begin(), records_.end(), [&](const KavrelHwCommand& r) { return r.kind == kind; }));
    };
    for (int i = 0; i < 3000 && seen() < count; ++i) {
      KavrelHwCommand buffer[64];
      const auto got = kavrel_hardware_session_poll_commands(s_, buffer, 64);
      EXPECT_GE(got, 0);
      records_.insert(records_.end(), buffer, buffer + std::max(got, 0));
      if (seen() < count) std::this_thread::sleep_for(1ms);
    }
    return seen() >= count;
  }
  // Raw inbound events of the monitor until `count` arrived (bounded).
  std::vector<std::vector<std::uint8_t>> raw_inbound(std::size_t count) {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 3000 && out.size() < count; ++i) {
      KavrelHwRawEvent events[16];
      const auto got = kavrel_hardware_session_raw_monitor_drain(s_, events, 16);
      for (int k = 0; k < got; ++k)
        if (events[k].direction == 0) out.emplace_back(events[k].bytes, events[k].bytes + events[k].captured);
      if (out.size() < count) std::this_thread::sleep_for(1ms);
    }
    return out;
  }

  // Waits (bounded) for packets to write to the peripheral and decodes them as the peripheral would.
  std::vector<MidiMessage> drain_decoded() {
    std::vector<MidiMessage> decoded;
    for (int i = 0; i < 3000 && decoded.empty(); ++i) {
      char* json = kavrel_hardware_session_ble_drain_out_json(s_, " one ");
      if (json == nullptr) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const std::string text = take(json);
      EXPECT_EQ(text.find(' '), std::string::npos) << "compact: " << text;
      for (const auto& packet : nlohmann::json::parse(text).get<std::vector<std::vector<std::uint8_t>>>()) {
        EXPECT_LE(packet.size(), 20u);
        auto messages = peripheral_.decode_packet(packet);
        EXPECT_TRUE(messages) << messages.error().display();
        if (messages) {
          for (const auto& m : messages.value()) decoded.push_back(m.message);
        }
      }
    }
    return decoded;
  }

  kavrel::test_support::TempDir dir_;
  KavrelHardwareSession* s_ = nullptr;
  std::vector<KavrelHwCommand> records_;
  BleMidiCodec peripheral_;
};

TEST_F(BleSession, PeripheralFromConnectToDisconnect) {
  start();
  ASSERT_EQ(kavrel_hardware_session_ble_connect(s_, "one", "  Pad One "), 0) << last_error();
  ASSERT_EQ(nlohmann::json::parse(take(kavrel_hardware_session_load_report_json(s_)))["presets"]["loaded"], 1);
  auto doc = devices();
  ASSERT_EQ(doc["devices"].size(), 1u);
  EXPECT_EQ(doc["devices"][0]["id"], "ble:one");
  EXPECT_EQ(doc["devices"][0]["name"], "Pad One");
  EXPECT_EQ(doc["devices"][0]["transport"], "ble_midi");
  EXPECT_EQ(doc["devices"][0]["presetId"], "pad-one");
  ASSERT_TRUE(poll_for(200));
  EXPECT_EQ(records_.front().kind, 200);
  EXPECT_EQ(records_.front().device, 0);

  // A note-on at 1 ms and a volume CC at 3 ms of the peripheral's clock, in one packet.
  EXPECT_EQ(feed("one", {0x80, 0x81, 0x90, 11, 127, 0x83, 0xB0, 7, 100}), 2);
  // A later packet of the same peripheral: its stamps keep rising.
  EXPECT_EQ(feed("ble:one", {0x80, 0x85, 0xB0, 7, 20}), 1);
  ASSERT_TRUE(poll_for(100, 3));
  std::size_t controller_events = 0, engine_commands = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].kind == 100) ++controller_events;
    if (records_[i].kind < 100) ++engine_commands;
    if (i == 0) continue;
    EXPECT_EQ(records_[i].seq, records_[i - 1].seq + 1) << "consecutive numbers at " << i;
    EXPECT_GE(records_[i].timestamp_us, records_[i - 1].timestamp_us) << "stamps never go back at " << i;
  }
  EXPECT_EQ(controller_events, 3u) << "one controller event per message";
  EXPECT_GE(engine_commands, 2u) << "play and volume reached the engine";

  // The LEDs start dark and the play LED lights on feedback; the bytes come back as BLE-MIDI
  // packets of at most 20 bytes that decode to the notes.
  EXPECT_EQ(drain_decoded(), std::vector<MidiMessage>{MidiMessage::note(0, 11, 0)}) << "the first refresh";
  EXPECT_EQ(take(kavrel_hardware_session_ble_drain_out_json(s_, "one")), "<null>") << "nothing left to send";
  const KavrelHwFeedback playing{1, 1, 0, 0, 0xFFFF, 0.0};
  ASSERT_EQ(kavrel_hardware_session_send_feedback(s_, &playing, 1), 1);
  EXPECT_EQ(drain_decoded(), std::vector<MidiMessage>{MidiMessage::note(0, 11, 127)});

  ASSERT_EQ(kavrel_hardware_session_ble_disconnect(s_, "one"), 0) << last_error();
  ASSERT_TRUE(poll_for(201));
  EXPECT_EQ(records_.back().kind, 201);
  EXPECT_EQ(records_.back().device, 0);
  EXPECT_TRUE(devices()["devices"].empty());
  EXPECT_EQ(feed("one", {0x80, 0x80, 0x90, 11, 127}), 0) << "an unplugged peripheral takes nothing";
  EXPECT_EQ(kavrel_hardware_session_ble_disconnect(s_, "never-seen"), 0) << "unknown peripherals are no error";
}

TEST_F(BleSession, PacketsBecomePlainMidiInTheirOrder) {
  start();
  ASSERT_EQ(kavrel_hardware_session_ble_connect(s_, "one", "Pad One"), 0) << last_error();
  KavrelHwRawEvent none[1];
  ASSERT_EQ(kavrel_hardware_session_raw_monitor_drain(s_, none, 1), 0);  // takes the monitor lease

  // A clock tick before a note in the packet still arrives after the packet's channel messages.
  EXPECT_EQ(feed("one", {0x80, 0x81, 0xF8, 0x82, 0x90, 11, 1}), 2);
  // A note-off arrives as a note-on with velocity 0 on its channel; a full bend stays whole.
  EXPECT_EQ(feed("one", {0x80, 0x83, 0x81, 60, 64, 0x84, 0xE2, 0x7F, 0x7F}), 2);
  // Running status: the second pair of data bytes reuses the control change status.
  EXPECT_EQ(feed("one", {0x80, 0x85, 0xB0, 7, 1, 0x86, 8, 2}), 2);
  const auto raw = raw_inbound(6);
  const std::vector<std::vector<std::uint8_t>> expected = {{0x90, 11, 1},   {0xF8},         {0x91, 60, 0},
                                                           {0xE2, 0x7F, 0x7F}, {0xB0, 7, 1}, {0xB0, 8, 2}};
  EXPECT_EQ(raw, expected);
}

TEST_F(BleSession, RefusalsAndBoundaries) {
  start();
  const std::uint8_t note[] = {0x80, 0x80, 0x90, 11, 127};
  const std::string kept = "invalid input: BLE device_id is empty";
  struct Case {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t code;
    std::string error;  // empty: the last error is left as it was
  };
  const Case cases[] = {
      {"null session", [&] { return kavrel_hardware_session_ble_connect(nullptr, "one", nullptr); }, -1, ""},
      {"null id", [&] { return kavrel_hardware_session_ble_connect(s_, nullptr, nullptr); }, -1, ""},
      {"blank id", [&] { return kavrel_hardware_session_ble_connect(s_, "   ", nullptr); }, -10, kept},
      {"id not UTF-8", [&] { return kavrel_hardware_session_ble_disconnect(s_, "\xc3"); }, -10,
       "invalid input: BLE device_id is not valid UTF-8"},
      {"name not UTF-8", [&] { return kavrel_hardware_session_ble_connect(s_, "one", "\xff"); }, -10,
       "invalid input: BLE device name is not valid UTF-8"},
      {"null bytes with a length", [&] { return kavrel_hardware_session_ble_feed_packet(s_, "one", nullptr, 3, 0); },
       -1, ""},
      {"negative length", [&] { return kavrel_hardware_session_ble_feed_packet(s_, "one", nullptr, -1, 0); }, -10,
       "invalid input: BLE packet length is negative"},
      {"negative length with bytes", [&] { return kavrel_hardware_session_ble_feed_packet(s_, "one", note, -5, 0); },
       -10, "invalid input: BLE packet length is negative"},
      {"one-byte packet", [&] { return kavrel_hardware_session_ble_feed_packet(s_, "one", note, 1, 0); }, -10,
       "invalid input: malformed BLE-MIDI packet: BLE-MIDI packet must be at least 2 bytes"},
      {"bad header", [&] { return feed("one", {0x40, 0x80, 0x90, 1, 1}); }, -10,
       "invalid input: malformed BLE-MIDI packet: invalid BLE-MIDI header byte 0x40 (expected 0x80..=0xBF)"},
      {"empty packet of a stranger",
       [&] { return kavrel_hardware_session_ble_feed_packet(s_, "stranger", nullptr, 0, 0); }, 0, ""},
      {"packet of a peripheral never connected", [&] { return feed("stranger", {0x80, 0x80, 0x90, 11, 127}); }, 0,
       ""},
      {"null session feed", [&] { return kavrel_hardware_session_ble_feed_packet(nullptr, "one", note, 5, 0); }, -1,
       ""},
      {"null id feed", [&] { return kavrel_hardware_session_ble_feed_packet(s_, nullptr, note, 5, 0); }, -1, ""},
  };
  for (const auto& c : cases) {
    // A known text first, so a case that records nothing shows up as leaving it alone.
    kavrel_hardware_session_ble_connect(s_, "one", "\xff");
    const std::string before = last_error();
    EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_EQ(last_error(), c.error.empty() ? before : c.error) << c.what;
  }

  // A drain with nothing queued is null and leaves the last error alone; a bad id is recorded.
  kavrel_hardware_session_ble_connect(s_, "   ", nullptr);
  EXPECT_EQ(take(kavrel_hardware_session_ble_drain_out_json(s_, "one")), "<null>");
  EXPECT_EQ(last_error(), kept);
  EXPECT_EQ(kavrel_hardware_session_ble_drain_out_json(nullptr, "one"), nullptr);
  EXPECT_EQ(kavrel_hardware_session_ble_drain_out_json(s_, nullptr), nullptr);
  EXPECT_EQ(kavrel_hardware_session_ble_drain_out_json(s_, "\xc3"), nullptr);
  EXPECT_EQ(last_error(), "invalid input: BLE device_id is not valid UTF-8");

  // An id with white space and a null name: "ble:" in front and the default name.
  ASSERT_EQ(kavrel_hardware_session_ble_connect(s_, "  AB  ", nullptr), 0) << last_error();
  const auto doc = devices();
  ASSERT_EQ(doc["devices"].size(), 1u);
  EXPECT_EQ(doc["devices"][0]["id"], "ble:AB");
  EXPECT_EQ(doc["devices"][0]["name"], "BLE-MIDI Controller");
  // Connecting again with a name re-describes the same port.
  ASSERT_EQ(kavrel_hardware_session_ble_connect(s_, "ble:AB", "Renamed"), 0) << last_error();
  EXPECT_EQ(devices()["devices"][0]["name"], "Renamed");
  EXPECT_EQ(devices()["devices"].size(), 1u);
}

TEST_F(BleSession, WithoutTheMidiFlagAPeripheralIsNeverListed) {
  start(0);
  ASSERT_EQ(kavrel_hardware_session_ble_connect(s_, "one", "Pad One"), 0) << last_error();
  EXPECT_TRUE(devices()["devices"].empty());
  EXPECT_EQ(feed("one", {0x80, 0x80, 0x90, 11, 127}), 0);
}

TEST(BleSessionStopped, ConnectAfterStopReportsTheRescanFailureAndKeepsThePort) {
  auto started = HardwareSession::start_inner({}, {}, true);
  ASSERT_TRUE(started) << started.error().display();
  auto& session = **started;
  ASSERT_FALSE(session.stop());
  const auto failed = session.ble_connect("one", std::nullopt);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status_code(), -6);
  const std::uint8_t packet[] = {0x80, 0x80, 0x90, 1, 1};
  const auto fed = session.ble_feed_packet("one", packet);
  ASSERT_TRUE(fed);
  EXPECT_EQ(*fed, 0u) << "plugged but never opened";
  EXPECT_TRUE(session.ble_drain_outbound_packets("one")->empty());
}

}  // namespace ble_test
}  // namespace kavrel::hw::session
