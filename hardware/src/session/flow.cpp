// Controller input into the mapping engine, the engine's output into records and ports, feedback
// records into the engine's mirror, and the engine tick.

#include <algorithm>

#include "session/feedback_apply.h"
#include "session/records.h"
#include "session/worker.h"

namespace kavrel::hw::session {

// Stamps do not run backwards: after 500, a record arriving with 480 is stamped 500. The sequence
// number is used up even when the queue is full, so a dropped record leaves a gap the reader can
// notice.
bool Worker::push_command(KavrelHwCommand record, std::uint16_t slot, std::uint64_t now) {
  last_stamp_us_ = std::max(last_stamp_us_, now);
  record.timestamp_us = last_stamp_us_;
  record.seq = next_seq_++;
  record.device = slot;
  if (shared_->commands.push(record)) return true;
  shared_->commands_dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void Worker::push_raw(const KavrelHwRawEvent& event) {
  if (!shared_->raw.push(event)) shared_->monitor_dropped.fetch_add(1, std::memory_order_relaxed);
}

void Worker::write_device_record(std::uint16_t kind, std::uint16_t slot, std::uint64_t now) {
  push_command(records::blank(kind), slot, now);
}

// Takes at most kDrainPerDevice packets from each device per call, so a busy controller cannot
// hold up the others. True means a device reached that cap with packets still queued, and the
// caller should come back.
bool Worker::drain_inbound() {
  bool more = false;
  InboundPacket packet;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    std::size_t taken = 0;
    while (devices_[i].inbound && taken < kDrainPerDevice && devices_[i].inbound->pop(packet)) {
      ++taken;
      Device& d = devices_[i];
      const std::uint64_t at = d.clock.event_time(packet.received_us, packet.device_timestamp_us);
      ++d.messages_in;
      d.last_input_us = at;
      // Comes before the learn and dispatch checks, so the monitor also shows packets that drive
      // nothing.
      if (shared_->monitor_until_us.load(std::memory_order_relaxed) >= at) {
        push_raw(records::raw_event(at, d.slot, records::Direction::Inbound, d.port.transport, packet.payload()));
      }
      if (learn_.kind == LearnPhase::Kind::Listening) {
        // The controllers drive nothing while a learn listens. HID reports are classified through
        // the report layouts of the device's preset; a device without one teaches nothing.
        if (d.port.transport != ControllerTransport::UsbHid) {
          learn_.capture.feed_bytes(d.port.key, packet.payload(), at);
        } else if (const ControllerPreset* preset = d.preset_id ? engine_.get_preset(*d.preset_id) : nullptr) {
          if (const Status refused = learn_.capture.feed_hid(d.port.key, preset->hid_reports, packet.payload(), at)) {
            d.last_error = refused->display();
            snapshot_dirty_ = true;
          }
        }
        // Skips both the engine and the flush, so input heard while learning produces no commands.
        continue;
      }
      // The packet has been taken from the queue and counted by now; it is simply not acted on.
      if (!d.dispatching) continue;
      const Status fed = d.port.transport == ControllerTransport::UsbHid
                             ? engine_.feed_hid_report(d.port.key, packet.payload(), at)
                             : engine_.feed_midi_bytes(d.port.key, packet.payload(), at, at);
      // A Status that tests true holds an error. The flush below runs either way, so whatever the
      // engine queued is still delivered.
      if (fed) {
        ++d.decode_errors;
        d.last_error = fed->display();
        snapshot_dirty_ = true;
      }
      flush_engine(d.slot, at);
    }
    if (taken == kDrainPerDevice && devices_[i].inbound && devices_[i].inbound->size() > 0) more = true;
  }
  return more;
}

// A message for a port that no device has is dropped without being counted. Output to a HID device
// is counted as suppressed instead of sent, and only a successful send raises messages_out and
// reaches the monitor.
void Worker::send_midi_out(const std::string& port_id, const MidiOutMessage& message, std::uint64_t now) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.port.key == port_id; });
  if (it == devices_.end()) return;
  Device& d = *it;
  if (d.port.transport == ControllerTransport::UsbHid) {
    ++d.hid_suppressed;
    shared_->hid_output_reports_suppressed.fetch_add(1, std::memory_order_relaxed);
    snapshot_dirty_ = true;
    return;
  }
  if (!d.dispatching || !d.open_port || !d.open_port->has_output()) return;
  const auto bytes = message.bytes();
  if (auto failed = d.open_port->send(bytes)) {
    ++d.send_errors;
    d.last_error = failed->display();
    snapshot_dirty_ = true;
    return;
  }
  ++d.messages_out;
  if (shared_->monitor_until_us.load(std::memory_order_relaxed) >= now) {
    push_raw(records::raw_event(now, d.slot, records::Direction::Outbound, d.port.transport, bytes));
  }
}

