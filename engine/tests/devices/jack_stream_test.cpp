// The engine on a real device layer: a private JACK server with the dummy driver, reached through
// PortAudio, read back by a JACK client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <cstring>
#include <thread>

#include "core/audio_engine.h"
#include "core/audio_graph.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"
#include "mixer/output_section.h"
#include "devices/platform_stream.h"
#include "devices/portaudio_backend.h"
#include "jack_harness.h"

namespace kavrel::engine {
namespace {

constexpr const char* kJackDevice = "JACK Audio Connection Kit:system";

RtAudioCommand tone_on(std::uint8_t source) {
  const MixerOutputBytes m = MixerOutputBytes::make_test_tone(source, 0);
  RtAudioCommand c = RtAudioCommand::of(RtKind::MixerOutput);
  c.put_bytes(8, m.bytes.data(), m.bytes.size());
  return c;
}

class JackStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << server_.failure();
  }
  test::JackServer server_{6};
};

TEST_F(JackStreamTest, ListsTheServerWithCapabilitiesAndOpensWhatWasAsked) {
  PortAudioBackend backend;
  const auto devices = backend.enumerate_devices();
  const auto it = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.id == kJackDevice; });
  ASSERT_NE(it, devices.end());
  EXPECT_EQ(it->output_channels, 6);
  EXPECT_EQ(it->driver, AudioDriverKind::PortAudio);
  EXPECT_FALSE(SpeakerShield::is_remote_or_virtual_sink(*it));
  const auto caps = backend.device_capabilities(*it);
  EXPECT_EQ(caps.sample_rates, std::vector<std::uint32_t>{48000});  // the server's rate only
  EXPECT_EQ(caps.buffer_sizes.front(), 64u);
  EXPECT_EQ(caps.buffer_sizes.back(), 4096u);

  // A rate the server cannot run falls back to its own; the status says what was opened.
  const auto opened = backend.open_stream(std::string(kJackDevice), 128, [](RenderIo& io) { return io.frames; }, 44100);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened.value(), AudioRoutingMode::QuadMasterPfl);
  const auto st = backend.status();
  EXPECT_DOUBLE_EQ(st.nominal_sample_rate, 48000.0);
  EXPECT_EQ(st.buffer_frames, 128u);
  EXPECT_EQ(st.output_channels, 6);
  EXPECT_EQ(backend.selected_device_id(), std::optional<std::string>(kJackDevice));

  // While the stream runs the list comes from the cache; no re-listing happens.
  const auto generation = platform_list_generation();
  EXPECT_EQ(backend.enumerate_devices().size(), devices.size());
  EXPECT_EQ(platform_list_generation(), generation);
  backend.close_stream();
  EXPECT_EQ(backend.status().running, false);
}

// PortAudio's JACK client lives only while a stream is open: a listing or a closed stream leaves
// no client (nor libjack's threads) behind to outlive the engine. It goes by the process's name.
TEST_F(JackStreamTest, NoJackClientStaysWithoutAnOpenStream) {
  const std::string audio_client = test::process_client_name("audio");
  test::JackCapture capture;
  ASSERT_TRUE(capture.open(server_.name()));
  PortAudioBackend backend;
  ASSERT_FALSE(backend.enumerate_devices().empty());
  EXPECT_TRUE(backend.default_output_device_id().has_value());
  EXPECT_FALSE(capture.server_has_client(audio_client.c_str()));
  const auto opened = backend.open_stream(std::string(kJackDevice), 256, [](RenderIo& io) { return io.frames; }, 48000);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_TRUE(capture.server_has_client(audio_client.c_str()));
  backend.close_stream();
  EXPECT_FALSE(capture.server_has_client(audio_client.c_str()));
  // A stream that cannot open leaves none either.
  EXPECT_FALSE(backend.open_stream(std::string("no such device"), 256, [](RenderIo& io) { return io.frames; }, 48000).ok());
  EXPECT_FALSE(capture.server_has_client(audio_client.c_str()));
}

