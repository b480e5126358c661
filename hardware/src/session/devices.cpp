// Preset loading, the device scan, the decision what a port is opened with, and opening and
// closing devices.

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "catalog/certification.h"
#include "catalog/hid_evidence.h"
#include "session/records.h"
#include "session/worker.h"

namespace kavrel::hw::session {

// Compares against the room left instead of adding first, so a deadline near the maximum stays
// there and does not wrap round to a time long past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Picks the lowest unused number, so the slot of a removed device is handed out again: with 0, 1
// and 3 in use the result is 2. If all of 0 to 32766 are taken, the result is 32767.
std::uint16_t free_slot(const std::vector<Device>& devices) {
  for (std::uint16_t slot = 0; slot < 32767; ++slot) {
    const bool used = std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.slot == slot; });
    if (!used) return slot;
  }
  return 32767;
}

std::vector<std::array<std::uint8_t, 3>> led_off_messages(const ControllerPreset& preset) {
  std::vector<std::array<std::uint8_t, 3>> out;
  std::set<std::tuple<MidiMsgType, std::uint8_t, std::uint8_t>> seen;
  for (const auto& led : preset.leds) {
    // Several LEDs may share one message address; the first one listed decides the off value and
    // the rest are dropped.
    if (!seen.insert({led.msg_type, led.channel, led.number}).second) continue;
    std::uint8_t status = 0;
    if (led.msg_type == MidiMsgType::Note) status = 0x90;
    if (led.msg_type == MidiMsgType::Cc) status = 0xB0;
    // Message types other than Note and Cc have no status here and produce nothing. A Note on
    // channel 2, number 5, off value 0 becomes 0x92, 0x05, 0x00.
    if (status == 0) continue;
    out.push_back({static_cast<std::uint8_t>(status | (led.channel & 0x0F)), static_cast<std::uint8_t>(led.number & 0x7F),
                   static_cast<std::uint8_t>(led.off_value & 0x7F)});
  }
  return out;
}

// A bad file or folder is reported and passed over; only a missing root folder or a stop request
// ends the load with an error. After a stop, presets registered so far remain in the engine and in
// tiers.
contracts::Expected<PresetLoad, SessionError> load_presets(HardwareEngine& engine, const std::filesystem::path& dir,
                                                           std::map<std::string, PresetTier, std::less<>>& tiers,
                                                           const std::atomic<bool>& stop) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return contracts::unexpected(SessionError::start_failed("presets folder `" + dir.string() + "` does not exist"));
  }
  PresetLoad report;
  std::vector<fs::path> files;
  std::vector<fs::path> stack{dir};
  const auto stopped = [&] { return stop.load(std::memory_order_acquire); };
  while (!stack.empty()) {
    if (stopped()) return contracts::unexpected(SessionError::not_running());
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) {
      report.skipped.push_back(SkippedFile::make(folder.string(), ec.message()));
      continue;
    }
    // When increment fails it sets ec and turns the iterator into the end iterator, so the loop
    // finishes and the check after it reports the folder. Files found before that point are kept.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (stopped()) return contracts::unexpected(SessionError::not_running());
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      // symlink_status does not follow links, so a link back to a parent folder cannot make the
      // walk endless. The separate type_ec keeps a problem with one entry out of ec, which belongs
      // to the iteration.
      const auto status = entry.symlink_status(type_ec);
      if (!type_ec && fs::is_symlink(status)) {
        report.skipped.push_back(SkippedFile::make(entry.path().string(), "symlink skipped"));
        continue;
      }
      if (!type_ec && fs::is_directory(status)) {
        stack.push_back(entry.path());
        continue;
      }
      // Only regular files are presets: a FIFO or device named *.toml is passed over like any
      // other entry, since reading it would block or never end.
      if (!type_ec && fs::is_regular_file(status) && entry.path().extension() == ".toml") {
        files.push_back(entry.path());
      }
    }
    if (ec) report.skipped.push_back(SkippedFile::make(folder.string(), ec.message()));
  }
  // Directory order is unspecified; sorting makes presets register in the same order whatever
  // order the folders list them in.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (stopped()) return contracts::unexpected(SessionError::not_running());
    const std::string file = path.lexically_relative(dir).string();
    // Records the failure in both lists. The text is copied into the first and moved into the
    // second, so the two lines cannot be swapped.
    const auto fail = [&](std::string text) {
      report.failed.emplace_back(file, text);
      report.skipped.push_back(SkippedFile::make(file, std::move(text)));
    };
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the fail bit on text and not on in, so it passes the check below and goes
    // to the parser as an empty string.
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
      fail("cannot read the file");
      continue;
    }
    auto parsed = parse_preset(text.str(), file);
    if (!parsed) {
      fail(parsed.error().reason);
      continue;
    }
    ControllerPreset preset = std::move(*parsed);
    if (!preset.hid_reports.empty()) {
      auto captured = catalog::hid_evidence::layout_source(dir, preset);
      if (!captured) {
        fail(captured.error().display());
        continue;
      }
      // Has to be set before registration, which moves the preset into the engine. The tier and
      // the id are taken beforehand for the same reason.
      preset.layout_source = *captured ? LayoutSource::Captured : LayoutSource::Unverified;
    }
    const catalog::GrantedTier granted = catalog::verified_tier(dir, preset);
    const std::string id = preset.id;
    if (auto refused = engine.register_preset(std::move(preset))) {
      fail(refused->display());
      continue;
    }
    if (granted.withdrawn) report.certified_claims_withdrawn.push_back(id);
    tiers[id] = granted.tier;
    ++report.loaded;
  }
  return report;
}

