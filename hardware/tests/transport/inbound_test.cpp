// The inbound ring, the session waker and the loopback ports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "transport/port.h"

namespace kavrel::hw {
namespace {

using namespace std::chrono_literals;

// Counts upwards from `first` and wraps at 256, so `bytes_of(256)` runs from 1 to 255 and ends
// with 0.
std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// A waker bound to a helper thread that counts how often it was woken.
struct WakeCounter {
  SessionWaker waker;
  std::atomic<bool> stop{false};
  std::atomic<int> wakes{0};
  // Set after the waker is bound. The constructor waits for it because a wake sent while nobody is
  // bound is lost, and the counts would then come out too low.
  std::atomic<bool> bound{false};
  std::thread thread;

  // The thread starts in the constructor body, when the members it uses already exist. It parks
  // for 5 ms at a time so that it sees `stop` regularly, and counts a park only if a wake ended
  // it, not a timeout.
  WakeCounter() {
    thread = std::thread([this] {
      waker.bind_current_thread();
      bound = true;
      while (!stop)
        if (park_current_thread(5ms)) ++wakes;
    });
    while (!bound) std::this_thread::sleep_for(1ms);
  }
  // The flag is set before the wake, so the woken thread finds it and leaves. The join must
  // follow, because destroying a joinable `std::thread` terminates the program.
  ~WakeCounter() {
    stop = true;
    waker.wake();
    thread.join();
  }
  // Waits until `n` wakes were seen (or a generous limit passes).
  int settle(int n) {
    for (int i = 0; i < 2000 && wakes < n; ++i) std::this_thread::sleep_for(1ms);
    // The extra 20 ms lets surplus wakes arrive, so a caller also notices more wakes than it asked
    // for.
    std::this_thread::sleep_for(20ms);
    return wakes;
  }
};

TEST(InboundChannel, PacketsKeepBytesTimestampsAndZeroFill) {
  // An epoch two seconds in the past gives `received_us` a known lower bound of 2,000,000. The
  // upper bound of 60 s leaves room for a slow machine.
  const auto epoch = std::chrono::steady_clock::now() - 2s;
  auto [sink, queue] = inbound_channel(epoch, SessionWaker());
  const auto three = bytes_of(3, 0x90);
  sink.push(1234, three);
  // The bytes come from a temporary that is gone after this statement, so the packet popped below
  // has to hold its own copy.
  sink.push(99, bytes_of(256));

  InboundPacket p{};
  ASSERT_TRUE(queue.pop(p));
  EXPECT_EQ(p.len, 3);
  EXPECT_EQ(std::vector<std::uint8_t>(p.bytes, p.bytes + 3), three);
  for (std::size_t i = 3; i < kInboundPacketBytes; ++i) ASSERT_EQ(p.bytes[i], 0) << i;
  EXPECT_EQ(p.device_timestamp_us, 1234u);
  EXPECT_GE(p.received_us, 2'000'000u);
  EXPECT_LT(p.received_us, 60'000'000u);
  ASSERT_TRUE(queue.pop(p));
  EXPECT_EQ(p.len, 256);
  // 1 + 255 is 256, which the cast reduces to 0, the value `bytes_of` stored there.
  EXPECT_EQ(p.bytes[255], static_cast<std::uint8_t>(1 + 255));
  EXPECT_FALSE(queue.pop(p));
  EXPECT_EQ(queue.stats().dropped_oversize, 0u);
  EXPECT_EQ(queue.stats().dropped_queue_full, 0u);
}

TEST(InboundChannel, EmptyAndOversizeWakeNobodyFullRingStillWakes) {
  WakeCounter counter;
  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), counter.waker);