TEST_F(JackStreamTest, TestToneMasterCueAndBoothLandOnTheMappedChannels) {
  auto engine = AudioEngine::new_native(256, 48000);
  const auto started = engine->start(engine->now());
  ASSERT_TRUE(started.ok()) << started.error().message;
  // Master on device channels 4/5, cue on 0/1, booth on 2/3, set on the running stream.
  contracts::AudioChannelMap map;
  map.master = contracts::OutputPair{4, 5};
  map.cue = contracts::OutputPair{0, 1};
  map.booth = contracts::OutputPair{2, 3};
  const auto mapped = engine->set_audio_channel_map(map, engine->now());
  ASSERT_TRUE(mapped.ok()) << mapped.error().message;

  test::JackCapture capture;
  ASSERT_TRUE(capture.open(server_.name()));
  ASSERT_EQ(capture.connect_engine_outputs(), 6);

  // Source order: master L/R, cue L/R, booth L/R.
  const int expected_channel[6] = {4, 5, 0, 1, 2, 3};
  for (std::uint8_t source = 0; source < 6; ++source) {
    ASSERT_TRUE(engine->push_rt_command(tone_on(source)).is_none());
    std::this_thread::sleep_for(std::chrono::milliseconds(80));  // the previous tone fades out
    const auto rms = capture.measure(150);
    for (int ch = 0; ch < 6; ++ch) {
      if (ch == expected_channel[source]) {
        // A -18 dBFS sine: RMS 0.089.
        EXPECT_NEAR(rms[ch], kTestToneLevel / std::sqrt(2.0), 0.01) << "source " << int(source) << " channel " << ch;
      } else {
        EXPECT_LT(rms[ch], 1e-3) << "source " << int(source) << " channel " << ch;
      }
    }
  }
  EXPECT_GT(engine->shared().callbacks.load(), 0u);
  EXPECT_TRUE(engine->stop().ok());
}

