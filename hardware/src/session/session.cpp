/*
 * Gives callers a handle on a worker thread that does the device work. Handle and worker share one
 * Shared object, which holds the request queue, the record rings, the stop and running flags and
 * the published JSON texts. Control calls queue a request, wake the worker and wait a limited time
 * for its reply, while commands, feedback and raw events pass through rings without a reply.
 * Starting waits for the worker to report that it is ready, and stopping waits for it to finish,
 * both with a time limit after which the thread is detached.
 */
#include "session/session.h"

#include <cstring>
#include <limits>
#include <system_error>

#include "contracts/hw_records.h"

namespace kavrel::hw::session {

using contracts::unexpected;

// Whole microseconds since the start, rounded down: 1,999 ns gives 1. A start time that is not in
// the past gives 0, so the unsigned result cannot wrap.
std::uint64_t now_us(Clock::time_point started_at) noexcept {
  const auto elapsed = Clock::now() - started_at;
  if (elapsed.count() <= 0) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return static_cast<std::uint64_t>(ns) / 1000;
}

std::uint64_t clamp_rescan_interval_us(std::chrono::nanoseconds interval) noexcept {
  const auto ns = interval.count();
  // Tested while still signed: cast to unsigned, a negative interval would become huge and end up
  // at the upper limit instead of the lower one. 25 ms passes unchanged as 25,000.
  if (ns < 0) return 10'000;
  const std::uint64_t us = static_cast<std::uint64_t>(ns) / 1000;
  if (us < 10'000) return 10'000;
  if (us > 100'000) return 100'000;
  return us;
}

// Bit 0 of flags asks for MIDI and bit 1 for HID, so 3 asks for both and 0 starts with no
// transports.
contracts::Expected<std::unique_ptr<HardwareSession>, SessionError> HardwareSession::start_desktop(
    SessionConfig config, std::uint32_t flags) {
  const bool midi = (flags & 1u) != 0;
  const bool hid = (flags & 2u) != 0;
  // Only a recipe is built here; the transports are created when the factory is called, and it is
  // handed on to the worker's inputs.
  TransportFactory factory = [midi, hid] {
    std::vector<TransportSlot> slots;
    if (midi) slots.push_back(native_midi_slot());
    if (hid) slots.push_back(native_hid_slot());
    return slots;
  };
  return start_inner(std::move(config), std::move(factory), midi);
}

contracts::Expected<std::unique_ptr<HardwareSession>, SessionError> HardwareSession::start_inner(
    SessionConfig config, TransportFactory factory, bool midi) {
  // Shared ownership lets a detached worker go on using this object after the session is gone.
  auto shared = std::make_shared<Shared>(Clock::now());
  shared->clock = config.clock;
  std::unique_ptr<HardwareSession> session(new HardwareSession(shared));

  auto readiness = std::make_shared<OneSlot<std::optional<SessionError>>>();
  // The timeout and the interval are read here because config is moved into the worker's inputs
  // below.
  const auto timeout = config.start_timeout;
  const std::uint64_t rescan_us = clamp_rescan_interval_us(config.rescan_interval);
  WorkerInputs inputs{shared, SlotSender<std::optional<SessionError>>(readiness), std::move(config),
                      std::move(factory), rescan_us, midi};
  try {
    // Marked noexcept, so an exception escaping worker_main ends the process.
    session->worker_.emplace([in = std::move(inputs)]() mutable noexcept { worker_main(std::move(in)); });
  } catch (const std::system_error& e) {
    shared->running.store(false);
    return unexpected(SessionError::start_failed(std::string("cannot start the session thread: ") + e.what()));
  }

  // Two layers: the outer one says whether a message arrived, the inner one is empty when the
  // worker is ready and holds the error when it is not.
  std::optional<std::optional<SessionError>> message;
  switch (readiness->wait_for(timeout, message)) {
    case OneSlot<std::optional<SessionError>>::Wait::Received:
      if (!message->has_value()) return session;
      {
        SessionError error = std::move(**message);
        (void)session->stop();
        return unexpected(std::move(error));
      }
    case OneSlot<std::optional<SessionError>>::Wait::Closed:
      (void)session->stop();
      return unexpected(SessionError::start_failed("worker exited before readiness"));
    case OneSlot<std::optional<SessionError>>::Wait::TimedOut:
      break;
  }
  // A worker that missed the deadline may be stuck, so it is told to stop and then detached, not
  // joined. Clearing worker_ before the session is destroyed keeps the destructor's stop() from
  // waiting a second time.
  shared->stop_requested.store(true);
  shared->waker.wake();
  std::string phase = shared->worker_phase();
  session->worker_->detach();
  session->worker_.reset();
  session.reset();
  return unexpected(SessionError::start_timed_out(std::move(phase)));
}

HardwareSession::~HardwareSession() {
  try {
    (void)stop();
  } catch (...) {
  }
  // Needed if stop() threw before taking the thread over: destroying a joinable std::thread
  // terminates the process.
  if (worker_ && worker_->joinable()) worker_->detach();
}

// Asks the worker to finish and waits up to kStopWait. A further call finds no thread and returns
// success at once.
std::optional<SessionError> HardwareSession::stop() {
  shared_->stop_requested.store(true);
  shared_->waker.wake();
  if (!worker_) {
    shared_->running.store(false);
    return std::nullopt;
  }
  // Taken out of the member first, so alive() is false from here on and a later stop() has nothing
  // left to join.
  std::thread worker = std::move(*worker_);
  worker_.reset();
  shared_->waker.wake();
  const auto deadline = Clock::now() + kStopWait;
  // std::thread has no join with a time limit, so a finished flag is polled every millisecond;
  // once it is set, the join below should be brief.
  while (!shared_->worker_finished.load(std::memory_order_acquire)) {
    if (Clock::now() >= deadline) {
      shared_->running.store(false);
      std::string phase = shared_->worker_phase();
      worker.detach();
      return SessionError::stop_timed_out(std::move(phase));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  if (shared_->worker_faulted.load()) return SessionError::start_failed("session worker panicked");
  shared_->running.store(false);
  return std::nullopt;
}

bool HardwareSession::alive() const noexcept {
  return worker_.has_value() && shared_->running.load(std::memory_order_acquire);
}

// Sends one request to the worker and blocks until its reply, or until kRequestWait runs out.
Reply HardwareSession::exchange(RequestBody body) {
  if (!alive()) return unexpected(SessionError::not_running());
  // Shared with the sender inside the request, so a reply that comes after this call gave up still
  // has a valid place to go.
  auto slot = std::make_shared<OneSlot<Reply>>();
  {
    std::lock_guard lock(shared_->request_mutex);
    // Checked under the mutex that guards the queue, making the check and the push one step.
    if (shared_->receiver_gone) return unexpected(SessionError::not_running());
    shared_->requests.push_back(Request{std::move(body), SlotSender<Reply>(slot)});
  }
  shared_->waker.wake();
  std::optional<Reply> reply;
  switch (slot->wait_for(kRequestWait, reply)) {
    case OneSlot<Reply>::Wait::Received:
      return std::move(*reply);
    case OneSlot<Reply>::Wait::Closed:
      return unexpected(SessionError::not_running());
    case OneSlot<Reply>::Wait::TimedOut:
      break;
  }
  // A timeout does not withdraw the request; the worker may still carry it out later.
  return unexpected(SessionError::request_timed_out());
}

contracts::Expected<std::size_t, SessionError> HardwareSession::poll_commands(KavrelHwCommand* out, std::size_t n) {
  if (!alive()) return unexpected(SessionError::not_running());
  // The ring allows a single consumer. A second caller is told the queue is busy instead of
  // waiting.
  std::unique_lock lock(shared_->commands_consumer, std::try_to_lock);
  if (!lock.owns_lock()) return unexpected(SessionError::queue_busy());
  // The count is tested before popping, so a full output buffer never costs a record; what does
  // not fit stays queued.
  std::size_t taken = 0;
  while (taken < n && shared_->commands.pop(out[taken])) ++taken;
  return taken;
}

contracts::Expected<std::size_t, SessionError> HardwareSession::send_feedback(const KavrelHwFeedback* records,
                                                                              std::size_t n) {
  if (!alive()) return unexpected(SessionError::not_running());
  // All records are checked before the first is queued: if the third of five is invalid, none is
  // sent.
  for (std::size_t i = 0; i < n; ++i) {
    const auto check = contracts::validate_feedback(records[i]);
    if (!check.ok()) {
      shared_->feedback_rejected.fetch_add(1);
      return unexpected(
          SessionError::invalid_input("feedback record " + std::to_string(i) + ": " + check.error));
    }
  }
  // May end below n when the ring fills up; the caller can send the rest again, starting at this
  // count.
  std::size_t queued = 0;
  {
    std::unique_lock lock(shared_->feedback_producer, std::try_to_lock);
    if (!lock.owns_lock()) return unexpected(SessionError::queue_busy());
    while (queued < n && shared_->feedback.push(records[queued])) ++queued;
  }
  shared_->waker.wake();
  return queued;
}

// Each call renews a lease that keeps raw monitoring wanted for another kMonitorLeaseUs, then
// hands out what was recorded.
contracts::Expected<std::size_t, SessionError> HardwareSession::raw_monitor_drain(KavrelHwRawEvent* out,
                                                                                  std::size_t n) {
  std::unique_lock lock(shared_->raw_consumer, std::try_to_lock);
  if (!lock.owns_lock()) return unexpected(SessionError::queue_busy());
  const std::uint64_t now = shared_->now();
  // Stops at the largest value instead of wrapping round to a time already past.
  const std::uint64_t lease =
      now > std::numeric_limits<std::uint64_t>::max() - kMonitorLeaseUs ? std::numeric_limits<std::uint64_t>::max()
                                                                        : now + kMonitorLeaseUs;
  const std::uint64_t old = shared_->monitor_until_us.exchange(lease);
  // The previous lease had run out, so anything still in the ring is left over from an earlier
  // monitoring period. It is dropped, and this call only starts a new period.
  if (old < now) {
    shared_->raw.clear();
    return std::size_t{0};
  }
  std::size_t taken = 0;
  while (taken < n && shared_->raw.pop(out[taken])) ++taken;
  return taken;
}

contracts::Expected<ShowmanLockMode, SessionError> HardwareSession::showman_lock() {
  auto reply = exchange(ShowmanLockGet{});
  if (!reply) return unexpected(std::move(reply).error());
  if (const auto* mode = std::get_if<ShowmanLockMode>(&*reply)) return *mode;
  return unexpected(SessionError::not_running());
}


namespace {

// Keeps only success or failure and ignores any value in the reply.
std::optional<SessionError> status_of(Reply reply) {
  if (!reply) return std::move(reply).error();
  return std::nullopt;
}

contracts::Expected<std::string, SessionError> text_of(Reply reply) {
  if (!reply) return unexpected(std::move(reply).error());
  if (auto* text = std::get_if<std::string>(&*reply)) return std::move(*text);
  // A reply of another type than text is reported as if the session were not running.
  return unexpected(SessionError::not_running());
}

}  // namespace

std::optional<SessionError> HardwareSession::set_showman_lock(ShowmanLockMode mode) {
  return status_of(exchange(ShowmanLockSet{mode}));
}

std::optional<SessionError> HardwareSession::rescan_now() { return status_of(exchange(RescanNow{})); }

std::optional<SessionError> HardwareSession::select_preset(std::string device_key, std::optional<std::string> preset_id,
                                                           std::uint32_t flags) {
  // Only 0 and 1 pass, as the worker reads no bit but the lowest.
  if (flags > 1) return SessionError::invalid_input("unknown preset selection flags");
  return status_of(exchange(SelectPreset{std::move(device_key), std::move(preset_id), flags}));
}

std::optional<SessionError> HardwareSession::learn_begin(LearnTarget target, std::uint8_t layer) {
  return status_of(exchange(LearnBegin{std::move(target), layer}));
}

contracts::Expected<std::string, SessionError> HardwareSession::learn_capture_json() {
  return text_of(exchange(LearnCaptureJson{}));
}

contracts::Expected<std::string, SessionError> HardwareSession::learn_commit_resolved(std::uint8_t resolution) {
  return text_of(exchange(LearnCommit{resolution}));
}

std::optional<SessionError> HardwareSession::learn_cancel() { return status_of(exchange(LearnCancel{})); }

contracts::Expected<std::string, SessionError> HardwareSession::profile_bindings(std::int16_t slot) {
  return text_of(exchange(ProfileBindings{slot}));
}

std::string HardwareSession::profile_edit(std::int16_t slot, ProfileEdit edit) {
  auto answer = text_of(exchange(EditProfile{slot, std::move(edit)}));
  // Failures to reach the worker are turned into the same JSON form as edit errors, so the caller
  // has one format to parse.
  if (!answer) return edit_error_of(answer.error()).json();
  return std::move(answer).value();
}

contracts::Expected<std::string, SessionError> HardwareSession::export_profile_toml(std::string device_key) {
  return text_of(exchange(ExportProfileToml{std::move(device_key)}));
}

contracts::Expected<std::string, SessionError> HardwareSession::import_profile_toml(std::string toml,
                                                                                   std::optional<std::string> device_key) {
  return text_of(exchange(ImportProfileToml{std::move(toml), std::move(device_key)}));
}

// Copies the last published text under its lock without asking the worker, so it neither waits for
// a request nor needs a running session.
std::string HardwareSession::devices_json() const {
  std::lock_guard lock(shared_->snapshot_mutex);
  return shared_->snapshot_json;
}

std::string HardwareSession::load_report_json() const {
  std::lock_guard lock(shared_->load_report_mutex);
  return shared_->load_report;
}

}  // namespace kavrel::hw::session
