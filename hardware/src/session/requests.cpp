// The worker's answers to session requests: preset selection, profile import and export, learn
// state, Showman Lock and rescans.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "session/profile.h"
#include "session/records.h"
#include "session/worker.h"

namespace kavrel::hw::session {
namespace {

using contracts::unexpected;

std::string backquoted(std::string_view text) { return "`" + std::string(text) + "`"; }

// Only USB-HID ports can be ordinary input devices here; a MIDI port gives false without being
// examined.
bool ordinary_hid(const PortDescriptor& port) {
  return port.transport == ControllerTransport::UsbHid && is_ordinary_input_device(port);
}

// Tells whether a preset can read a port's kind of input. HID needs both the transport listed and
// at least one HID mapping. Any other port accepts a preset listing either MIDI transport, so one
// written for USB MIDI also serves a Bluetooth MIDI port.
bool decodes(const ControllerPreset& preset, const PortDescriptor& port) {
  const auto lists = [&](ControllerTransport t) {
    return std::find(preset.transports.begin(), preset.transports.end(), t) != preset.transports.end();
  };
  if (port.transport == ControllerTransport::UsbHid) return lists(ControllerTransport::UsbHid) && !preset.hid_mappings.empty();
  return lists(ControllerTransport::UsbMidi) || lists(ControllerTransport::BleMidi);
}

}  // namespace

// Without a preset id the device goes back to the automatic choice; with one, that preset becomes
// the manual choice. Bit 0 of flags opts the device in to unverified presets and matters only for
// a manual choice. An empty result means success.
std::optional<SessionError> Worker::select_preset(const std::string& key, const std::optional<std::string>& preset_id,
                                                  std::uint32_t flags, std::uint64_t now) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.port.key == key; });
  if (it == devices_.end()) return SessionError::no_device(key);
  // The helpers take a position, and the code after them looks the device up again by it instead
  // of relying on the iterator.
  const std::size_t index = static_cast<std::size_t>(it - devices_.begin());
  if (!preset_id) {
    // Both entries go before decide() runs, so the old manual choice cannot influence the new
    // decision.
    unverified_opt_in_.erase(key);
    preset_selection_.erase(key);
    const Decision decision = decide(it->port);
    if (decision.preset_id) {
      // An open port stays open: only its preset changes, and the engine is synced to it. Opening
      // is left to devices that are currently closed.
      if (it->open_port) {
        it->preset_id = decision.preset_id;
        it->match = decision.match;
        sync_engine(index);
        force_tick_ = full_refresh_ = snapshot_dirty_ = true;
      } else {
        it->retry_not_before = 0;
        open_device(index, *decision.preset_id, decision.match, now);
      }
    } else {
      // No preset fits any more, so the port is closed with the reason from the decision, and then
      // the stale preset and match are dropped.
      close_device(index, decision.reason, now);
      devices_[index].preset_id.reset();
      devices_[index].match.reset();
    }
    return std::nullopt;
  }
  // Tested before the preset is even looked up, so no preset id or flag lets a manual choice take
  // over an ordinary input device.
  if (ordinary_hid(it->port)) {
    return SessionError::invalid_input(backquoted(key) + " is an " + std::string(kOrdinaryInputReason));
  }
  const ControllerPreset* preset = engine_.get_preset(*preset_id);
  if (preset == nullptr) return SessionError::no_preset(*preset_id);
  if (!decodes(*preset, it->port)) {
    const bool hid = it->port.transport == ControllerTransport::UsbHid;
    return SessionError::invalid_input("preset " + backquoted(*preset_id) + " cannot decode a " + (hid ? "USB-HID" : "MIDI") +
                                       " device");
  }
  // A user profile names the devices it serves. Choosing it for another device adds that key and
  // commits the profile, which also takes the key away from any other user profile. If the commit
  // fails, the function returns before the opt-in and the selection are touched.
  if (user_profile_ids_.contains(*preset_id) &&
      std::find(preset->device_keys.begin(), preset->device_keys.end(), key) == preset->device_keys.end()) {
    // The commit registers presets in the engine again, so it gets a copy, and the pointer into
    // the engine is not used afterwards.
    ControllerPreset copy = *preset;
    copy.device_keys.push_back(key);
    if (auto committed = commit_user_profile(std::move(copy), true); !committed) return committed.error();
  }
  if (flags & 1u) {
    unverified_opt_in_.insert(key);
  } else {
    // Choosing again without the flag withdraws an earlier opt-in.
    unverified_opt_in_.erase(key);
  }
  preset_selection_[key] = *preset_id;
  Device& d = devices_[index];
  if (d.open_port) {
    d.preset_id = *preset_id;
    d.match = MatchReason::Manual;
    sync_engine(index);
    force_tick_ = full_refresh_ = snapshot_dirty_ = true;
    return std::nullopt;
  }
  d.retry_not_before = 0;
  open_device(index, *preset_id, MatchReason::Manual, now);
  // The selection recorded above stays in place even when the open fails; the error only tells the
  // caller that the port is not open now.
  if (!devices_[index].open_port && devices_[index].error) {
    return SessionError::invalid_input("the port could not be opened: " + *devices_[index].error);
  }
  return std::nullopt;
}

