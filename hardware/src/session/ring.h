#pragma once
// Single-producer single-consumer ring of fixed-size records. The capacity is a power of two and
// the ring holds exactly that many records. The producer writes a slot, then publishes the tail
// with release; the consumer reads the tail with acquire, copies the slot, then publishes the head.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace kavrel::hw::session {

// The capacity asked for, rounded up to a power of two, at least 2.
constexpr std::size_t ring_capacity(std::size_t requested) {
  return requested <= 2 ? 2 : std::bit_ceil(requested);
}

template <class T>
class Ring {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit Ring(std::size_t requested)
      : capacity_(ring_capacity(requested)), mask_(capacity_ - 1), slots_(new T[capacity_]) {}

  std::size_t capacity() const noexcept { return capacity_; }

  // Producer side. False when the ring already holds `capacity` records.
  bool push(const T& record) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= capacity_) return false;
    slots_[tail & mask_] = record;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side. False when the ring is empty.
  bool pop(T& out) noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    out = slots_[head & mask_];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Consumer side: drops every queued record.
  void clear() noexcept { head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release); }

  bool empty() const noexcept {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }
  std::size_t size() const noexcept {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire));
  }

 private:
  const std::size_t capacity_;
  const std::size_t mask_;
  std::unique_ptr<T[]> slots_;
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

}  // namespace kavrel::hw::session