// Polls the cell until `pred` holds or `seconds` pass.
template <typename Pred>
bool wait_for_cell(AudioEngine& engine, double seconds, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    bool done = false;
    engine.with_backend_cell([&](BackendCell& cell) { done = pred(cell); });
    if (done) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct PolledFrame {
  std::array<std::uint8_t, 1080> bytes{};
  std::uint64_t sequence = 0;
  std::uint64_t mask = 0;
  std::string watchdog;  // the JSON telemetry's "watchdogState"
};

PolledFrame poll_frame(KavrelEngineHandle* h) {
  PolledFrame f;
  EXPECT_EQ(kavrel_engine_poll_telemetry(h, f.bytes.data()), 0);
  std::memcpy(&f.sequence, f.bytes.data(), 8);
  std::memcpy(&f.mask, f.bytes.data() + 1072, 8);
  char* text = kavrel_engine_poll_telemetry_json(h);
  EXPECT_NE(text, nullptr);
  if (text) {
    f.watchdog = nlohmann::json::parse(text).value("watchdogState", "");
    kavrel_engine_free_string(text);
  }
  return f;
}

// Frames come from rendered blocks only: the sequence is the block count, it carries on over a
// stop and a start, and a stopped engine's commands publish nothing.
TEST_F(JackStreamTest, TelemetryCountsRenderedBlocksAcrossStopsAndStarts) {
  KavrelEngineHandle* h = kavrel_engine_create(48000, 256);
  const PolledFrame before = poll_frame(h);
  EXPECT_EQ(before.sequence, 0u);
  EXPECT_EQ(before.mask, 0u);
  EXPECT_EQ(before.bytes[1021], 0);
  EXPECT_EQ(before.watchdog, "stopped");

  std::uint64_t blocks_before = 0;
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_EQ(kavrel_engine_start(h), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    PolledFrame running;
    std::uint64_t previous = blocks_before;
    while (std::chrono::steady_clock::now() < deadline) {
      running = poll_frame(h);
      EXPECT_GE(running.sequence, previous);
      previous = running.sequence;
      if (running.sequence > blocks_before + 50 && running.bytes[1021] == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(running.sequence, blocks_before + 50);
    EXPECT_NE(running.mask, 0u);
    EXPECT_EQ(running.bytes[1021], 1);
    EXPECT_EQ(kavrel_engine_watchdog_state(h), 1);
    EXPECT_EQ(running.watchdog, "healthy");

    ASSERT_EQ(kavrel_engine_stop(h), 0);
    const std::uint64_t blocks = h->engine->graph_slot().graph->blocks_rendered;
    EXPECT_EQ(h->engine->telemetry().published(), blocks);
    const PolledFrame stopped = poll_frame(h);
    EXPECT_EQ(stopped.sequence, blocks);
    EXPECT_EQ(stopped.bytes[1021], 0);
    EXPECT_EQ(kavrel_engine_watchdog_state(h), 0);
    EXPECT_EQ(stopped.watchdog, "stopped");
    EXPECT_EQ(kavrel_engine_set_crossfader(h, cycle == 0 ? 0.1f : 0.9f), 0);
    EXPECT_EQ(kavrel_engine_push_command_json(h, R"({"type":"set_channel_fader","deck":"b","position":0.3})"), 0);
    EXPECT_EQ(poll_frame(h).bytes, stopped.bytes);
    EXPECT_EQ(h->engine->telemetry().published(), blocks);
    blocks_before = blocks;
  }
  kavrel_engine_destroy(h);
}

TEST_F(JackStreamTest, KilledServerDrivesTheWatchdogThroughRecoveryAndARestartHealsIt) {
  auto engine = AudioEngine::new_native(256, 48000);
  ASSERT_TRUE(engine->start(engine->now()).ok());
  EXPECT_TRUE(engine->shared().supervisor_alive.load());

  server_.stop(SIGKILL);
  // The stream stops, the rebinds fail while no server runs, and the attempts back off.
  ASSERT_TRUE(wait_for_cell(*engine, 4.0, [](BackendCell& c) { return c.watchdog.rebind_attempts >= 3; }));
  engine->with_backend_cell([&](BackendCell& c) {
    EXPECT_EQ(c.state, WatchdogState::Recovering);
    EXPECT_EQ(c.last_rebind_reason, std::optional<std::string>("engine_stopped"));
    EXPECT_EQ(c.failover_from, std::optional<std::string>(kJackDevice));
    // Each attempt waits twice as long as the one before.
    EXPECT_NEAR(c.watchdog.backoff_until - c.watchdog.last_rebind_at,
                EngineWatchdog::backoff_for(c.watchdog.rebind_attempts - 1), 1e-9);
  });
  EXPECT_EQ(engine->telemetry().watchdog_state(), static_cast<std::uint8_t>(WatchdogState::Recovering));

  ASSERT_TRUE(server_.start()) << server_.failure();
  ASSERT_TRUE(wait_for_cell(*engine, 10.0, [](BackendCell& c) { return c.state == WatchdogState::Healthy; }));
  engine->with_backend_cell([&](BackendCell& c) {
    EXPECT_GE(c.rebind_count, 1u);
    EXPECT_EQ(c.backend->selected_device_id(), std::optional<std::string>(kJackDevice));
  });
  const auto callbacks = engine->shared().callbacks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(engine->shared().callbacks.load(), callbacks);

  const AudioEngineStatus status = engine->audio_status();
  EXPECT_EQ(status.state, WatchdogState::Healthy);
  EXPECT_TRUE(status.supervisor_alive);
  EXPECT_GE(status.rebind_count, 1u);
  ASSERT_TRUE(status.last_rebind_gap_ms.has_value());  // from the first problem to the first callback after
  EXPECT_GT(*status.last_rebind_gap_ms, 0.0);
  const std::string json = status.to_json();
  EXPECT_EQ(json.rfind(std::string("{\"state\":\"healthy\",\"supervisorAlive\":true,\"deviceId\":\"") + kJackDevice +
                           "\",\"selection\":\"auto\",\"failoverFrom\":null,",
                       0),
            0u)
      << json;
  EXPECT_NE(json.find("\"lastRebindReason\":\"engine_stopped\""), std::string::npos) << json;
  EXPECT_TRUE(engine->stop().ok());
  EXPECT_FALSE(engine->shared().supervisor_alive.load());
}

// An engine whose server died stops and goes away without waiting for a callback that will
// never come: right after the kill, and once the watchdog has started its rebinds.
TEST_F(JackStreamTest, EngineStopsAndIsDestroyedWhileItsServerIsDead) {
  for (const bool after_rebinds : {false, true}) {
    SCOPED_TRACE(after_rebinds ? "after rebinds" : "right after the kill");
    if (!server_.running()) {
      ASSERT_TRUE(server_.start()) << server_.failure();
    }
    auto engine = AudioEngine::new_native(256, 48000);
    ASSERT_TRUE(engine->start(engine->now()).ok());
    server_.stop(SIGKILL);
    if (after_rebinds) {
      ASSERT_TRUE(wait_for_cell(*engine, 4.0, [](BackendCell& c) { return c.watchdog.rebind_attempts >= 1; }));
    }
    EXPECT_TRUE(engine->stop().ok());
    engine.reset();
  }
}

// Every re-open of the stream unregisters the engine's JACK ports and registers new ones, whoever
// asks for it: the engine started again (the app's "Restart Audio Engine"), the audio settings
// opened with another block size, another rate (the server keeps its own), another device of the
// server and back, and the watchdog's rebind. Each time the ports come back with the connections
// they had: the recorder the DJ patched to both outputs, the room's link that the DJ kept, and not
// the room's link that the DJ took away, however often the stream is opened again.
//
// The room is a JACK client of its own (PortAudio offers every client with ports as a device), so
// that what reaches it is measured: the engine's first open links its outputs to the room's
// inputs, as it links them to a machine's speakers. A master test tone on the left output stands
// for the deck on air.
TEST_F(JackStreamTest, EveryReopenGivesThePortsTheirPatches) {
  test::JackCapture room;
  ASSERT_TRUE(room.open(server_.name(), "room"));
  const std::string room_device = "JACK Audio Connection Kit:" + test::process_client_name("room");
  auto engine = AudioEngine::new_native(256, 48000);
  AudioDeviceOpenOptions options;
  options.device_id = room_device;
  options.buffer_frames = 256;
  options.sample_rate = 48000;
  const auto opened = engine->open_audio_device(options, engine->now());
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // PortAudio numbers its ports from 0.
  const std::string left = test::process_client_name("audio") + ":out_0";
  const std::string right = test::process_client_name("audio") + ":out_1";
  const std::string room_left = room.input_name(0), room_right = room.input_name(1);
  ASSERT_TRUE(room.await_connections(left, {room_left}));
  ASSERT_TRUE(room.await_connections(right, {room_right}));
  test::JackCapture recorder;
  ASSERT_TRUE(recorder.open(server_.name()));
  ASSERT_TRUE(recorder.connect(left, recorder.input_name(0)));
  ASSERT_TRUE(recorder.connect(right, recorder.input_name(1)));
  ASSERT_TRUE(room.disconnect(right, room_right));
  std::vector<std::string> patched_left{room_left, recorder.input_name(0)};
  std::vector<std::string> patched_right{recorder.input_name(1)};
  ASSERT_TRUE(room.await_connections(left, patched_left));
  ASSERT_TRUE(room.await_connections(right, patched_right));
  // A test tone lasts a second: each reading starts one.
  const auto tone = [&] {
    EXPECT_TRUE(engine->push_rt_command(tone_on(0)).is_none());  // master left, device channel 0
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  };
  const double level = kTestToneLevel / std::sqrt(2.0);
  tone();
  ASSERT_NEAR(room.measure(200)[0], level, 0.01);

  const auto reopen = [&](AudioDeviceOpenOptions o) {
    const auto r = engine->open_audio_device(o, engine->now());
    EXPECT_TRUE(r.ok()) << r.error().message;
  };
  struct Road {
    const char* name;
    std::function<void(int)> run;
  };
  const Road roads[] = {
      {"restart",
       [&](int) {
         EXPECT_TRUE(engine->stop().ok());
         const auto started = engine->start(engine->now());
         EXPECT_TRUE(started.ok()) << started.error().message;
       }},
      {"block size",
       [&](int k) {
         AudioDeviceOpenOptions o = options;
         o.buffer_frames = k % 2 == 1 ? 512 : 256;
         reopen(o);
       }},
      {"sample rate", [&](int k) {
         AudioDeviceOpenOptions o = options;
         o.sample_rate = k % 2 == 1 ? 44100 : 48000;
         reopen(o);
       }},
      {"watchdog", [&](int) {
         engine->with_backend_cell([](BackendCell& c) {
           const auto bound = c.backend->force_rebind(c.backend->selected_device_id(), 256, 48000);
           EXPECT_TRUE(bound.ok()) << bound.error().message;
         });
       }},
      // On another device of the server the ports keep what they had and get that device's
      // links too; back on the room's device, its link that the DJ took away stays away.
      {"device", [&](int k) {
         const auto r = engine->select_output_device(k % 2 == 1 ? kJackDevice : room_device, engine->now());
         EXPECT_TRUE(r.ok()) << r.error().message;
         if (k == 1) {
           patched_left.push_back("system:playback_1");
           patched_right.push_back("system:playback_2");
         }
       }},
  };
  for (const Road& road : roads) {
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(std::string(road.name) + " " + std::to_string(k));
      road.run(k);
      EXPECT_TRUE(room.await_connections(left, patched_left));
      EXPECT_TRUE(room.await_connections(right, patched_right));
      tone();
      const std::vector<double> heard = room.measure(100);
      EXPECT_NEAR(heard[0], level, 0.01);
      EXPECT_LT(heard[1], 1e-6);
      EXPECT_NEAR(recorder.measure(100)[0], level, 0.01);
    }
  }
  EXPECT_TRUE(engine->stop().ok());
}

TEST(NoDevices, EngineStartFailsWithTheOpenErrorInsteadOfHanging) {
  // No server of this name exists, so JACK offers nothing; skip where real hardware is present.
  setenv("JACK_DEFAULT_SERVER", ("kavrel-absent-" + std::to_string(getpid())).c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  for (const auto& d : platform_list_devices(false))
    if (d.output_channels > 0) GTEST_SKIP() << "this machine has audio outputs (" << d.id << ")";
  auto engine = AudioEngine::new_native(256, 48000);
  const auto started = engine->start(engine->now());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, std::string(kPortAudioOpenFailed) + "-3)");
  EXPECT_EQ(engine->telemetry().watchdog_state(), static_cast<std::uint8_t>(WatchdogState::Stopped));
  EXPECT_TRUE(engine->stop().ok());
}

}  // namespace
}  // namespace kavrel::engine