// Returns a copy of the profile that an edit or export should work on. A device already on a user
// profile gets that one; otherwise a profile is derived from its current preset. Nothing is
// registered or stored, so the id is taken only once the caller commits.
contracts::Expected<ControllerPreset, SessionError> Worker::profile_for_device(const Device& d) const {
  const ControllerPreset* preset = d.preset_id ? engine_.get_preset(*d.preset_id) : nullptr;
  if (preset == nullptr) {
    return unexpected(SessionError::invalid_input("device " + backquoted(d.port.key) + " has no mapping for a user profile"));
  }
  if (user_profile_ids_.contains(preset->id)) return *preset;
  ControllerPreset profile = derive_user_profile(*preset, d.port.name);
  std::optional<std::string> id;
  for (const auto& other : user_profile_ids_) {
    const ControllerPreset* p = engine_.get_preset(other);
    // Reuses an earlier profile only if this device is its sole key. A profile shared by two
    // devices is passed over, so changing this device does not alter the other.
    if (p != nullptr && p->device_keys == std::vector<std::string>{d.port.key}) {
      id = other;
      break;
    }
  }
  if (!id) {
    // Finds a free id. If the base is taken, trailing dashes are stripped, the rest is cut to 80
    // characters and numbers from 2 are tried: "pad-" becomes "pad-2", then "pad-3". The engine is
    // asked, so ids of presets that are not user profiles are avoided too.
    const std::string base = user_profile_id(d.port.key);
    std::string candidate = base;
    std::string stem = base;
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    stem = stem.substr(0, 80);
    for (int n = 2; engine_.get_preset(candidate) != nullptr; ++n) candidate = stem + "-" + std::to_string(n);
    id = candidate;
  }
  profile.id = *id;
  profile.device_keys = {d.port.key};
  return profile;
}

