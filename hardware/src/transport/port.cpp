/*
 * Carries inbound packets from a device callback to a session thread and provides an in-memory
 * transport with the same interface. A sink stamps the bytes, queues them in a ring shared with
 * the queue half, then wakes the session through its waker; the session pops and parks when idle.
 * The waker reaches a thread once that thread has bound itself. The loopback hub keeps its ports
 * in one map under one mutex, and its transport and open ports work on that shared state. A port
 * must be plugged before it can be opened, and opened with input before injected bytes reach a
 * sink.
 */
#include "transport/port.h"

#include <cstring>
#include <limits>

#include <boost/lockfree/spsc_queue.hpp>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#else
#include <thread>
#endif

namespace kavrel::hw {

// ---------------------------------------------------------------------------------------------
// Parking

void Parker::unpark() noexcept {
  // The token holds at most one pending wake, so several unparks before a park collapse into one.
  // Only the change from 0 to 1 makes the system call. The release order pairs with the acquire in
  // park, so the woken thread sees what was written before the wake.
  if (token_.exchange(1, std::memory_order_release) == 0) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&token_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    token_.notify_one();
#endif
  }
}

bool Parker::park(std::chrono::microseconds timeout) noexcept {
  // Takes a wake that came before the call, so it isn't lost and the thread doesn't sleep.
  if (token_.exchange(0, std::memory_order_acquire) == 1) return true;
  if (timeout.count() <= 0) return false;
#if defined(__linux__)
  timespec ts{};
  // The futex wait takes a relative time: 1,500,000 us becomes 1 s and 500,000,000 ns.
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000);
  ts.tv_nsec = static_cast<long>((timeout.count() % 1'000'000) * 1000);
  // Sleeps only while the token is still 0; an unpark in between makes the call return at once.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&token_), FUTEX_WAIT_PRIVATE, 0u, &ts, nullptr, 0);
#else
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (token_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
#endif
  // The token decides the result, not the reason the wait ended. A signal can end the wait early,
  // so false may come before the full timeout.
  return token_.exchange(0, std::memory_order_acquire) == 1;
}

// The futex calls cast the atomic's address to a plain 32-bit word, which needs equal sizes.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "futex word must be plain");

std::shared_ptr<Parker> current_thread_parker() {
  thread_local std::shared_ptr<Parker> parker = std::make_shared<Parker>();
  return parker;
}

bool park_current_thread(std::chrono::microseconds timeout) noexcept {
  try {
    return current_thread_parker()->park(timeout);
  } catch (...) {
    // Creating the thread's parker on first use can throw. That case reads as a timeout, but
    // without any sleep.
    return false;
  }
}

SessionWaker::SessionWaker() : slot_(std::make_shared<Slot>()) {}

void SessionWaker::bind_current_thread() {
  std::lock_guard lock(slot_->bind_mutex);
  // The first thread to bind keeps the slot; later calls change nothing.
  if (slot_->owner) return;
  slot_->owner = current_thread_parker();
  // The slot's owner keeps the parker alive even after its thread ends, so the raw pointer that
  // wake reads stays valid. The owner is therefore set before the pointer is published.
  slot_->parker.store(slot_->owner.get(), std::memory_order_release);
}

void SessionWaker::wake() const noexcept {
  if (!slot_) return;
  // Before a thread is bound this does nothing and leaves no token, so a session should look at
  // its queue after binding and before it first parks.
  if (Parker* p = slot_->parker.load(std::memory_order_acquire)) p->unpark();
}

