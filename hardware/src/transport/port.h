#pragma once
// What the hardware session sees of a controller transport: scanned ports, opened ports, and the
// inbound ring that a transport's input thread fills and the session worker drains.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "schema/enums.h"
#include "schema/hardware_error.h"

namespace kavrel::hw {

// One scanned port.
struct PortDescriptor {
  std::string key;   // stable within a transport and across replugs
  std::string name;  // display name, matched against presets' device names
  std::optional<std::string> manufacturer;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> usb_ids;  // vendor id, product id
  std::optional<std::pair<std::uint16_t, std::uint16_t>> usage;    // HID usage page, usage
  bool has_input = false;
  bool has_output = false;
  ControllerTransport transport = ControllerTransport::UsbMidi;

  bool operator==(const PortDescriptor&) const = default;
};

inline constexpr std::size_t kInboundPacketBytes = 256;
inline constexpr std::size_t kInboundRingSlots = 1024;

// One ring slot: the bytes of one inbound message or report.
struct InboundPacket {
  std::uint8_t bytes[kInboundPacketBytes];  // zero-filled after the payload
  std::uint64_t device_timestamp_us;        // the transport's own time stamp for the bytes
  std::uint64_t received_us;                // microseconds since the channel's epoch at push
  std::uint16_t len;                        // 1..256

  std::span<const std::uint8_t> payload() const { return {bytes, len}; }
};

// Drop counters shared by both ends of one channel.
struct InboundStats {
  std::atomic<std::uint64_t> dropped_queue_full{0};
  std::atomic<std::uint64_t> dropped_oversize{0};
};

// A thread that sleeps until it is woken. A wake that arrives before the sleep is kept, so no
// wake is ever lost; several wakes before one sleep count as one.
class Parker {
 public:
  void unpark() noexcept;
  // Sleeps until woken or until `timeout` has passed; true when a wake was consumed.
  bool park(std::chrono::microseconds timeout) noexcept;

 private:
  std::atomic<std::uint32_t> token_{0};
};

// The calling thread's parker (created on first use, shared so it outlives a waker holding it).
std::shared_ptr<Parker> current_thread_parker();

// Sleeps the calling thread until a waker bound to it wakes it or `timeout` passes.
bool park_current_thread(std::chrono::microseconds timeout) noexcept;

// The thread to wake when input arrives (the session worker). Set once; copies share the slot.
class SessionWaker {
 public:
  SessionWaker();

  // Records the calling thread unless a thread was recorded before (the first binding stays).
  void bind_current_thread();
  // Wakes the recorded thread, if any. Never blocks, locks or allocates.
  void wake() const noexcept;
  bool is_bound() const noexcept;

 private:
  struct Slot {
    std::mutex bind_mutex;  // taken only by bind_current_thread
    std::shared_ptr<Parker> owner;
    std::atomic<Parker*> parker{nullptr};
  };
  std::shared_ptr<Slot> slot_;
};

struct InboundRing;

// The producer end of one port's inbound ring. Exactly one thread pushes at a time.
class InboundSink {
 public:
  InboundSink(std::shared_ptr<InboundRing> ring, SessionWaker waker,
              std::chrono::steady_clock::time_point epoch);
  InboundSink(InboundSink&&) noexcept = default;
  InboundSink& operator=(InboundSink&&) noexcept = default;
  InboundSink(const InboundSink&) = delete;
  InboundSink& operator=(const InboundSink&) = delete;
  ~InboundSink();

  // Queues one packet and wakes the session. Empty input is ignored; more than 256 bytes or a
  // full ring is counted and dropped. Never blocks or allocates.
  void push(std::uint64_t device_timestamp_us, std::span<const std::uint8_t> bytes) noexcept;
  const InboundStats& stats() const;

 private:
  std::shared_ptr<InboundRing> ring_;
  SessionWaker waker_;
  std::chrono::steady_clock::time_point epoch_;
};

// The consumer end, owned by the session worker.
class InboundQueue {
 public:
  explicit InboundQueue(std::shared_ptr<InboundRing> ring);
  InboundQueue(InboundQueue&&) noexcept = default;
  InboundQueue& operator=(InboundQueue&&) noexcept = default;
  ~InboundQueue();

  // The oldest packet; false when the ring is empty.
  bool pop(InboundPacket& out) noexcept;
  std::size_t size() const noexcept;
  const InboundStats& stats() const;

 private:
  std::shared_ptr<InboundRing> ring_;
};

struct InboundChannel {
  InboundSink sink;
  InboundQueue queue;
};

// A fresh 1024-slot ring with its counters.
InboundChannel inbound_channel(std::chrono::steady_clock::time_point epoch, SessionWaker waker);

// An opened port. Destroying it closes the port.
class OpenPort {
 public:
  virtual ~OpenPort() = default;
  virtual bool has_output() const = 0;
  virtual Status send(std::span<const std::uint8_t> bytes) = 0;
  virtual bool is_alive() const = 0;
};

// Lists ports and opens them. `open` takes the sink; a failed open drops it.
class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;
  virtual std::string label() const = 0;
  virtual Result<std::vector<PortDescriptor>> scan() = 0;
  virtual Result<std::unique_ptr<OpenPort>> open(const PortDescriptor& port, InboundSink sink) = 0;
};

// One transport of the session: a transport, or the text saying why it is unavailable.
struct TransportSlot {
  std::string label;
  std::unique_ptr<DeviceTransport> transport;
  std::string error;
};

// In-process ports fed by the session itself (Bluetooth LE MIDI peripherals relayed by the UI).
class LoopbackHub {
 public:
  LoopbackHub();

  // Creates or updates the port under the descriptor's key; the next scan lists it.
  void plug(PortDescriptor descriptor);
  // Forgets the descriptor and drops the port's sink; what was sent stays. Unknown keys are ignored.
  void unplug(const std::string& key);
  // Pushes into the port's sink; false (nothing queued) when the port is not open for input.
  bool inject_timed(const std::string& key, std::uint64_t device_timestamp_us, std::span<const std::uint8_t> bytes);
  // Takes every message sent to the port since the last call, in send order.
  std::vector<std::vector<std::uint8_t>> take_sent(const std::string& key);

 private:
  friend class LoopbackTransport;
  friend class LoopbackOpenPort;
  struct PortState {
    std::vector<std::vector<std::uint8_t>> sent;
    std::optional<PortDescriptor> descriptor;  // absent: unplugged
    std::optional<InboundSink> sink;
  };
  struct State {
    std::mutex mutex;
    std::map<std::string, PortState> ports;
  };
  std::shared_ptr<State> state_;
};

class LoopbackTransport final : public DeviceTransport {
 public:
  LoopbackTransport(LoopbackHub hub, std::string label);
  std::string label() const override { return label_; }
  Result<std::vector<PortDescriptor>> scan() override;
  Result<std::unique_ptr<OpenPort>> open(const PortDescriptor& port, InboundSink sink) override;

 private:
  LoopbackHub hub_;
  std::string label_;
};

// The session's MIDI slot ("coremidi") and HID slot ("hidapi"; carries the error text when the
// HID discovery thread cannot start).
TransportSlot native_midi_slot();
TransportSlot native_hid_slot();

}  // namespace kavrel::hw
