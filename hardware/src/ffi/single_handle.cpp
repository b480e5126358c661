// The single-handle family of the C interface: one mapping engine per handle, driven entirely by
// the caller. Argument checks run in argument order; every fault stops at the boundary; no
// last-error text is kept.

#include "ffi/single_handle.h"

#include "ffi/guard.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contracts/json/writer.h"
#include "contracts/text_util.h"
#include "engine/routing/plan.h"
#include "learn/payload.h"
#include "learn/wizard.h"
#include "schema/contract_writers.h"
#include "schema/telemetry_read.h"

using kavrel::hw::HardwareEngine;

namespace {

namespace json = kavrel::contracts::json;
using kavrel::contracts::is_valid_utf8;
using kavrel::contracts::to_c_string;
using kavrel::hw::ffi::guard_i32;
using kavrel::hw::ffi::guard_ptr;

// Zero is success and negatives are failures. Functions that return a count or a mode share this
// channel, so a caller tests the sign before using the result.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kNull = -1;
constexpr std::int32_t kNotUtf8 = -2;
constexpr std::int32_t kInvalid = -3;


// A required text argument: kOk, kNull or kNotUtf8.
std::int32_t check_text(const char* text) {
  // Null is tested first because the UTF-8 check has to read the characters.
  if (text == nullptr) return kNull;
  return is_valid_utf8(text) ? kOk : kNotUtf8;
}

// The handle and the device id, in that order.
std::int32_t check_device(KavrelHardwareHandle* handle, const char* device_id) {
  // The handle wins when both arguments are bad: a null handle with a non-UTF-8 id gives -1, not
  // -2.
  if (handle == nullptr) return kNull;
  return check_text(device_id);
}

// Microseconds since the first reading in this process.
std::uint64_t ffi_host_us() {
  using Clock = std::chrono::steady_clock;
  // Set once, on the first call, and before the reading below, so elapsed time is never negative
  // and the first result is close to zero.
  static const Clock::time_point start = Clock::now();
  const auto elapsed = Clock::now() - start;
  // Whole seconds and the remaining nanoseconds are scaled separately. For 2.5 s this gives 2 and
  // 500,000,000, so 2,000,000 + 500,000 = 2,500,000; a part below one microsecond is cut off.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1'000'000u + static_cast<std::uint64_t>(nanos.count()) / 1000u;
}

// A status that tests true holds an error, hence the inverted look. Whatever the engine's reason
// was, the caller gets the single code -3.
std::int32_t status_of(const kavrel::hw::Status& status) { return status ? kInvalid : kOk; }

// Feeds a byte buffer after the common checks: handle, device id, then the buffer.
template <class Feed>
std::int32_t feed(KavrelHardwareHandle* handle, const char* device_id, const std::uint8_t* data, std::size_t len,
                  Feed&& body) {
  // The engine is reached only after every argument has passed, so a rejected call leaves it
  // untouched.
  if (const auto code = check_device(handle, device_id); code != kOk) return code;
  // A null buffer is an error only when a length is claimed. Null with length 0 goes on as an
  // empty span, and the engine call is still made.
  if (len > 0 && data == nullptr) return kNull;
  // The span only borrows the caller's buffer, which has to stay valid until this call returns.
  const std::span<const std::uint8_t> bytes = len == 0 ? std::span<const std::uint8_t>() : std::span(data, len);
  return status_of(body(handle->engine, std::string_view(device_id), bytes));
}

// Takes a queue out of the engine and writes it as one compact array.
template <class T, class Write>
char* drain(std::vector<T>& queue, Write&& write_item) {
  // The swap empties the engine's queue before anything is written, so an item is handed out once
  // and the next drain starts with what was queued since.
  std::vector<T> taken;
  taken.swap(queue);
  json::Writer w;
  // An empty queue gives an empty array, not null, so a caller can tell "nothing queued" from a
  // failed call.
  w.begin_array();
  for (const auto& item : taken) write_item(w, item);
  w.end_array();
  return to_c_string(w.str());
}

// {"deviceId": id, key: [bytes]}
void write_device_bytes(json::Writer& w, std::string_view device_id, std::string_view key,
                        std::span<const std::uint8_t> bytes) {
  // Bytes are written as decimal numbers. Device "a" with 0x90, 60, 100 under the key "bytes"
  // becomes {"deviceId":"a","bytes":[144,60,100]}.
  w.begin_object().key("deviceId").string(device_id).key(key).begin_array();
  for (const auto b : bytes) w.unsigned_integer(b);
  w.end_array().end_object();
}

// Builds a three-byte MIDI channel message: the status byte carries the type in its high half and
// the channel, 0 to 15, in its low half, and both data bytes stay below 128. A note on channel 2
// with number 60 and value 100 becomes 0x92, 60, 100.
std::array<std::uint8_t, 3> outbound_bytes(const kavrel::hw::MidiOutMessage& m) {
  using kavrel::hw::MidiMsgType;
  const auto ch = static_cast<std::uint8_t>(m.channel & 0x0F);
  switch (m.type) {
    case MidiMsgType::Note:
      // Notes go out with status 0x90 whatever the value; by MIDI convention value 0 then means
      // note off. The mask wraps larger values instead of limiting them: 200 becomes 72.
      return {static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(m.number & 0x7F),
              static_cast<std::uint8_t>(m.value & 0x7F)};
    case MidiMsgType::Cc:
      return {static_cast<std::uint8_t>(0xB0 | ch), static_cast<std::uint8_t>(m.number & 0x7F),
              static_cast<std::uint8_t>(m.value & 0x7F)};
    case MidiMsgType::PitchBend: {
      // Pitch bend has 14 bits, so here the value is limited to 16383 and not masked. It is sent
      // low seven bits first: 8192 gives 0 then 64, and 16383 gives 127 then 127.
      const std::uint16_t v = std::min<std::uint16_t>(m.value, 16383);
      return {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(v & 0x7F),
              static_cast<std::uint8_t>(v >> 7)};
    }
  }
  // Reached only when the type matches none of the cases above; the result is then three zero
  // bytes.
  return {};
}

// The name of the attached device in the smallest slot, as the routing hint.
std::optional<std::string_view> routing_hint(const HardwareEngine& engine) {
  // Scans all devices because the lowest slot need not come first in the container. On equal slots
  // the first one met is kept.
  const kavrel::hw::ConnectedDevice* first = nullptr;
  for (const auto& [id, device] : engine.devices) {
    if (first == nullptr || device.slot < first->slot) first = &device;
  }
  if (first == nullptr) return std::nullopt;
  // The view points into the device's own name inside the engine, so it must be used before that
  // device is changed or removed.
  return std::string_view(first->name);
}

}  // namespace

