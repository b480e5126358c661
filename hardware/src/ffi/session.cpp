// The session family of the C interface: argument checks, conversions, fault catching and the
// per-handle last error around the hardware session.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "contracts/json/reader.h"
#include "contracts/text_util.h"
#include "kavrel/hardware.h"
#include "ffi/guard.h"
#include "ffi/session_handle.h"
#include "schema/json_forms.h"
#include "learn/payload.h"
#include "schema/learn.h"
#include "session/capabilities.h"
#include "session/session.h"

using kavrel::hw::SessionError;
using kavrel::hw::ShowmanLockMode;
using kavrel::hw::session::HardwareSession;
using kavrel::hw::session::SessionConfig;

// The object behind the opaque C handle: start creates it and stop deletes it. It is the sole
// owner of the session.
struct KavrelHardwareSession {
  std::unique_ptr<HardwareSession> session;
  // Guards last_error only; calls into the session are made without it.
  std::mutex error_mutex;
  // Holds the latest recorded failure. A later success does not clear it, so it has meaning only
  // right after a call that failed.
  std::optional<std::string> last_error;

  // Records the error's text as the last error and answers its status code.
  std::int32_t fail(const SessionError& error) {
    // The text is built before the lock is taken, so the lock covers no more than the move.
    std::string text = error.display();
    std::lock_guard lock(error_mutex);
    last_error = std::move(text);
    return error.status_code();
  }
};

namespace {

constexpr std::size_t kChunk = 64;
// Counts go back as signed 32-bit numbers that share their range with negative codes such as -1,
// so no count may exceed 2147483647.
constexpr std::uint32_t kMaxCount = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

using kavrel::contracts::to_c_string;

using kavrel::hw::ffi::guard_i32;
using kavrel::hw::ffi::guard_ptr;

// The set folds repeated keys into one. An unset folder leaves the session config's own value in
// place.
struct StartOptions {
  std::set<std::string> accepted_device_keys;
  std::optional<std::string> user_profiles_dir;
};

// Reads the options from JSON text. The first failure ends the reading and is passed back, so a
// caller never sees half-filled options.
kavrel::contracts::Expected<StartOptions, kavrel::contracts::json::Error> read_start_options(std::string_view text) {
  namespace json = kavrel::contracts::json;
  return json::read(text, [](json::Value root) -> kavrel::contracts::Expected<StartOptions, json::Error> {
    static constexpr std::string_view kFields[] = {"accepted_device_keys", "user_profiles_dir"};
    StartOptions options;
    // Shared by the short array form and the general path below, so both fill the keys in the same
    // way.
    const auto read_keys = [&](json::Value v) {
      return json::read_elements(v, [&](std::size_t, json::Value element) -> std::optional<json::Error> {
        auto key = element.to_string();
        if (!key) return std::move(key.error());
        options.accepted_device_keys.insert(std::move(*key));
        return std::nullopt;
      });
    };
    // The array form may leave out its second element.
    if (root.kind() == json::Kind::array && root.size() == 1) {
      // For example [["k1", "k2"]] gives two accepted keys and no profile folder.
      if (auto failure = read_keys(root.element(0))) return kavrel::contracts::unexpected(std::move(*failure));
      return options;
    }
    json::Shape shape{kFields, "struct StartOptions", 0b11, true, true, {}, 0};
    auto failure = json::read_fields(root, shape, [&](std::size_t field, json::Value v) -> std::optional<json::Error> {
      // The field number is the position in kFields: 0 is the key list, 1 the folder.
      if (field == 0) return read_keys(v);
      // An explicit null counts the same as leaving the folder out.
      if (v.is_null()) return std::nullopt;
      auto dir = v.to_string();
      if (!dir) return std::move(dir.error());
      options.user_profiles_dir = std::move(*dir);
      return std::nullopt;
    });
    if (failure) return kavrel::contracts::unexpected(std::move(*failure));
    return options;
  });
}

// Strips the six ASCII whitespace characters, whatever the locale. The result is a view into the
// caller's text, empty when there was nothing but whitespace.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A caller that passes null gives up the text and sees only the null handle. On success start
// never comes here, so *error_out keeps whatever it held before.
void report_start_failure(char** error_out, std::string_view text) noexcept {
  if (error_out != nullptr) *error_out = to_c_string(text);
}

// Drains a ring through a fixed stack buffer in chunks of 64 records.
template <class Record, class Op>
std::int32_t drain_in_chunks(KavrelHardwareSession* s, Record* out, std::uint32_t capacity, Op&& op) {
  // The limit is fixed before the loop, so the total always fits the signed result.
  const std::size_t limit = std::min(capacity, kMaxCount);
  Record buffer[kChunk];
  std::size_t taken = 0;
  bool first = true;
  do {
    // The last request shrinks to what is left: a capacity of 150 asks for 64, 64 and then 22, and
    // the copy never runs past the caller's array.
    const std::size_t ask = std::min(kChunk, limit - taken);
    auto got = op(buffer, ask);
    if (!got) {
      // Only a failure of the first chunk is reported. Later on, records have already been copied
      // out, and answering an error would hide them from the caller, so the count so far is
      // returned and the error is not recorded.
      if (first) return s->fail(got.error());
      break;
    }
    first = false;
    // A plain byte copy, so Record has to be trivially copyable.
    if (*got > 0) std::memcpy(out + taken, buffer, *got * sizeof(Record));
    taken += *got;
    // A chunk that comes back short means nothing more was waiting, so the loop ends without
    // another request.
    if (*got == 0 || *got < ask) break;
  } while (taken < limit);
  return static_cast<std::int32_t>(taken);
}

}  // namespace