// Turns a device timestamp into host time by estimating the offset between the two clocks. The
// smallest difference between receive and device time is the least delayed, so delay beyond it is
// removed. First event: received 10000, device 4000, offset 6000, result 10000. Next: received
// 15000, device 7000, difference 8000, held at 6000, result 13000.
std::uint64_t ClockMapping::event_time(std::uint64_t received_us, std::uint64_t device_us) noexcept {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // With both times limited to the signed range, their difference cannot overflow.
  const auto t = static_cast<std::int64_t>(std::min<std::uint64_t>(received_us, kMax));
  const auto o = static_cast<std::int64_t>(std::min<std::uint64_t>(device_us, kMax));
  std::uint64_t at = received_us;
  // A device time of 0 skips the mapping, and the receive time is used.
  if (o > 0) {
    std::int64_t v = t - o;
    if (offset) {
      const std::int64_t elapsed =
          received_us > last_receive_us ? static_cast<std::int64_t>(std::min<std::uint64_t>(received_us - last_receive_us, kMax)) : 0;
      // The offset may rise by one part in 10000 of the elapsed time, 100 us for each second, so
      // the estimate can follow a device clock that runs slower than the host's. It may fall at
      // once.
      const std::int64_t drift = elapsed / 10'000;
      const std::int64_t bound = *offset > kMax - drift ? kMax : *offset + drift;
      v = std::min(v, bound);
    }
    offset = v;
    const std::int64_t mapped = (v > 0 && o > kMax - v) ? kMax : o + v;
    // The mapped time is used only when it lies before the receive time by at most 50000 us;
    // otherwise the receive time stands.
    if (mapped >= 0 && mapped < t && t - mapped <= 50'000) at = static_cast<std::uint64_t>(mapped);
  }
  last_receive_us = received_us;
  // Results never run backwards, even when a mapped time falls before the previous event.
  at = std::max(at, last_event_us);
  last_event_us = at;
  return at;
}

// Copies the engine's presets into a cached vector. Code that changes the presets has to set
// match_list_stale_, or matching goes on with the old set; a rebuild invalidates pointers into the
// list.
const std::vector<ControllerPreset>& Worker::match_list() const {
  if (match_list_stale_) {
    match_list_.clear();
    for (const auto& [id, preset] : engine_.presets) match_list_.push_back(preset);
    match_list_stale_ = false;
  }
  return match_list_;
}

// The order of the tests is the priority. An ordinary HID input device is refused even if the user
// chose a preset for it, while a chosen preset comes before the output-only test and so can open
// such a port. Where no preset is returned, the Manual match has no meaning and the text gives the
// reason.
Decision Worker::decide(const PortDescriptor& port) const {
  if (port.transport == ControllerTransport::UsbHid && is_ordinary_input_device(port)) {
    return {std::nullopt, MatchReason::Manual, std::string(kOrdinaryInputReason)};
  }
  if (auto chosen = preset_selection_.find(port.key); chosen != preset_selection_.end()) {
    // A chosen preset that is no longer in the engine is passed over, and automatic matching
    // decides.
    if (engine_.get_preset(chosen->second) != nullptr) return {chosen->second, MatchReason::Manual, {}};
  }
  if (!port.has_input) return {std::nullopt, MatchReason::Manual, std::string(kOutputOnlyReason)};
  if (auto found = match_port(match_list(), port, user_profile_ids_)) {
    return {found->preset->id, found->reason, {}};
  }
  if (port.transport == ControllerTransport::UsbHid) return {std::nullopt, MatchReason::Manual, std::string(kNoHidPresetReason)};
  return {std::nullopt, MatchReason::Manual, std::string(kNoNameRuleReason)};
}

// Scans the transports, closes what has gone, adds what is new, then decides for each device what
// to open. A stop request ends it between steps without publishing a snapshot.
void Worker::rescan(std::uint64_t now) {
  if (shared_->stop_requested.load()) return;
  set_phase("device scan");
  next_rescan_us_ = saturating_add(now, rescan_interval_us_);

  struct Found {
    PortDescriptor port;
    std::size_t slot;
  };
  std::vector<Found> found;
  // Stays false for a transport that is missing or whose scan failed, so its devices are not
  // mistaken for unplugged ones below.
  std::vector<bool> scanned(transports_.size(), false);
  for (std::size_t t = 0; t < transports_.size(); ++t) {
    if (shared_->stop_requested.load()) return;
    auto& entry = transports_[t];
    if (!entry.transport) continue;
    auto ports = entry.transport->scan();
    if (!ports) {
      std::string text = ports.error().display();
      // The snapshot is marked only when the text changes, so a transport failing the same way on
      // each scan does not cause an update every time.
      if (entry.status.error != text) snapshot_dirty_ = true;
      entry.status.error = std::move(text);
      continue;
    }
    scanned[t] = true;
    if (entry.status.error || entry.status.ports_seen != ports.value().size()) snapshot_dirty_ = true;
    entry.status.error.reset();
    entry.status.ports_seen = ports.value().size();
    for (auto& port : ports.value()) found.push_back({std::move(port), t});
  }

  // Keys are compared within one transport only; the same key on two transports means two devices.
  const auto find_port = [&](const Device& d) -> const Found* {
    for (const auto& f : found) {
      if (f.slot == d.transport_slot && f.port.key == d.port.key) return &f;
    }
    return nullptr;
  };
  for (std::size_t i = 0; i < devices_.size();) {
    Device& d = devices_[i];
    const bool missing = scanned[d.transport_slot] && find_port(d) == nullptr;
    if (missing) {
      // Closing comes before the erase because it works by index and still needs the device's key
      // and slot. The index does not advance after an erase, since the next device has moved into
      // this place.
      close_device(i, std::nullopt, now);
      devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
      snapshot_dirty_ = true;
      continue;
    }
    if (d.open_port && !d.open_port->is_alive()) {
      close_device(i, std::nullopt, now);
      devices_[i].error = std::string(kStoppedResponding);
      // A port that died keeps its entry and slot, and the open step below waits until this time
      // before trying it again.
      devices_[i].retry_not_before = saturating_add(now, kOpenRetryUs);
    }
    ++i;
  }

  for (auto& f : found) {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) {
      return d.transport_slot == f.slot && d.port.key == f.port.key;
    });
    if (it != devices_.end()) {
      if (!(it->port == f.port)) {
        const bool output_appeared = !it->port.has_output && f.port.has_output;
        it->port = std::move(f.port);
        snapshot_dirty_ = true;
        // A port whose output side showed up after it was opened (MIDI ports often appear one
        // direction at a time) only reaches that output when opened again; the decisions below
        // reopen it at once under the same slot.
        if (output_appeared && it->open_port && !it->open_port->has_output()) {
          const auto index = static_cast<std::size_t>(it - devices_.begin());
          close_device(index, std::nullopt, now);
          devices_[index].retry_not_before = 0;
        }
      }
      continue;
    }
    // Added before the decisions, so a new port can be opened in this same scan. A key listed
    // twice by one transport finds this entry the second time.
    Device d;
    d.slot = free_slot(devices_);
    d.port = std::move(f.port);
    d.transport_slot = f.slot;
    devices_.push_back(std::move(d));
    snapshot_dirty_ = true;
  }

  // Only a forced rescan closes an open device that no longer gets a preset or moves it to another
  // one; a periodic scan leaves its preset alone.
  const bool forced = forced_rescan_;
  forced_rescan_ = false;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (shared_->stop_requested.load()) return;
    Device& d = devices_[i];
    const Decision decision = decide(d.port);
    const bool open = d.open_port != nullptr;
    if (!decision.preset_id) {
      if (!open) {
        // The test on preset_id also clears an id left over from an earlier open or a failed
        // attempt.
        if (d.reason != decision.reason || d.preset_id) {
          d.reason = decision.reason;
          d.preset_id.reset();
          d.match.reset();
          d.error.reset();
          snapshot_dirty_ = true;
        }
      } else if (forced) {
        close_device(i, decision.reason, now);
      }
      continue;
    }
    if (!open) {
      if (now >= d.retry_not_before) open_device(i, *decision.preset_id, decision.match, now);
    } else if (forced && d.preset_id != decision.preset_id) {
      // The preset changes while the port stays open; sync_engine disconnects the device from the
      // engine and connects it again with the new one.
      d.preset_id = decision.preset_id;
      d.match = decision.match;
      sync_engine(i);
      force_tick_ = full_refresh_ = true;
      snapshot_dirty_ = true;
    }
  }
  publish_snapshot();
}