// Empties the engine's queues in a fixed order: commands, controller events, UI events, MIDI, then
// HID. Each is moved into a local and then cleared, because a moved-from container is not
// guaranteed to be empty.
void Worker::flush_engine(std::uint16_t slot, std::uint64_t now) {
  auto commands = std::move(engine_.pending_commands);
  engine_.pending_commands.clear();
  for (const auto& command : commands) {
    if (auto record = records::encode_engine_command(command)) {
      push_command(*record, slot, now);
    } else {
      shared_->commands_unrepresentable.fetch_add(1, std::memory_order_relaxed);
    }
  }
  auto events = std::move(engine_.pending_controller_events);
  engine_.pending_controller_events.clear();
  const std::uint64_t events_at = std::max(last_stamp_us_, now);
  for (const auto& event : events) push_command(records::encode_controller_event(event), slot, events_at);
  auto ui = std::move(engine_.pending_ui_events);
  engine_.pending_ui_events.clear();
  for (const auto& event : ui) {
    const auto encoded = records::encode_ui_event(event);
    if (const auto* record = std::get_if<KavrelHwCommand>(&encoded)) {
      push_command(*record, slot, now);
    } else if (std::holds_alternative<records::Unrepresentable>(encoded)) {
      // Only events marked Unrepresentable count as lost; any other result that is not a record is
      // passed over.
      shared_->commands_unrepresentable.fetch_add(1, std::memory_order_relaxed);
    }
  }
  auto midi = std::move(engine_.pending_midi_out);
  engine_.pending_midi_out.clear();
  for (const auto& [port_id, message] : midi) send_midi_out(port_id, message, now);
  auto hid = std::move(engine_.pending_hid_out);
  engine_.pending_hid_out.clear();
  // HID output is only tallied per device and in total; no report is written.
  for (const auto& entry : hid) {
    const auto& port_id = entry.first;  // named: older clang cannot capture a structured binding
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.port.key == port_id; });
    if (it == devices_.end()) continue;
    ++it->hid_suppressed;
    shared_->hid_output_reports_suppressed.fetch_add(1, std::memory_order_relaxed);
    snapshot_dirty_ = true;
  }
}

// An accepted record forces the next tick, so the controller's outputs follow without waiting for
// the timer. A refused one only raises the counter.
void Worker::drain_feedback() {
  KavrelHwFeedback record{};
  while (shared_->feedback.pop(record)) {
    auto applied = apply_feedback(record, engine_.state);
    if (!applied) {
      shared_->feedback_rejected.fetch_add(1, std::memory_order_relaxed);
      snapshot_dirty_ = true;
      continue;
    }
    force_tick_ = true;
    // Stays set until a tick consumes it, so a refresh requested while no port is open is kept for
    // later.
    if (*applied) full_refresh_ = true;
  }
}

bool Worker::any_active() const {
  return std::any_of(devices_.begin(), devices_.end(), [](const Device& d) { return d.open_port != nullptr; });
}

// Decides the tick rate: a scratch, a turn or a due scratch decay on one deck is enough for the
// jog interval.
bool Worker::jog_pending() const {
  for (std::size_t i = 0; i < 4; ++i) {
    const auto deck = static_cast<contracts::DeckId>(i);
    if (engine_.scratch_decay_due[i] || engine_.jog.scratch(deck) || engine_.jog.turn(deck)) return true;
  }
  return false;
}

void Worker::tick_if_due(std::uint64_t now) {
  if (!any_active() || (!force_tick_ && now < next_tick_us_)) return;
  // A copy, so the argument does not alias the engine's own state during the tick.
  const contracts::EngineTelemetry telemetry = engine_.state.telemetry;
  const bool full = full_refresh_;
  // Cleared before the tick, so a tick that fails does not repeat the full refresh.
  full_refresh_ = false;
  if (auto failed = engine_.tick(telemetry, now, full)) {
    // any_active has already found an open port, so the search cannot come back empty.
    auto first = std::find_if(devices_.begin(), devices_.end(), [](const Device& d) { return d.open_port != nullptr; });
    first->last_error = "feedback tick failed: " + failed->display();
    snapshot_dirty_ = true;
  }
  // Tick output answers no particular device's input, hence kNoDevice.
  flush_engine(records::kNoDevice, now);
  force_tick_ = false;
  // Counted from now and not from the missed deadline, so late ticks are not made up in a burst.
  // Saturating keeps a huge time from wrapping to one already past.
  next_tick_us_ = saturating_add(now, jog_pending() ? kTickJogUs : kTickIdleUs);
  if (tick_hook_) tick_hook_(now);
}

}  // namespace kavrel::hw::session