namespace kavrel::hw::session {

// Gives C++ code the session behind a handle. The handle must not be null and must come from a
// successful start.
HardwareSession& session_of(KavrelHardwareSession* handle) { return *handle->session; }

}  // namespace kavrel::hw::session

extern "C" {

// Checks the folder, then the config text, and starts the session only when both are good. Every
// failure answers null and, if the caller gave a place for it, a text; there is no handle yet that
// could keep a last error.
KAVREL_EXPORT KavrelHardwareSession* kavrel_hardware_session_start(const char* presets_dir, uint32_t flags,
                                                                  const char* config_json,
                                                                  char** error_out) noexcept {
  try {
    SessionConfig config;
    // A null folder keeps the config's default, while a given but blank one is refused below, so
    // an empty setting is not taken for the default.
    if (presets_dir != nullptr) {
      const std::string_view raw(presets_dir);
      if (!kavrel::contracts::is_valid_utf8(raw)) {
        report_start_failure(error_out, "presets folder path is not valid UTF-8");
        return nullptr;
      }
      const auto path = trim(raw);
      if (path.empty()) {
        report_start_failure(error_out, "presets folder path is empty");
        return nullptr;
      }
      config.presets_dir = std::filesystem::path(std::string(path));
    }
    // Null means no options at all; an empty string is still parsed as JSON.
    if (config_json != nullptr) {
      const std::string_view text(config_json);
      if (!kavrel::contracts::is_valid_utf8(text)) {
        report_start_failure(error_out, "invalid config UTF-8");
        return nullptr;
      }
      auto options = read_start_options(text);
      if (!options) {
        report_start_failure(error_out, "invalid session config: " + options.error().text());
        return nullptr;
      }
      config.accepted_device_keys = std::move(options->accepted_device_keys);
      if (options->user_profiles_dir) config.user_profiles_dir = std::filesystem::path(*options->user_profiles_dir);
    }
    config.rescan_interval = std::chrono::milliseconds(100);
    config.start_timeout = std::chrono::seconds(20);
    // Takes over the config and runs the start itself; the flags are passed on unread.
    auto started = HardwareSession::start_desktop(std::move(config), flags);
    if (!started) {
      report_start_failure(error_out, started.error().display());
      return nullptr;
    }
    // The handle is allocated after the session has started. If this throws, the local result
    // still owns the session and destroys it on the way to the catch.
    auto* handle = new KavrelHardwareSession();
    handle->session = std::move(*started);
    return handle;
  } catch (...) {
    // No exception may cross into C, so whatever was thrown becomes this fixed text.
    report_start_failure(error_out, "the hardware session panicked while starting");
    return nullptr;
  }
}

// Ends the session and frees the handle whatever the outcome, so the handle must not be used again
// even after an error code. That code is the only trace of a failed stop, because the last error
// goes with the handle. A null handle is a successful no-op.
KAVREL_EXPORT int32_t kavrel_hardware_session_stop(KavrelHardwareSession* session) noexcept {
  if (session == nullptr) return 0;
  std::int32_t code = 0;
  try {
    if (auto error = session->session->stop()) code = error->status_code();
  } catch (...) {
    code = -4;
  }
  // A separate try, so the handle is deleted even when stop has thrown.
  try {
    delete session;
  } catch (...) {
  }
  return code;
}

// Null means either no handle or no failure so far. Reading does not clear the text, so a second
// call gives it again.
KAVREL_EXPORT char* kavrel_hardware_session_last_error(KavrelHardwareSession* session) noexcept {
  return guard_ptr([&]() -> char* {
    if (session == nullptr) return nullptr;
    // Held until the C string is made, so a failure on another thread cannot replace the text
    // halfway.
    std::lock_guard lock(session->error_mutex);
    return session->last_error ? to_c_string(*session->last_error) : nullptr;
  });
}

// A null handle reads as time 0.
KAVREL_EXPORT uint64_t kavrel_hardware_session_now_us(KavrelHardwareSession* session) noexcept {
  return session == nullptr ? 0 : session->session->now_us();
}

KAVREL_EXPORT int32_t kavrel_hardware_session_poll_commands(KavrelHardwareSession* session, KavrelHwCommand* out,
                                                            uint32_t capacity) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    // Checked before the capacity, so a call with capacity 0 still tells whether the session runs:
    // 0 if it does, an error code if not.
    if (!session->session->shared()->running.load()) return session->fail(SessionError::not_running());
    if (capacity == 0) return 0;
    if (out == nullptr) return -1;
    return drain_in_chunks(session, out, capacity, [&](KavrelHwCommand* buffer, std::size_t n) {
      return session->session->poll_commands(buffer, n);
    });
  });
}