bool SessionWaker::is_bound() const noexcept {
  return slot_ && slot_->parker.load(std::memory_order_acquire) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Inbound channel

struct InboundRing {
  // Single producer, single consumer: pushes must not overlap each other, nor may pops.
  boost::lockfree::spsc_queue<InboundPacket, boost::lockfree::capacity<kInboundRingSlots>> ring;
  InboundStats stats;
};

InboundSink::InboundSink(std::shared_ptr<InboundRing> ring, SessionWaker waker,
                         std::chrono::steady_clock::time_point epoch)
    : ring_(std::move(ring)), waker_(std::move(waker)), epoch_(epoch) {}

InboundSink::~InboundSink() = default;

void InboundSink::push(std::uint64_t device_timestamp_us, std::span<const std::uint8_t> bytes) noexcept {
  // Empty input is ignored without a count or a wake.
  if (!ring_ || bytes.empty()) return;
  if (bytes.size() > kInboundPacketBytes) {
    ring_->stats.dropped_oversize.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  InboundPacket packet;
  std::memcpy(packet.bytes, bytes.data(), bytes.size());
  // Clears the tail so that the whole packet copied into the ring has defined bytes.
  std::memset(packet.bytes + bytes.size(), 0, kInboundPacketBytes - bytes.size());
  const auto since = std::chrono::steady_clock::now() - epoch_;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  // An epoch still in the future gives 0 rather than a huge unsigned value.
  packet.received_us = us < 0 ? 0 : static_cast<std::uint64_t>(us);
  packet.device_timestamp_us = device_timestamp_us;
  packet.len = static_cast<std::uint16_t>(bytes.size());
  if (!ring_->ring.push(packet)) ring_->stats.dropped_queue_full.fetch_add(1, std::memory_order_relaxed);
  // Wakes after the push, so the session finds the packet. A full ring also wakes it, since
  // draining is what makes room.
  waker_.wake();
}

const InboundStats& InboundSink::stats() const { return ring_->stats; }

InboundQueue::InboundQueue(std::shared_ptr<InboundRing> ring) : ring_(std::move(ring)) {}
InboundQueue::~InboundQueue() = default;

bool InboundQueue::pop(InboundPacket& out) noexcept { return ring_ && ring_->ring.pop(out); }

// Boost allows read_available only on the consumer's thread.
std::size_t InboundQueue::size() const noexcept { return ring_ ? ring_->ring.read_available() : 0; }

const InboundStats& InboundQueue::stats() const { return ring_->stats; }

InboundChannel inbound_channel(std::chrono::steady_clock::time_point epoch, SessionWaker waker) {
  auto ring = std::make_shared<InboundRing>();
  return InboundChannel{InboundSink(ring, std::move(waker), epoch), InboundQueue(ring)};
}

// ---------------------------------------------------------------------------------------------
// Loopback ports

namespace {

constexpr const char* kLoopbackErrorLabel = "loopback";

HardwareError loopback_error(std::string text) {
  return HardwareError::transport(kLoopbackErrorLabel, std::move(text));
}

}  // namespace

class LoopbackOpenPort final : public OpenPort {
 public:
  LoopbackOpenPort(LoopbackHub hub, std::string key, bool has_output)
      : hub_(std::move(hub)), key_(std::move(key)), has_output_(has_output) {}

  ~LoopbackOpenPort() override {
    std::lock_guard lock(hub_.state_->mutex);
    auto it = hub_.state_->ports.find(key_);
    if (it != hub_.state_->ports.end()) it->second.sink.reset();
  }

  bool has_output() const override { return has_output_; }

  Status send(std::span<const std::uint8_t> bytes) override {
    if (!has_output_) return loopback_error("port `" + key_ + "` has no output");
    std::lock_guard lock(hub_.state_->mutex);
    auto it = hub_.state_->ports.find(key_);
    // Records the bytes for take_sent instead of sending them anywhere.
    if (it != hub_.state_->ports.end()) it->second.sent.emplace_back(bytes.begin(), bytes.end());
    return std::nullopt;
  }

  bool is_alive() const override {
    std::lock_guard lock(hub_.state_->mutex);
    auto it = hub_.state_->ports.find(key_);
    return it != hub_.state_->ports.end() && it->second.descriptor.has_value();
  }

 private:
  LoopbackHub hub_;
  std::string key_;
  bool has_output_;
};

LoopbackHub::LoopbackHub() : state_(std::make_shared<State>()) {}

void LoopbackHub::plug(PortDescriptor descriptor) {
  std::lock_guard lock(state_->mutex);
  // Looks the entry up while the key is still intact; the next line moves the descriptor away.
  auto& port = state_->ports[descriptor.key];
  port.descriptor = std::move(descriptor);
}

void LoopbackHub::unplug(const std::string& key) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  std::optional<InboundSink> dropped;
  std::lock_guard lock(state_->mutex);
  auto it = state_->ports.find(key);
  if (it == state_->ports.end()) return;
  // The entry itself stays in the map, so bytes already sent can still be taken.
  it->second.descriptor.reset();
  dropped = std::move(it->second.sink);
  // A moved-from optional still holds a value; without this reset, inject_timed would go on using
  // the emptied sink.
  it->second.sink.reset();
}

bool LoopbackHub::inject_timed(const std::string& key, std::uint64_t device_timestamp_us,
                               std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->ports.find(key);
  if (it == state_->ports.end() || !it->second.sink) return false;
  // The hub's mutex keeps injections from overlapping, as the ring needs. The true below means a
  // sink was present, not that the packet was queued: the sink may have dropped it.
  it->second.sink->push(device_timestamp_us, bytes);
  return true;
}

std::vector<std::vector<std::uint8_t>> LoopbackHub::take_sent(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->ports.find(key);
  if (it == state_->ports.end()) return {};
  return std::exchange(it->second.sent, {});
}

LoopbackTransport::LoopbackTransport(LoopbackHub hub, std::string label)
    : hub_(std::move(hub)), label_(std::move(label)) {}

Result<std::vector<PortDescriptor>> LoopbackTransport::scan() {
  std::vector<PortDescriptor> out;
  std::lock_guard lock(hub_.state_->mutex);
  for (const auto& [key, port] : hub_.state_->ports)  // std::map: ascending byte order
    if (port.descriptor) out.push_back(*port.descriptor);
  return out;
}

Result<std::unique_ptr<OpenPort>> LoopbackTransport::open(const PortDescriptor& port, InboundSink sink) {
  std::optional<InboundSink> dropped;  // released after the lock
  std::lock_guard lock(hub_.state_->mutex);
  // An unknown key gets an entry without a descriptor here, which scan skips.
  auto& state = hub_.state_->ports[port.key];
  if (!state.descriptor) return loopback_error("port `" + port.key + "` is gone");
  dropped = std::move(state.sink);
  if (port.has_input)
    state.sink.emplace(std::move(sink));
  else
    state.sink.reset();
  return std::unique_ptr<OpenPort>(std::make_unique<LoopbackOpenPort>(hub_, port.key, port.has_output));
}

}  // namespace kavrel::hw
