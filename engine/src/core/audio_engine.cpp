/*
 * Runs the audio engine's control side: it opens and closes the device stream, feeds commands to
 * the render graph and watches the stream from a supervisor thread. Commands go through a ring
 * that the render callback empties while a stream is live; otherwise the calling thread drains it
 * through the graph slot. The slot is taken by try_acquire, so neither side waits for the other.
 * The backend cell has its own mutex, and an exception during start, stop or a supervisor tick
 * marks it as poisoned, after which start refuses to run.
 */
#include "core/audio_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <pthread.h>

#include "devices/portaudio_backend.h"
#include "devices/simulated_backend.h"
#include "performer/intensity.h"
#include "performer/master_moves_223.h"

namespace kavrel::engine {

namespace {

// Set while this thread holds the backend cell's mutex: a push from inside a stream start then
// counts the cell as busy instead of locking it a second time.
thread_local bool tl_cell_held = false;

// Declare it after the lock, so that the flag is cleared before the mutex is released. Scopes must
// not nest on one thread: the end of the inner one clears the flag while the outer still holds the
// cell.
struct CellHeld {
  CellHeld() { tl_cell_held = true; }
  ~CellHeld() { tl_cell_held = false; }
};

std::uint64_t seconds_to_ms(double s) {
  const double ms = std::max(s, 0.0) * 1000.0;
  // The limit is 2^64, beyond which the cast would be undefined. The negated test also catches
  // NaN, which gives the largest value too. Normal input scales: 1.5 gives 1500, and negative
  // input gives 0.
  if (!(ms < 1.8446744073709552e19)) return ~0ull;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

bool AudioEngine::holds_backend_cell() { return tl_cell_held; }

CellHeldScope::CellHeldScope() { tl_cell_held = true; }
CellHeldScope::~CellHeldScope() { tl_cell_held = false; }

// Runs fn with the cell mutex held and returns false without calling it when the cell is poisoned.
// fn must not call back into anything that locks the cell, such as start or stop, since the mutex
// is not recursive.
bool AudioEngine::with_backend_cell(const std::function<void(BackendCell&)>& fn) {
  std::lock_guard<std::mutex> lock(cell_mutex_);
  CellHeld held;
  if (cell_.poisoned) return false;
  fn(cell_);
  return true;
}

BackendStatusResult BackendCell::publish(SupervisorShared& shared, double now) {
  AudioEngineStatus st;
  st.state = state;
  const auto selected = backend ? backend->selected_device_id() : std::nullopt;
  if (stream_open) st.device_id = selected;
  st.pinned = requested_device_id.has_value();
  // Set when a device was requested but the open stream runs on another one.
  if (requested_device_id && stream_open && selected != requested_device_id) st.failover_from = requested_device_id;
  st.rebind_count = rebind_count;
  st.last_rebind_reason = last_rebind_reason;
  if (stream_open && heartbeat_seen) st.seconds_since_last_callback = std::max(0.0, now - opened_at_s);
  st.overloads = watchdog.overloads_total;
  st.last_rebind_problem_at = last_rebind_problem_at;
  {
    // The status is built before the lock is taken, so readers wait just for the move. The time is
    // stored with it because status() needs to know how old the snapshot is.
    std::lock_guard<std::mutex> lock(shared.status_mutex);
    shared.snapshot = std::move(st);
    shared.snapshot_at_s = now;
  }
  shared.telemetry->set_watchdog_state(static_cast<std::uint8_t>(state));
  return Unit{};
}

AudioEngineStatus SupervisorShared::status() {
  AudioEngineStatus st;
  double at = 0;
  {
    std::lock_guard<std::mutex> lock(status_mutex);
    st = snapshot;
    at = snapshot_at_s;
  }
  st.supervisor_alive = supervisor_alive.load();
  st.callbacks = callbacks.load();
  st.frames_rendered = frames_rendered.load();
  st.skipped_ticks = skipped_ticks.load();
  st.reaped_total = released_objects.load();
  st.reap_overflows = reap_overflows ? reap_overflows->load() : 0;
  // The snapshot ages between publications, so its age is added: 0.2 s published at 10.0 and read
  // at 10.3 gives 0.5 s.
  if (st.seconds_since_last_callback) *st.seconds_since_last_callback += std::max(0.0, now_s() - at);
  const std::uint64_t first = first_callback_ns.load();
  const std::uint64_t rebind = first_callback_rebind.load();
  // The gap is given just when the first callback belongs to the latest rebind. The stored time is
  // one nanosecond too high so that 0 can mean "none yet", hence the - 1. A problem at 12.0 s and
  // a first callback at 12.25 s give 250 ms.
  if (first != 0 && rebind != 0 && rebind == st.rebind_count && st.last_rebind_problem_at)
    st.last_rebind_gap_ms = std::max(static_cast<double>(first - 1) * 1e-9 - *st.last_rebind_problem_at, 0.0) * 1000.0;
  return st;
}

RtAudioCommand BackendCell::routing_command(std::uint8_t mode) {
  // A channel map stored for the selected device takes precedence; mode is used just when there is
  // none.
  const auto selected = backend ? backend->selected_device_id() : std::nullopt;
  if (selected) {
    const auto it = channel_maps.find(*selected);
    if (it != channel_maps.end()) {
      RtAudioCommand c = RtAudioCommand::of(RtKind::SetRoutingPlan);
      c.put_bytes(8, it->second.data(), kRoutingPlanBytes);
      return c;
    }
  }
  return RtAudioCommand::of(RtKind::SetAudioRouting).put<std::uint8_t>(8, mode);
}

std::unique_ptr<AudioEngine> AudioEngine::new_simulated(std::uint32_t buffer_frames, double sample_rate) {
  return with_backend(buffer_frames, std::make_unique<SimulatedAudioBackend>(), sample_rate);
}

std::unique_ptr<AudioEngine> AudioEngine::new_native(std::uint32_t buffer_frames, double sample_rate) {
  return with_backend(buffer_frames, std::make_unique<PortAudioBackend>(), sample_rate);
}

std::unique_ptr<AudioEngine> AudioEngine::with_backend(std::uint32_t buffer_frames,
                                                       std::unique_ptr<AudioBackend> backend,
                                                       double sample_rate) {
  std::unique_ptr<AudioEngine> e(new AudioEngine());
  GraphHandles handles;
  // Fills handles with the control ends of the graph, which are handed out below. No stream is
  // opened here; that is left to start().
  auto graph = AudioGraph::create(buffer_frames, sample_rate, handles);

  e->shared_ = std::make_shared<SupervisorShared>();
  e->shared_->telemetry = handles.telemetry;
  e->shared_->reap_overflows = handles.reap_overflows;
  e->telemetry_ = handles.telemetry;
  e->control_mirror_ = handles.control_mirror;
  e->sampler_handle_ = std::move(handles.sampler);
  e->tap_reader_ = handles.tap_reader;
  e->master_ring_ = handles.master_ring;
  e->dry_mic_ring_ = handles.dry_mic_ring;
  // Needs tap_reader_, so it comes after that assignment.
  e->recorder_ = std::make_unique<RecordingController>(e->tap_reader_);

  e->slot_ = std::make_shared<RtAudioGraphSlot>();
  e->slot_->graph = std::move(graph);
  e->master_moves_ = std::make_unique<performer::MasterMoveStepper>();
  e->intensity_ = std::make_shared<performer::IntensityOwner>();

  e->bridge_producer_.assign(std::move(handles.bridge_producer));
  e->rt_producer_.assign(std::move(handles.rt_producer));
  e->swappers_ = std::move(handles.swappers);
  e->scratch_pads_ = std::move(handles.scratch_pads);

  BackendCell& cell = e->cell_;
  cell.backend = std::move(backend);
  cell.requested_sample_rate = sample_rate;
  cell.requested_buffer_frames = buffer_frames;
  cell.routing_producer = std::move(handles.routing_producer);
  cell.routing_discard_mark = handles.routing_discard_mark;
  return e;
}

AudioEngine::~AudioEngine() {
  // stop() joins the supervisor thread, since destroying a joinable std::thread ends the program.
  // Exceptions are swallowed because one leaving a destructor would do the same.
  try {
    (void)stop();
  } catch (...) {
  }
}

void AudioEngine::drain_offline() {
  // If a render callback holds the graph, this returns at once and the commands stay in the ring.
  if (!slot_->try_acquire()) return;
  // Telemetry frames come from rendered blocks only: without a stream the readers keep the last
  // block's frame (or the empty frame before the first block).
  slot_->graph->drain_commands_offline();
  slot_->release();
}

void AudioEngine::close_stream_locked(BackendCell& cell, double now) {
  // The caller holds cell_mutex_. The backend is closed before the flags change; if that throws,
  // start() and stop() mark the cell as poisoned.
  cell.backend->close_stream();
  cell.stream_open = false;
  shared_->first_callback_pending.store(false);
  shared_->stream_running.store(false);
  shared_->stall_suspected.store(false);
  cell.state = WatchdogState::Stopped;
  cell.watchdog.reset();
  cell.heartbeat_seen = false;
  (void)cell.publish(*shared_, now);
}

// The render heartbeat and the telemetry sequence are watched afresh from this moment.
void AudioEngine::restart_heartbeat_watch(BackendCell& cell, double now) {
  cell.opened_callbacks = shared_->callbacks.load();
  cell.opened_at_s = now;
  cell.heartbeat_seen = false;
  shared_->stall_seq.store(telemetry_->published());
  shared_->opened_at_ms.store(seconds_to_ms(now));
  shared_->stall_suspected.store(false);
}

BackendStatusResult AudioEngine::start(double now) {
  BackendResult<std::uint8_t> streamed = BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
  {
    // The lock ends before update_supervisor(), because that may call stop(), which locks the same
    // mutex again.
    std::lock_guard<std::mutex> lock(cell_mutex_);
    CellHeld held;
    if (cell_.poisoned) return BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
    try {
      streamed = start_stream(cell_, now);
    } catch (...) {
      cell_.poisoned = true;
      streamed = BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
    }
  }
  // Runs even when the stream failed to start, so that a supervisor left from an earlier stream is
  // ended. The stream's error is the one reported first.
  const BackendStatusResult sup = update_supervisor();
  if (!streamed) return streamed.error();
  if (!sup) return sup.error();
  return Unit{};
}

BackendResult<std::uint8_t> AudioEngine::start_stream(BackendCell& cell, double now) {
  // Opening a device can take time. With now = 10.0 and 0.4 s spent here, now2 below becomes 10.4,
  // so the heartbeat watch does not count the opening as silence.
  const double t0 = shared_->now_s();
  const auto devices = cell.backend->enumerate_devices();
  const auto default_id = cell.backend->default_output_device_id();
  const AudioDeviceDescriptor* target =
      cell.shield.select_target_device(devices, cell.requested_device_id, default_id, now, cell.failover_from);
  // No target although outputs exist means that the shield refused them all. With no output device
  // at all the start goes on without a device id and leaves the choice to the backend.
  if (target == nullptr) {
    const bool any_output =
        std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.output_channels > 0; });
    if (any_output) return BackendError{kShieldBlockedMessage};
  }
  std::optional<std::string> target_id;
  std::uint16_t target_outputs = 0;
  bool bluetooth = false;
  if (target) {
    target_id = target->id;
    target_outputs = target->output_channels;
    bluetooth = target->transport == AudioTransport::Bluetooth;
  }
  const std::uint32_t frames = stream_buffer_frames(bluetooth, cell.requested_buffer_frames);

