#pragma once
// The session worker: the state the worker thread owns (mapping engine, transports, devices,
// matching tables) and the steps its loop runs. Used only on the worker thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/matching.h"
#include "engine/engine.h"
#include "session/conflicts.h"
#include "session/learn_capture.h"
#include "session/profile_store.h"
#include "session/session.h"
#include "session/snapshot.h"

namespace kavrel::hw::session {

inline constexpr std::uint64_t kTickJogUs = 8'000;
inline constexpr std::uint64_t kTickIdleUs = 33'333;
inline constexpr std::uint64_t kParkMinUs = 200;
inline constexpr std::uint64_t kParkMaxUs = 250'000;
inline constexpr std::uint64_t kOpenRetryUs = 2'000'000;
inline constexpr std::uint64_t kLearnWindowUs = 10'000'000;
inline constexpr std::size_t kDrainPerDevice = 512;

inline constexpr std::string_view kOrdinaryInputReason = "ordinary input device (keyboard, mouse or similar): never opened";
inline constexpr std::string_view kNoHidPresetReason = "no preset lists this HID device's USB ids";
inline constexpr std::string_view kNoNameRuleReason =
    "no preset name rule matches this port; select a preset or the generic learn profile to open it";
inline constexpr std::string_view kOutputOnlyReason = "output-only port: nothing to read from it";
inline constexpr std::string_view kStoppedResponding = "the device stopped responding";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;

// The time an inbound packet is stamped with, from its receive time and the transport's own
// time stamp, keeping the device's clock offset.
struct ClockMapping {
  std::optional<std::int64_t> offset;
  std::uint64_t last_receive_us = 0;
  std::uint64_t last_event_us = 0;

  std::uint64_t event_time(std::uint64_t received_us, std::uint64_t device_us) noexcept;
};

struct Device {
  PortDescriptor port;
  std::uint16_t slot = 0;
  std::size_t transport_slot = 0;
  std::unique_ptr<OpenPort> open_port;
  std::optional<InboundQueue> inbound;
  std::optional<std::string> preset_id;
  std::optional<MatchReason> match;
  std::optional<std::string> reason;
  std::optional<std::string> error;
  std::optional<std::string> last_error;
  std::uint64_t retry_not_before = 0;
  bool dispatching = false;
  ClockMapping clock;
  std::optional<std::uint64_t> last_input_us;
  std::uint64_t messages_in = 0, messages_out = 0, hid_suppressed = 0, decode_errors = 0, send_errors = 0;
};

// What a port is opened with, or why it stays closed.
struct Decision {
  std::optional<std::string> preset_id;
  MatchReason match = MatchReason::Manual;
  std::string reason;
};

// The smallest slot number 0..32766 no device holds; 32767 when all are taken.
std::uint16_t free_slot(const std::vector<Device>& devices);

// The note and control-change "off" messages of a preset's LED table, repeats left out.
std::vector<std::array<std::uint8_t, 3>> led_off_messages(const ControllerPreset& preset);

struct LearnPhase {
  enum class Kind : std::uint8_t { Idle, Listening, TimedOut, Bound };
  Kind kind = Kind::Idle;
  LearnTarget target;
  std::uint8_t layer = 0;
  std::uint64_t deadline_us = 0;
  LearnCapture capture;                  // while listening
  std::optional<CapturedControl> bound;  // the committed control
  std::string profile_id;                // where it was bound
};

// Why the candidate cannot drive the target, or nothing when it can.
std::optional<std::string_view> learn_incompatibility(const CapturedControl& candidate, const HardwareTarget& target);

struct PresetLoad {
  std::vector<std::pair<std::string, std::string>> failed;
  std::vector<std::string> certified_claims_withdrawn;
  std::vector<SkippedFile> skipped;
  std::uint64_t loaded = 0;
};

// Loads every ".toml" preset under `dir` (sorted by path, links skipped) into the engine and the
// tier map. A missing folder is an error; a bad file is listed and skipped.
contracts::Expected<PresetLoad, SessionError> load_presets(HardwareEngine& engine, const std::filesystem::path& dir,
                                                           std::map<std::string, PresetTier, std::less<>>& tiers,
                                                           const std::atomic<bool>& stop);

struct TransportEntry {
  std::unique_ptr<DeviceTransport> transport;
  TransportStatus status;
};

class Worker {
 public:
  Worker(WorkerInputs& in, HardwareEngine engine, std::vector<TransportEntry> transports, PresetLoad presets,
         std::map<std::string, PresetTier, std::less<>> tiers, std::set<std::string, std::less<>> user_profile_ids,
         ProfileStore store);