  // An empty push is ignored: it adds no packet, no drop count and no wake.
  sink.push(0, {});
  // One byte over the 256-byte limit. It is counted as oversize and not shortened to fit.
  sink.push(0, bytes_of(257));
  // No wake is expected, so this call uses its whole limit of at least 2 s before it returns 0.
  EXPECT_EQ(counter.settle(1), 0);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.stats().dropped_oversize, 1u);

  // Fills the ring exactly, with timestamps 0 to 1023, and shows that the full slot count is
  // usable.
  for (std::size_t i = 0; i < kInboundRingSlots; ++i) sink.push(i, bytes_of(1, static_cast<std::uint8_t>(i)));
  EXPECT_EQ(queue.size(), kInboundRingSlots);
  EXPECT_EQ(queue.stats().dropped_queue_full, 0u);
  // Wakes that come close together merge, so 1024 pushes guarantee at least one wake but no exact
  // number.
  const int before = counter.settle(1);
  EXPECT_GE(before, 1);

  sink.push(7777, bytes_of(1));  // the 1025th
  EXPECT_EQ(queue.stats().dropped_queue_full, 1u);
  // The dropped packet still wakes the consumer, so one that has fallen behind is prompted to
  // drain the ring.
  EXPECT_GT(counter.settle(before + 1), before);

  InboundPacket p{};
  ASSERT_TRUE(queue.pop(p));
  EXPECT_EQ(p.device_timestamp_us, 0u);  // the oldest stays; the newest was dropped
  // Starts at 1 for the packet popped just above. The count must reach 1024 with 1023 as the last
  // timestamp, which shows that packet 7777 is not in the ring.
  std::size_t left = 1;
  std::uint64_t last = 0;
  while (queue.pop(p)) {
    ++left;
    last = p.device_timestamp_us;
  }
  EXPECT_EQ(left, kInboundRingSlots);
  EXPECT_EQ(last, kInboundRingSlots - 1);
}

// Sends 20,000 numbered packets through 1024 slots, so the ring wraps many times while both
// threads are working.
TEST(InboundChannel, ProducerAndConsumerThreadsLoseNothingInOrder) {
  SessionWaker waker;
  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), waker);
  waker.bind_current_thread();
  constexpr std::uint64_t kCount = 20000;
  std::atomic<std::uint64_t> consumed{0};
  // The init-capture gives the lambda a plain reference to `sink`, since a structured binding
  // could not be captured directly before C++20.
  std::thread producer([&sink = sink, &consumed] {
    // The producer yields while 1024 packets are unconfirmed. `consumed` rises after the pop, so
    // it may lag but not run ahead: the subtraction cannot go below zero and the ring cannot
    // overflow.
    for (std::uint64_t i = 0; i < kCount; ++i) {
      while (i - consumed.load() >= kInboundRingSlots) std::this_thread::yield();
      const std::uint8_t b[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 1, 2};
      sink.push(i, b);
    }
  });
  InboundPacket p{};
  while (consumed < kCount) {
    while (queue.pop(p)) {
      // The number of packets consumed so far is also the next expected timestamp, so this one
      // check finds loss, repetition and reordering.
      ASSERT_EQ(p.device_timestamp_us, consumed.load());
      ASSERT_EQ(p.bytes[0], static_cast<std::uint8_t>(consumed.load()));
      ++consumed;
    }
    park_current_thread(10ms);
  }
  producer.join();
  EXPECT_EQ(queue.stats().dropped_queue_full, 0u);
}

TEST(SessionWaker, FirstBindingStaysAndAnEarlyWakeIsKept) {
  SessionWaker waker;
  EXPECT_FALSE(waker.is_bound());
  waker.wake();  // nobody bound: nothing happens
  waker.bind_current_thread();
  ASSERT_TRUE(waker.is_bound());
  park_current_thread(0us);  // forget any wake left by other tests on this thread

  std::atomic<bool> other_bound{false};
  std::atomic<bool> other_woken{false};
  std::thread other([&] {
    // Copies share the binding, so the copy already counts as bound to the main thread.
    SessionWaker copy = waker;
    copy.bind_current_thread();  // too late: the first binding stays
    // Set before parking, so the main thread sends its wakes while this thread is in or about to
    // enter its 200 ms park. If the late binding had taken effect, the park would return true.
    other_bound = true;
    other_woken = park_current_thread(200ms);
  });
  while (!other_bound) std::this_thread::sleep_for(1ms);
  waker.wake();
  waker.wake();
  other.join();
  EXPECT_FALSE(other_woken);
  // The wakes came before this thread parked; one is kept, and they count as one.
  EXPECT_TRUE(park_current_thread(0us));
  // Two wakes left one pending, and the park above used it up, so this one times out.
  EXPECT_FALSE(park_current_thread(1ms));
}