// Checks, stores and registers a user profile, in that order, so an invalid profile or a failed
// save leaves the engine unchanged. A device key belongs to one user profile at a time: other
// profiles holding one of the new profile's keys are rewritten without it in the same batch.
// Returns the profile's id.
contracts::Expected<std::string, SessionError> Worker::commit_user_profile(ControllerPreset profile, bool storage_required) {
  if (auto invalid = profile.validate()) return unexpected(SessionError::invalid_input(invalid->display()));
  if (profile.script) {
    // The compiled script is thrown away; this only proves that it compiles within the preset
    // limits before anything is written.
    auto compiled = ScriptVm::compile_with_limits(*profile.script, kPresetScriptLimits);
    if (!compiled) return unexpected(SessionError::invalid_input(compiled.error().display()));
  }
  // The new profile is always first in the batch; the storage step relies on that to write it
  // last.
  std::vector<ControllerPreset> batch{profile};
  for (const auto& other_id : user_profile_ids_) {
    // An older profile with the same id is being replaced, so it does not have to give up its
    // keys.
    if (other_id == profile.id) continue;
    const ControllerPreset* other = engine_.get_preset(other_id);
    if (other == nullptr) continue;
    ControllerPreset copy = *other;
    const auto shared = [&](const std::string& k) {
      return std::find(profile.device_keys.begin(), profile.device_keys.end(), k) != profile.device_keys.end();
    };
    if (std::none_of(copy.device_keys.begin(), copy.device_keys.end(), shared)) continue;
    // If the new profile claims k1 and another holds k1 and k2, the other goes into the batch with
    // k2 alone. It stays registered even if no key is left.
    std::erase_if(copy.device_keys, shared);
    batch.push_back(std::move(copy));
  }
  // Without a profile directory the commit fails if storage is required; otherwise saving is
  // skipped and the profile lives only in the engine.
  if (store_.dir() || storage_required) {
    if (!store_.dir()) return unexpected(SessionError::profile_storage_unavailable());
    // The copies that give up shared keys are stored before the profile that takes them: a crash
    // between the renames may leave a key unclaimed, never claimed by two files.
    std::vector<ControllerPreset> stored(batch.begin() + 1, batch.end());
    stored.push_back(batch.front());
    if (auto failed = store_.save_many(stored)) return unexpected(std::move(*failed));
  }
  for (auto& p : batch) {
    // Copied first, because the move on the next line empties the preset it comes from.
    const std::string id = p.id;
    if (auto refused = engine_.register_preset(std::move(p))) {
      return unexpected(SessionError::invalid_input(refused->display()));
    }
    match_list_stale_ = true;
    user_profile_ids_.insert(id);
    tiers_[id] = PresetTier::Generic;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      // Devices already using this id must pick up the new content; a device without a preset
      // never compares equal.
      if (devices_[i].preset_id == id) sync_engine(i);
    }
  }
  force_tick_ = full_refresh_ = snapshot_dirty_ = true;
  // Still intact, since the batch was built from a copy of the profile.
  return profile.id;
}

// Reads a profile from TOML, commits it and, if a device key is given, selects it for that device.
// Parsing, storage and device checks come first, so a refusal there changes nothing.
contracts::Expected<std::string, SessionError> Worker::import_profile(const std::string& toml,
                                                                     const std::optional<std::string>& key,
                                                                     std::uint64_t now) {
  auto read = import_profile_toml(toml);
  if (!read) return unexpected(SessionError::invalid_input(read.error().display()));
  ControllerPreset profile = std::move(read).value();
  if (!store_.dir()) return unexpected(SessionError::profile_storage_unavailable());
  if (key) {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.port.key == *key; });
    if (it == devices_.end()) return unexpected(SessionError::no_device(*key));
    if (ordinary_hid(it->port) || !decodes(profile, it->port)) {
      return unexpected(SessionError::invalid_input("profile cannot decode this device"));
    }
    if (std::find(profile.device_keys.begin(), profile.device_keys.end(), *key) == profile.device_keys.end()) {
      profile.device_keys.push_back(*key);
    }
  }
  // Importing over an existing id keeps the devices it already served: if the old preset lists k1
  // and the text lists k2, the result holds both. The base preset is carried over only when the
  // text names none.
  if (const ControllerPreset* existing = engine_.get_preset(profile.id)) {
    for (const auto& k : existing->device_keys) {
      if (std::find(profile.device_keys.begin(), profile.device_keys.end(), k) == profile.device_keys.end()) {
        profile.device_keys.push_back(k);
      }
    }
    if (!profile.base_preset) profile.base_preset = existing->base_preset;
  }
  auto committed = commit_user_profile(std::move(profile), true);
  if (!committed) return committed;
  if (key) {
    // The key is already in the committed profile, so this does not commit a second time. Flags 0
    // clears any unverified opt-in for the device. If selection fails, the error is returned but
    // the profile remains imported.
    if (auto failed = select_preset(*key, *committed, 0, now)) return unexpected(std::move(*failed));
  }
  forced_rescan_ = true;
  rescan(now);
  return committed;
}

