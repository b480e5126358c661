// The watchdog's decisions against the simulated back end: reasons, their time gates, the
// back-off between failed rebinds and the failover memory.
#include <gtest/gtest.h>

#include "core/audio_engine.h"
#include "devices/simulated_backend.h"
#include "devices/supervisor.h"

namespace kavrel::engine {
namespace watchdog_test {

struct Rig {
  std::shared_ptr<SharedSimulatedHal> hal = std::make_shared<SharedSimulatedHal>();
  SimulatedAudioBackend backend{hal};
  EngineWatchdog wd;
  SpeakerShield shield;
  WatchdogState state = WatchdogState::Healthy;

  Rig() {
    auto bound = backend.force_rebind(std::nullopt, 512, 48000);
    EXPECT_TRUE(bound.ok());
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
      {"overloads of a running stream reopen nothing", 2.5, true, 0,
       [](AudioBackendStatus& s) { s.overload_events = 40; }, RebindReason::None},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.wd.last_rebind_at = 100.0;
    c.setup(rig.status());
    const auto a = rig.poll(100.0 + c.since, c.playing, c.heartbeat_age);
    EXPECT_EQ(a.reason, c.expected) << c.name;
    if (c.expected == RebindReason::None) {
      EXPECT_EQ(a.state, WatchdogState::Healthy) << c.name;
    } else {
      EXPECT_TRUE(a.rebound) << c.name;
      EXPECT_EQ(a.state, WatchdogState::Recovering) << c.name;
    }
  }
}

// A busy machine makes callbacks late tick after tick while the stream plays on: the overloads
// are counted and shown, and the stream is left running (a reopen would be the dropout).
TEST(Watchdog, OverloadsTickAfterTickAreCountedAndReopenNothing) {
  Rig rig;
  rig.wd.last_rebind_at = 100.0;
  for (int tick = 0; tick < 6; ++tick) {
    rig.status().overload_events = 3;
    const auto a = rig.poll(103.0 + 0.5 * tick, true);
    EXPECT_EQ(a.reason, RebindReason::None) << tick;
    EXPECT_FALSE(a.rebound) << tick;
    EXPECT_EQ(a.state, WatchdogState::Healthy) << tick;
  }
  EXPECT_EQ(rig.wd.rebind_attempts, 0u);
  EXPECT_EQ(rig.wd.overloads_total, 18u);
}

TEST(Watchdog, FailedRebindsBackOffExponentiallyAndTheTwelfthFails) {
  Rig rig;
  double now = 10.0;
  std::vector<double> waits;
  for (int attempt = 1; attempt <= 12; ++attempt) {
    rig.status().running = false;
    rig.hal->state.fail_next_rebind = true;
    if (attempt > 1) {
      // Inside the back-off nothing is attempted.
      const std::uint32_t before = rig.wd.rebind_attempts;
      const auto held = rig.poll(rig.wd.backoff_until - 0.01);
      EXPECT_EQ(rig.wd.rebind_attempts, before);
      EXPECT_NEAR(held.retry_in_s, 0.01, 1e-9);
    }
    now = std::max(now, rig.wd.backoff_until);
    rig.hal->state.fail_next_rebind = true;
    const auto a = rig.poll(now);
    EXPECT_FALSE(a.rebound);
    EXPECT_EQ(a.reason, RebindReason::EngineStopped);
    waits.push_back(rig.wd.backoff_until - now);
    EXPECT_EQ(a.state, attempt >= 12 ? WatchdogState::Failed : WatchdogState::Recovering) << attempt;
  }
  const std::vector<double> expected{0.25, 0.5, 1, 2, 4, 8, 8, 8, 8, 8, 8, 8};
  EXPECT_EQ(waits, expected);

  // A successful rebind leaves the failed state; three seconds of health reset the attempts.
  now = rig.wd.backoff_until;
  const auto ok = rig.poll(now);
  EXPECT_TRUE(ok.rebound);
  EXPECT_EQ(rig.state, WatchdogState::Recovering);
  rig.poll(now + 0.5);
  EXPECT_EQ(rig.state, WatchdogState::Healthy);
  rig.poll(now + 3.6);
  EXPECT_EQ(rig.wd.rebind_attempts, 0u);
  rig.status().running = false;
  const double later = std::max(now + 3.7, rig.wd.backoff_until);
  rig.poll(later);
  EXPECT_DOUBLE_EQ(rig.wd.backoff_until - later, 0.25);
}

TEST(Watchdog, OnlyWithheldDevicesLeftGiveTheShieldMessageOnRebind) {
  Rig rig;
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
  ASSERT_TRUE(engine->stop().ok());  // the test drives ticks itself
  engine->with_backend_cell([&](BackendCell& cell) {
    cell.stream_open = true;
    cell.state = WatchdogState::Healthy;
    ASSERT_TRUE(cell.backend->force_rebind(std::string("sim-builtin-out"), 256, 48000).ok());
    hal->state.status.running = false;  // the built-in output died
    ASSERT_TRUE(supervisor::tick(cell, engine->shared(), 50.0).ok());
    EXPECT_EQ(cell.failover_from, std::optional<std::string>("sim-builtin-out"));
    EXPECT_EQ(cell.last_rebind_reason, std::optional<std::string>("engine_stopped"));
    EXPECT_EQ(cell.rebind_count, 1u);
    // The default output is the dead one; the rebind went elsewhere.
    EXPECT_EQ(hal->state.selected_id, std::optional<std::string>("sim-usb-out"));
  });
  EXPECT_EQ(engine->telemetry().watchdog_state(), static_cast<std::uint8_t>(WatchdogState::Recovering));
}


// The simulated back end stands in for a Bluetooth output: there is no Bluetooth here.
struct BluetoothRig : Rig {
  BluetoothRig() {
    hal->state.devices.front().transport = AudioTransport::Bluetooth;
    wd.is_bluetooth = true;
  }
};

TEST(Watchdog, BluetoothInputIsDeflectedAtMostEveryThreeSecondsThenRechecked) {
  BluetoothRig rig;
  rig.wd.last_rebind_at = 9.0;
  rig.status().default_input_bluetooth = true;
  const auto a = rig.poll(10.0);
  EXPECT_TRUE(a.deflected);
  EXPECT_EQ(rig.hal->state.deflect_count, 1u);
  ASSERT_TRUE(rig.wd.recheck_at.has_value());
  EXPECT_DOUBLE_EQ(*rig.wd.recheck_at, 10.85);
  EXPECT_DOUBLE_EQ(rig.wd.next_tick_at(10.4), 10.85);  // the supervisor wakes for it
  EXPECT_EQ(a.reason, RebindReason::None);

  rig.status().default_input_bluetooth = true;  // the system moved it back at once
  EXPECT_FALSE(rig.poll(10.5).deflected);
  EXPECT_EQ(rig.hal->state.deflect_count, 1u);

  // After a deflection the recheck rebinds the route, even when it looks healthy.
  const auto re = rig.poll(10.9);
  EXPECT_EQ(re.reason, RebindReason::StreamSignatureChanged);
  EXPECT_TRUE(re.rebound);
  EXPECT_FALSE(rig.wd.recheck_at.has_value());
  rig.status().default_input_bluetooth = true;
  EXPECT_TRUE(rig.poll(13.5).deflected);  // three seconds after the first
}

TEST(Watchdog, SilentBluetoothRouteRebindsAtTheTwoChecksAndStopsAfterSix) {
  BluetoothRig rig;
  rig.hal->state.io_runs_after_rebind = false;
  rig.status().io_running = false;  // nothing reaches the headphones
  rig.wd.last_rebind_at = 100.0;
  EXPECT_EQ(rig.poll(101.0).reason, RebindReason::None);  // before the 1.2 s check
  const auto first = rig.poll(101.2);
  EXPECT_EQ(first.reason, RebindReason::BtSilentIo);
  EXPECT_EQ(rig.wd.bt_silent_rebinds, 1u);

  double now = 101.2;
  for (int i = 2; i <= 6; ++i) {
    now = std::max(now + 1.25, rig.wd.backoff_until);
    EXPECT_EQ(rig.poll(now).reason, RebindReason::BtSilentIo) << i;
  }
  EXPECT_EQ(rig.wd.bt_silent_rebinds, 6u);
  // Six are enough: the route counts as healthy (no deck plays) until three seconds of health
  // reset the count, and then the checks resume.
  now = std::max(now + 1.25, rig.wd.backoff_until);
  EXPECT_EQ(rig.poll(now).reason, RebindReason::None);
  EXPECT_EQ(rig.poll(now + 2.0).reason, RebindReason::None);
  EXPECT_EQ(rig.poll(now + 3.0).reason, RebindReason::None);
  EXPECT_EQ(rig.wd.bt_silent_rebinds, 0u);
  EXPECT_EQ(rig.poll(now + 3.5).reason, RebindReason::BtSilentIo);
}

TEST(Watchdog, BluetoothSilenceIsCheckedOncePerStage) {
  BluetoothRig rig;
  rig.wd.last_rebind_at = 100.0;
  EXPECT_EQ(rig.poll(101.3).reason, RebindReason::None);  // stage 1: the route plays
  EXPECT_TRUE(rig.wd.bt_stage_1);
  rig.status().io_running = false;
  EXPECT_EQ(rig.poll(102.0).reason, RebindReason::None);  // no check between the stages
  EXPECT_EQ(rig.poll(103.2).reason, RebindReason::BtSilentIo);
}

TEST(Watchdog, SignatureChangeSchedulesARecheckThatFollowsTheTarget) {
  Rig rig;
  rig.poll(10.0);  // the first signature seen is recorded, not a change
  EXPECT_FALSE(rig.wd.recheck_at.has_value());
  rig.status().device_list_changes += 1;
  rig.poll(10.5);
  ASSERT_TRUE(rig.wd.recheck_at.has_value());
  EXPECT_DOUBLE_EQ(*rig.wd.recheck_at, 10.8);
  EXPECT_DOUBLE_EQ(rig.wd.next_tick_at(10.5), 10.8);
  EXPECT_DOUBLE_EQ(rig.wd.next_tick_at(10.1), 10.6);  // a regular tick comes first
  // The target is still the bound device and the stream is healthy: nothing happens.
  EXPECT_EQ(rig.poll(10.8).reason, RebindReason::None);
  EXPECT_FALSE(rig.wd.recheck_at.has_value());

  // A new default output appears: the recheck moves the stream there.
  AudioDeviceDescriptor usb = rig.hal->state.devices.front();
  usb.id = "sim-usb-out";
  usb.transport = AudioTransport::Usb;
  rig.hal->state.devices.push_back(usb);
  rig.hal->state.default_output_id = "sim-usb-out";
  rig.status().device_list_changes += 1;
  rig.poll(20.0);
  const auto moved = rig.poll(20.3);
  EXPECT_EQ(moved.reason, RebindReason::StreamSignatureChanged);
  EXPECT_TRUE(moved.rebound);
  EXPECT_EQ(rig.hal->state.selected_id, std::optional<std::string>("sim-usb-out"));
}

TEST(Watchdog, RecheckInsideTheBackOffWaitsForIt) {
  Rig rig;
  rig.poll(10.0);
  rig.wd.backoff_until = 12.0;
  rig.status().device_property_changes += 1;
  rig.poll(10.5);
  rig.status().alive = false;  // the recheck finds the stream unhealthy
  const auto held = rig.poll(10.8);
  EXPECT_FALSE(held.rebound);
  EXPECT_EQ(rig.wd.rebind_attempts, 0u);
  ASSERT_TRUE(rig.wd.recheck_at.has_value());
  EXPECT_DOUBLE_EQ(*rig.wd.recheck_at, 12.0);
}

// The render side is judged by its telemetry: a running stream that published no frame for a
// quarter of a second counts as stalled, and commands are then applied offline at once.
TEST(Supervisor, TelemetryThatStopsMarksTheStreamStalled) {
  auto hal = std::make_shared<SharedSimulatedHal>();
  auto engine = AudioEngine::with_backend(256, SimulatedAudioBackend::with_state(hal), 48000);
  ASSERT_TRUE(engine->start(engine->now()).ok());
  ASSERT_TRUE(engine->stop().ok());  // the test drives ticks itself
  SupervisorShared& shared = engine->shared();
  hal->state.status.running = true;
  hal->state.status.io_running = true;
  shared.stream_running.store(true);
  auto tick = [&](double now) {
    engine->with_backend_cell([&](BackendCell& cell) {
      cell.stream_open = true;
      ASSERT_TRUE(supervisor::tick(cell, shared, now).ok());
    });
  };
  FfiEngineTelemetry frame;
  engine->telemetry().publish(frame, 0);
  tick(100.0);
  EXPECT_FALSE(shared.stall_suspected.load());
  tick(100.2);
  EXPECT_FALSE(shared.stall_suspected.load());
  // While the stream looks live, a command waits in the ring for the render thread.
  const auto pos = [](float p) { return RtAudioCommand::of(RtKind::SetCrossfader).put<float>(8, p); };
  ASSERT_TRUE(engine->push_rt_command(pos(0.25f)).is_none());
  EXPECT_NE(engine->graph_slot().graph->crossfader_position, 0.25f);
  tick(100.3);
  EXPECT_TRUE(shared.stall_suspected.load());
  ASSERT_TRUE(engine->push_rt_command(pos(0.75f)).is_none());
  EXPECT_EQ(engine->graph_slot().graph->crossfader_position, 0.75f);
  // A new frame clears the suspicion at the next tick.
  engine->telemetry().publish(frame, 0);
  tick(100.4);
  EXPECT_FALSE(shared.stall_suspected.load());
  shared.stream_running.store(false);
}

}  // namespace watchdog_test
}  // namespace kavrel::engine