  const RoutingPlan* stored = nullptr;
  if (target_id) {
    const auto it = cell.channel_maps.find(*target_id);
    if (it != cell.channel_maps.end()) stored = &it->second;
  }
  const InputMap input_map = stored ? input_map_of_plan(*stored) : InputMap{};
  // Done before the old stream is closed, so a refused input map leaves that stream running.
  const auto mapped = cell.backend->set_input_map(target_id, input_map);
  if (!mapped) return mapped.error();

  close_stream_locked(cell, now);
  cell.routing_discard_mark->store(cell.routing_pushed, std::memory_order_release);

  RtAudioCommand routing;
  if (stored) {
    routing = RtAudioCommand::of(RtKind::SetRoutingPlan);
    routing.put_bytes(8, stored->data(), kRoutingPlanBytes);
  } else {
    // No target or fewer than 4 outputs gives mode 2, otherwise 0: a device with 2 outputs gets 2,
    // one with 4 gets 0.
    const std::uint8_t mode = (!target || target_outputs < 4) ? 2 : 0;
    routing = RtAudioCommand::of(RtKind::SetAudioRouting).put<std::uint8_t>(8, mode);
  }
  // The stream is closed at this point, so the push takes the offline path and the routing is
  // normally applied before the first block is rendered.
  if (!push_rt_command(routing).is_none()) return BackendError{kQueueFullMessage, BackendErrorKind::QueueFull};