extern "C" {

// Creation either yields a usable handle or null, with no reason given. The unique_ptr owns the
// handle until release, so every early return and every exception frees it; after release the
// caller owns it and must pass it to kavrel_hardware_destroy.
KAVREL_EXPORT KavrelHardwareHandle* kavrel_hardware_create(const char* presets_dir) noexcept {
  try {
    auto handle = std::make_unique<KavrelHardwareHandle>();
    // A null directory is not an error: the engine is returned as constructed, with no directory
    // loaded. A path that is given, however, has to pass every check below.
    if (presets_dir == nullptr) return handle.release();
    const std::string_view raw(presets_dir);
    if (!is_valid_utf8(raw)) return nullptr;
    const auto trimmed = kavrel::contracts::trim_unicode(raw);
    // A path with nothing left after trimming is refused; it is not treated like a null one.
    if (trimmed.empty()) return nullptr;
    const std::filesystem::path dir{std::string(trimmed)};
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_directory(dir, ec)) return nullptr;
    // A directory that yields no preset at all fails the creation, so a mistyped path shows up
    // here and not as an engine without the expected presets.
    if (handle->engine.load_presets_from_dir(dir) == 0) return nullptr;
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT void kavrel_hardware_destroy(KavrelHardwareHandle* handle) noexcept {
  try {
    // Deleting null does nothing, so a null handle is accepted. The handle must not be used or
    // destroyed again afterwards.
    delete handle;
  } catch (...) {
  }
}

KAVREL_EXPORT int32_t kavrel_hardware_preset_count(KavrelHardwareHandle* handle) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    const auto n = handle->engine.presets.size();
    // Limited to the largest int32_t, since a bigger size could turn negative in the cast and read
    // as an error code.
    return static_cast<std::int32_t>(std::min<std::size_t>(n, std::numeric_limits<std::int32_t>::max()));
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_select_preset(KavrelHardwareHandle* handle, const char* device_id,
                                                    const char* preset_id) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (const auto code = check_device(handle, device_id); code != kOk) return code;
    // A null preset id is a valid request for the generic preset, unlike a null device id, which
    // is refused above.
    std::string_view preset = HardwareEngine::kGenericId;
    if (preset_id != nullptr) {
      if (!is_valid_utf8(preset_id)) return kNotUtf8;
      preset = preset_id;
    }
    return status_of(handle->engine.select_preset(device_id, preset));
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_on_device_connected(KavrelHardwareHandle* handle, const char* device_id,
                                                          const char* name, uint8_t transport) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (const auto code = check_device(handle, device_id); code != kOk) return code;
    if (const auto code = check_text(name); code != kOk) return code;
    // The transport code is converted before the engine is called, so an unknown code returns -3
    // without attaching the device.
    const auto kind = kavrel::hw::enum_from_code<kavrel::hw::ControllerTransport>(transport);
    if (!kind) return kInvalid;
    handle->engine.on_device_connected(device_id, name, *kind);
    return kOk;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_on_device_disconnected(KavrelHardwareHandle* handle,
                                                             const char* device_id) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (const auto code = check_device(handle, device_id); code != kOk) return code;
    // Success means that the arguments were valid. Nothing from the engine is passed on about
    // whether the device was attached.
    handle->engine.on_device_disconnected(device_id);
    return kOk;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_feed_midi_bytes(KavrelHardwareHandle* handle, const char* device_id,
                                                      const uint8_t* bytes, size_t len,
                                                      uint64_t timestamp_us) noexcept {
  return guard_i32([&]() -> std::int32_t {
    return feed(handle, device_id, bytes, len, [&](HardwareEngine& e, std::string_view id, auto data) {
      // The last argument is the current time. A timestamp of 0 takes it from the process clock,
      // while the timestamp itself is still passed as 0; any other value serves as both. A caller
      // with its own clock can use the clocked variant.
      return e.feed_midi_bytes(id, data, timestamp_us, timestamp_us == 0 ? ffi_host_us() : timestamp_us);
    });
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_feed_midi_bytes_clocked(KavrelHardwareHandle* handle, const char* device_id,
                                                              const uint8_t* bytes, size_t len, uint64_t timestamp_us,
                                                              uint64_t now_us) noexcept {
  return guard_i32([&]() -> std::int32_t {
    return feed(handle, device_id, bytes, len, [&](HardwareEngine& e, std::string_view id, auto data) {
      // Both times go through as given, so a now_us of 0 stays 0 here and the process clock is not
      // used.
      return e.feed_midi_bytes(id, data, timestamp_us, now_us);
    });
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_feed_ble_midi_packet(KavrelHardwareHandle* handle, const char* device_id,
                                                           const uint8_t* packet, size_t len,
                                                           uint64_t timestamp_us) noexcept {
  return guard_i32([&]() -> std::int32_t {
    return feed(handle, device_id, packet, len, [&](HardwareEngine& e, std::string_view id, auto data) {
      // Only the caller's timestamp is passed on; there is no fallback to the process clock for 0,
      // nor for HID reports below.
      return e.feed_ble_midi_packet(id, data, timestamp_us);
    });
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_feed_hid_report(KavrelHardwareHandle* handle, const char* device_id,
                                                      const uint8_t* report, size_t len,
                                                      uint64_t timestamp_us) noexcept {
  return guard_i32([&]() -> std::int32_t {
    return feed(handle, device_id, report, len, [&](HardwareEngine& e, std::string_view id, auto data) {
      return e.feed_hid_report(id, data, timestamp_us);
    });
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_tick_feedback(KavrelHardwareHandle* handle, const char* telemetry_json,
                                                    uint64_t now_us) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    if (const auto code = check_text(telemetry_json); code != kOk) return code;
    // Telemetry is parsed in full before the engine is ticked, so text that cannot be read returns
    // -3 and causes no tick.
    const auto telemetry = kavrel::hw::parse_engine_telemetry(telemetry_json);
    if (!telemetry) return kInvalid;
    return status_of(handle->engine.tick(*telemetry, now_us, false));
  });
}

KAVREL_EXPORT char* kavrel_hardware_drain_commands_json(KavrelHardwareHandle* handle) noexcept {
  // The return type is spelled out because the body returns both nullptr and a char*, which
  // deduction would not accept as one type.
  return guard_ptr([&]() -> char* {
    if (handle == nullptr) return nullptr;
    std::vector<kavrel::contracts::EngineCommand> taken;
    // The same take-then-write order as in drain, done by hand because the command writer takes
    // the whole list and not one item at a time.
    taken.swap(handle->engine.pending_commands);
    return to_c_string(kavrel::hw::engine_commands_json(taken));
  });
}

KAVREL_EXPORT char* kavrel_hardware_drain_events_json(KavrelHardwareHandle* handle) noexcept {
  return guard_ptr([&]() -> char* {
    if (handle == nullptr) return nullptr;
    return drain(handle->engine.pending_controller_events,
                 [](json::Writer& w, const kavrel::hw::ControllerEvent& e) { e.write_json(w); });
  });
}

KAVREL_EXPORT char* kavrel_hardware_drain_ui_events_json(KavrelHardwareHandle* handle) noexcept {
  return guard_ptr([&]() -> char* {
    if (handle == nullptr) return nullptr;
    return drain(handle->engine.pending_ui_events,
                 [](json::Writer& w, const kavrel::hw::HardwareUiEvent& e) { e.write_json(w); });
  });
}

KAVREL_EXPORT char* kavrel_hardware_drain_midi_out_json(KavrelHardwareHandle* handle) noexcept {
  return guard_ptr([&]() -> char* {
    if (handle == nullptr) return nullptr;
    return drain(handle->engine.pending_midi_out, [](json::Writer& w, const auto& item) {
      // Each item pairs a device id with a message that is still structured; it becomes raw bytes
      // only here, when drained.
      write_device_bytes(w, item.first, "bytes", outbound_bytes(item.second));
    });
  });
}

KAVREL_EXPORT char* kavrel_hardware_drain_hid_out_json(KavrelHardwareHandle* handle) noexcept {
  return guard_ptr([&]() -> char* {
    if (handle == nullptr) return nullptr;
    return drain(handle->engine.pending_hid_out, [](json::Writer& w, const auto& item) {
      // HID items already hold their bytes, so they are written unchanged, under "report" instead
      // of "bytes".
      write_device_bytes(w, item.first, "report", item.second);
    });
  });
}

KAVREL_EXPORT char* kavrel_hardware_export_mapping_json(KavrelHardwareHandle* handle, const char* device_id) noexcept {
  return guard_ptr([&]() -> char* {
    // A text result has no room for a status code, so a bad argument and a failed export both come
    // back as null.
    if (check_device(handle, device_id) != kOk) return nullptr;
    auto text = kavrel::hw::learn::export_mapping_json(handle->engine, device_id);
    if (!text) return nullptr;
    return to_c_string(text.value());
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_import_mapping_json(KavrelHardwareHandle* handle,
                                                          const char* payload_json) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    if (const auto code = check_text(payload_json); code != kOk) return code;
    auto& e = handle->engine;
    // The wizard is a short-lived object working on the engine's own learn state and bindings, so
    // nothing has to be copied back after the import.
    auto summary = kavrel::hw::learn::MidiLearnWizard(e.learn_state, e.learned_bindings).import_supabase_json(payload_json);
    if (!summary) return kInvalid;
    // The result is the number of accepted bindings. Zero is therefore a successful import that
    // accepted none, and only a negative result is a failure.
    return static_cast<std::int32_t>(
        std::min<std::size_t>(summary.value().accepted_count, std::numeric_limits<std::int32_t>::max()));
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_learn_start(KavrelHardwareHandle* handle, const char* target_json, uint8_t layer,
                                                  uint64_t now_us) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    if (const auto code = check_text(target_json); code != kOk) return code;
    // The target is read before anything changes, so a bad one leaves a learn session in progress
    // and the shift state as they were.
    const auto target = kavrel::hw::learn::read_learn_target(target_json);
    if (!target) return kInvalid;
    auto& e = handle->engine;
    e.release_shift();
    // Only 1 selects the shift layer. Every other value, such as 0 or 2, means the normal layer
    // and is not refused, unlike unknown transport and lock codes.
    const auto on_layer = layer == 1 ? kavrel::hw::ControllerLayer::Shift : kavrel::hw::ControllerLayer::Normal;
    kavrel::hw::learn::MidiLearnWizard(e.learn_state, e.learned_bindings).start(*target, on_layer, now_us);
    // Queued after start so that the event carries the new state.
    e.pending_ui_events.push_back({kavrel::hw::ui_event::LearnStateUpdated{e.learn_state}});
    return kOk;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_learn_cancel(KavrelHardwareHandle* handle) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    auto& e = handle->engine;
    // Replaces the whole learn state with a default one and leaves the learned bindings alone. It
    // also succeeds when nothing is being learned, and each call queues an event.
    e.learn_state = kavrel::hw::LearnState{};
    e.pending_ui_events.push_back({kavrel::hw::ui_event::LearnStateUpdated{e.learn_state}});
    return kOk;
  });
}

KAVREL_EXPORT char* kavrel_hardware_learn_state_json(KavrelHardwareHandle* handle, uint64_t now_us) noexcept {
  return guard_ptr([&]() -> char* {
    if (handle == nullptr) return nullptr;
    auto& e = handle->engine;
    // Reading the state can change it: a session that has run out is expired first, so the text
    // below is current. An event is queued only when that happened, so polling does not fill the
    // queue. Pass a now_us from the same clock as for learn_start.
    if (kavrel::hw::learn::MidiLearnWizard(e.learn_state, e.learned_bindings).expire(now_us)) {
      e.pending_ui_events.push_back({kavrel::hw::ui_event::LearnStateUpdated{e.learn_state}});
    }
    json::Writer w;
    e.learn_state.write_json(w);
    return to_c_string(w.str());
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_learn_resolve_conflict(KavrelHardwareHandle* handle, uint8_t accept) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    // Any non-zero value accepts. A refusal by the engine comes back as -3.
    return handle->engine.resolve_learn_conflict(accept != 0) ? kOk : kInvalid;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_set_showman_lock(KavrelHardwareHandle* handle, uint8_t mode) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    // An unknown mode returns before the engine is called, so the present lock stays in force.
    const auto lock = kavrel::hw::enum_from_code<kavrel::hw::ShowmanLockMode>(mode);
    if (!lock) return kInvalid;
    handle->engine.set_showman_lock(*lock);
    return kOk;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_get_showman_lock(KavrelHardwareHandle* handle) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (handle == nullptr) return kNull;
    return kavrel::hw::enum_code(handle->engine.showman.mode);
  });
}

KAVREL_EXPORT char* kavrel_hardware_compute_audio_routing_json(KavrelHardwareHandle* handle, const char* devices_json,
                                                               uint8_t split_mono) noexcept {
  return guard_ptr([&]() -> char* {
    // The handle is tested first, and both failures give null.
    if (handle == nullptr || check_text(devices_json) != kOk) return nullptr;
    const auto devices = kavrel::hw::parse_audio_device_list(devices_json);
    if (!devices) return nullptr;
    // The hint is the name of the lowest-slot device, or nothing when none is attached. It borrows
    // from the engine, which is not changed while the plan is computed.
    auto plan = kavrel::hw::AudioRoutingMatrix::compute_plan(*devices, routing_hint(handle->engine), std::nullopt,
                                                            std::nullopt, split_mono != 0);
    if (!plan) return nullptr;
    return to_c_string(plan.value().to_json());
  });
}

}  // extern "C"
