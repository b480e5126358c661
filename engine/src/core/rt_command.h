// The fixed 56-byte record that carries every sound change to the render thread, and the
// lock-free single-producer single-consumer rings that deliver it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kavrel::engine {

// Every kind a record can carry; the numbers are part of the record layout.
enum class RtKind : std::int32_t {
  None = -1,
  Transport = 0,
  CopyDeck = 1,
  SetFxSlotBeats = 2,
  SetResamplingQuality = 3,
  Pause = 4,
  PlayPause = 5,
  Seek = 6,
  Cue = 7,
  Sync = 8,
  SetTempo = 9,
  SetPitchCents = 10,
  SetKeyLock = 11,
  SetSyncLock = 12,
  SetLoadPoint = 13,
  SetEq = 14,
  SetEqMode = 15,
  SetStemGain = 16,
  SetTrim = 17,
  SetChannelFader = 18,
  SetFaderCurve = 19,
  SetAutoGainTarget = 20,
  SetCrossfaderAssign = 21,
  SetCrossfaderReverse = 22,
  SetCrossfaderContour = 23,
  SetCrossfaderCutIn = 24,
  ClearClip = 25,
  SetDeckGain = 26,
  SetCrossfader = 27,
  SetCrossfaderCurve = 28,
  SetFilter = 29,
  SetFx = 30,
  MixerOutput = 31,
  SetHeadphonePfl = 32,
  TriggerSampler = 33,
  StopSamplerPad = 34,
  StopAllSamplerPads = 35,
  SetSamplerPadLoop = 36,
  SetSamplerPadConfig = 37,
  SetSamplerLevel = 38,
  SetTalkover = 39,
  ScratchMove = 40,
  SetRoutingPlan = 41,
  SetAudioRouting = 42,
  SetMasterEqBands = 43,
  SetAutoSetRunning = 44,
  SetCrossfaderFusion = 45,
  SetPatternPlayer = 46,
  SetPatternStepProb = 47,
  SetAiLayerState = 48,
  SetSyncMode = 49,
  SetTempoRange = 50,
  QueuePreTrigger = 51,
  ClearPreTriggers = 52,
  SetFxOwned = 53,
  ReleaseFxOwner = 54,
  ConfigureSamplerSlot = 55,
  SetPatternStep = 56,
  SetClubMaximizer = 57,
  ArmMixPointLink = 58,
  DisarmMixPointLink = 59,
  SetXyFxPad = 60,
  SetDvsSilentCue = 61,
  ApplyTrackSwaps = 62,
  SetExtendedFx = 63,
  SetExtendedFxParams = 64,
  SetExtendedFxDivStem = 65,
  SetColorFx = 66,
  TriggerReleaseFx = 67,
  SetMergeFx = 68,
  SetFxBpmOverride = 69,
  SetClassicEqShelving = 70,
  SetLiveBeatgrid = 71,
  SetGrooveCircuitMode = 72,
  SetGrooveCircuitGainRoll = 73,
  SetGrooveCircuitTransRelease = 74,
  StartGrooveCapture = 75,
  SetMasterDeckOverride = 76,
  SetMasterHeadroom = 77,
  SetDvsMode = 78,
  SetMicControl = 79,
  SetMicParam = 80,
  SetRecordingConfig = 81,
  SetExternalMixerMode = 82,
  SetSamplerPadSyncQuantize = 83,
  SetMasterCue = 84,
  SetScratchRoutine = 85,
  SetCrossfaderFlip = 86,
  SetTonePlay = 87,
};

inline constexpr std::int32_t kRtKindCount = 88;

// 56 bytes, seven little-endian 64-bit words: kind (i32) at 0, 4 reserved bytes, 48 payload
// bytes. Offsets given to get/put count from the start of the record, as the kind table does.
struct alignas(8) RtAudioCommand {
  std::int32_t kind = -1;
  std::uint32_t reserved = 0;
  std::uint8_t payload[48] = {};