  // The callback holds shared copies and not this, so the graph and counters live as long as the
  // callback does.
  std::shared_ptr<RtAudioGraphSlot> slot = slot_;
  std::shared_ptr<SupervisorShared> shared = shared_;
  cell.stream_open = true;
  // Set before the device opens, so that pushes from other threads are already left to the render
  // callback.
  shared_->stream_running.store(true);
  restart_heartbeat_watch(cell, now);

  RenderCallback callback = [slot, shared](RenderIo& io) -> std::uint64_t {
    if (shared->first_callback_pending.exchange(false)) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                           shared->created)
                          .count();
      // One is added so that 0 can mean that no callback has come yet; status() takes it off
      // again.
      shared->first_callback_ns.store(static_cast<std::uint64_t>(ns) + 1);
    }
    shared->frames_rendered.fetch_add(io.frames, std::memory_order_relaxed);
    shared->callbacks.fetch_add(1, std::memory_order_relaxed);
    // The render thread does not wait. If a control thread is draining the graph, this block is
    // silent, but it has already been counted as a callback, so the device still appears alive.
    if (slot->try_acquire()) {
      const std::uint64_t n = slot->graph->render_io(io);
      slot->release();
      return n;
    }
    io.rendered = false;
    for (auto& o : io.outputs) std::fill(o.begin(), o.end(), 0.0f);
    return 0;
  };

  const auto opened = cell.backend->open_stream(target_id, frames, std::move(callback), cell.requested_sample_rate);
  const double now2 = now + (shared_->now_s() - t0);
  if (!opened) {
    // Commands queued while the device was opening were meant for the render thread. As it will
    // not run, they are drained here once the stream is marked closed.
    close_stream_locked(cell, now2);
    drain_offline();
    return opened.error();
  }
  const AudioBackendStatus status = cell.backend->status();
  restart_heartbeat_watch(cell, now2);
  cell.stream_started_s = now2;
  const double rounded = std::round(status.actual_sample_rate);
  // A rate that is not finite becomes 0, and the clamp keeps the cast in range. 44099.99 is
  // rounded to 44100.
  cell.actual_sample_rate = static_cast<std::uint32_t>(std::clamp(std::isfinite(rounded) ? rounded : 0.0, 0.0, 4294967295.0));
  cell.stream_channels = status.output_channels;
  cell.is_bluetooth = bluetooth;
  cell.watchdog.stream_opened(bluetooth);
  cell.watchdog.expected_rate = cell.actual_sample_rate;
  cell.watchdog.expected_channels = status.output_channels;
  cell.watchdog.format_known = true;
  cell.state = WatchdogState::Healthy;
  const auto published = cell.publish(*shared_, now2);
  if (!published) return published.error();
  const std::uint8_t mode = static_cast<std::uint8_t>(opened.value());
  (void)push_rt_command(cell.routing_command(mode));
  return mode;
}

