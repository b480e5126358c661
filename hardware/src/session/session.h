#pragma once
// The hardware session: shared state between the session handle and its worker thread, the start
// and stop sequences, the request exchange and the ring operations other threads call directly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "contracts/expected.h"
#include "engine/events.h"
#include "kavrel/hw_records.h"
#include "schema/enums.h"
#include "session/editing.h"
#include "session/ring.h"
#include "session/session_error.h"
#include "transport/ble_midi.h"
#include "transport/port.h"

namespace kavrel::hw::session {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kCommandSlots = 4096;
inline constexpr std::size_t kFeedbackSlots = 1024;
inline constexpr std::size_t kRawSlots = 2048;
inline constexpr auto kRequestWait = std::chrono::seconds(5);
inline constexpr auto kStopWait = std::chrono::milliseconds(900);
inline constexpr std::uint64_t kMonitorLeaseUs = 2'000'000;

// Microseconds since `started_at`, saturating.
std::uint64_t now_us(Clock::time_point started_at) noexcept;
// The rescan period in whole microseconds, clamped to 10,000..100,000.
std::uint64_t clamp_rescan_interval_us(std::chrono::nanoseconds interval) noexcept;

struct SessionConfig {
  std::optional<std::filesystem::path> presets_dir;
  std::optional<std::filesystem::path> user_profiles_dir;
  std::chrono::nanoseconds rescan_interval = std::chrono::milliseconds(100);
  std::chrono::nanoseconds start_timeout = std::chrono::seconds(20);
  std::set<std::string> accepted_device_keys;
  // Called on the worker thread each time it enters a phase (after the phase is visible). Tests
  // use it to slow a phase down or to make the worker fail.
  std::function<void(std::string_view phase)> phase_hook;
  // The session's monotonic time in microseconds, in place of the steady clock since the start;
  // called from any thread, so it must be safe to call concurrently. Tests run the worker on a
  // clock of their own with it.
  std::function<std::uint64_t()> clock;
  // Called on the worker thread after each feedback tick, with the time the tick ran at.
  std::function<void(std::uint64_t now_us)> tick_hook;
};

using TransportFactory = std::function<std::vector<TransportSlot>()>;

// One-message channel from the worker to a waiting caller. The sender closes it when dropped
// without sending, so the waiter never waits for a message that cannot come.
template <class T>
class OneSlot {
 public:
  enum class Wait : std::uint8_t { Received, Closed, TimedOut };

