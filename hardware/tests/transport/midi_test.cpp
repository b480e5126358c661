// The MIDI transport: stable names and pairing, and a virtual controller made by python-rtmidi
// (through mido) on a private JACK server, or on the ALSA sequencer where it exists.

#include <dlfcn.h>
#include <jack/jack.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "../../../engine/tests/devices/jack_harness.h"
#include "contracts/jack_client_name.h"
#include "midi_peer.h"
#include "transport/midi_port.h"

// Every port unregistration this process makes, counted on the way into the JACK library.
std::atomic<int> g_port_unregisters{0};
extern "C" __attribute__((visibility("default"))) int jack_port_unregister(jack_client_t* client, jack_port_t* port) {
  static const auto next = reinterpret_cast<int (*)(jack_client_t*, jack_port_t*)>(dlsym(RTLD_NEXT, "jack_port_unregister"));
  g_port_unregisters.fetch_add(1);
  return next(client, port);
}

namespace kavrel::hw {
namespace {

using namespace std::chrono_literals;
using test::MidiPeer;

TEST(MidiNames, AlsaAddressesAndJackSuffixesAreNotPartOfTheKey) {
  EXPECT_EQ(strip_alsa_address("DDJ-FLX4:DDJ-FLX4 MIDI 1 24:0"), "DDJ-FLX4:DDJ-FLX4 MIDI 1");
  EXPECT_EQ(strip_alsa_address("Midi Through:Midi Through Port-0 14:0"), "Midi Through:Midi Through Port-0");
  EXPECT_EQ(strip_alsa_address("Odd:Port 24:x"), "Odd:Port 24:x");
  EXPECT_EQ(strip_alsa_address("Odd:Port 24:"), "Odd:Port 24:");
  EXPECT_EQ(strip_alsa_address("NoAddress"), "NoAddress");

  const auto alsa = midi_endpoint_names({"DDJ-FLX4:DDJ-FLX4 MIDI 1 24:0", "Twin:Pad 28:0", "Twin:Pad 32:0",
                                         "KavrelDJ:KavrelDJ out 129:1", "Blank:   40:0"},
                                        /*jack=*/false);
  ASSERT_EQ(alsa.size(), 3u);
  EXPECT_EQ(alsa[0].id, "DDJ-FLX4:DDJ-FLX4 MIDI 1");
  EXPECT_EQ(alsa[0].name, "DDJ-FLX4 MIDI 1");
  EXPECT_EQ(alsa[0].index, 0u);
  EXPECT_EQ(alsa[1].id, "Twin:Pad");
  EXPECT_EQ(alsa[2].id, "Twin:Pad#2");  // a counter only for the second port of one name
  EXPECT_EQ(alsa[2].index, 2u);

  const auto jack = midi_endpoint_names({"Ctl-01:DDJ MIDI 1", "Ctl:DDJ MIDI 1", "DDJ-400:in", "a2j:Deck [24] (capture): Deck"},
                                        /*jack=*/true);
  ASSERT_EQ(jack.size(), 4u);
  EXPECT_EQ(jack[0].id, "Ctl:DDJ MIDI 1");
  EXPECT_EQ(jack[0].device, "Ctl");
  EXPECT_EQ(jack[1].id, "Ctl:DDJ MIDI 1#2");
  EXPECT_EQ(jack[2].device, "DDJ-400");  // three digits are part of the name
  EXPECT_EQ(jack[3].name, "Deck [24] (capture): Deck");
}

MidiEndpointName endpoint(std::string id, std::string device) {
  MidiEndpointName e;
  e.id = id;
  e.name = id;
  e.device = std::move(device);
  return e;
}

TEST(MidiNames, SourcesPairWithTheFirstFreeDestinationOfTheirDevice) {
  const auto paired = pair_midi_ports({endpoint("DDJ-FLX4", "flx"), endpoint("Keys", "keys")},
                                      {endpoint("DDJ-FLX4", "flx"), endpoint("DDJ-FLX4#2", "flx"), endpoint("Lights", "lights")});
  ASSERT_EQ(paired.ports.size(), 4u);
  EXPECT_EQ(paired.ports[0].key, "midi:DDJ-FLX4");
  EXPECT_TRUE(paired.ports[0].has_input);
  EXPECT_TRUE(paired.ports[0].has_output);
  EXPECT_EQ(paired.ports[1].key, "midi:Keys");
  EXPECT_FALSE(paired.ports[1].has_output);
  EXPECT_EQ(paired.ports[2].key, "midi-out:DDJ-FLX4#2");
  EXPECT_FALSE(paired.ports[2].has_input);
  EXPECT_EQ(paired.ports[3].key, "midi-out:Lights");
  EXPECT_EQ(paired.ends.at("midi:DDJ-FLX4"), (std::pair<std::optional<std::string>, std::optional<std::string>>{
                                                 "DDJ-FLX4", "DDJ-FLX4"}));
  EXPECT_EQ(paired.ends.at("midi-out:Lights").first, std::nullopt);
  for (const auto& p : paired.ports) EXPECT_EQ(p.transport, ControllerTransport::UsbMidi);
}

// Listed names as the library gives them, through naming and pairing: each port's key and the
// destination its key opens.
TEST(MidiNames, SourcesAloneWithTheirDevicePairByPortName) {
  using Ends = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    const char* what;
    bool jack;
    std::vector<std::string> sources, destinations;
    Ends ports;
  };
  const Case cases[] = {
      {"default client names on JACK", true, {"RtMidiOut Client:TestCtl"}, {"RtMidiIn Client:TestCtl"},
       {{"midi:RtMidiOut Client:TestCtl", "RtMidiIn Client:TestCtl"}}},
      {"default client names on ALSA", false, {"RtMidiOut Client:TestCtl 128:0"}, {"RtMidiIn Client:TestCtl 129:0"},
       {{"midi:RtMidiOut Client:TestCtl", "RtMidiIn Client:TestCtl"}}},
      {"JACK suffixes", true, {"RtMidiOut Client-01:TestCtl"}, {"RtMidiIn Client-02:TestCtl"},
       {{"midi:RtMidiOut Client:TestCtl", "RtMidiIn Client:TestCtl"}}},
      {"same client first", false, {"A:Pad 20:0", "B:Pad 21:0"}, {"B:Pad 21:0", "A:Pad 20:0"},
       {{"midi:A:Pad", "A:Pad"}, {"midi:B:Pad", "B:Pad"}}},
      {"a name match never takes another device's end", true, {"X:Pad", "Y:Pad"}, {"Y:Pad"},
       {{"midi:X:Pad", std::nullopt}, {"midi:Y:Pad", "Y:Pad"}}},
      {"two free destinations of one name", true, {"RtMidiOut Client:TestCtl"},
       {"RtMidiIn Client:TestCtl", "Other:TestCtl"},
       {{"midi:RtMidiOut Client:TestCtl", std::nullopt},
        {"midi-out:RtMidiIn Client:TestCtl", "RtMidiIn Client:TestCtl"},
        {"midi-out:Other:TestCtl", "Other:TestCtl"}}},
      {"a lone destination", false, {"RtMidiOut Client:TestCtl 128:0"}, {"Lights:Bar 40:0"},
       {{"midi:RtMidiOut Client:TestCtl", std::nullopt}, {"midi-out:Lights:Bar", "Lights:Bar"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto paired =
        pair_midi_ports(midi_endpoint_names(c.sources, c.jack), midi_endpoint_names(c.destinations, c.jack));
    Ends got;
    for (const auto& p : paired.ports) {
      EXPECT_EQ(p.has_output, paired.ends.at(p.key).second.has_value()) << p.key;
      EXPECT_EQ(p.has_input, p.key.rfind("midi:", 0) == 0) << p.key;
      got.emplace_back(p.key, paired.ends.at(p.key).second);
    }
    EXPECT_EQ(got, c.ports);
  }
}

// The system's port list changes while it is read one name at a time (another controller plugged
// in or pulled out): the listing waits for one that holds still, so a controller still plugged in
// never reads as gone.
TEST(MidiPortNames, AListingChangedWhileReadIsReadAgain) {
  using List = std::vector<std::string>;
  struct Case {
    const char* what;
    List before, after;  // the system's list before and from the `change_at`-th name read on
    int change_at;
    List expected;
  };
  const List three{"A:a", "B:b", "C:c"};
  const std::vector<Case> cases = {
      {"steady", three, three, 0, three},
      {"a port registered in front, mid-read", three, {"N:n", "A:a", "B:b", "C:c"}, 2, {"N:n", "A:a", "B:b", "C:c"}},
      {"a port left, mid-read (its index reads blank)", three, {"A:a", "C:c"}, 2, {"A:a", "C:c"}},
      {"a port left after the count", three, {"B:b", "C:c"}, 0, {"B:b", "C:c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int reads = 0;
    const auto system = [&]() -> const List& { return reads >= c.change_at ? c.after : c.before; };
    const auto count = [&] { return static_cast<unsigned>(system().size()); };
    const auto name_at = [&](unsigned i) {
      const List& now = system();
      ++reads;
      return i < now.size() ? now[i] : std::string();
    };
    EXPECT_EQ(settled_port_names(count, name_at), c.expected);
  }
  // A list that never holds still ends the reading after the attempts, with the last one.
  unsigned n = 0;
  const auto names = settled_port_names([&] { return ++n; }, [](unsigned i) { return "P:" + std::to_string(i); }, 4);
  EXPECT_EQ(names.size(), 4u);
}

const std::string kPeerScript = std::string(KAVREL_TEST_SOURCE_DIR) + "/midi_peer.py";

std::uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::optional<PortDescriptor> find_named(MidiTransport& transport, const std::string& name) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto scanned = transport.scan();
    EXPECT_TRUE(scanned.ok()) << scanned.error().display();
    if (!scanned.ok()) return std::nullopt;
    for (const auto& p : scanned.value())
      if (p.name == name && p.key.rfind("midi:", 0) == 0) return p;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// Runs the whole road with a virtual controller on `api`.
void exercise_virtual_controller(const std::string& api) {
  MidiTransport transport;
  MidiPeer peer(kPeerScript);
  ASSERT_TRUE(peer.start(api)) << "the python-rtmidi controller did not start";
  const auto port = find_named(transport, "DDJ-TEST MIDI 1");
  ASSERT_TRUE(port.has_value()) << "the virtual controller is not listed";
  EXPECT_TRUE(port->has_input);
  EXPECT_TRUE(port->has_output);  // paired with the controller's own input
  EXPECT_EQ(port->transport, ControllerTransport::UsbMidi);
  EXPECT_EQ(port->key, "midi:KavrelTestCtl:DDJ-TEST MIDI 1");  // no client:port numbers, no JACK suffix

  // The controller goes away and comes back: the same key.
  peer.stop();
  ASSERT_TRUE(peer.start(api));
  const auto again = find_named(transport, "DDJ-TEST MIDI 1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->key, port->key);

  SessionWaker waker;
  waker.bind_current_thread();
  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), waker);
  auto opened = transport.open(*again, std::move(sink));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  auto open_port = std::move(opened).value();
  EXPECT_TRUE(open_port->has_output());
  EXPECT_TRUE(open_port->is_alive());

  // The open waits until the server carries both connections, so nothing sent afterwards is lost
  // and nothing is sent twice.
  auto receive = [&](const std::string& hex, const std::vector<std::uint8_t>& expected) {
    const std::uint64_t before = monotonic_us();
    EXPECT_EQ(peer.ask("send " + hex), "sent");
    InboundPacket p{};
    for (int i = 0; i < 300; ++i) {
      park_current_thread(10ms);
      while (queue.pop(p)) {
        EXPECT_EQ(std::vector<std::uint8_t>(p.bytes, p.bytes + p.len), expected);
        EXPECT_GE(p.device_timestamp_us, before);  // stamped on arrival with the monotonic clock
        EXPECT_LE(p.device_timestamp_us, monotonic_us());
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(receive("90 40 7f", {0x90, 0x40, 0x7F}));
  EXPECT_TRUE(receive("b0 07 40", {0xB0, 0x07, 0x40}));
  EXPECT_TRUE(receive("f8", {0xF8}));  // real-time bytes pass too

  const std::uint8_t cc[3] = {0xB0, 0x10, 0x05};
  ASSERT_FALSE(open_port->send(cc).has_value());
  EXPECT_EQ(peer.ask("recv"), "b0 10 05");

  // The controller is unplugged: the next scans no longer list it, and opening its key fails.
  peer.stop();
  bool vanished = false;
  for (int i = 0; i < 30 && !vanished; ++i) {
    auto scanned = transport.scan();
    ASSERT_TRUE(scanned.ok());
    vanished = std::none_of(scanned.value().begin(), scanned.value().end(),
                            [&](const PortDescriptor& d) { return d.key == port->key; });
    if (!vanished) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(vanished);
  auto [sink2, queue2] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto gone = transport.open(*port, std::move(sink2));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "transport error (rtmidi): port `" + port->key + "` is no longer present");
  open_port.reset();

  // A controller that only sends: an input port without output.
  MidiPeer sender(kPeerScript);
  ASSERT_TRUE(sender.start(api, "KavrelSender", "source-only"));
  std::optional<PortDescriptor> lone;
  for (int i = 0; i < 20 && !lone; ++i) {
    const auto scanned = transport.scan();
    ASSERT_TRUE(scanned.ok());
    for (const auto& d : scanned.value())
      if (d.key == "midi:KavrelSender:DDJ-TEST MIDI 1") lone = d;
    if (!lone) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(lone.has_value());
  EXPECT_FALSE(lone->has_output);
  auto [sink3, queue3] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto input_only = transport.open(*lone, std::move(sink3));
  ASSERT_TRUE(input_only.ok()) << input_only.error().display();
  EXPECT_FALSE(input_only.value()->has_output());
  const auto refused = input_only.value()->send(cc);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->display(), "transport error (rtmidi): this port has no output");
  sender.stop();

  // A device that only receives: a "midi-out:" port.
  MidiPeer receiver(kPeerScript);
  ASSERT_TRUE(receiver.start(api, "KavrelReceiver", "destination-only"));
  std::optional<PortDescriptor> sink_only;
  for (int i = 0; i < 20 && !sink_only; ++i) {
    const auto scanned = transport.scan();
    ASSERT_TRUE(scanned.ok());
    for (const auto& d : scanned.value())
      if (d.key == "midi-out:KavrelReceiver:DDJ-TEST MIDI 1") sink_only = d;
    if (!sink_only) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(sink_only.has_value());
  EXPECT_FALSE(sink_only->has_input);
  EXPECT_TRUE(sink_only->has_output);
  auto [sink4, queue4] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  auto output_only = transport.open(*sink_only, std::move(sink4));
  ASSERT_TRUE(output_only.ok()) << output_only.error().display();
  ASSERT_FALSE(output_only.value()->send(cc).has_value());
  EXPECT_EQ(receiver.ask("recv"), "b0 10 05");
}

bool alsa_sequencer_available() { return access("/dev/snd/seq", R_OK | W_OK) == 0; }

// With neither the ALSA sequencer nor a JACK server the scans fail, the first after waiting for
// the notification thread, the next at once; 0 when all went as expected.
int scan_without_midi_system() {
  setenv("JACK_DEFAULT_SERVER", "kavrel-no-such-server", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  MidiTransport transport;
  auto first = transport.scan();
  const std::string expected = "transport error (rtmidi): CoreMIDI is not available yet: ";
  if (first.ok() || first.error().display().rfind(expected, 0) != 0) return 2;
  const auto start = std::chrono::steady_clock::now();
  auto second = transport.scan();
  if (second.ok() || std::chrono::steady_clock::now() - start > 2s) return 3;
  auto channel = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
  PortDescriptor d;
  d.key = "midi:x";
  if (transport.open(d, std::move(channel.sink)).ok()) return 4;
  return 0;
}

// Runs in a child process: the notification thread lives as long as its process.
TEST(MidiTransportRoad, WithoutAnyMidiSystemScansFail) {
  if (alsa_sequencer_available()) GTEST_SKIP() << "the ALSA sequencer exists here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(scan_without_midi_system()), ::testing::ExitedWithCode(0), "");
}

// With no JACK server, a JACK output is refused at once and takes its ring buffers with it, and
// scans that keep asking for JACK MIDI leave nothing behind either: the leak checker reads this
// program's memory at its exit, with nothing of the JACK library's suppressed.
TEST(MidiTransportRoad, JackOutputsWithoutAServerLeaveNothingBehind) {
  const char* previous = std::getenv("JACK_DEFAULT_SERVER");
  const std::string restore = previous != nullptr ? previous : "default";
  setenv("JACK_DEFAULT_SERVER", ("kavrel-no-server-" + std::to_string(getpid())).c_str(), 1);
  for (int i = 0; i < 10; ++i) {
    auto out = midi_output_on(RtMidi::UNIX_JACK);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().display().find("JACK server not running"), std::string::npos) << out.error().display();
  }
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  {
    MidiTransport transport;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(transport.scan().ok());
  }
  unsetenv("KAVREL_TEST_MIDI_JACK");
  setenv("JACK_DEFAULT_SERVER", restore.c_str(), 1);
}

TEST(MidiTransportRoad, VirtualControllerOnJack) {
  test::JackServer server(2, 256, test::JackPacing::Synchronous);
  ASSERT_TRUE(server.start()) << server.failure();
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  exercise_virtual_controller("UNIX_JACK");
  unsetenv("KAVREL_TEST_MIDI_JACK");
}

// Scans on JACK read the graph through the watching client: no client of this process's MIDI
// name is left on the server between scans, where each one would run in every cycle of it; nor
// does the transport keep a notifications client there (JACK tells the watching client itself).
TEST(MidiTransportRoad, JackScansOpenNoClientOfTheirOwn) {
  test::JackServer server(2);
  ASSERT_TRUE(server.start()) << server.failure();
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  MidiTransport transport;
  MidiPeer peer(kPeerScript);
  ASSERT_TRUE(peer.start("UNIX_JACK"));
  ASSERT_TRUE(find_named(transport, "DDJ-TEST MIDI 1").has_value());
  ASSERT_TRUE(transport.scan().ok());
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("kavrel midi test probe", JackNoStartServer, &status);
  ASSERT_NE(probe, nullptr);
  const std::string ours = contracts::jack_client_name();
  const std::string notifications = contracts::jack_client_name("port notifications");
  for (const std::string& name : {ours, ours + "-01", ours + "-02", notifications}) {
    char* uuid = jack_get_uuid_for_client_name(probe, name.c_str());
    EXPECT_EQ(uuid, nullptr) << "a client named \"" << name << "\" is open after the scans";
    if (uuid != nullptr) jack_free(uuid);
  }
  jack_client_close(probe);
  unsetenv("KAVREL_TEST_MIDI_JACK");
}

// JACK recomputes latencies on every graph change and has each client's own thread walk that
// client's port list, unlocked; a port unregistered at that moment takes the walk into freed
// memory. Ports opened and closed while another client keeps connecting and disconnecting close
// with their whole clients, and never unregister a port of a client still active.
TEST(MidiTransportRoad, JackPortsCloseWhileTheGraphChanges) {
  test::JackServer server(2, 64);
  ASSERT_TRUE(server.start()) << server.failure();
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  MidiTransport transport;
  MidiPeer peer(kPeerScript);
  ASSERT_TRUE(peer.start("UNIX_JACK"));
  const auto port = find_named(transport, "DDJ-TEST MIDI 1");
  ASSERT_TRUE(port.has_value());

  jack_status_t status{};
  jack_client_t* churn = jack_client_open("kavrel midi test churn", JackNoStartServer, &status);
  ASSERT_NE(churn, nullptr);
  jack_port_t* from = jack_port_register(churn, "from", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_port_t* to = jack_port_register(churn, "to", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  ASSERT_TRUE(from != nullptr && to != nullptr);
  ASSERT_EQ(jack_activate(churn), 0);
  std::atomic<bool> stop{false};
  std::thread changes([&] {
    while (!stop.load()) {
      jack_connect(churn, jack_port_name(from), jack_port_name(to));
      jack_disconnect(churn, jack_port_name(from), jack_port_name(to));
    }
  });
  const int unregisters = g_port_unregisters.load();
  for (int round = 0; round < 40; ++round) {
    auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), SessionWaker());
    auto opened = transport.open(*port, std::move(sink));
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_TRUE(opened.value()->is_alive());
    EXPECT_TRUE(opened.value()->has_output());
  }
  EXPECT_EQ(g_port_unregisters.load() - unregisters, 0);
  stop.store(true);
  changes.join();
  jack_client_close(churn);  // closing with its ports registered: the server takes them away
  unsetenv("KAVREL_TEST_MIDI_JACK");
}

// A JACK server that dies under open clients: nothing calls into them again (that read the dead
// server's memory), the open port reads as gone, and once a server runs again the controller is
// found on it.
TEST(MidiTransportRoad, JackServerDeathDropsItsClients) {
  test::JackServer server(2);
  ASSERT_TRUE(server.start()) << server.failure();
  setenv("KAVREL_TEST_MIDI_JACK", "1", 1);
  MidiTransport transport;
  auto peer = std::make_unique<MidiPeer>(kPeerScript);
  ASSERT_TRUE(peer->start("UNIX_JACK"));
  const auto port = find_named(transport, "DDJ-TEST MIDI 1");
  ASSERT_TRUE(port.has_value());
  SessionWaker waker;
  auto [sink, queue] = inbound_channel(std::chrono::steady_clock::now(), waker);
  auto opened = transport.open(*port, std::move(sink));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  auto open_port = std::move(opened).value();

  server.stop(SIGKILL);
  peer.reset();
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    std::this_thread::sleep_for(10ms);
    gone = !open_port->is_alive();
  }
  ASSERT_TRUE(gone) << "the open port still reads as alive 3 s after its server died";
  const std::uint8_t cc[3] = {0xB0, 0x10, 0x05};
  EXPECT_TRUE(open_port->send(cc).has_value());
  open_port.reset();
  EXPECT_FALSE(transport.scan().ok());
  EXPECT_FALSE(transport.scan().ok());

  ASSERT_TRUE(server.start()) << server.failure();
  peer = std::make_unique<MidiPeer>(kPeerScript);
  ASSERT_TRUE(peer->start("UNIX_JACK"));
  const auto again = find_named(transport, "DDJ-TEST MIDI 1");
  ASSERT_TRUE(again.has_value()) << "the controller is not listed on the new server";
  EXPECT_EQ(again->key, port->key);
  peer.reset();
  unsetenv("KAVREL_TEST_MIDI_JACK");
}

TEST(MidiTransportRoad, VirtualControllerOnAlsa) {
  if (!alsa_sequencer_available())
    GTEST_SKIP() << "no ALSA sequencer (/dev/snd/seq) here; the ALSA virtual controller test is skipped";
  unsetenv("KAVREL_TEST_MIDI_JACK");
  exercise_virtual_controller("LINUX_ALSA");
}

TEST(MidiTransportRoad, NativeMidiSlotIsAlwaysATransport) {
  auto slot = native_midi_slot();
  EXPECT_EQ(slot.label, "coremidi");
  ASSERT_NE(slot.transport, nullptr);
  EXPECT_EQ(slot.transport->label(), "coremidi");
}

}  // namespace
}  // namespace kavrel::hw