  static RtAudioCommand none() { return RtAudioCommand{}; }
  static RtAudioCommand of(RtKind k) {
    RtAudioCommand c;
    c.kind = static_cast<std::int32_t>(k);
    return c;
  }
  static RtAudioCommand for_deck(RtKind k, std::uint8_t deck) {
    RtAudioCommand c = of(k);
    c.put<std::uint8_t>(8, deck);
    return c;
  }

  bool is_none() const { return kind == -1; }
  std::uint8_t deck() const { return get<std::uint8_t>(8); }

  // Reads a value at a record offset (8..55). Out-of-range offsets read as zero.
  template <typename T>
  T get(std::size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T v{};
    if (offset >= 8 && offset + sizeof(T) <= 56) std::memcpy(&v, payload + (offset - 8), sizeof(T));
    return v;
  }
  template <typename T>
  RtAudioCommand& put(std::size_t offset, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (offset >= 8 && offset + sizeof(T) <= 56) std::memcpy(payload + (offset - 8), &v, sizeof(T));
    return *this;
  }
  void put_bytes(std::size_t offset, const void* src, std::size_t n) {
    if (offset >= 8 && offset + n <= 56) std::memcpy(payload + (offset - 8), src, n);
  }
  void get_bytes(std::size_t offset, void* dst, std::size_t n) const {
    if (offset >= 8 && offset + n <= 56) std::memcpy(dst, payload + (offset - 8), n);
  }
};
static_assert(sizeof(RtAudioCommand) == 56, "real-time record must stay 56 bytes");
static_assert(alignof(RtAudioCommand) == 8);

// Shared storage of one single-producer single-consumer ring. Positions count up without
// wrapping; the ring is full when they are `capacity` apart.
template <typename T>
class SpscRingStorage {
 public:
  explicit SpscRingStorage(std::size_t capacity)
      : capacity_(capacity), slots_(std::make_unique<T[]>(capacity)) {}
  std::size_t capacity() const { return capacity_; }

 private:
  template <typename>
  friend class SpscProducer;
  template <typename>
  friend class SpscConsumer;
  const std::size_t capacity_;
  std::unique_ptr<T[]> slots_;
  alignas(64) std::atomic<std::uint64_t> write_pos_{0};
  alignas(64) std::atomic<std::uint64_t> read_pos_{0};
};

// The writing end. Exactly one thread may use it at a time; callers that may come from several
// threads wrap it in SerialisedProducer.
template <typename T>
class SpscProducer {
 public:
  SpscProducer() = default;
  explicit SpscProducer(std::shared_ptr<SpscRingStorage<T>> ring) : ring_(std::move(ring)) {}

  bool valid() const { return ring_ != nullptr; }
  std::size_t capacity() const { return ring_ ? ring_->capacity_ : 0; }

  // Copies the value in and publishes it; false when the ring is full. Tests with the cached
  // read position first and reloads it once when that shows the ring full.
  template <typename U>
  bool try_push(U&& value) {
    if (!ring_) return false;
    const std::uint64_t w = write_;
    if (w - cached_read_ >= ring_->capacity_) {
      cached_read_ = ring_->read_pos_.load(std::memory_order_acquire);
      if (w - cached_read_ >= ring_->capacity_) return false;
    }
    ring_->slots_[w % ring_->capacity_] = std::forward<U>(value);
    write_ = w + 1;
    ring_->write_pos_.store(write_, std::memory_order_release);
    return true;
  }

  std::size_t free_slots() {
    if (!ring_) return 0;
    cached_read_ = ring_->read_pos_.load(std::memory_order_acquire);
    return ring_->capacity_ - static_cast<std::size_t>(write_ - cached_read_);
  }