contracts::Expected<std::string, SessionError> Worker::profile_bindings(std::int16_t slot) const {
  const auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const Device& d) { return static_cast<std::int16_t>(d.slot) == slot; });
  if (it == devices_.end()) return unexpected(SessionError::no_device("slot " + std::to_string(slot)));
  const ControllerPreset* preset = it->preset_id ? engine_.get_preset(*it->preset_id) : nullptr;
  if (preset == nullptr) return unexpected(SessionError::invalid_input("device has no active mapping"));
  // The second argument is true when the mapping comes from a user profile.
  return binding_rows_json(binding_rows(preset->mappings, user_profile_ids_.contains(preset->id)));
}

// The closing half of a manual selection for a profile that was just committed. It makes no checks
// of its own and leaves the unverified opt-in alone, so the index must be valid and the profile
// registered.
void Worker::switch_to_profile(std::size_t index, const std::string& profile_id, std::uint64_t now) {
  preset_selection_[devices_[index].port.key] = profile_id;
  Device& d = devices_[index];
  if (d.open_port) {
    d.preset_id = profile_id;
    d.match = MatchReason::Manual;
    sync_engine(index);
  } else {
    d.retry_not_before = 0;
    open_device(index, profile_id, MatchReason::Manual, now);
  }
  force_tick_ = full_refresh_ = snapshot_dirty_ = true;
}

// Answers in JSON for success and failure alike, so the request itself always gets a text reply.
std::string Worker::edit_profile(std::int16_t slot, const ProfileEdit& edit, std::uint64_t now) {
  const auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const Device& d) { return static_cast<std::int16_t>(d.slot) == slot; });
  if (it == devices_.end()) return EditError(EditErrorCode::UnknownDevice).json();
  const std::size_t index = static_cast<std::size_t>(it - devices_.begin());
  // This is a copy: the edit is applied to it, and the engine sees nothing until the commit, so a
  // refused edit leaves the device as it was.
  auto profile = profile_for_device(*it);
  if (!profile) return edit_error_of(profile.error()).json();
  auto changed = apply_edit(*profile, edit);
  if (!changed) return changed.error().json();
  const auto ok = [](const std::string& rows) { return R"({"ok":true,"rows":)" + rows + "}"; };
  // An edit that changes nothing commits nothing. That keeps a device on its present preset
  // instead of giving it a derived profile for no reason.
  if (!*changed) {
    auto rows = profile_bindings(slot);
    if (!rows) return edit_error_of(rows.error()).json();
    return ok(*rows);
  }
  // Built before the commit, because the profile is moved into it. The profile will be a user
  // profile by then, hence true.
  std::string rows = binding_rows_json(binding_rows(profile->mappings, true));
  auto committed = commit_user_profile(std::move(profile).value(), true);
  if (!committed) return edit_error_of(committed.error()).json();
  switch_to_profile(index, *committed, now);
  return ok(rows);
}