  void send(T value) {
    std::lock_guard lock(mutex_);
    if (!value_ && !closed_) value_ = std::move(value);
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  Wait wait_for(std::chrono::nanoseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value() || closed_; });
    if (value_) {
      out = std::move(value_);
      value_.reset();
      closed_ = true;  // a later reply is discarded
      return Wait::Received;
    }
    if (closed_) return Wait::Closed;
    closed_ = true;  // the waiter is gone; a late reply is dropped
    return Wait::TimedOut;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool closed_ = false;
};

// The sending end of a one-message channel: closes the channel when dropped unsent.
template <class T>
class SlotSender {
 public:
  explicit SlotSender(std::shared_ptr<OneSlot<T>> slot) : slot_(std::move(slot)) {}
  SlotSender(SlotSender&&) noexcept = default;
  SlotSender& operator=(SlotSender&& other) noexcept {
    if (this != &other) {
      if (slot_) slot_->close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  SlotSender(const SlotSender&) = delete;
  SlotSender& operator=(const SlotSender&) = delete;
  ~SlotSender() {
    if (slot_) slot_->close();
  }
  void send(T value) {
    if (!slot_) return;
    slot_->send(std::move(value));
    slot_.reset();
  }

 private:
  std::shared_ptr<OneSlot<T>> slot_;
};

// What a worker-answered request replies.
using ReplyValue = std::variant<std::monostate, ShowmanLockMode, std::string>;
using Reply = contracts::Expected<ReplyValue, SessionError>;

struct ShowmanLockGet {};
struct ShowmanLockSet {
  ShowmanLockMode mode = ShowmanLockMode::Off;
};
struct RescanNow {};
struct SelectPreset {
  std::string device_key;
  std::optional<std::string> preset_id;
  std::uint32_t flags = 0;
};
struct LearnBegin {
  LearnTarget target;
  std::uint8_t layer = 0;
};
struct LearnCaptureJson {};
struct LearnCommit {
  std::uint8_t resolution = 0;
};
struct LearnCancel {};
struct ProfileBindings {
  std::int16_t slot = 0;
};
struct EditProfile {
  std::int16_t slot = 0;
  ProfileEdit edit;
};
struct ExportProfileToml {
  std::string device_key;
};
struct ImportProfileToml {
  std::string toml;
  std::optional<std::string> device_key;
};
using RequestBody = std::variant<ShowmanLockGet, ShowmanLockSet, RescanNow, SelectPreset, LearnBegin, LearnCaptureJson,
                                 LearnCommit, LearnCancel, ExportProfileToml, ImportProfileToml, ProfileBindings,
                                 EditProfile>;

struct Request {
  RequestBody body;
  SlotSender<Reply> reply;
};

// The state the session handle and the worker own together. A worker that was detached after a
// time-out keeps it alive until it ends.
struct Shared {
  explicit Shared(Clock::time_point start) : started_at(start) {}

  const Clock::time_point started_at;
  SessionWaker waker;

  Ring<KavrelHwCommand> commands{kCommandSlots};
  Ring<KavrelHwFeedback> feedback{kFeedbackSlots};
  Ring<KavrelHwRawEvent> raw{kRawSlots};
  // The ends other threads use; they are only ever try-locked.
  std::mutex commands_consumer;
  std::mutex feedback_producer;
  std::mutex raw_consumer;

  LoopbackHub ble_hub;
  // One decoder per Bluetooth LE MIDI peripheral key; it keeps its state between packets.
  std::mutex ble_codecs_mutex;
  std::map<std::string, BleMidiCodec, std::less<>> ble_codecs;

  mutable std::mutex phase_mutex;
  std::string_view phase = "preset loading";

  mutable std::mutex snapshot_mutex;
  std::string snapshot_json;
  mutable std::mutex load_report_mutex;
  std::string load_report;

  // The request channel; `receiver_gone` is set when the worker ends.
  std::mutex request_mutex;
  std::deque<Request> requests;
  bool receiver_gone = false;

  std::atomic<std::uint64_t> monitor_until_us{0};
  std::atomic<std::uint64_t> commands_dropped{0};
  std::atomic<std::uint64_t> commands_unrepresentable{0};
  std::atomic<std::uint64_t> monitor_dropped{0};
  std::atomic<std::uint64_t> feedback_rejected{0};
  std::atomic<std::uint64_t> hid_output_reports_suppressed{0};

  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{true};
  // Set by the worker thread as the last thing it does, and when it ended through a fault.
  std::atomic<bool> worker_finished{false};
  std::atomic<bool> worker_faulted{false};

  // Set before the worker starts and never changed afterwards.
  std::function<std::uint64_t()> clock;

  std::uint64_t now() const noexcept { return clock ? clock() : now_us(started_at); }
  std::string worker_phase() const {
    std::lock_guard lock(phase_mutex);
    return std::string(phase);
  }
  void set_snapshot(std::string text) {
    std::lock_guard lock(snapshot_mutex);
    snapshot_json = std::move(text);
  }
};

class HardwareSession {
 public:
  // Bit 0: the MIDI slot and the Bluetooth LE MIDI slot; bit 1: the HID slot.
  static contracts::Expected<std::unique_ptr<HardwareSession>, SessionError> start_desktop(SessionConfig config,
                                                                                           std::uint32_t flags);
  static contracts::Expected<std::unique_ptr<HardwareSession>, SessionError> start_inner(
      SessionConfig config, TransportFactory factory, bool midi);

  HardwareSession(const HardwareSession&) = delete;
  HardwareSession& operator=(const HardwareSession&) = delete;
  ~HardwareSession();

  std::optional<SessionError> stop();

  contracts::Expected<std::size_t, SessionError> poll_commands(KavrelHwCommand* out, std::size_t n);
  contracts::Expected<std::size_t, SessionError> send_feedback(const KavrelHwFeedback* records, std::size_t n);
  contracts::Expected<std::size_t, SessionError> raw_monitor_drain(KavrelHwRawEvent* out, std::size_t n);
  contracts::Expected<ShowmanLockMode, SessionError> showman_lock();
  std::optional<SessionError> set_showman_lock(ShowmanLockMode mode);
  std::optional<SessionError> rescan_now();
  // Flags bit 0 accepts an unverified preset for the device; no preset id goes back to the
  // automatic choice.
  std::optional<SessionError> select_preset(std::string device_key, std::optional<std::string> preset_id,
                                            std::uint32_t flags);
  std::optional<SessionError> learn_begin(LearnTarget target, std::uint8_t layer);
  contracts::Expected<std::string, SessionError> learn_capture_json();
  contracts::Expected<std::string, SessionError> learn_commit_resolved(std::uint8_t resolution);
  std::optional<SessionError> learn_cancel();
  // The binding rows of the device in the slot as a JSON array.
  contracts::Expected<std::string, SessionError> profile_bindings(std::int16_t slot);
  // Always a JSON object: {"ok":true,"rows":[...]} or the edit error's object.
  std::string profile_edit(std::int16_t slot, ProfileEdit edit);
  contracts::Expected<std::string, SessionError> export_profile_toml(std::string device_key);
  contracts::Expected<std::string, SessionError> import_profile_toml(std::string toml,
                                                                    std::optional<std::string> device_key);
  std::string devices_json() const;

  // Bluetooth LE MIDI peripherals relayed by the UI. The key is the trimmed id with "ble:" in front
  // unless it starts with it already.
  static contracts::Expected<std::string, SessionError> normalize_ble_key(std::string_view device_id);
  // Plugs (or re-describes) the peripheral's port and rescans; the port stays when the rescan fails.
  std::optional<SessionError> ble_connect(std::string_view device_id, std::optional<std::string_view> name);
  // Unplugs the port, forgets its decoder and rescans. An unknown peripheral is no error.
  std::optional<SessionError> ble_disconnect(std::string_view device_id);
  // Decodes one notification packet and injects its channel messages, then its real-time bytes;
  // answers how many the open port took.
  contracts::Expected<std::size_t, SessionError> ble_feed_packet(std::string_view device_id,
                                                                 std::span<const std::uint8_t> packet);
  // What the session sent to the peripheral since the last call, packed into packets of at most
  // 20 bytes; empty when nothing waits.
  contracts::Expected<std::vector<std::vector<std::uint8_t>>, SessionError> ble_drain_outbound_packets(
      std::string_view device_id);

  std::string load_report_json() const;
  std::uint64_t now_us() const noexcept { return shared_->now(); }

  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  explicit HardwareSession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool alive() const noexcept;
  Reply exchange(RequestBody body);

  std::shared_ptr<Shared> shared_;
  std::optional<std::thread> worker_;
};

// The inputs moved into the worker thread.
struct WorkerInputs {
  std::shared_ptr<Shared> shared;
  SlotSender<std::optional<SessionError>> readiness;
  SessionConfig config;
  TransportFactory factory;
  std::uint64_t rescan_interval_us = 100'000;
  bool midi = false;
};

// The worker thread's entry; catches everything.
void worker_main(WorkerInputs inputs) noexcept;

}  // namespace kavrel::hw::session
