// A Bluetooth LE MIDI controller end to end: the real hardware library's session decodes the
// peripheral's packets, the engine's bridge polls the records out of it into an engine that renders
// on a private JACK server (dummy driver), and the engine's feedback lights the controller's LEDs
// through the packets the session hands back for the peripheral.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../hardware/tests/session/session_support.h"
#include "../devices/jack_harness.h"
#include "../support/temp_dir.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "kavrel/hardware.h"

namespace ble_controller_test {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Message = std::vector<std::uint8_t>;
using kavrel::hw::session::test_support::take;

constexpr const char* kJackDevice = "JACK Audio Connection Kit:system";
constexpr const char* kPeripheral = "one";

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// The MIDI messages of one BLE-MIDI packet as the peripheral reads them: a header byte, then
// messages each behind a timestamp byte, or data bytes that reuse the last status byte.
std::vector<Message> decode_packet(const std::vector<std::uint8_t>& p) {
  std::vector<Message> out;
  if (p.size() < 3 || (p[0] & 0xC0) != 0x80 || (p[1] & 0x80) == 0) {
    ADD_FAILURE() << "not a BLE-MIDI packet";
    return out;
  }
  std::uint8_t status = 0;
  std::size_t i = 1;
  while (i < p.size()) {
    if ((p[i] & 0x80) != 0) {
      ++i;  // timestamp
      if (i < p.size() && (p[i] & 0x80) != 0) status = p[i++];
    }
    const std::size_t data = (status & 0xE0) == 0xC0 ? 1 : 2;
    if (status < 0x80 || status >= 0xF0 || i + data > p.size()) {
      ADD_FAILURE() << "unexpected bytes at " << i;
      return out;
    }
    Message m{status};
    for (std::size_t k = 0; k < data; ++k) m.push_back(p[i++]);
    out.push_back(m);
  }
  return out;
}

// The addresses the UI looks up in the hardware library and hands to the bridge.
template <typename Fn>
Fn hardware_symbol(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

class BleController : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.failure();
    h_ = kavrel_engine_create(48000, 256);
    ASSERT_NE(h_, nullptr);
    ASSERT_TRUE(h_->engine->select_output_device(kJackDevice, h_->engine->now()).ok()) << server_.log();
    ASSERT_EQ(kavrel_engine_start(h_), 0);

    // Note 11 plays deck A, control change 7 is its fader; note 12 lights while A is in the cue.
    std::ofstream(dir_.path / "pad.toml") << kavrel::hw::session::test_support::demo_preset("pad-one", "ble_midi",
                                                                                             "Pad One")
                                          << "\n[[leds]]\nmsg_type = \"note\"\nchannel = 0\nnumber = 12\n"
                                             "state = { kind = \"pfl_cue\", deck = \"a\" }\n";
    char* error = nullptr;
    session_ = kavrel_hardware_session_start(dir_.path.c_str(), 1, R"({"accepted_device_keys":["ble:one"]})", &error);
    ASSERT_NE(session_, nullptr) << take(error);
  }

  void TearDown() override {
    if (h_ != nullptr) {
      EXPECT_EQ(kavrel_engine_hw_bridge_detach(h_), 0);
      kavrel_engine_destroy(h_);
    }
    if (session_ != nullptr) kavrel_hardware_session_stop(session_);
  }

  std::int32_t attach() {
    return kavrel_engine_hw_bridge_attach(
        h_, session_, hardware_symbol<KavrelHwPollCommandsFn>("kavrel_hardware_session_poll_commands"),
        hardware_symbol<KavrelHwSendFeedbackFn>("kavrel_hardware_session_send_feedback"),
        hardware_symbol<KavrelHwRecordLayoutFn>("kavrel_hardware_session_record_layout"));
  }
  json stats() {
    char* text = kavrel_engine_hw_bridge_stats_json(h_);
    EXPECT_NE(text, nullptr);
    json j = text != nullptr ? json::parse(text) : json::object();
    kavrel_engine_free_string(text);
    return j;
  }
  std::uint64_t count(const json& by_kind, const char* kind) {
    return by_kind.contains(kind) ? by_kind[kind].get<std::uint64_t>() : 0;
  }
  json deck_a_telemetry() {
    char* text = kavrel_engine_poll_telemetry_json(h_);
    EXPECT_NE(text, nullptr);
    json j = text != nullptr ? json::parse(text) : json::object();
    kavrel_engine_free_string(text);
    return j["decks"][0];
  }
  std::int32_t feed(std::vector<std::uint8_t> packet) {
    return kavrel_hardware_session_ble_feed_packet(session_, kPeripheral, packet.data(),
                                                   static_cast<intptr_t>(packet.size()), 0);
  }
  // Everything the session has queued for the peripheral since the last call, decoded.
  std::vector<Message> to_peripheral() {
    const std::string text = take(kavrel_hardware_session_ble_drain_out_json(session_, kPeripheral));
    std::vector<Message> out;
    if (text == "<null>") return out;
    for (const auto& packet : json::parse(text).get<std::vector<std::vector<std::uint8_t>>>()) {
      EXPECT_LE(packet.size(), 20u);
      for (auto& m : decode_packet(packet)) out.push_back(m);
    }
    return out;
  }

