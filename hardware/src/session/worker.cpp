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
#include "session/worker.h"
#include "transport/thread_names.h"

namespace kavrel::hw::session {
namespace {

// Clears `running` whenever the worker thread ends; after a fault it also rewrites the snapshot
// so the devices text says why the session died.
class RunningGuard {
 public:
  explicit RunningGuard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard() {
    // An exception leaving a destructor during cleanup would end the process, so a failed snapshot
    // rewrite is swallowed and `running` is still cleared below.
    try {
      if (faulted_) {
        const std::string phase = shared_->worker_phase();
        std::string text;
        {
          // The lock covers only the copy; set_snapshot runs after it is released.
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

// The phase is stored before the hook runs, and the hook runs outside the lock, so a hook that
// takes phase_mutex itself does not deadlock.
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
  // The generic id is in the map from the start, so it is also among the ids passed to the profile
  // store when no presets folder is configured.
  std::map<std::string, PresetTier, std::less<>> tiers{{std::string(HardwareEngine::kGenericId), PresetTier::Generic}};
  PresetLoad presets;
  if (in.config.presets_dir) {
    auto loaded = load_presets(engine, *in.config.presets_dir, tiers, shared.stop_requested);
    if (!loaded) {
      // A set-up error is reported and returned, not thrown, so the guard clears `running` without
      // treating it as a fault.
      in.readiness.send(std::move(loaded).error());
      return;
    }
    presets = std::move(*loaded);
  }
  std::set<std::string> preset_ids;
  for (const auto& [id, tier] : tiers) preset_ids.insert(id);

  auto opened = ProfileStore::open(in.config.user_profiles_dir, preset_ids, shared.stop_requested);
  if (!opened) {
    in.readiness.send(std::move(opened).error());
    return;
  }
  std::set<std::string, std::less<>> user_profile_ids;
  for (auto& profile : opened->profiles) {
    // Copied first, because the move below takes the profile's own id with it.
    const std::string id = profile.id;
    auto refused = engine.register_preset(std::move(profile));
    // A value here means refusal: one refused profile ends the whole set-up, unlike a bad preset
    // file, which is only listed.
    if (refused) {
      in.readiness.send(SessionError::start_failed(refused->display()));
      return;
    }
    tiers[id] = PresetTier::Generic;
    user_profile_ids.insert(id);
  }

  nlohmann::json skipped = nlohmann::json::array();
  // Parsed back from text so that the report nests objects and not quoted strings.
  for (const auto& file : presets.skipped) skipped.push_back(nlohmann::json::parse(file.to_json()));
  nlohmann::json report = nlohmann::json::object();
  report["presets"] = {
      {"dir", in.config.presets_dir ? nlohmann::json(in.config.presets_dir->string()) : nlohmann::json(nullptr)},
      {"loaded", presets.loaded},
      {"skipped", std::move(skipped)},
  };
  report["profiles"] = nlohmann::json::parse(opened->report.to_json());
  {
    std::lock_guard lock(shared.load_report_mutex);
    // By default dump throws on invalid UTF-8, which a folder path may contain; `replace`
    // substitutes the bad bytes.
    shared.load_report = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  // Bound before the stop flag is read, so a stop requested before the binding is still noticed by
  // the check that follows.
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
    // A slot without a transport still becomes an entry, which keeps its label and error and
    // leaves the positions of the later entries unchanged.
    entry.status.available = slot.transport != nullptr;
    if (!slot.transport) entry.status.error = slot.error;
    entry.transport = std::move(slot.transport);
    transports.push_back(std::move(entry));
  }

  Worker worker(in, std::move(engine), std::move(transports), std::move(presets), std::move(tiers),
                std::move(user_profile_ids), std::move(opened->store));
  worker.rescan(shared.now());
  // The first scan and snapshot come before the readiness message, so whoever receives success can
  // already read a filled snapshot.
  worker.publish_snapshot();
  in.readiness.send(std::nullopt);
  worker.run();
}

}  // namespace

// Being noexcept, this function must catch everything itself. The inner handler marks the guard
// before the guard is destroyed, which is how its destructor learns of the fault.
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
      // Set under the same lock as the swap, so no request can slip in between the two. The
      // swapped-out requests are destroyed after the lock is released.
      shared->receiver_gone = true;
      left.swap(shared->requests);
    }
    // The sender and the callbacks are dropped here, so whatever they hold is released before the
    // finished flag is set.
    inputs.readiness = SlotSender<std::optional<SessionError>>(nullptr);
    inputs.factory = nullptr;
    inputs.config.phase_hook = nullptr;
  } catch (...) {
  }
  // Last step: a thread that reads true with acquire order also sees all the writes made above.
  shared->worker_finished.store(true, std::memory_order_release);
}

}  // namespace kavrel::hw::session
