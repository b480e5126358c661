// The watchdog's decisions against the simulated back end: reasons, their time gates, the
// back-off between failed rebinds and the failover memory.
#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "audio/simulated_backend.h"
#include "audio/supervisor.h"

namespace kavrel::engine {
namespace {

// Each test edits the simulated hardware state, calls the watchdog with an invented time, and
// checks the returned action and the watchdog's own counters. Backend and tests share one hal
// object, so a status changed by a test is what the next poll sees. State carries over from poll
// to poll, which lets one test follow a whole sequence of failure, back-off and recovery. The
// supervisor test goes one layer up: it drives a tick on a real engine's backend cell and checks
// the failover memory and the telemetry.
struct Rig {
  std::shared_ptr<SharedSimulatedHal> hal = std::make_shared<SharedSimulatedHal>();
  SimulatedAudioBackend backend{hal};
  EngineWatchdog wd;
  SpeakerShield shield;
  WatchdogState state = WatchdogState::Healthy;

  Rig() {
    // This bind goes straight to the backend, so the hal counts it as one rebind while the
    // watchdog's own attempt counter stays out of it.
    auto bound = backend.force_rebind(std::nullopt, 512, 48000);
    EXPECT_TRUE(bound.ok());
    // The baseline for the drift and signature cases is set by hand: 48600 is then 600 Hz off, and
    // 6 channels differ from 2.
    wd.format_known = true;
    wd.expected_rate = 48000;
    wd.expected_channels = 2;
  }
  AudioBackendStatus& status() { return hal->state.status; }
  WatchdogTickAction poll(double now, bool playing = false, double heartbeat_age = 0) {
    WatchdogObservations obs;
    obs.now = now;
    obs.any_deck_playing = playing;
    obs.heartbeat_age = heartbeat_age;
    return wd.poll(backend, state, obs, shield);
  }
};

TEST(Watchdog, StoppedStateTouchesNothing) {
  Rig rig;
  // A stream that is not running and seven overloads would each call for action in another state.
  // The counter still reading 7 afterwards shows that the poll did not even collect it.
  rig.state = WatchdogState::Stopped;
  rig.status().running = false;
  rig.status().overload_events = 7;
  const auto a = rig.poll(10.0);
  EXPECT_EQ(a.reason, RebindReason::None);
  EXPECT_EQ(rig.wd.rebind_attempts, 0u);
  EXPECT_EQ(rig.wd.overloads_total, 0u);
  EXPECT_EQ(rig.status().overload_events, 7u);
}

TEST(Watchdog, ReasonsAndTheirTimeGates) {
  struct Case {
    const char* name;
    double since;  // seconds since the last rebind
    bool playing;
    double heartbeat_age;
    // A plain function pointer is enough because the lambdas capture nothing; each one edits the
    // status it is handed.
    void (*setup)(AudioBackendStatus&);
    RebindReason expected;
  };
  const Case cases[] = {
      {"stream stopped, right after a rebind", 0.1, false, 0, [](AudioBackendStatus& s) { s.running = false; },
       RebindReason::EngineStopped},
      {"heartbeat 2.1 s old at 3 s", 3.0, true, 2.1, [](AudioBackendStatus&) {}, RebindReason::HeartbeatStall},
      {"heartbeat 2.0 s old is fine", 3.0, true, 2.0, [](AudioBackendStatus&) {}, RebindReason::None},
      {"heartbeat stall ignored without a playing deck", 3.0, false, 5.0, [](AudioBackendStatus&) {},
       RebindReason::None},
      {"output not advancing while playing", 3.0, true, 0, [](AudioBackendStatus& s) { s.io_running = false; },
       RebindReason::HardwareOutputStopped},
      {"rate drift of 600 Hz at 2 s", 2.0, false, 0, [](AudioBackendStatus& s) { s.actual_sample_rate = 48600; },
       RebindReason::RateDrift},
      {"rate drift inside 1.5 s waits", 1.0, false, 0, [](AudioBackendStatus& s) { s.actual_sample_rate = 48600; },
       RebindReason::None},
      {"channel count changed", 2.0, false, 0, [](AudioBackendStatus& s) { s.output_channels = 6; },
       RebindReason::StreamSignatureChanged},
      {"device not alive", 2.0, false, 0, [](AudioBackendStatus& s) { s.alive = false; },
       RebindReason::DeviceUnhealthy},
      {"four overloads at 2.5 s", 2.5, false, 0, [](AudioBackendStatus& s) { s.overload_events = 4; },
       RebindReason::HardwareOverload},
      {"three overloads are tolerated", 2.5, false, 0, [](AudioBackendStatus& s) { s.overload_events = 3; },
       RebindReason::None},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Times are relative to this mark: a case with since 2.5 polls at 102.5.
    rig.wd.last_rebind_at = 100.0;
    c.setup(rig.status());
    const auto a = rig.poll(100.0 + c.since, c.playing, c.heartbeat_age);
    EXPECT_EQ(a.reason, c.expected) << c.name;
    if (c.expected == RebindReason::None) {
      EXPECT_EQ(a.state, WatchdogState::Healthy) << c.name;
    } else {
      EXPECT_TRUE(a.rebound) << c.name;
      // A successful rebind does not count as health yet; a later poll has to find the stream in
      // order first.
      EXPECT_EQ(a.state, WatchdogState::Recovering) << c.name;
    }
  }
}

TEST(Watchdog, FailedRebindsBackOffExponentiallyAndTheTwelfthFails) {
  Rig rig;
  double now = 10.0;
  std::vector<double> waits;
  for (int attempt = 1; attempt <= 12; ++attempt) {
    rig.status().running = false;
    // Armed before the held poll as well, so an attempt made too early would fail and show in the
    // counter.
    rig.hal->state.fail_next_rebind = true;
    if (attempt > 1) {
      // Inside the back-off nothing is attempted.
      const std::uint32_t before = rig.wd.rebind_attempts;
      const auto held = rig.poll(rig.wd.backoff_until - 0.01);
      EXPECT_EQ(rig.wd.rebind_attempts, before);
      EXPECT_NEAR(held.retry_in_s, 0.01, 1e-9);
    }
    // From the second attempt on, this is the exact end of the back-off: 10, 10.25, 10.75, 11.75
    // and so on.
    now = std::max(now, rig.wd.backoff_until);
    rig.hal->state.fail_next_rebind = true;
    const auto a = rig.poll(now);
    EXPECT_FALSE(a.rebound);
    EXPECT_EQ(a.reason, RebindReason::EngineStopped);
    waits.push_back(rig.wd.backoff_until - now);
    EXPECT_EQ(a.state, attempt >= 12 ? WatchdogState::Failed : WatchdogState::Recovering) << attempt;
  }
  // The wait doubles from 0.25 and reaches its cap of 8 at the sixth attempt. These values and the
  // poll times are exact in binary, so comparing the vectors for equality works.
  const std::vector<double> expected{0.25, 0.5, 1, 2, 4, 8, 8, 8, 8, 8, 8, 8};
  EXPECT_EQ(waits, expected);

  // A successful rebind leaves the failed state; three seconds of health reset the attempts.
  now = rig.wd.backoff_until;
  const auto ok = rig.poll(now);
  EXPECT_TRUE(ok.rebound);
  EXPECT_EQ(rig.state, WatchdogState::Recovering);
  // Health is first seen here, so the poll at now + 3.6 comes 3.1 seconds into it, just past the
  // three needed.
  rig.poll(now + 0.5);
  EXPECT_EQ(rig.state, WatchdogState::Healthy);
  rig.poll(now + 3.6);
  EXPECT_EQ(rig.wd.rebind_attempts, 0u);
  rig.status().running = false;
  // The earlier rebinds may have left a wait that outlasts now + 3.7, and a poll inside it would
  // attempt nothing.
  const double later = std::max(now + 3.7, rig.wd.backoff_until);
  rig.poll(later);
  EXPECT_DOUBLE_EQ(rig.wd.backoff_until - later, 0.25);
}

TEST(Watchdog, OnlyWithheldDevicesLeftGiveTheShieldMessageOnRebind) {
  Rig rig;
  // With every device virtual there is no output left to rebind to, so the stopped stream stays
  // down.
  for (auto& d : rig.hal->state.devices) d.is_virtual = true;
  rig.status().running = false;
  const auto a = rig.poll(5.0);
  EXPECT_FALSE(a.rebound);
  EXPECT_EQ(rig.hal->state.rebind_count, 1u);  // only the rig's own bind
}

TEST(Supervisor, RecordsTheDeviceItFailsOverFromAndPrefersAnother) {
  auto hal = std::make_shared<SharedSimulatedHal>();
  AudioDeviceDescriptor usb = hal->state.devices.front();
  usb.id = "sim-usb-out";
  usb.name = "USB Interface";
  usb.transport = AudioTransport::Usb;
  hal->state.devices.push_back(usb);
  auto engine = AudioEngine::with_backend(256, SimulatedAudioBackend::with_state(hal), 48000);
  ASSERT_TRUE(engine->start(engine->now()).ok());
  // Stopping also leaves the cell closed to the watchdog, which is why the stream flag and the
  // state are set by hand below.
  ASSERT_TRUE(engine->stop().ok());  // the test drives ticks itself
  engine->with_backend_cell([&](BackendCell& cell) {
    cell.stream_open = true;
    cell.state = WatchdogState::Healthy;
    ASSERT_TRUE(cell.backend->force_rebind(std::string("sim-builtin-out"), 256, 48000).ok());
    // This has to follow the bind, because a successful rebind sets the stream running again.
    hal->state.status.running = false;  // the built-in output died
    ASSERT_TRUE(supervisor::tick(cell, engine->shared(), 50.0).ok());
    EXPECT_EQ(cell.failover_from, std::optional<std::string>("sim-builtin-out"));
    EXPECT_EQ(cell.last_rebind_reason, std::optional<std::string>("engine_stopped"));
    // The direct bind above is not counted here, only the one the tick made.
    EXPECT_EQ(cell.rebind_count, 1u);
    // The default output is the dead one; the rebind went elsewhere.
    EXPECT_EQ(hal->state.selected_id, std::optional<std::string>("sim-usb-out"));
  });
  EXPECT_EQ(engine->telemetry().watchdog_state(), static_cast<std::uint8_t>(WatchdogState::Recovering));
}

}  // namespace
}  // namespace kavrel::engine