// Answers how many records the session queued. A count of 0 is accepted before the pointer is
// checked, so null with 0 is a valid empty call.
KAVREL_EXPORT int32_t kavrel_hardware_session_send_feedback(KavrelHardwareSession* session,
                                                            const KavrelHwFeedback* records, uint32_t count) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    if (count == 0) return 0;
    if (records == nullptr) return -1;
    // A count above the signed limit is cut to it, so at most that many records are offered in one
    // call.
    auto queued = session->session->send_feedback(records, std::min(count, kMaxCount));
    if (!queued) return session->fail(queued.error());
    return static_cast<std::int32_t>(*queued);
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_session_raw_monitor_drain(KavrelHardwareSession* session, KavrelHwRawEvent* out,
                                                                uint32_t capacity) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    if (capacity > 0 && out == nullptr) return -1;
    // Even with no room for records the session is asked once, so its error still reaches the
    // caller. The array has one element because C++ has no zero-length arrays, and nothing is to
    // be written to it.
    if (capacity == 0) {
      KavrelHwRawEvent none[1];
      auto got = session->session->raw_monitor_drain(none, 0);
      if (!got) return session->fail(got.error());
      return 0;
    }
    return drain_in_chunks(session, out, capacity, [&](KavrelHwRawEvent* buffer, std::size_t n) {
      return session->session->raw_monitor_drain(buffer, n);
    });
  });
}

KAVREL_EXPORT char* kavrel_hardware_session_devices_json(KavrelHardwareSession* session) noexcept {
  return guard_ptr([&]() -> char* {
    if (session == nullptr) return nullptr;
    return to_c_string(session->session->devices_json());
  });
}

KAVREL_EXPORT char* kavrel_hardware_session_load_report_json(KavrelHardwareSession* session) noexcept {
  return guard_ptr([&]() -> char* {
    if (session == nullptr) return nullptr;
    return to_c_string(session->session->load_report_json());
  });
}

// Takes no handle, so it can be called before a session is started.
KAVREL_EXPORT char* kavrel_hardware_session_capabilities_json(void) noexcept {
  return guard_ptr([]() -> char* { return to_c_string(kavrel::hw::session::capabilities_json()); });
}

// On success the answer is the mode's number, the same one that the setter below accepts.
KAVREL_EXPORT int32_t kavrel_hardware_session_showman_lock(KavrelHardwareSession* session) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    auto mode = session->session->showman_lock();
    if (!mode) return session->fail(mode.error());
    return static_cast<std::int32_t>(*mode);
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_session_set_showman_lock(KavrelHardwareSession* session, uint8_t mode) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    // Checked before the cast, which would otherwise turn a number such as 3 into a mode without a
    // name.
    if (mode > 2) return session->fail(SessionError::invalid_input("unknown Showman Lock mode"));
    if (auto error = session->session->set_showman_lock(static_cast<ShowmanLockMode>(mode))) {
      return session->fail(*error);
    }
    return 0;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_session_rescan_now(KavrelHardwareSession* session) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    if (auto error = session->session->rescan_now()) return session->fail(*error);
    return 0;
  });
}

