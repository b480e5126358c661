// What the test server's pacing does to MIDI between clients when one of them misses cycles, as
// a virtual controller's process does on a loaded machine: a free-running server drops the
// events of the cycles the late client missed, a synchronous one carries every event.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "jack_harness.h"

namespace kavrel::test {
namespace {

constexpr int kEvents = 300;
constexpr int kStallEvery = 8;  // the receiver sleeps through three periods once in eight cycles

struct Sender {
  jack_port_t* port = nullptr;
  std::atomic<int> sent{0};
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Sender*>(arg);
    void* buffer = jack_port_get_buffer(self->port, frames);
    jack_midi_clear_buffer(buffer);
    const int n = self->sent.load();
    if (n < kEvents) {
      const jack_midi_data_t event[3] = {0x90, static_cast<jack_midi_data_t>(n >> 7), static_cast<jack_midi_data_t>(n & 0x7f)};
      if (jack_midi_event_write(buffer, 0, event, 3) == 0) self->sent.store(n + 1);
    }
    return 0;
  }
};

struct Receiver {
  jack_port_t* port = nullptr;
  int cycles = 0;
  int period_us = 0;
  std::vector<int> got;  // written by the process thread only, read after the client closed
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Receiver*>(arg);
    void* buffer = jack_port_get_buffer(self->port, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t e;
      if (jack_midi_event_get(&e, buffer, i) == 0 && e.size == 3) self->got.push_back(e.buffer[1] << 7 | e.buffer[2]);
    }
    if (++self->cycles % kStallEvery == 0) std::this_thread::sleep_for(std::chrono::microseconds(3 * self->period_us));
    return 0;
  }
};

// The events the receiver saw, in order, once the sender has written all of them.
std::vector<int> carry(JackPacing pacing) {
  JackServer server(2, 256, pacing);
  EXPECT_TRUE(server.start()) << server.failure();
  if (!server.running()) return {};
  const auto open = [&](const char* role) {
    jack_status_t st;
    return jack_client_open(process_client_name(role).c_str(),
                            static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, server.name().c_str());
  };
  Sender sender;
  Receiver receiver;
  jack_client_t* out = open("pace send");
  jack_client_t* in = open("pace receive");
  EXPECT_TRUE(out != nullptr && in != nullptr);
  if (out == nullptr || in == nullptr) return {};
  receiver.period_us = static_cast<int>(1'000'000.0 * jack_get_buffer_size(in) / jack_get_sample_rate(in));
  sender.port = jack_port_register(out, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  receiver.port = jack_port_register(in, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(out, &Sender::process, &sender);
  jack_set_process_callback(in, &Receiver::process, &receiver);
  sender.sent.store(kEvents);  // held back until the connection stands
  EXPECT_EQ(jack_activate(in), 0);
  EXPECT_EQ(jack_activate(out), 0);
  EXPECT_EQ(jack_connect(in, jack_port_name(sender.port), jack_port_name(receiver.port)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server carries it from a later cycle
  sender.sent.store(0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sender.sent.load() < kEvents && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sender.sent.load(), kEvents) << "the sender's cycles did not come";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last events' cycles
  jack_client_close(out);
  jack_client_close(in);
  return receiver.got;
}

TEST(JackPacing, ASynchronousServerCarriesEveryEventToAClientThatMissesCycles) {
  std::vector<int> expected(kEvents);
  for (int i = 0; i < kEvents; ++i) expected[i] = i;
  EXPECT_EQ(carry(JackPacing::Synchronous), expected);
}

// The reason the MIDI tests do not run on a free-running server: the same stalls lose events.
TEST(JackPacing, AFreeRunningServerDropsTheEventsOfMissedCycles) {
  const auto got = carry(JackPacing::Free);
  EXPECT_LT(got.size(), static_cast<std::size_t>(kEvents));
}

}  // namespace
}  // namespace kavrel::test
