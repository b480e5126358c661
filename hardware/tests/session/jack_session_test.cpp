// A whole session over the real MIDI transport: a private JACK server with the dummy driver and
// virtual controllers made by python-rtmidi, plugged, played, lit, unplugged and plugged again.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../../../engine/tests/devices/jack_harness.h"
#include "../../../engine/tests/support/temp_dir.h"
#include "../transport/midi_peer.h"
#include "session/session.h"
#include "session_support.h"

namespace kavrel::hw::session {
namespace jack_session_test {

using namespace std::chrono_literals;

const std::string kFirst = "midi:KavrelSessionA:DDJ-TEST MIDI 1";
const std::string kSecond = "midi:KavrelSessionB:DDJ-TEST MIDI 1";

class JackSession : public ::testing::Test {
 public:
  void TearDown() override {
    if (session_) (void)session_->stop();
    unsetenv("KAVREL_TEST_MIDI_JACK");
  }
  nlohmann::json device(const std::string& key) {
    const auto doc = nlohmann::json::parse(session_->devices_json());
    for (const auto& d : doc["devices"])
      if (d["id"] == key) return d;
    return nullptr;
  }
  // Waits (bounded) until the snapshot shows both sides of the device open, or the device gone
  // when `open` is false.
  bool wait_device(const std::string& key, bool open) {
    for (int i = 0; i < 200; ++i) {
      const auto d = device(key);
      if (open ? (!d.is_null() && d["input"]["state"] == "open" && d["output"]["state"] == "open") : d.is_null()) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Polls until a record of `kind` for `slot` arrives (bounded), keeping every record polled.
  bool poll_for(std::uint16_t kind, std::uint16_t slot, std::chrono::milliseconds within = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      KavrelHwCommand buffer[64];
      const auto got = session_->poll_commands(buffer, 64);
      if (got) {
        bool found = false;
        for (std::size_t i = 0; i < *got; ++i) {
          records_.push_back(buffer[i]);
          found = found || (buffer[i].kind == kind && buffer[i].device == slot);
        }
        if (found) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Sends one message from the controller and waits for its record. The session opened the
  // device only once the server carried its connections, so nothing needs sending twice.
  bool played(test::MidiPeer& peer, const std::string& hex, std::uint16_t slot) {
    if (peer.ask("send " + hex) != "sent") return false;
    return poll_for(100, slot, 5s);
  }
  // Reads what the controller received until `hex` comes (or nothing more does).
  bool heard(test::MidiPeer& peer, const std::string& hex) {
    for (int i = 0; i < 10; ++i) {
      const std::string got = peer.ask("recv");
      if (got == hex) return true;
      if (got == "none") return false;
    }
    return false;
  }

  kavrel::test_support::TempDir dir_;
  std::unique_ptr<HardwareSession> session_;
  std::vector<KavrelHwCommand> records_;
};

TEST_F(JackSession, ControllersArePlayedLitUnpluggedAndPluggedAgain) {
  test::JackServer server(2, 256, test::JackPacing::Synchronous);
  ASSERT_TRUE(server.start()) << server.failure();
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  const std::string script = std::string(KAVREL_TEST_SOURCE_DIR) + "/../transport/midi_peer.py";
  test::MidiPeer first(script);
  ASSERT_TRUE(first.start("UNIX_JACK", "KavrelSessionA")) << "the python-rtmidi controller did not start";

  std::ofstream(dir_.path / "ddj.toml") << test_support::demo_preset("ddj-test", "usb_midi", "DDJ-TEST MIDI 1");
  SessionConfig config;
  config.presets_dir = dir_.path;
  config.accepted_device_keys = {kFirst, kSecond};
  auto started = HardwareSession::start_desktop(std::move(config), 1);
  ASSERT_TRUE(started) << started.error().display();
  session_ = std::move(*started);

  ASSERT_TRUE(wait_device(kFirst, true)) << session_->devices_json();
  auto d = device(kFirst);
  EXPECT_EQ(d["slot"], 0);
  EXPECT_EQ(d["presetId"], "ddj-test");
  EXPECT_EQ(d["transport"], "usb_midi");
  ASSERT_TRUE(poll_for(200, 0));

  EXPECT_TRUE(played(first, "90 0b 7f", 0)) << "the note became a record";
  EXPECT_TRUE(played(first, "b0 07 40", 0)) << "the control change became a record";
  for (std::size_t i = 1; i < records_.size(); ++i) {
    EXPECT_EQ(records_[i].seq, records_[i - 1].seq + 1);
    EXPECT_GE(records_[i].timestamp_us, records_[i - 1].timestamp_us);
  }

  // A second controller takes the next slot; unplugging the first frees slot 0, which the first
  // takes again when it comes back.
  test::MidiPeer second(script);
  ASSERT_TRUE(second.start("UNIX_JACK", "KavrelSessionB"));
  ASSERT_TRUE(wait_device(kSecond, true)) << session_->devices_json();
  EXPECT_EQ(device(kSecond)["slot"], 1);
  first.stop();
  EXPECT_TRUE(poll_for(201, 0)) << "closing the controller gives a closed record";
  EXPECT_TRUE(wait_device(kFirst, false));
  ASSERT_TRUE(first.start("UNIX_JACK", "KavrelSessionA"));
  ASSERT_TRUE(wait_device(kFirst, true)) << session_->devices_json();
  EXPECT_EQ(device(kFirst)["slot"], 0) << "the smallest free slot";
  EXPECT_TRUE(poll_for(200, 0));

  // The play LED lights on feedback, sent once; at stop the controller reads it switched off.
  const KavrelHwFeedback playing{1, 1, 0, 0, 0xFFFF, 0.0};
  ASSERT_TRUE(session_->send_feedback(&playing, 1));
  ASSERT_TRUE(heard(first, "90 0b 7f")) << "the controller never saw its LED lit" << session_->devices_json();
  // Closing JACK clients can take longer than the stop budget on a loaded machine; the worker
  // then finishes its shutdown alone, LED-off included.
  const auto stopped = session_->stop();
  if (stopped) {
    EXPECT_EQ(stopped->kind(), SessionError::Kind::StopTimedOut) << stopped->display();
  }
  // After a timed-out stop the LED-off comes when the worker's own shutdown ends, which on a loaded
  // machine can take longer than one of the peer's 5 s waits.
  bool off = false;
  for (const auto until = std::chrono::steady_clock::now() + 30s; !off && std::chrono::steady_clock::now() < until;)
    off = heard(first, "90 0b 00");
  EXPECT_TRUE(off) << "LED off at stop; the stop said: " << (stopped ? stopped->display() : std::string("stopped"))
                   << "\n" << server.log();
  session_.reset();
}

// A virtual controller keeping python-rtmidi's default client names shows its two ends under two
// clients ("RtMidiOut Client", "RtMidiIn Client"): they pair by port name, so the LEDs light.
void lights_a_default_named_controller(JackSession& t, const std::string& api) {
  const std::string key = "midi:RtMidiOut Client:DDJ-TEST MIDI 1";
  const std::string script = std::string(KAVREL_TEST_SOURCE_DIR) + "/../transport/midi_peer.py";
  test::MidiPeer peer(script);
  ASSERT_TRUE(peer.start(api, "-")) << "the python-rtmidi controller did not start";
  std::ofstream(t.dir_.path / "ddj.toml") << test_support::demo_preset("ddj-test", "usb_midi", "DDJ-TEST MIDI 1");
  SessionConfig config;
  config.presets_dir = t.dir_.path;
  config.accepted_device_keys = {key};
  auto started = HardwareSession::start_desktop(std::move(config), 1);
  ASSERT_TRUE(started) << started.error().display();
  t.session_ = std::move(*started);

  ASSERT_TRUE(t.wait_device(key, true)) << t.session_->devices_json();
  EXPECT_EQ(t.device(key)["presetId"], "ddj-test");
  // Each state arrives once, in order: the attach sends the preset's LED state (deck A stopped).
  EXPECT_EQ(peer.ask("recv"), "90 0b 00") << "the attach's LED state";
  const KavrelHwFeedback playing{1, 1, 0, 0, 0xFFFF, 0.0};
  const KavrelHwFeedback stopped{1, 0, 0, 0, 0xFFFF, 0.0};
  ASSERT_TRUE(t.session_->send_feedback(&playing, 1));
  EXPECT_EQ(peer.ask("recv"), "90 0b 7f") << "deck A playing lights the play LED";
  ASSERT_TRUE(t.session_->send_feedback(&stopped, 1));
  EXPECT_EQ(peer.ask("recv"), "90 0b 00") << "deck A stopped clears it";
  (void)t.session_->stop();
  t.session_.reset();
}

TEST_F(JackSession, DefaultClientNamesPairOnJack) {
  test::JackServer server(2, 256, test::JackPacing::Synchronous);
  ASSERT_TRUE(server.start()) << server.failure();
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  lights_a_default_named_controller(*this, "UNIX_JACK");
}

TEST_F(JackSession, DefaultClientNamesPairOnAlsa) {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) here; the ALSA pairing test is skipped";
  unsetenv("KAVREL_TEST_MIDI_JACK");
  lights_a_default_named_controller(*this, "LINUX_ALSA");
}

}  // namespace jack_session_test
}  // namespace kavrel::hw::session