TEST(SessionWaker, WakeEndsAParkEarly) {
  SessionWaker waker;
  waker.bind_current_thread();
  // Clears a wake left pending on this thread, which would otherwise end the long park at once.
  park_current_thread(0us);
  std::thread waker_thread([waker] {
    std::this_thread::sleep_for(20ms);
    waker.wake();
  });
  const auto start = std::chrono::steady_clock::now();
  // The result is the same if the wake arrives before the park starts, because an early wake is
  // kept. A park that ran its full 30 s would also break the 20 s limit.
  EXPECT_TRUE(park_current_thread(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  waker_thread.join();
}

// --------------------------------------------------------------------------------------------

PortDescriptor ble_port(std::string key, bool input = true, bool output = true) {
  PortDescriptor d;
  d.key = std::move(key);
  d.name = "FLX4 BLE";
  d.has_input = input;
  d.has_output = output;
  d.transport = ControllerTransport::BleMidi;
  return d;
}

TEST(Loopback, PlugOpenInjectSendUnplug) {
  LoopbackHub hub;
  LoopbackTransport transport(hub, "ble-midi");
  EXPECT_EQ(transport.label(), "ble-midi");
  // Plugged in reverse order, so the scan result shows sorting by key and not the order of
  // plugging.
  hub.plug(ble_port("ble:b"));
  hub.plug(ble_port("ble:a"));
  auto scanned = transport.scan();
  ASSERT_TRUE(scanned.ok());
  ASSERT_EQ(scanned.value().size(), 2u);
  EXPECT_EQ(scanned.value()[0].key, "ble:a");
  EXPECT_EQ(scanned.value()[1].key, "ble:b");

  const std::uint8_t note[3] = {0x90, 0x40, 0x7F};
  // The return value tells whether a sink took the bytes. A port that is plugged but not open has
  // none, and an unknown key simply gives false.
  EXPECT_FALSE(hub.inject_timed("ble:a", 1, note));  // plugged, not open
  EXPECT_FALSE(hub.inject_timed("ble:nope", 1, note));

  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto opened = transport.open(scanned.value()[0], std::move(sink));
  ASSERT_TRUE(opened.ok());
  auto port = std::move(opened).value();
  EXPECT_TRUE(port->has_output());
  EXPECT_TRUE(port->is_alive());
  EXPECT_TRUE(hub.inject_timed("ble:a", 4242, note));
  InboundPacket p{};
  ASSERT_TRUE(queue.pop(p));
  EXPECT_EQ(p.device_timestamp_us, 4242u);
  EXPECT_EQ(p.len, 3);

  ASSERT_FALSE(port->send(note).has_value());
  const std::uint8_t cc[3] = {0xB0, 1, 2};
  ASSERT_FALSE(port->send(cc).has_value());
  const auto sent = hub.take_sent("ble:a");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], std::vector<std::uint8_t>(cc, cc + 3));
  // Taking the sent messages empties the list, so a second call returns nothing.
  EXPECT_TRUE(hub.take_sent("ble:a").empty());
  EXPECT_TRUE(hub.take_sent("ble:never").empty());

  hub.unplug("ble:a");
  hub.unplug("ble:never");
  EXPECT_FALSE(port->is_alive());
  EXPECT_FALSE(hub.inject_timed("ble:a", 1, note));
  ASSERT_EQ(transport.scan().value().size(), 1u);
  auto [sink2, queue2] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  // Opening checks the hub's current state and not the descriptor, so one built by hand cannot
  // bring back an unplugged port.
  auto again = transport.open(ble_port("ble:a"), std::move(sink2));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "transport error (loopback): port `ble:a` is gone");

  // Sending after an unplug keeps working and is still collected; a re-plug makes it scannable.
  ASSERT_FALSE(port->send(note).has_value());
  hub.plug(ble_port("ble:a"));
  EXPECT_EQ(transport.scan().value().size(), 2u);
  // The one message is the note sent while the port was unplugged. Plugging the key in again did
  // not clear it.
  EXPECT_EQ(hub.take_sent("ble:a").size(), 1u);
}

