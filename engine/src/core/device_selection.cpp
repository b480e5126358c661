// Output device selection: opening a device, per-device channel maps and the device list.
#include <algorithm>
#include <cstring>

#include "core/audio_engine.h"

namespace kavrel::engine {

namespace {

constexpr const char* kDeviceUnavailable = "the selected output device is not available";
constexpr const char* kNoTarget = "selected audio device is unavailable";
constexpr const char* kBluetoothInput = "Bluetooth input capture is disabled to preserve output quality";

}  // namespace

// The packed form of a channel map: eight input slots (tag u16 1 = set, channel u16), then the
// master, cue and booth pairs (tag 1 on, 0 off; left; right) and the split-mono byte.
RoutingPlan routing_plan_of(const contracts::AudioChannelMap& map) {
  // Starting from zeros matters: a slot or pair that is not set is skipped below, and its tag must
  // read 0.
  RoutingPlan p{};
  for (std::size_t i = 0; i < 8; ++i) {
    if (!map.input[i]) continue;
    const std::uint16_t tag = 1, id = *map.input[i];
    // The bytes are in native order, and input_map_of_plan reads them back the same way. Channel 5
    // in slot 2 puts its tag in bytes 8 and 9 and the channel in bytes 10 and 11.
    std::memcpy(p.data() + 4 * i, &tag, 2);
    std::memcpy(p.data() + 4 * i + 2, &id, 2);
  }
  const std::optional<contracts::OutputPair>* pairs[3] = {&map.master, &map.cue, &map.booth};
  for (std::size_t k = 0; k < 3; ++k) {
    if (!*pairs[k]) continue;
    // The eight slots fill bytes 0 to 31, so master takes 32 to 34, cue 35 to 37 and booth 38 to
    // 40, which leaves 41 for split mono.
    p[32 + 3 * k] = 1;
    p[33 + 3 * k] = (*pairs[k])->left;
    p[34 + 3 * k] = (*pairs[k])->right;
  }
  p[41] = map.split_mono ? 1 : 0;
  return p;
}

namespace {

// Whether the list holds a device with this id that has outputs.
bool lists_output(const std::vector<AudioDeviceDescriptor>& devices, const std::string& id) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const auto& d) { return d.id == id && d.output_channels > 0; });
}

InputMap input_map_of(const contracts::AudioChannelMap& map) {
  InputMap m{};
  for (std::size_t i = 0; i < 8; ++i) m[i] = map.input[i];
  return m;
}

}  // namespace

// Reads back only the input half of routing_plan_of. set_audio_channel_map uses it to restore the
// old inputs from a stored plan.
InputMap input_map_of_plan(const RoutingPlan& p) {
  InputMap m{};
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint16_t tag, id;
    std::memcpy(&tag, p.data() + 4 * i, 2);
    std::memcpy(&id, p.data() + 4 * i + 2, 2);
    if (tag == 1) m[i] = id;
  }
  return m;
}

BackendStatusResult AudioEngine::open_audio_device(const AudioDeviceOpenOptions& options, double now) {
  if (const auto refused = options.validate()) return BackendError{*refused, BackendErrorKind::Refused};
  {
    std::lock_guard<std::mutex> lock(cell_mutex_);
    if (cell_.poisoned) return BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
    // Without a device id there is nothing to look up, and the empty request is stored as it is.
    if (options.device_id) {
      if (!lists_output(cell_.backend->enumerate_devices(), *options.device_id))
        return BackendError{kDeviceUnavailable};
    }
    // Done before the requests are stored, so a refused share mode leaves the earlier device, rate
    // and buffer size in place.
    const auto shared = cell_.backend->set_share_mode(options.share_mode);
    if (!shared) return shared.error();
    cell_.requested_device_id = options.device_id;
    cell_.requested_sample_rate = options.sample_rate;
    cell_.requested_buffer_frames = options.buffer_frames;
  }
  return start(now);
}

// Switches the output and, when the new device fails to start, tries to return to the one that was
// playing. The error of the failed switch is reported even if that return succeeds.
BackendStatusResult AudioEngine::select_output_device(const std::string& device_id, double now) {
  bool was_running = false;
  BackendStatusResult result = Unit{};
  {
    std::lock_guard<std::mutex> lock(cell_mutex_);
    CellHeldScope held;
    BackendCell& cell = cell_;
    if (cell.poisoned) return BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
    if (!lists_output(cell.backend->enumerate_devices(), device_id)) return BackendError{kDeviceUnavailable};
    const std::optional<std::string> previous = cell.requested_device_id;
    cell.requested_device_id = device_id;
    // On a stopped engine only the request is stored; no stream is started.
    if (cell.state != WatchdogState::Stopped) {
      was_running = true;
      // The device in use can differ from the one requested, for example when no device was
      // requested at all. Both are kept: this one to go back to, `previous` to put the request
      // back.
      const std::optional<std::string> current = cell.backend->selected_device_id();
      const auto moved = start_stream(cell, now);
      if (!moved) {
        // start_stream works from the request, so it names the old device for the restart only. If
        // nothing was requested, "A" was playing and "B" fails, audio restarts on "A" and the
        // request ends up empty again.
        cell.requested_device_id = current;
        const auto restored = start_stream(cell, now);
        cell.requested_device_id = previous;
        result = restored ? moved.error()
                          : BackendError{moved.error().message + "; restoring audio failed: " + restored.error().message};
      }
    }
    const auto published = cell.publish(*shared_, now);
    if (!published) result = published.error();
  }
  // The supervisor is updated after the scope above has released cell_mutex_.
  if (was_running) {
    const auto sup = update_supervisor();
    if (!sup) return sup.error();
  }
  return result;
}