BackendStatusResult AudioEngine::update_supervisor() {
  // The supervisor thread watches a running stream; it starts and stops with the stream.
  if (!shared_->stream_running.load()) {
    stop_supervisor();
    return Unit{};
  }
  if (supervisor_.joinable()) return Unit{};
  {
    std::lock_guard<std::mutex> lock(signal_mutex_);
    // Flags left from the last stop must be cleared first, or the new thread would end at once.
    signal_stop_ = false;
    signal_wake_ = false;
  }
  // Set before the thread starts, so that it cannot overwrite the false that the thread stores
  // when it ends.
  shared_->supervisor_alive.store(true);
  try {
    supervisor_ = std::thread([this] { supervisor_main(); });
  } catch (const std::exception& e) {
    shared_->supervisor_alive.store(false);
    (void)stop();
    return BackendError{std::string("could not start audio supervisor: ") + e.what()};
  }
  return Unit{};
}

void AudioEngine::wake_supervisor() {
  {
    std::lock_guard<std::mutex> lock(signal_mutex_);
    // Set under the mutex, so that a wake between the supervisor's test and its wait is not lost.
    signal_wake_ = true;
  }
  signal_cv_.notify_all();
}

void AudioEngine::stop_supervisor() {
  if (!supervisor_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(signal_mutex_);
    signal_stop_ = true;
    // Both flags are needed: the wait looks at signal_wake_ alone, and signal_stop_ is tested
    // after it returns.
    signal_wake_ = true;
  }
  signal_cv_.notify_all();
  // Must not be called from the supervisor thread, which would then join itself.
  supervisor_.join();
}