  void run();
  void set_phase(std::string_view phase);

  // Devices.
  void rescan(std::uint64_t now);
  Decision decide(const PortDescriptor& port) const;
  void open_device(std::size_t index, const std::string& preset_id, MatchReason match, std::uint64_t now);
  void close_device(std::size_t index, std::optional<std::string> reason, std::uint64_t now);

  // Flow.
  bool drain_inbound();
  void flush_engine(std::uint16_t slot, std::uint64_t now);
  void sync_engine(std::size_t index);
  void drain_feedback();
  void tick_if_due(std::uint64_t now);
  void write_device_record(std::uint16_t kind, std::uint16_t slot, std::uint64_t now);

  // Snapshot.
  void publish_snapshot();
  DeviceView device_view(const Device& device) const;

  // Requests.
  void handle_requests(std::uint64_t now);

  const std::vector<Device>& devices() const { return devices_; }

 private:
  bool push_command(KavrelHwCommand record, std::uint16_t slot, std::uint64_t now);
  void push_raw(const KavrelHwRawEvent& event);
  void send_midi_out(const std::string& port_id, const MidiOutMessage& message, std::uint64_t now);
  bool any_active() const;
  bool jog_pending() const;
  bool trusted(const std::string& preset_id) const;
  std::optional<SessionError> select_preset(const std::string& key, const std::optional<std::string>& preset_id,
                                            std::uint32_t flags, std::uint64_t now);
  contracts::Expected<ControllerPreset, SessionError> profile_for_device(const Device& device) const;
  contracts::Expected<std::string, SessionError> commit_user_profile(ControllerPreset profile, bool storage_required);
  contracts::Expected<std::string, SessionError> import_profile(const std::string& toml,
                                                               const std::optional<std::string>& key,
                                                               std::uint64_t now);
  contracts::Expected<std::string, SessionError> profile_bindings(std::int16_t slot) const;
  // The JSON object the edit answers: its rows, or its edit error.
  std::string edit_profile(std::int16_t slot, const ProfileEdit& edit, std::uint64_t now);
  // Records the profile as the device's manual choice and runs the device with it.
  void switch_to_profile(std::size_t index, const std::string& profile_id, std::uint64_t now);
  void expire_learn(std::uint64_t now);
  std::string learn_json(std::uint64_t now) const;
  // The conflict of binding the candidate to the learn target on the active preset of the
  // candidate's device; none without that device or preset.
  std::optional<LearnConflict> learn_conflict(const CapturedControl& candidate) const;
  contracts::Expected<std::string, SessionError> learn_commit(std::uint8_t resolution, std::uint64_t now);
  void shutdown();
  const std::vector<ControllerPreset>& match_list() const;

  std::shared_ptr<Shared> shared_;
  std::function<void(std::string_view)> hook_;
  std::function<void(std::uint64_t)> tick_hook_;
  HardwareEngine engine_;
  std::vector<TransportEntry> transports_;
  std::vector<Device> devices_;
  PresetLoad presets_;
  std::map<std::string, PresetTier, std::less<>> tiers_;
  std::set<std::string, std::less<>> user_profile_ids_;
  std::unordered_map<std::string, std::string> preset_selection_;
  std::set<std::string, std::less<>> unverified_opt_in_;
  ProfileStore store_;
  LearnPhase learn_;
  std::uint64_t rescan_interval_us_;
  std::uint64_t next_rescan_us_ = 0;
  std::uint64_t next_tick_us_ = 0;
  std::uint64_t last_stamp_us_ = 0;
  std::uint32_t next_seq_ = 0;
  bool force_tick_ = false;
  bool full_refresh_ = false;
  bool forced_rescan_ = false;
  bool snapshot_dirty_ = true;
  mutable std::vector<ControllerPreset> match_list_;
  mutable bool match_list_stale_ = true;
};

}  // namespace kavrel::hw::session