TEST(Loopback, NeverPluggedKeyOutputlessPortsAndClosing) {
  LoopbackHub hub;
  LoopbackTransport transport(hub, "ble-midi");
  auto [s1, q1] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto gone = transport.open(ble_port("ble:x"), std::move(s1));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "transport error (loopback): port `ble:x` is gone");
  hub.plug(ble_port("ble:x", /*input=*/false, /*output=*/false));  // fills the state left behind

  auto [s2, q2] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto opened = transport.open(ble_port("ble:x", false, false), std::move(s2));
  ASSERT_TRUE(opened.ok());
  auto port = std::move(opened).value();
  const std::uint8_t note[3] = {0x90, 1, 1};
  EXPECT_FALSE(hub.inject_timed("ble:x", 0, note));  // opened without input: no sink
  EXPECT_FALSE(port->has_output());
  const auto refused = port->send(note);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->display(), "transport error (loopback): port `ble:x` has no output");

  auto [s3, q3] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  // The hub still has this port plugged as having no input, but the descriptor passed here says it
  // has one and the injection succeeds. The descriptor given to `open` decides whether a sink is
  // attached.
  auto reopened = transport.open(ble_port("ble:x"), std::move(s3));
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE(hub.inject_timed("ble:x", 0, note));
  reopened.value().reset();  // closing drops the sink
  EXPECT_FALSE(hub.inject_timed("ble:x", 0, note));
  // The queue outlives the closed port and keeps the packet from before the close; the later
  // injection added nothing.
  EXPECT_EQ(q3.size(), 1u);
}

TEST(Loopback, InjectFromOneThreadWhileTheWorkerDrains) {
  LoopbackHub hub;
  LoopbackTransport transport(hub, "ble-midi");
  hub.plug(ble_port("ble:t"));
  SessionWaker waker;
  waker.bind_current_thread();
  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), waker);
  // Opened before the injecting thread starts, so each injection finds a sink and can be accounted
  // for at the end.
  auto port = transport.open(ble_port("ble:t"), std::move(sink));
  ASSERT_TRUE(port.ok());
  constexpr int kCount = 3000;
  std::thread ui([&hub] {
    for (int i = 0; i < kCount; ++i) {
      const std::uint8_t b[3] = {0xB0, 7, static_cast<std::uint8_t>(i & 0x7F)};
      hub.inject_timed("ble:t", static_cast<std::uint64_t>(i), b);
      // Pauses after each 256 messages, 11 times in 3000, so the worker can drain. Drops are still
      // possible on a slow machine, and the final sum allows for them.
      if (i % 256 == 255) std::this_thread::sleep_for(2ms);
    }
    hub.unplug("ble:t");
  });
  int got = 0;
  InboundPacket p{};
  // The unplug can be seen while packets are still queued, so the loop also checks the queue size
  // before it ends.
  while (port.value()->is_alive() || queue.size() > 0) {
    while (queue.pop(p)) ++got;
    park_current_thread(5ms);
  }
  // After the join nothing more can be pushed, so the drain that follows is final and the drop
  // count no longer changes.
  ui.join();
  while (queue.pop(p)) ++got;
  EXPECT_EQ(static_cast<std::uint64_t>(got) + queue.stats().dropped_queue_full, static_cast<std::uint64_t>(kCount));
}

}  // namespace
}  // namespace kavrel::hw