void AudioEngine::supervisor_main() {
  pthread_setname_np(pthread_self(), "kavrel-audiosup");
  auto publish_failure = [this] {
    telemetry_->set_watchdog_state(static_cast<std::uint8_t>(WatchdogState::Failed));
    std::lock_guard<std::mutex> lock(shared_->status_mutex);
    shared_->snapshot.state = WatchdogState::Failed;
  };
  try {
    double deadline = shared_->now_s() + 0.5;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(signal_mutex_);
        if (signal_stop_) break;
        const double wait = deadline - shared_->now_s();
        if (!signal_wake_ && wait > 0)
          signal_cv_.wait_for(lock, std::chrono::duration<double>(wait), [this] { return signal_wake_; });
        if (signal_stop_) break;
        const bool woken = signal_wake_;
        signal_wake_ = false;
        // An early return without a wake goes back to waiting. A wake runs the tick ahead of its
        // deadline.
        if (!woken && shared_->now_s() < deadline) continue;
      }
      // A start may hold the cell for as long as a device takes to open. The tick is then counted
      // as skipped and tried again after 0.5 s.
      std::unique_lock<std::mutex> cell_lock(cell_mutex_, std::try_to_lock);
      if (!cell_lock.owns_lock()) {
        shared_->skipped_ticks.fetch_add(1);
        deadline = shared_->now_s() + 0.5;
        continue;
      }
      CellHeld held;
      if (cell_.poisoned) {
        publish_failure();
        break;
      }
      // Starts as the poisoned error, so a tick that throws ends in the failure branch below
      // without further code.
      BackendStatusResult ticked = BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
      try {
        ticked = supervisor::tick(cell_, *shared_, shared_->now_s());
      } catch (...) {
        cell_.poisoned = true;
      }
      if (!ticked) {
        publish_failure();
        break;
      }
      deadline = cell_.watchdog.next_tick_at(shared_->now_s());
    }
  } catch (...) {
    publish_failure();
  }
  shared_->supervisor_alive.store(false);
}

BackendStatusResult AudioEngine::stop() {
  // The supervisor goes first, so that no tick can work on the stream while it is being closed.
  stop_supervisor();
  bool poisoned = false;
  {
    std::lock_guard<std::mutex> lock(cell_mutex_);
    CellHeld held;
    poisoned = cell_.poisoned;
    try {
      close_stream_locked(cell_, shared_->now_s());
    } catch (...) {
      cell_.poisoned = true;
      poisoned = true;
    }
  }
  // Applies commands that the render thread did not get to before the stream closed.
  drain_offline();
  if (poisoned) return BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
  return Unit{};
}