void Worker::open_device(std::size_t index, const std::string& preset_id, MatchReason match, std::uint64_t now) {
  if (shared_->stop_requested.load()) return;
  Device& d = devices_[index];
  auto& transport = transports_[d.transport_slot].transport;
  if (!transport) return;
  set_phase("device open");
  // The two ends of the channel part here: the transport gets the sink, and the queue goes to the
  // device only once the open has succeeded.
  InboundChannel channel = inbound_channel(shared_->started_at, shared_->waker);
  auto opened = transport->open(d.port, std::move(channel.sink));
  if (shared_->stop_requested.load()) return;  // what was opened is released here
  d.preset_id = preset_id;
  d.match = match;
  snapshot_dirty_ = true;
  if (!opened) {
    // The preset id and match stay set beside the error, and the next attempt waits for the retry
    // time.
    d.error = opened.error().display();
    d.retry_not_before = saturating_add(now, kOpenRetryUs);
    return;
  }
  d.open_port = std::move(opened).value();
  d.inbound.emplace(std::move(channel.queue));
  d.reason.reset();
  d.error.reset();
  // A new connection must not inherit the old clock offset or the last event time, which would
  // hold its events back.
  d.clock = ClockMapping{};
  // Reads open_port and preset_id, so both have to be set before this call.
  sync_engine(index);
  force_tick_ = full_refresh_ = true;
  write_device_record(records::kKindDeviceOpened, d.slot, now);
}