// Finds the device in the given slot through the session's own device list and then selects by the
// device's id. Should the slots change between the two steps, the choice still goes to the device
// that was found.
KAVREL_EXPORT int32_t kavrel_hardware_session_select_preset(KavrelHardwareSession* session, int16_t slot,
                                                            const char* preset_id, uint32_t flags) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    // Parsing without exceptions: broken text gives a discarded value, answered with -3 and no
    // last error.
    const auto snapshot = nlohmann::json::parse(session->session->devices_json(), nullptr, false);
    if (snapshot.is_discarded()) return -3;
    std::optional<std::string> key;
    if (snapshot.is_object() && snapshot.contains("devices") && snapshot["devices"].is_array()) {
      for (const auto& device : snapshot["devices"]) {
        if (!device.is_object() || !device.contains("slot")) continue;
        const auto& s = device["slot"];
        // The type is tested first because get throws on a value that is not a number.
        if (!s.is_number_integer() || s.get<std::int64_t>() != slot) continue;
        if (device.contains("id") && device["id"].is_string()) key = device["id"].get<std::string>();
        // The first entry with this slot ends the search. If it has no text id, the key stays
        // unset and the call reports that there is no device.
        break;
      }
    }
    if (!key) return session->fail(SessionError::no_device("slot " + std::to_string(slot)));
    std::optional<std::string> id;
    // A null preset id is passed on as "none given", which differs from an empty string.
    if (preset_id != nullptr) {
      if (!kavrel::contracts::is_valid_utf8(preset_id)) return -2;
      id = std::string(preset_id);
    }
    if (auto error = session->session->select_preset(std::move(*key), std::move(id), flags)) {
      return session->fail(*error);
    }
    return 0;
  });
}

// The profile text is required and the device id is optional. Codes -1 and -2 for bad arguments
// leave the last error as it was; a failure inside the session replaces it.
KAVREL_EXPORT int32_t kavrel_hardware_session_import_profile_toml(KavrelHardwareSession* session, const char* toml,
                                                                  const char* device_id) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr || toml == nullptr) return -1;
    if (!kavrel::contracts::is_valid_utf8(toml)) return -2;
    std::optional<std::string> key;
    if (device_id != nullptr) {
      if (!kavrel::contracts::is_valid_utf8(device_id)) return -2;
      key = std::string(device_id);
    }
    auto imported = session->session->import_profile_toml(toml, std::move(key));
    if (!imported) return session->fail(imported.error());
    return 0;
  });
}

// Null can mean bad arguments, which leave no text behind, or a failed export, whose reason is
// then the last error.
KAVREL_EXPORT char* kavrel_hardware_session_export_profile_toml(KavrelHardwareSession* session,
                                                                const char* device_id) noexcept {
  return guard_ptr([&]() -> char* {
    if (session == nullptr || device_id == nullptr || !kavrel::contracts::is_valid_utf8(device_id)) return nullptr;
    auto text = session->session->export_profile_toml(device_id);
    if (!text) {
      session->fail(text.error());
      return nullptr;
    }
    return to_c_string(*text);
  });
}


KAVREL_EXPORT char* kavrel_hardware_session_profile_bindings_json(KavrelHardwareSession* session,
                                                                  int16_t slot) noexcept {
  return guard_ptr([&]() -> char* {
    if (session == nullptr) return nullptr;
    auto rows = session->session->profile_bindings(slot);
    if (!rows) {
      // The returned status code is dropped, since a text function has only null to answer with;
      // the call is made to record the reason.
      session->fail(rows.error());
      return nullptr;
    }
    return to_c_string(*rows);
  });
}

// Unlike the other text calls, this one answers bad input with a JSON error instead of null. Null
// is left for a missing handle or an exception, and the last error is not touched.
KAVREL_EXPORT char* kavrel_hardware_session_profile_edit_json(KavrelHardwareSession* session, int16_t slot,
                                                              const char* edit_json) noexcept {
  using kavrel::hw::session::EditErrorCode;
  return guard_ptr([&]() -> char* {
    if (session == nullptr) return nullptr;
    const auto refused = [] { return to_c_string(kavrel::hw::session::EditError(EditErrorCode::InvalidInput).json()); };
    if (edit_json == nullptr) return refused();
    const std::string_view text(edit_json);
    // The size is compared first, so an oversized text is neither scanned for UTF-8 nor parsed.
    if (text.size() > kavrel::hw::session::kMaxEditBytes || !kavrel::contracts::is_valid_utf8(text)) return refused();
    auto edit = kavrel::hw::session::read_profile_edit(text);
    if (!edit) return refused();
    return to_c_string(session->session->profile_edit(slot, std::move(*edit)));
  });
}

KAVREL_EXPORT char* kavrel_hardware_session_learn_targets_json(void) noexcept {
  return guard_ptr([]() -> char* { return to_c_string(kavrel::hw::learnable_targets_json()); });
}