  // Writes up to `count` values and publishes them together; returns how many (fewer when the
  // ring fills). `fill(slots, first, k)` writes values first..first+k-1 into k adjacent slots; it
  // is called once, or twice where the values wrap round the ring's end.
  template <typename Fill>
  std::size_t push_with(std::size_t count, Fill&& fill) {
    if (!ring_ || count == 0) return 0;
    const std::size_t free = free_slots();
    const std::size_t room = count < free ? count : free;
    const std::size_t cap = ring_->capacity_;
    const std::size_t at = static_cast<std::size_t>(write_ % cap);
    const std::size_t first = room < cap - at ? room : cap - at;
    if (first > 0) fill(&ring_->slots_[at], std::size_t{0}, first);
    if (room > first) fill(&ring_->slots_[0], first, room - first);
    write_ += room;
    ring_->write_pos_.store(write_, std::memory_order_release);
    return room;
  }

 private:
  std::shared_ptr<SpscRingStorage<T>> ring_;
  std::uint64_t write_ = 0;
  std::uint64_t cached_read_ = 0;
};

// The reading end, used by the render thread (or the offline drain holding the graph's busy flag).
template <typename T>
class SpscConsumer {
 public:
  SpscConsumer() = default;
  explicit SpscConsumer(std::shared_ptr<SpscRingStorage<T>> ring) : ring_(std::move(ring)) {}

  // Moves the oldest value out, leaving an empty value in its slot, so a ring of shared
  // references never keeps (or later drops) a reference on the wrong thread.
  bool try_pop(T& out) {
    T* front = peek();
    if (front == nullptr) return false;
    const std::uint64_t r = ring_->read_pos_.load(std::memory_order_relaxed);
    out = std::move(*front);
    ring_->read_pos_.store(r + 1, std::memory_order_release);
    return true;
  }

  // The oldest value without taking it; null when the ring is empty.
  T* peek() {
    if (!ring_) return nullptr;
    const std::uint64_t r = ring_->read_pos_.load(std::memory_order_relaxed);
    if (r == cached_write_) {
      cached_write_ = ring_->write_pos_.load(std::memory_order_acquire);
      if (r == cached_write_) return nullptr;
    }
    return &ring_->slots_[r % ring_->capacity_];
  }

 private:
  std::shared_ptr<SpscRingStorage<T>> ring_;
  std::uint64_t cached_write_ = 0;
};

template <typename T>
struct SpscPair {
  SpscProducer<T> producer;
  SpscConsumer<T> consumer;
};

template <typename T>
SpscPair<T> make_spsc_ring(std::size_t capacity) {
  auto storage = std::make_shared<SpscRingStorage<T>>(capacity);
  return SpscPair<T>{SpscProducer<T>(storage), SpscConsumer<T>(storage)};
}

// A single-producer end shared by several control threads: every push takes a mutex, so two
// callers can never write the ring at once. The render thread never touches this object.
template <typename T>
class SerialisedProducer {
 public:
  SerialisedProducer() = default;
  explicit SerialisedProducer(SpscProducer<T> p) : producer_(std::move(p)) {}

  void assign(SpscProducer<T> p) {
    std::lock_guard<std::mutex> lock(mutex_);
    producer_ = std::move(p);
  }

  bool try_push(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    return producer_.try_push(value);
  }
  std::size_t free_slots() {
    std::lock_guard<std::mutex> lock(mutex_);
    return producer_.free_slots();
  }
  std::size_t capacity() const { return producer_.capacity(); }
  // Moves the producer out (leaving this end without a ring), for a single owner elsewhere.
  SpscProducer<T> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(producer_);
  }
  std::mutex& mutex() { return mutex_; }
  // Only with mutex() held.
  SpscProducer<T>& unlocked() { return producer_; }

 private:
  std::mutex mutex_;
  SpscProducer<T> producer_;
};

inline constexpr std::size_t kRtCommandRingCapacity = 512;
inline constexpr std::size_t kRoutingRingCapacity = 16;
inline constexpr std::size_t kBridgeRingCapacity = 1024;

using RtRing = SpscPair<RtAudioCommand>;
using RtProducer = SpscProducer<RtAudioCommand>;
using RtConsumer = SpscConsumer<RtAudioCommand>;

}  // namespace kavrel::engine