  kavrel::test::JackServer server_{2};
  kavrel::test_support::TempDir dir_;
  KavrelEngineHandle* h_ = nullptr;
  KavrelHardwareSession* session_ = nullptr;
};

TEST_F(BleController, FaderMovesTheEngineAndEngineStateLightsTheLeds) {
  ASSERT_EQ(attach(), 0);
  ASSERT_EQ(kavrel_hardware_session_ble_connect(session_, kPeripheral, "Pad One"), 0)
      << take(kavrel_hardware_session_last_error(session_));

  // The opened controller reaches the UI's queue, and the bridge answers it with the whole state
  // behind a resync marker (which also tells the session where the engine's fader stands).
  ASSERT_TRUE(eventually([&] { return count(stats()["app"], "200") == 1; }));
  ASSERT_TRUE(eventually([&] { return count(stats()["feedback_by_kind"], "25") >= 1; }));
  std::vector<KavrelHwCommand> app(64);
  const std::int32_t queued = kavrel_engine_hw_bridge_drain_app(h_, app.data(), 64);
  ASSERT_GE(queued, 1);
  EXPECT_EQ(app[0].kind, 200);

  // The controller pulls deck A's fader to the middle; the rendering engine takes it, and its
  // telemetry shows it. The move is the controller's own, so it is not echoed back.
  const std::uint64_t echoes = stats()["echo_suppressed"].get<std::uint64_t>();
  const float middle = 64.0f / 127.0f;
  json deck;
  ASSERT_TRUE(eventually([&] {
    EXPECT_GE(feed({0x80, 0x81, 0xB0, 7, 64}), 0);
    deck = deck_a_telemetry();
    return deck["faderGain"].is_number() && std::fabs(deck["faderGain"].get<float>() - middle) < 0.01f;
  })) << deck.dump();
  EXPECT_EQ(h_->engine->control_mirror()->cell(1).value(), deck["faderGain"].get<float>());
  EXPECT_GE(count(stats()["engine"], "21"), 1u) << "the session sends the fader as kind 21: " << stats().dump();
  ASSERT_TRUE(eventually([&] { return stats()["echo_suppressed"].get<std::uint64_t>() > echoes; }));

  // The LEDs start dark. Nothing lights note 12 until the UI puts deck A in the headphone cue:
  // the engine's feedback then reaches the session, which writes the lit LED to the peripheral.
  std::vector<Message> seen;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : to_peripheral()) seen.push_back(m);
    return std::find(seen.begin(), seen.end(), Message{0x90, 12, 0}) != seen.end();
  })) << "the first LED refresh";
  EXPECT_EQ(std::find(seen.begin(), seen.end(), Message{0x90, 12, 127}), seen.end());
  EXPECT_FALSE(deck_a_telemetry()["pflEnabled"].get<bool>());

  ASSERT_EQ(kavrel_engine_set_headphone_pfl(h_, 0, true), 0);
  ASSERT_TRUE(eventually([&] {
    for (auto& m : to_peripheral()) seen.push_back(m);
    return std::find(seen.begin(), seen.end(), Message{0x90, 12, 127}) != seen.end();
  })) << "the cue LED never lit";
  EXPECT_TRUE(deck_a_telemetry()["pflEnabled"].get<bool>());
  EXPECT_GE(count(stats()["feedback_by_kind"], "7"), 1u);

  // And back off from the UI.
  seen.clear();
  ASSERT_EQ(kavrel_engine_set_headphone_pfl(h_, 0, false), 0);
  ASSERT_TRUE(eventually([&] {
    for (auto& m : to_peripheral()) seen.push_back(m);
    return std::find(seen.begin(), seen.end(), Message{0x90, 12, 0}) != seen.end();
  })) << "the cue LED never went dark";
}

}  // namespace ble_controller_test
