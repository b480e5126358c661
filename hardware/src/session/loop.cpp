// The worker loop, its snapshot and its shutdown.

#include <algorithm>

#include "session/worker.h"

namespace kavrel::hw::session {

// Takes over the engine, transports, presets and store by move, while shared_ comes from the
// inputs. The accepted device keys are copied into a container of the worker's own.
Worker::Worker(WorkerInputs& in, HardwareEngine engine, std::vector<TransportEntry> transports, PresetLoad presets,
               std::map<std::string, PresetTier, std::less<>> tiers,
               std::set<std::string, std::less<>> user_profile_ids, ProfileStore store)
    : shared_(in.shared),
      hook_(in.config.phase_hook),
      tick_hook_(in.config.tick_hook),
      engine_(std::move(engine)),
      transports_(std::move(transports)),
      presets_(std::move(presets)),
      tiers_(std::move(tiers)),
      user_profile_ids_(std::move(user_profile_ids)),
      unverified_opt_in_(in.config.accepted_device_keys.begin(), in.config.accepted_device_keys.end()),
      store_(std::move(store)),
      rescan_interval_us_(in.rescan_interval_us) {}

// The inner scope releases the mutex before the hook runs, so a hook that reads the phase under
// the same lock does not deadlock and a slow one does not block readers.
void Worker::set_phase(std::string_view phase) {
  {
    std::lock_guard lock(shared_->phase_mutex);
    shared_->phase = phase;
  }
  if (hook_) hook_(phase);
}

void Worker::expire_learn(std::uint64_t now) {
  // Reaching the deadline exactly already counts as expired, which matches learn_json reporting 0
  // ms at that moment. Phases other than Listening are left alone.
  if (learn_.kind == LearnPhase::Kind::Listening && now >= learn_.deadline_us) learn_.kind = LearnPhase::Kind::TimedOut;
}

// Each pass handles requests and a due rescan, then input and feedback, then the tick and the
// snapshot, and parks only when nothing is waiting. The loop ends through stop_requested, and
// shutdown runs on this same thread.
void Worker::run() {
  while (!shared_->stop_requested.load()) {
    std::uint64_t now = shared_->now();
    set_phase("control requests");
    handle_requests(now);
    if (now >= next_rescan_us_) rescan(now);
    // Checked again because a stop may have arrived during requests or a rescan; without it one
    // more round of input would be handled before the ports close.
    if (shared_->stop_requested.load()) break;

    set_phase("input and feedback");
    const bool more_input = drain_inbound();
    drain_feedback();

    // The clock is read again since draining takes time, and the tick should be judged by the
    // present moment.
    now = shared_->now();
    tick_if_due(now);
    if (snapshot_dirty_) publish_snapshot();
    // Parking with input or feedback still queued would add delay, so the loop starts over at
    // once.
    if (more_input || !shared_->feedback.empty()) continue;

    std::uint64_t wake_at = next_rescan_us_;
    // Ticks matter for the wake time only while a device is active; a forced tick makes the wake
    // time now. Otherwise the next rescan sets it.
    if (any_active()) wake_at = std::min(wake_at, force_tick_ ? now : next_tick_us_);
    const std::uint64_t current = shared_->now();
    // A wake time already past gives 0 instead of wrapping, and the clamp raises that to
    // kParkMinUs. The upper bound limits how long the loop can go without looking at
    // stop_requested.
    const std::uint64_t wait = std::clamp(wake_at > current ? wake_at - current : 0, kParkMinUs, kParkMaxUs);
    park_current_thread(std::chrono::microseconds(wait));
  }
  shutdown();
}

// The order matters: LED-off messages need open ports, so they go first; then devices are closed
// and dropped, the transports are released, and the final snapshot shows an empty device list.
void Worker::shutdown() {
  set_phase("port shutdown");
  const std::uint64_t now = shared_->now();
  for (auto& d : devices_) {
    if (!d.preset_id || d.port.transport == ControllerTransport::UsbHid || !d.dispatching || !d.open_port ||
        !d.open_port->has_output()) {
      continue;
    }
    const ControllerPreset* preset = engine_.get_preset(*d.preset_id);
    if (preset == nullptr) continue;
    // Send results are ignored on purpose, because a device that no longer answers must not hold
    // up the shutdown.
    for (const auto& message : led_off_messages(*preset)) (void)d.open_port->send(message);
  }
  for (std::size_t i = 0; i < devices_.size(); ++i) close_device(i, std::string("the session stopped"), now);
  devices_.clear();
  for (auto& t : transports_) t.transport.reset();
  shared_->running.store(false);
  publish_snapshot();
}

DeviceView Worker::device_view(const Device& d) const {
  DeviceView v;
  v.id = d.port.key;
  v.name = d.port.name;
  v.transport = std::string(enum_name(d.port.transport));
  v.slot = static_cast<std::int16_t>(d.slot);
  v.usb_ids = d.port.usb_ids;
  v.last_error = d.last_error;
  v.last_input_us = d.last_input_us;
  v.messages_in = d.messages_in;
  v.messages_out = d.messages_out;
  v.decode_errors = d.decode_errors;
  v.send_errors = d.send_errors;
  v.hid_suppressed = d.hid_suppressed;
  if (d.inbound) {
    // Relaxed loads are enough: these are independent counters for display, and no other data is
    // read on the strength of their values.
    v.input_dropped_oversize = d.inbound->stats().dropped_oversize.load(std::memory_order_relaxed);
    v.input_dropped_queue_full = d.inbound->stats().dropped_queue_full.load(std::memory_order_relaxed);
  }
  v.ordinary_input_device = d.port.transport == ControllerTransport::UsbHid && is_ordinary_input_device(d.port);
  if (d.match) v.preset_match = std::string(match_reason_name(*d.match));

  const ControllerPreset* preset = d.preset_id ? engine_.get_preset(*d.preset_id) : nullptr;
  v.vendor = d.port.manufacturer;
  // The same preset id is reported as preset_id when the device dispatches and as candidate_preset
  // when it does not, so readers can tell a preset in use from one merely matched.
  if (preset != nullptr) {
    (d.dispatching ? v.preset_id : v.candidate_preset) = preset->id;
    v.preset_name = preset->name;
    auto tier = tiers_.find(preset->id);
    // The tier held by the worker wins over the one in the preset, and a preset without either is
    // shown as unverified.
    v.tier = std::string(enum_name(tier != tiers_.end() ? tier->second : preset->tier.value_or(PresetTier::Unverified)));
    if (preset->layout_source) v.layout_source = std::string(enum_name(*preset->layout_source));
    v.led_outputs = preset->leds.size();
    v.user_profile = user_profile_ids_.contains(preset->id);
    // For a generic preset the port's manufacturer stays as the vendor and no model is set, since
    // the preset says nothing about the actual device.
    if (preset->brand != "Generic") {
      v.vendor = preset->brand;
      v.model = preset->model;
    }
  }

  // The first matching case wins: no input at all, then an open port, then an error, then closed
  // with its reason. An open port that does not dispatch is reported apart from a working one.
  if (!d.port.has_input) {
    v.input_state = "absent";
  } else if (d.open_port) {
    v.input_state = d.dispatching ? "open" : "not_dispatched";
    if (!d.dispatching) v.input_detail = "preset-unverified";
  } else if (d.error) {
    v.input_state = "error";
    v.input_detail = d.error;
  } else {
    v.input_state = "closed";
    v.input_detail = d.reason;
  }

  // HID output is reported as unsupported whatever the port claims, which agrees with shutdown
  // skipping HID devices for LED messages.
  if (d.port.transport == ControllerTransport::UsbHid) {
    v.output_state = "unsupported";
  } else if (!d.port.has_output) {
    v.output_state = "absent";
  } else if (d.open_port) {
    // A port can be open with its input working while its output failed, so the output is asked
    // about separately.
    v.output_state = d.open_port->has_output() ? "open" : "error";
    if (!d.open_port->has_output()) v.output_detail = "the output port could not be opened";
  } else if (d.error) {
    v.output_state = "error";
    v.output_detail = d.error;
  } else {
    v.output_state = "closed";
    v.output_detail = d.reason;
  }
  return v;
}

void Worker::publish_snapshot() {
  snapshot_dirty_ = false;
  SnapshotInput input;
  input.now_us = shared_->now();
  // Derived from the stop request and not from shared_->running, so a snapshot published while the
  // worker is still winding down already says it is not running.
  input.running = !shared_->stop_requested.load();
  input.presets.loaded = presets_.loaded;
  input.presets.user_profiles = user_profile_ids_.size();
  input.presets.failed = presets_.failed;
  input.presets.certified_claims_withdrawn = presets_.certified_claims_withdrawn;
  for (const auto& d : devices_) input.devices.push_back(device_view(d));
  input.commands_dropped = shared_->commands_dropped.load(std::memory_order_relaxed);
  input.commands_unrepresentable = shared_->commands_unrepresentable.load(std::memory_order_relaxed);
  input.feedback_rejected = shared_->feedback_rejected.load(std::memory_order_relaxed);
  input.hid_output_reports_suppressed = shared_->hid_output_reports_suppressed.load(std::memory_order_relaxed);
  input.monitor_dropped = shared_->monitor_dropped.load(std::memory_order_relaxed);
  for (const auto& t : transports_) input.transports.push_back(t.status);
  shared_->set_snapshot(snapshot_json(input));
}

}  // namespace kavrel::hw::session