// Serves queued requests in order until the queue is empty. The mutex is held only while one
// request is taken out, so callers can queue more while the worker is busy with this one.
void Worker::handle_requests(std::uint64_t now) {
  for (;;) {
    std::optional<Request> request;
    {
      std::lock_guard lock(shared_->request_mutex);
      if (shared_->requests.empty()) return;
      request.emplace(std::move(shared_->requests.front()));
      shared_->requests.pop_front();
    }
    std::visit(
        [&](auto& body) {
          using T = std::decay_t<decltype(body)>;
          auto& reply = request->reply;
          if constexpr (std::is_same_v<T, ShowmanLockGet>) {
            // Feedback and input already waiting are processed first, so the mode returned takes
            // them into account.
            drain_feedback();
            drain_inbound();
            reply.send(ReplyValue{engine_.showman.mode});
          } else if constexpr (std::is_same_v<T, ShowmanLockSet>) {
            engine_.set_showman_lock(body.mode);
            force_tick_ = true;
            flush_engine(records::kNoDevice, now);
            snapshot_dirty_ = true;
            reply.send(ReplyValue{});
          } else if constexpr (std::is_same_v<T, RescanNow>) {
            rescan(now);
            // Published before the reply here and in the branches below that change devices, so a
            // caller that reads the device list after its answer sees the result.
            publish_snapshot();
            reply.send(ReplyValue{});
          } else if constexpr (std::is_same_v<T, SelectPreset>) {
            auto failed = select_preset(body.device_key, body.preset_id, body.flags, now);
            publish_snapshot();
            if (failed) {
              reply.send(unexpected(std::move(*failed)));
            } else {
              reply.send(ReplyValue{});
            }
          } else if constexpr (std::is_same_v<T, LearnBegin>) {
            // A held shift is released and the resulting output flushed before learning starts.
            engine_.release_shift();
            flush_engine(records::kNoDevice, now);
            learn_ = LearnPhase{};
            learn_.kind = LearnPhase::Kind::Listening;
            learn_.target = body.target;
            learn_.layer = body.layer;
            // Requests can wait behind input of the same pass: the window starts when this one
            // is served.
            learn_.deadline_us = saturating_add(shared_->now(), kLearnWindowUs);
            reply.send(ReplyValue{});
          } else if constexpr (std::is_same_v<T, LearnCaptureJson>) {
            // Input already queued is handled before the window is checked, so a control moved in
            // time is not lost to expiry. The clock is read after draining because the time passed
            // in dates from before this work.
            drain_inbound();
            const std::uint64_t at = shared_->now();
            expire_learn(at);
            reply.send(ReplyValue{learn_json(at)});
          } else if constexpr (std::is_same_v<T, LearnCommit>) {
            drain_inbound();
            const std::uint64_t at = shared_->now();
            expire_learn(at);
            auto committed = learn_commit(body.resolution, at);
            publish_snapshot();
            if (committed) {
              reply.send(ReplyValue{std::move(*committed)});
            } else {
              reply.send(unexpected(std::move(committed).error()));
            }
          } else if constexpr (std::is_same_v<T, LearnCancel>) {
            learn_ = LearnPhase{};
            reply.send(ReplyValue{});
          } else if constexpr (std::is_same_v<T, ExportProfileToml>) {
            auto it = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const Device& d) { return d.port.key == body.device_key; });
            if (it == devices_.end()) {
              reply.send(unexpected(SessionError::no_device(body.device_key)));
              // Leaves only the visitor; the loop goes on with the next request.
              return;
            }
            // A device on a preset that is not a user profile exports a freshly derived one, which
            // is neither stored nor selected.
            auto profile = profile_for_device(*it);
            if (!profile) {
              reply.send(unexpected(std::move(profile).error()));
              return;
            }
            auto text = profile->to_toml_string();
            if (!text) {
              reply.send(unexpected(SessionError::invalid_input(text.error().display())));
              return;
            }
            reply.send(ReplyValue{std::move(text).value()});
          } else if constexpr (std::is_same_v<T, ProfileBindings>) {
            auto rows = profile_bindings(body.slot);
            if (rows) {
              reply.send(ReplyValue{std::move(*rows)});
            } else {
              reply.send(unexpected(std::move(rows).error()));
            }
          } else if constexpr (std::is_same_v<T, EditProfile>) {
            std::string answer = edit_profile(body.slot, body.edit, now);
            publish_snapshot();
            reply.send(ReplyValue{std::move(answer)});
          } else if constexpr (std::is_same_v<T, ImportProfileToml>) {
            auto imported = import_profile(body.toml, body.device_key, now);
            publish_snapshot();
            if (imported) {
              reply.send(ReplyValue{std::move(*imported)});
            } else {
              reply.send(unexpected(std::move(imported).error()));
            }
          }
        },
        request->body);
  }
}

}  // namespace kavrel::hw::session