// Checks a map against the device it will apply to, hands over its inputs, restarts the stream if
// they require it, and then queues the routing record. A failed restart brings back the earlier
// map.
BackendStatusResult AudioEngine::set_audio_channel_map(const contracts::AudioChannelMap& map, double now) {
  bool restart = false;
  BackendStatusResult result = Unit{};
  {
    std::lock_guard<std::mutex> lock(cell_mutex_);
    CellHeldScope held;
    BackendCell& cell = cell_;
    if (cell.poisoned) return BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
    const auto devices = cell.backend->enumerate_devices();
    const AudioDeviceDescriptor* target = nullptr;
    // An open stream is judged by the device it runs on, a closed one by the device the shield
    // would choose now.
    if (cell.stream_open) {
      const auto selected = cell.backend->selected_device_id();
      for (const auto& d : devices)
        if (selected && d.id == *selected) target = &d;
    } else {
      target = cell.shield.select_target_device(devices, cell.requested_device_id,
                                                cell.backend->default_output_device_id(), now, cell.failover_from);
    }
    if (target == nullptr) return BackendError{kNoTarget, BackendErrorKind::Refused};
    if (map.has_inputs() && target->transport == AudioTransport::Bluetooth) return BackendError{kBluetoothInput, BackendErrorKind::Refused};
    // An open stream may run with a different number of outputs than the descriptor lists, so its
    // own status decides.
    const std::uint16_t outputs = cell.stream_open ? cell.backend->status().output_channels : target->output_channels;
    if (const auto refused = map.validate(outputs, target->input_channels)) return BackendError{std::string(*refused), BackendErrorKind::Refused};

    const std::string id = target->id;
    // A copy, because the entry in channel_maps is overwritten before the restart is known to
    // work.
    std::optional<RoutingPlan> previous;
    if (const auto it = cell.channel_maps.find(id); it != cell.channel_maps.end()) previous = it->second;
    const RoutingPlan plan = routing_plan_of(map);
    const auto changed = cell.backend->set_input_map(id, input_map_of(map));
    if (!changed) return changed.error();
    // True means that the new inputs take effect only after the stream is started again.
    restart = changed.value();

    if (restart && cell.stream_open) {
      cell.channel_maps[id] = plan;
      const auto started = start_stream(cell, now);
      if (!started) {
        // Put the old map back and bring the stream up with it.
        if (previous) cell.channel_maps[id] = *previous;
        else cell.channel_maps.erase(id);
        std::optional<BackendError> restore_error;
        const auto back = cell.backend->set_input_map(id, previous ? input_map_of_plan(*previous) : InputMap{});
        if (!back) restore_error = back.error();
        else if (const auto again = start_stream(cell, now); !again) restore_error = again.error();
        if (restore_error) {
          // Neither the new nor the old setup could be brought up, so the stream is closed, and
          // the message names both failures.
          close_stream_locked(cell, now);
          result = BackendError{started.error().message + "; restoring audio failed: " + restore_error->message};
        } else {
          result = started.error();
        }
      }
    }
    if (result.ok()) {
      RtAudioCommand record = RtAudioCommand::of(RtKind::SetRoutingPlan);
      record.put_bytes(8, plan.data(), kRoutingPlanBytes);
      cell.routing_discard_mark->store(cell.routing_pushed, std::memory_order_release);
      if (!push_rt_command(record).is_none()) {
        // Without a running stream no render callback empties the queue, so it is drained here and
        // the push tried once more. With a running stream it is only tried again.
        if (!cell.stream_open || !cell.backend->status().running) drain_offline();
        if (!push_rt_command(record).is_none()) result = BackendError{kQueueFullMessage, BackendErrorKind::QueueFull};
      }
      // Without a restart, the map is remembered only once its record is queued, so a refused push
      // keeps the earlier entry.
      if (result.ok()) cell.channel_maps[id] = plan;
    }
  }
  if (!result.ok()) {
    drain_offline();
  }
  if (restart) {
    const auto sup = update_supervisor();
    // An earlier error outranks one from the supervisor.
    if (result.ok() && !sup.ok()) return sup.error();
  }
  return result;
}

BackendResult<std::vector<contracts::AudioDeviceStatus>> AudioEngine::audio_devices_with_status() {
  std::lock_guard<std::mutex> lock(cell_mutex_);
  if (cell_.poisoned) return BackendError{kPoisonedMessage, BackendErrorKind::Poisoned};
  std::vector<contracts::AudioDeviceStatus> list;
  for (const auto& d : cell_.backend->enumerate_devices()) {
    contracts::AudioDeviceStatus st;
    st.descriptor = d;
    st.capabilities = cell_.backend->device_capabilities(d);
    list.push_back(std::move(st));
  }
  return list;
}

}  // namespace kavrel::engine
