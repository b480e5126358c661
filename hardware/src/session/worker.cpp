// The session worker: set-up, the loop and the shutdown.

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "contracts/hw_records.h"
#include "engine/engine.h"
#include "session/profile_store.h"
#include "session/session.h"
#include "session/snapshot.h"
#include "transport/thread_names.h"

namespace kavrel::hw::session {
namespace {

constexpr std::uint64_t kTickJogUs = 8'000;
constexpr std::uint64_t kTickIdleUs = 33'333;
constexpr std::uint64_t kParkMinUs = 200;
constexpr std::uint64_t kParkMaxUs = 250'000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Clears `running` whenever the worker thread ends; after a fault it also rewrites the snapshot
// so the devices text says why the session died.
class RunningGuard {
 public:
  explicit RunningGuard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard() {
    try {
      if (faulted_) {
        const std::string phase = shared_->worker_phase();
        std::string text;
        {
          std::lock_guard lock(shared_->snapshot_mutex);
          text = shared_->snapshot_json;
        }
        shared_->set_snapshot(snapshot_after_fault(text, phase, shared_->now()));
      }
    } catch (...) {
    }
    shared_->running.store(false);
  }
  void mark_faulted() { faulted_ = true; }

 private:
  std::shared_ptr<Shared> shared_;
  bool faulted_ = false;
};

struct TransportEntry {
  std::unique_ptr<DeviceTransport> transport;
  TransportStatus status;
};

class Worker {
 public:
  Worker(WorkerInputs& in, HardwareEngine engine, std::vector<TransportEntry> transports, PresetsSummary presets)
      : shared_(in.shared),
        hook_(in.config.phase_hook),
        engine_(std::move(engine)),
        transports_(std::move(transports)),
        presets_(std::move(presets)),
        rescan_interval_us_(in.rescan_interval_us) {}

  void rescan(std::uint64_t now) {
    set_phase("device scan");
    for (auto& t : transports_) {
      if (!t.transport) continue;
      auto ports = t.transport->scan();
      if (ports) {
        t.status.ports_seen = ports.value().size();
        t.status.error.reset();
      } else {
        t.status.error = ports.error().display();
      }
    }
    next_rescan_us_ = saturating_add(now, rescan_interval_us_);
    snapshot_dirty_ = true;
  }

  void publish_snapshot() {
    SnapshotInput input;
    input.now_us = shared_->now();
    input.running = !shared_->stop_requested.load();
    input.presets = presets_;
    input.commands_dropped = shared_->commands_dropped.load();
    input.commands_unrepresentable = shared_->commands_unrepresentable.load();
    input.feedback_rejected = shared_->feedback_rejected.load();
    input.hid_output_reports_suppressed = shared_->hid_output_reports_suppressed.load();
    input.monitor_dropped = shared_->monitor_dropped.load();
    for (const auto& t : transports_) input.transports.push_back(t.status);
    shared_->set_snapshot(snapshot_json(input));
    snapshot_dirty_ = false;
  }

  void run() {
    while (!shared_->stop_requested.load()) {
      std::uint64_t now = shared_->now();
      set_phase("control requests");
      handle_requests(now);
      if (now >= next_rescan_us_) rescan(now);
      if (shared_->stop_requested.load()) break;

      set_phase("input and feedback");
      drain_feedback();

      now = shared_->now();
      // No device is opened yet, so there is nothing to tick.
      if (snapshot_dirty_) publish_snapshot();
      if (!shared_->feedback.empty()) continue;

      const std::uint64_t wake_at = next_rescan_us_;
      const std::uint64_t current = shared_->now();
      std::uint64_t wait = wake_at > current ? wake_at - current : 0;
      wait = std::clamp(wait, kParkMinUs, kParkMaxUs);
      park_current_thread(std::chrono::microseconds(wait));
    }
    shutdown();
  }

  void set_phase(std::string_view phase) {
    {
      std::lock_guard lock(shared_->phase_mutex);
      shared_->phase = phase;
    }
    if (hook_) hook_(phase);
  }

 private:
  void handle_requests(std::uint64_t now) {
    std::deque<Request> batch;
    {
      std::lock_guard lock(shared_->request_mutex);
      if (shared_->requests.empty()) return;
      batch.swap(shared_->requests);
    }
    for (auto& request : batch) {
      std::visit(
          [&](auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, ShowmanLockGet>) {
              request.reply.send(ReplyValue{engine_.showman.mode});
            } else if constexpr (std::is_same_v<T, ShowmanLockSet>) {
              engine_.set_showman_lock(body.mode);
              snapshot_dirty_ = true;
              request.reply.send(ReplyValue{});
            } else {
              rescan(now);
              publish_snapshot();
              request.reply.send(ReplyValue{});
            }
          },
          request.body);
    }
  }