// Checks run from cheap to costly: pointers, encoding, the target's JSON, then the layer. The
// session is asked only when all have passed, so a refused call leaves its learn state alone.
KAVREL_EXPORT int32_t kavrel_hardware_session_learn_begin(KavrelHardwareSession* session, const char* target_json,
                                                          uint8_t layer) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr || target_json == nullptr) return -1;
    if (!kavrel::contracts::is_valid_utf8(target_json)) return -2;
    auto target = kavrel::hw::learn::read_learn_target(target_json);
    if (!target) return session->fail(SessionError::invalid_input("learn target: " + target.error().text()));
    // Only layers 0 and 1 exist here.
    if (layer > 1) return session->fail(SessionError::invalid_input("unknown layer " + std::to_string(layer)));
    if (auto failed = session->session->learn_begin(std::move(*target), layer)) return session->fail(*failed);
    return 0;
  });
}

KAVREL_EXPORT char* kavrel_hardware_session_learn_capture(KavrelHardwareSession* session) noexcept {
  return guard_ptr([&]() -> char* {
    if (session == nullptr) return nullptr;
    auto text = session->session->learn_capture_json();
    if (!text) {
      session->fail(text.error());
      return nullptr;
    }
    return to_c_string(*text);
  });
}

// Accepts resolutions 0 to 2. What the session answers on success is not passed on; the caller
// gets 0.
KAVREL_EXPORT int32_t kavrel_hardware_session_learn_commit(KavrelHardwareSession* session,
                                                           uint8_t resolution) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    if (resolution > 2) return session->fail(SessionError::invalid_input("unknown learn resolution"));
    auto committed = session->session->learn_commit_resolved(resolution);
    if (!committed) return session->fail(committed.error());
    return 0;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_session_learn_cancel(KavrelHardwareSession* session) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr) return -1;
    if (auto failed = session->session->learn_cancel()) return session->fail(*failed);
    return 0;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_session_ble_connect(KavrelHardwareSession* session, const char* device_id,
                                                          const char* name) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr || device_id == nullptr) return -1;
    std::optional<std::string_view> display;
    // The name is optional. The view points into the caller's string, which has to stay alive for
    // the length of this call.
    if (name != nullptr) display = std::string_view(name);
    if (auto failed = session->session->ble_connect(device_id, display)) return session->fail(*failed);
    return 0;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_session_ble_disconnect(KavrelHardwareSession* session,
                                                             const char* device_id) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr || device_id == nullptr) return -1;
    if (auto failed = session->session->ble_disconnect(device_id)) return session->fail(*failed);
    return 0;
  });
}

KAVREL_EXPORT int32_t kavrel_hardware_session_ble_feed_packet(KavrelHardwareSession* session, const char* device_id,
                                                              const uint8_t* bytes, intptr_t length,
                                                              uint64_t /*timestamp_us*/) noexcept {
  return guard_i32([&]() -> std::int32_t {
    if (session == nullptr || device_id == nullptr) return -1;
    // Refused before the pointer is looked at: a negative length cannot be a packet.
    if (length < 0) return session->fail(SessionError::invalid_input("BLE packet length is negative"));
    // An empty packet may come with a null pointer; the span below is then simply empty.
    if (length > 0 && bytes == nullptr) return -1;
    const std::span<const std::uint8_t> packet(bytes, static_cast<std::size_t>(length));
    auto delivered = session->session->ble_feed_packet(device_id, packet);
    if (!delivered) return session->fail(delivered.error());
    // The session's count is wider than the result, so it is capped before the cast rather than
    // turning negative.
    return static_cast<std::int32_t>(std::min<std::size_t>(*delivered, kMaxCount));
  });
}

// Null is also the answer when no packets are waiting. As a success does not clear the last error,
// a text found there afterwards may belong to an earlier call.
KAVREL_EXPORT char* kavrel_hardware_session_ble_drain_out_json(KavrelHardwareSession* session,
                                                              const char* device_id) noexcept {
  return guard_ptr([&]() -> char* {
    if (session == nullptr || device_id == nullptr) return nullptr;
    auto packets = session->session->ble_drain_outbound_packets(device_id);
    if (!packets) {
      session->fail(packets.error());
      return nullptr;
    }
    if (packets->empty()) return nullptr;
    // dump throws on strings that are not valid UTF-8. Caught here, the failure leaves a reason in
    // the last error; the outer guard would answer null without one.
    try {
      return to_c_string(nlohmann::json(*packets).dump());
    } catch (const std::exception& e) {
      session->fail(SessionError::invalid_input(std::string("BLE packets cannot be written: ") + e.what()));
      return nullptr;
    }
  });
}

}  // extern "C"