bool AudioEngine::stream_live() {
  if (!shared_->stream_running.load()) return false;
  if (shared_->stall_suspected.load()) {
    // A suspected stall lasts until telemetry moves. With a mark of 500, a count of 500 still
    // means stalled, while 501 clears the suspicion.
    if (telemetry_->published() == shared_->stall_seq.load()) return false;
    shared_->stall_suspected.store(false);
  }
  return true;
}

// Returns none when the command was taken, otherwise the command itself, so the caller can tell
// that it was refused and may try again.
RtAudioCommand AudioEngine::push_rt_command(const RtAudioCommand& cmd) {
  // One control thread at a time writes the ring; the render thread never takes this lock.
  std::lock_guard<std::mutex> producer_lock(rt_producer_.mutex());
  SpscProducer<RtAudioCommand>& producer = rt_producer_.unlocked();
  bool accepted = producer.try_push(cmd) || cmd.is_none();
  const bool live = stream_live();
  if (live) {
    if (accepted) return RtAudioCommand::none();
    // This thread already holds the cell, so locking it again to question the backend would
    // deadlock. The full ring is reported instead.
    if (tl_cell_held) return cmd;
    // start() takes the cell first and then the producer lock, the reverse of the order here.
    // Trying instead of waiting keeps the two from blocking each other.
    std::unique_lock<std::mutex> cell_lock(cell_mutex_, std::try_to_lock);
    if (!cell_lock.owns_lock() || cell_.poisoned) return cmd;
    const AudioBackendStatus status = cell_.backend->status();
    cell_lock.unlock();
    // The device is still running, so the ring is just full for now and the render thread will
    // empty it.
    if (status.running && status.io_running) return cmd;
    shared_->stall_seq.store(telemetry_->published());
    shared_->stall_suspected.store(true);
  }
  // Offline path: no stream, a stalled stream or a dead device.
  if (accepted) {
    drain_offline();
    return RtAudioCommand::none();
  }
  // Draining makes room for a second attempt. If the graph is in use elsewhere nothing is drained,
  // and the command may be handed back.
  drain_offline();
  if (!producer.try_push(cmd)) return cmd;
  drain_offline();
  return RtAudioCommand::none();
}

FfiEngineTelemetry AudioEngine::poll_frame() { return telemetry_->poll_ffi(); }

contracts::EngineTelemetry AudioEngine::poll_telemetry() {
  const TelemetryImage image = telemetry_->poll_image();
  auto converted = contracts::EngineTelemetry::try_from(image);
  // An image that cannot be converted gives an empty frame, not an error.
  if (converted) return std::move(*converted);
  return contracts::EngineTelemetry::empty();
}

std::array<std::uint64_t, 3> AudioEngine::maintain() {
  // Retired track buffers, scratch-pad items and sampler layers come back here; the render thread
  // never frees them itself.
  std::array<std::uint64_t, 3> counts{0, 0, sampler_handle_.free_retired()};
  for (auto& s : swappers_) counts[0] += s.drain_retired();
  for (auto& pad : scratch_pads_) counts[1] += pad.reap_retired();
  shared_->released_objects.fetch_add(counts[0] + counts[1] + counts[2]);
  return counts;
}

void AudioEngine::maintain_for_telemetry() {
  const double t = now();
  // The first call does the maintenance, and later ones do so at least 0.5 s after the last: with
  // one at 10.0, a call at 10.3 skips it and one at 10.5 runs it. Finished loads are committed on
  // each call.
  if (!last_maintain_s_ || t >= *last_maintain_s_ + 0.5) {
    last_maintain_s_ = t;
    (void)maintain();
  }
  commit_finished_loads();
}

}  // namespace kavrel::engine