  void drain_feedback() {
    KavrelHwFeedback record{};
    while (shared_->feedback.pop(record)) {
      if (!contracts::validate_feedback(record).ok()) {
        shared_->feedback_rejected.fetch_add(1);
        continue;
      }
      force_tick_ = true;
    }
  }

  void shutdown() {
    set_phase("port shutdown");
    publish_snapshot();
  }

  std::shared_ptr<Shared> shared_;
  std::function<void(std::string_view)> hook_;
  HardwareEngine engine_;
  std::vector<TransportEntry> transports_;
  PresetsSummary presets_;
  std::uint64_t rescan_interval_us_;
  std::uint64_t next_rescan_us_ = 0;
  bool force_tick_ = false;
  bool snapshot_dirty_ = true;
};

void set_phase(Shared& shared, const SessionConfig& config, std::string_view phase) {
  {
    std::lock_guard lock(shared.phase_mutex);
    shared.phase = phase;
  }
  if (config.phase_hook) config.phase_hook(phase);
}

// Set-up and loop. Errors of set-up go to the readiness channel.
void worker_body(WorkerInputs& in, RunningGuard&) {
  Shared& shared = *in.shared;
  set_phase(shared, in.config, "preset loading");
  HardwareEngine engine;
  std::set<std::string> preset_ids;
  PresetsSummary presets;
  if (in.config.presets_dir) {
    presets.loaded = engine.load_presets_from_dir(*in.config.presets_dir);
  }
  for (const auto& [id, preset] : engine.presets) preset_ids.insert(id);

  auto opened = ProfileStore::open(in.config.user_profiles_dir, preset_ids, shared.stop_requested);
  if (!opened) {
    in.readiness.send(std::move(opened).error());
    return;
  }
  for (auto& profile : opened->profiles) {
    auto refused = engine.register_preset(std::move(profile));
    if (refused) {
      in.readiness.send(SessionError::start_failed(refused->display()));
      return;
    }
    ++presets.user_profiles;
  }

  nlohmann::json report = nlohmann::json::object();
  report["presets"] = {
      {"dir", in.config.presets_dir ? nlohmann::json(in.config.presets_dir->string()) : nlohmann::json(nullptr)},
      {"loaded", presets.loaded},
      {"skipped", nlohmann::json::array()},
  };
  report["profiles"] = nlohmann::json::parse(opened->report.to_json());
  {
    std::lock_guard lock(shared.load_report_mutex);
    shared.load_report = report.dump();
  }

  shared.waker.bind_current_thread();
  if (shared.stop_requested.load()) return;

  set_phase(shared, in.config, "transport factory");
  std::vector<TransportSlot> slots;
  if (in.factory) slots = in.factory();
  if (in.midi) slots.push_back(TransportSlot{"ble-midi", std::make_unique<LoopbackTransport>(shared.ble_hub, "ble-midi"), {}});
  if (shared.stop_requested.load()) return;

  std::vector<TransportEntry> transports;
  for (auto& slot : slots) {
    TransportEntry entry;
    entry.status.label = slot.label;
    entry.status.available = slot.transport != nullptr;
    if (!slot.transport) entry.status.error = slot.error;
    entry.transport = std::move(slot.transport);
    transports.push_back(std::move(entry));
  }

  Worker worker(in, std::move(engine), std::move(transports), std::move(presets));
  worker.rescan(shared.now());
  worker.publish_snapshot();
  in.readiness.send(std::nullopt);
  worker.run();
}

}  // namespace

void worker_main(WorkerInputs inputs) noexcept {
  std::shared_ptr<Shared> shared = inputs.shared;
  pthread_setname_np(pthread_self(), thread_names::kSession);
  try {
    RunningGuard guard(shared);
    try {
      worker_body(inputs, guard);
    } catch (...) {
      shared->worker_faulted.store(true);
      guard.mark_faulted();
    }
  } catch (...) {
    shared->worker_faulted.store(true);
    shared->running.store(false);
  }
  try {
    // Requests still queued, and any sent from now on, answer "not running".
    std::deque<Request> left;
    {
      std::lock_guard lock(shared->request_mutex);
      shared->receiver_gone = true;
      left.swap(shared->requests);
    }
    inputs.readiness = SlotSender<std::optional<SessionError>>(nullptr);
    inputs.factory = nullptr;
    inputs.config.phase_hook = nullptr;
  } catch (...) {
  }
  shared->worker_finished.store(true, std::memory_order_release);
}

}  // namespace kavrel::hw::session