// Releases the port but keeps the device in the list; removing it or setting a retry time is up to
// the caller. On a device that is not open, it only replaces the reason. The engine hears of the
// disconnect only if it was told of the connection.
void Worker::close_device(std::size_t index, std::optional<std::string> reason, std::uint64_t now) {
  Device& d = devices_[index];
  const bool was_open = d.open_port != nullptr;
  d.open_port.reset();
  d.inbound.reset();
  d.reason = std::move(reason);
  const bool was_dispatching = d.dispatching;
  d.dispatching = false;
  if (was_open) {
    if (was_dispatching) engine_.on_device_disconnected(d.port.key);
    flush_engine(d.slot, now);
    write_device_record(records::kKindDeviceClosed, d.slot, now);
  }
  snapshot_dirty_ = true;
}

// A user profile built on a base preset takes the answer from the base's tier; one without a base
// returns true. An id with no recorded tier returns false.
bool Worker::trusted(const std::string& preset_id) const {
  if (user_profile_ids_.contains(preset_id)) {
    const ControllerPreset* profile = engine_.get_preset(preset_id);
    if (profile == nullptr || !profile->base_preset) return true;
    auto tier = tiers_.find(*profile->base_preset);
    return tier != tiers_.end() && tier->second != PresetTier::Unverified;
  }
  auto tier = tiers_.find(preset_id);
  return tier != tiers_.end() && tier->second != PresetTier::Unverified;
}

// Brings the engine in line with the device. Input may be dispatched only from an open port whose
// key the user opted in or whose preset passes trusted(); otherwise the port can stay open with no
// connection in the engine. Call it again after the preset or the opt-in changes.
void Worker::sync_engine(std::size_t index) {
  Device& d = devices_[index];
  const bool accepted = unverified_opt_in_.contains(d.port.key);
  const bool may_dispatch = d.open_port && (accepted || (d.preset_id && trusted(*d.preset_id)));
  // An existing connection is ended first, even if it is renewed just below, so the engine starts
  // again with the current name and preset.
  if (d.dispatching) {
    engine_.on_device_disconnected(d.port.key);
    flush_engine(d.slot, shared_->now());
  }
  if (may_dispatch) {
    engine_.on_device_connected(d.port.key, d.port.name, d.port.transport);
    if (d.preset_id) (void)engine_.select_preset(d.port.key, *d.preset_id);
    // Empties the whole list, including the events that connecting and selecting the preset have
    // just raised.
    engine_.pending_ui_events.clear();
    d.dispatching = true;
  } else {
    d.dispatching = false;
  }
}

}  // namespace kavrel::hw::session
