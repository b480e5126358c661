#include "transport/midi_port.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <pthread.h>
#include <rtmidi/RtMidi.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>

#include "contracts/jack_client_name.h"
#include "contracts/jack_exit_fence.h"
#include "schema/text.h"
#include "transport/thread_names.h"

namespace kavrel::hw {

// A JACK client whose server has gone away must never be called again: the library then reads
// the dead server's shared memory, or waits on it. Every RtMidi object made on JACK belongs to one
// server life, which a client of our own watches; when the server shuts down or dies, that
// client's callback ends the life, and the objects of that life are let go without another call.
struct JackLife {
  std::atomic<bool> ended{false};
  jack_client_t* watcher = nullptr;  // the client that watches the life; also reads the port graph
  // Ports registered, unregistered or renamed on the server since the watcher opened, as JACK
  // tells the watcher on its own thread. Reading the graph walks every port slot of the server.
  std::atomic<std::uint64_t> port_changes{0};
  bool port_changes_known = true;  // set before the life is shared; false when JACK refused to tell
};

namespace {

constexpr const char* kErrorLabel = "rtmidi";
constexpr const char* kInPortName = "KavrelDJ in";
constexpr const char* kOutPortName = "KavrelDJ out";
// How long opening a port on JACK waits for the server to carry its connection.
constexpr std::chrono::milliseconds kConnectionWait{2000};

// The MIDI clients' names: this process's JACK client name (the ALSA sequencer shows it too).
// Never destroyed: the notification thread may still open a client while the process exits.
const std::string& client_name() {
  static const std::string& name = *new std::string(contracts::jack_client_name());
  return name;
}
const std::string& notification_client_name() {
  static const std::string& name = *new std::string(contracts::jack_client_name("port notifications"));
  return name;
}
// Tests set this to run on JACK MIDI even where the ALSA sequencer exists.
constexpr const char* kForceJackVariable = "KAVREL_TEST_MIDI_JACK";

HardwareError midi_error(std::string text) { return HardwareError::transport(kErrorLabel, std::move(text)); }

// ---------------------------------------------------------------------------------------------
// Choosing the MIDI system

// What a JACK life leaves behind stays reachable here until the process ends.
void keep_until_exit(const void* object) {
  static std::mutex mutex;
  static auto* kept = new std::vector<const void*>();
  std::lock_guard lock(mutex);
  kept->push_back(object);
}

void end_jack_life(jack_status_t, const char*, void* life) { static_cast<JackLife*>(life)->ended.store(true); }

void count_port_change(void* life) { static_cast<JackLife*>(life)->port_changes.fetch_add(1, std::memory_order_release); }
void port_registered(jack_port_id_t, int, void* life) { count_port_change(life); }
void port_renamed(jack_port_id_t, const char*, const char*, void* life) { count_port_change(life); }

// The life of the JACK server now running; null when none answers. One watcher per process: an
// ended life and its client are left as they are (closing that client is a call into it too).
JackLife* jack_server_life() {
  static std::mutex mutex;
  static JackLife* current = nullptr;
  std::lock_guard lock(mutex);
  if (current != nullptr && !current->ended.load()) return current;
  const contracts::JackFenceHold hold;
  if (!hold) return nullptr;  // the process is ending
  jack_status_t status{};
  static const std::string& watcher_name = *new std::string(contracts::jack_client_name("watch"));
  jack_client_t* watcher = jack_client_open(watcher_name.c_str(), JackNoStartServer, &status);
  if (watcher == nullptr) return nullptr;
  auto* life = new JackLife();
  life->watcher = watcher;
  keep_until_exit(life);
  keep_until_exit(watcher);
  jack_on_info_shutdown(watcher, &end_jack_life, life);
  // JACK tells an active client of port changes; with no process callback of its own the watcher
  // has no thread in the server's cycle. Without the notifications every scan reads the graph.
  if (jack_set_port_registration_callback(watcher, &port_registered, life) != 0 ||
      jack_set_port_rename_callback(watcher, &port_renamed, life) != 0 || jack_activate(watcher) != 0)
    life->port_changes_known = false;
  current = life;
  return life;
}

bool jack_server_running() { return jack_server_life() != nullptr; }

bool life_ended(const JackLife* life) { return life != nullptr && life->ended.load(); }

// Lets go of a library object of an ended JACK life without calling it.
template <class Pointer>
void abandon(Pointer& object) {
  keep_until_exit(object.release());
}

std::variant<RtMidi::Api, std::string> pick_api() {
  const char* force = std::getenv(kForceJackVariable);
  if (force != nullptr && *force != '\0' && std::string_view(force) != "0") {
    if (jack_server_running()) return RtMidi::UNIX_JACK;
    return std::string("no JACK server is running");
  }
  std::string alsa_failure;
  try {
    RtMidiIn probe(RtMidi::LINUX_ALSA, client_name());
    return RtMidi::LINUX_ALSA;
  } catch (const RtMidiError& e) {
    alsa_failure = e.getMessage();
  }
  if (jack_server_running()) return RtMidi::UNIX_JACK;
  return alsa_failure + "; no JACK server is running";
}

// Collects the library's error reports for one client, so that failures it only reports to a
// callback (or as warnings) become our errors.
struct ErrorCapture {
  std::string text;
  static void callback(RtMidiError::Type, const std::string& text, void* user) {
    static_cast<ErrorCapture*>(user)->text = text;
  }
  std::optional<std::string> take() {
    if (text.empty()) return std::nullopt;
    return std::exchange(text, {});
  }
};

std::uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// The library keeps its last error text to itself; for a JACK output it is the one sign that the
// constructor could not open the output's client (reported otherwise as a printed warning only).
struct RtMidiInner : RtMidi {
  using Member = MidiApi* RtMidi::*;
  static Member api() { return &RtMidiInner::rtapi_; }
};
struct MidiApiInner : MidiApi {
  using Member = std::string MidiApi::*;
  static Member error_text() { return &MidiApiInner::errorString_; }
  using Data = void* MidiApi::*;
  static Data data() { return &MidiApiInner::apiData_; }
};

// What the library's JACK objects hold first, in every release from 4 to 6: their client, their
// port, and the ring their output passes through on the way to the process callback.
struct JackMidiHead {
  jack_client_t* client;
  jack_port_t* port;
  jack_ringbuffer_t* ring;
};

// On every graph change the server has each active client's notification thread walk that
// client's port list, unlocked; unregistering a port edits the same list on the caller's thread.
// The library's closePort unregisters the port of a client that is still active, so a port
// closed while any other client connects or disconnects can take that walk into freed memory.
// A JACK object is closed with its whole client instead: jack_client_close deactivates it and
// stops its notification thread before the server removes its ports. What an output sent leaves
// its ring first (one second at most, as the library waits). False where the library is not a
// release whose layout is known, or its object holds no client; the caller then deletes it.
bool close_jack_client(RtMidi& object, bool drain) {
  static const bool layout_known = [] {
    const int major = std::atoi(RtMidi::getVersion().c_str());
    return major >= 4 && major <= 6;
  }();
  if (!layout_known) return false;
  const MidiApi* inner = object.*RtMidiInner::api();
  const auto* head = inner == nullptr ? nullptr : static_cast<const JackMidiHead*>(inner->*MidiApiInner::data());
  if (head == nullptr || head->client == nullptr) return false;
  if (drain && head->port != nullptr && head->ring != nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (jack_ringbuffer_read_space(head->ring) > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  jack_client_close(head->client);
  return true;
}

// Deletes a library object; one made on JACK closes its client whole (above) and stays until the
// process ends, since its own destructor would unregister the port first. A close while the
// process ends is not made: the end takes the client with it.
struct MidiObjectDelete {
  bool jack = false;
  template <class T>
  void operator()(T* object) const {
    if (object == nullptr) return;
    if (!jack) {
      delete object;
      return;
    }
    const contracts::JackFenceHold hold;
    if (hold && !close_jack_client(*object, std::is_same_v<T, RtMidiOut>)) {
      delete object;
      return;
    }
    keep_until_exit(object);
  }
};
template <class T>
using MidiObject = std::unique_ptr<T, MidiObjectDelete>;

std::unique_ptr<RtMidiOut> make_output(RtMidi::Api api) {
  auto out = std::make_unique<RtMidiOut>(api, client_name());
  if (api == RtMidi::UNIX_JACK) {
    const MidiApi* inner = (*out).*RtMidiInner::api();
    if (inner == nullptr) throw RtMidiError("no JACK MIDI output", RtMidiError::DRIVER_ERROR);
    const std::string& failure = inner->*MidiApiInner::error_text();
    if (!failure.empty()) throw RtMidiError(failure, RtMidiError::DRIVER_ERROR);  // frees its ring buffers
  }
  return out;
}

template <class Client>
std::vector<std::string> library_names(Client& client) {
  return settled_port_names([&] { return client.getPortCount(); }, [&](unsigned i) { return client.getPortName(i); });
}

// The MIDI ports of the JACK graph that send (`JackPortIsOutput`) or receive, in the order the
// library lists them (the server's port order): one read of the graph, where the library's own
// listing asks the server again for every name.
std::vector<std::string> jack_midi_port_names(const JackLife* life, unsigned long flags) {
  std::vector<std::string> names;
  if (life == nullptr || life->watcher == nullptr || life_ended(life)) return names;
  if (const char** ports = jack_get_ports(life->watcher, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  return names;
}

// The library's current index of the endpoint with `id`.
std::optional<unsigned> find_endpoint(const std::vector<std::string>& names, bool jack, const std::string& id) {
  for (const auto& e : midi_endpoint_names(names, jack))
    if (e.id == id) return e.index;
  return std::nullopt;
}

// JACK carries a new connection from the start of a later cycle; what a port writes before that
// is lost. Waits (at most `timeout`) until the server's graph connects the port named `peer`
// (a full JACK port name) to one of our ports named `ours`, so that the first message after an
// open, the LED state a controller gets when it attaches, is not written into nowhere.
void wait_for_jack_connection(const JackLife* life, const std::string& peer, const char* ours,
                              std::chrono::milliseconds timeout) {
  if (life == nullptr || life->watcher == nullptr) return;
  const std::string suffix = std::string(":") + ours;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!life_ended(life)) {
    bool connected = false;
    if (jack_port_t* port = jack_port_by_name(life->watcher, peer.c_str())) {
      if (const char** names = jack_port_get_all_connections(life->watcher, port)) {
        for (int i = 0; names[i] != nullptr && !connected; ++i) {
          const std::string_view name(names[i]);
          connected = name.rfind(client_name(), 0) == 0 && name.size() >= suffix.size() &&
                      name.substr(name.size() - suffix.size()) == suffix;
        }
        jack_free(names);
      }
    }
    if (connected || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// ---------------------------------------------------------------------------------------------
// The notification thread

enum class NotifyState { NotStarted, Starting, Ready, Failed };

struct Notifications {
  std::mutex mutex;
  std::condition_variable changed;
  NotifyState state = NotifyState::NotStarted;
  std::string failure;
  std::optional<std::string> pin_failure;
  bool pinned = false;
};

Notifications& notifications() {
  static auto* n = new Notifications();  // lives until the process ends, like its thread
  return *n;
}

void set_state(NotifyState state, std::string failure = {}) {
  auto& n = notifications();
  {
    std::lock_guard lock(n.mutex);
    n.state = state;
    n.failure = std::move(failure);
  }
  n.changed.notify_all();
}

void pin_marker() {}

// Keeps this library's image loaded while the notification thread and library callbacks run.
std::optional<std::string> pin_image() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pin_marker), &info) == 0 || info.dli_fname == nullptr)
    return std::string("cannot locate the hardware image with dladdr");
  char self[PATH_MAX];
  char image[PATH_MAX];
  if (realpath("/proc/self/exe", self) != nullptr && realpath(info.dli_fname, image) != nullptr &&
      std::string_view(self) == image)
    return std::nullopt;  // linked into the program itself, which is never unloaded
  if (dlopen(info.dli_fname, RTLD_NODELETE | RTLD_NOLOAD | RTLD_LAZY) == nullptr)
    return std::string("cannot pin the hardware image with dlopen");
  return std::nullopt;
}

void run_notifications() {
  pthread_setname_np(pthread_self(), thread_names::kMidiNotifications);
  std::unique_ptr<RtMidiIn> client;
  ErrorCapture errors;
  // Retries start at 100 ms and slow down to one every 2 s: probing for a JACK server that is not
  // there makes the JACK library print to standard error on every attempt.
  auto retry = std::chrono::milliseconds(100);
  for (;;) {
    try {
      // A JACK MIDI client opens here: not while the process ends.
      const contracts::JackFenceHold hold;
      if (!hold) return;
      auto api = pick_api();
      if (auto* text = std::get_if<std::string>(&api)) {
        set_state(NotifyState::Failed, *text);
      } else if (std::get<RtMidi::Api>(api) == RtMidi::UNIX_JACK) {
        // JACK tells its clients of a server that goes away on threads of its own, and the
        // watching client that found the server gets it. A library input client here would only
        // join every cycle of the server, woken each period with nothing to do.
        break;
      } else {
        client = std::make_unique<RtMidiIn>(std::get<RtMidi::Api>(api), notification_client_name());
        client->setErrorCallback(&ErrorCapture::callback, &errors);
        break;
      }
    } catch (const RtMidiError& e) {
      set_state(NotifyState::Failed, e.getMessage());
    } catch (const std::exception& e) {
      set_state(NotifyState::Failed, e.what());
    } catch (...) {
      set_state(NotifyState::Failed, "unknown failure");
    }
    std::this_thread::sleep_for(retry);
    retry = std::min<std::chrono::milliseconds>(retry * 2, std::chrono::seconds(2));
  }
  set_state(NotifyState::Ready);
  // The client stays for the life of the process; the library delivers its own notifications.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(3600));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---------------------------------------------------------------------------------------------
// Opened ports

class MidiOpenPort final : public OpenPort {
 public:
  ~MidiOpenPort() override {
    if (life_ended(life_)) {
      // The server is gone, and its process callbacks with it; the sink stays with the input.
      abandon(input_);
      abandon(output_);
      abandon(sink_);
      return;
    }
    try {
      input_.reset();  // no callback runs past this point
      output_.reset();
    } catch (...) {
    }
  }

  bool has_output() const override { return output_ != nullptr; }

  Status send(std::span<const std::uint8_t> bytes) override {
    if (!output_) return midi_error(output_error_.value_or("this port has no output"));
    if (life_ended(life_)) return midi_error("the JACK server stopped");
    try {
      output_->sendMessage(bytes.data(), bytes.size());
    } catch (const RtMidiError& e) {
      return midi_error(e.getMessage());
    }
    if (auto text = output_errors_.take()) return midi_error(*text);
    return std::nullopt;
  }

  // Vanished devices show in the next scan; every port of a stopped JACK server is gone at once.
  bool is_alive() const override { return !life_ended(life_); }

  static void on_message(double, std::vector<unsigned char>* message, void* user) noexcept {
    try {
      if (message == nullptr || user == nullptr) return;
      static_cast<InboundSink*>(user)->push(monotonic_us(), std::span<const std::uint8_t>(message->data(), message->size()));
    } catch (...) {
    }
  }

  const JackLife* life_ = nullptr;  // the JACK server life of the library objects, null on ALSA
  std::unique_ptr<InboundSink> sink_;
  ErrorCapture input_errors_;
  MidiObject<RtMidiIn> input_;
  ErrorCapture output_errors_;
  MidiObject<RtMidiOut> output_;
  std::optional<std::string> output_error_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string strip_alsa_address(const std::string& name) {
  // " <client>:<port>" at the end.
  const auto space = name.rfind(' ');
  if (space == std::string::npos) return name;
  const std::string_view tail = std::string_view(name).substr(space + 1);
  const auto colon = tail.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == tail.size()) return name;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (i != colon && (tail[i] < '0' || tail[i] > '9')) return name;
  return name.substr(0, space);
}

std::vector<std::string> settled_port_names(const std::function<unsigned()>& count,
                                            const std::function<std::string(unsigned)>& name_at, int attempts) {
  const auto read = [&] {
    std::vector<std::string> names;
    const unsigned n = count();
    for (unsigned i = 0; i < n; ++i) names.push_back(name_at(i));
    return names;
  };
  std::vector<std::string> last = read();
  for (int i = 1; i < attempts; ++i) {
    std::vector<std::string> again = read();
    const bool whole = std::none_of(again.begin(), again.end(), [](const std::string& n) { return n.empty(); });
    if (whole && again == last) return again;
    last = std::move(again);
  }
  return last;
}

std::vector<MidiEndpointName> midi_endpoint_names(const std::vector<std::string>& library_names, bool jack) {
  std::vector<MidiEndpointName> out;
  std::map<std::string, int> seen;
  for (unsigned index = 0; index < library_names.size(); ++index) {
    const std::string& raw = library_names[index];
    const std::string stable = jack ? raw : strip_alsa_address(raw);
    const auto colon = stable.find(':');
    std::string client = colon == std::string::npos ? std::string() : stable.substr(0, colon);
    const std::string port = colon == std::string::npos ? stable : stable.substr(colon + 1);
    if (is_blank(port) || port == kInPortName || port == kOutPortName) continue;
    if (jack) {
      // JACK makes a taken client name unique with "-01", "-02"...: the device keeps its name.
      const auto dash = client.rfind('-');
      if (dash != std::string::npos && dash + 3 == client.size() && client[dash + 1] >= '0' &&
          client[dash + 1] <= '9' && client[dash + 2] >= '0' && client[dash + 2] <= '9')
        client.resize(dash);
    }
    MidiEndpointName e;
    const std::string base = client.empty() ? port : client + ":" + port;
    const int n = ++seen[base];
    e.id = n == 1 ? base : base + "#" + std::to_string(n);
    e.name = port;
    e.device = jack ? client : base;
    e.index = index;
    out.push_back(std::move(e));
  }
  return out;
}

MidiPairing pair_midi_ports(const std::vector<MidiEndpointName>& sources,
                            const std::vector<MidiEndpointName>& destinations) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<bool> paired(destinations.size(), false);
  std::vector<std::size_t> output_of(sources.size(), kNone);
  // Ends of one device first.
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      if (paired[i] || destinations[i].device != sources[s].device) continue;
      paired[i] = true;
      output_of[s] = i;
      break;
    }
  }
  // Then by port name across clients (a virtual device whose two ends have clients of their own,
  // such as "RtMidiOut Client:X" and "RtMidiIn Client:X"), only where exactly one free
  // destination has the source's name.
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (output_of[s] != kNone) continue;
    std::size_t match = kNone;
    std::size_t count = 0;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      if (paired[i] || destinations[i].name != sources[s].name) continue;
      match = i;
      ++count;
    }
    if (count != 1) continue;
    paired[match] = true;
    output_of[s] = match;
  }

  MidiPairing result;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    PortDescriptor d;
    d.key = "midi:" + sources[s].id;
    d.name = sources[s].name;
    d.has_input = true;
    d.has_output = output_of[s] != kNone;
    d.transport = ControllerTransport::UsbMidi;
    std::optional<std::string> output;
    if (d.has_output) output = destinations[output_of[s]].id;
    result.ends[d.key] = {sources[s].id, output};
    result.ports.push_back(std::move(d));
  }
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    if (paired[i]) continue;
    PortDescriptor d;
    d.key = "midi-out:" + destinations[i].id;
    d.name = destinations[i].name;
    d.has_output = true;
    d.transport = ControllerTransport::UsbMidi;
    result.ends[d.key] = {std::nullopt, destinations[i].id};
    result.ports.push_back(std::move(d));
  }
  return result;
}

std::optional<std::string> midi_notifications_ensure_started(std::chrono::milliseconds timeout) {
  auto& n = notifications();
  std::unique_lock lock(n.mutex);
  if (n.state == NotifyState::NotStarted) {
    if (!n.pinned) {
      n.pin_failure = pin_image();
      n.pinned = true;
    }
    if (n.pin_failure) return n.pin_failure;
    try {
      std::thread(run_notifications).detach();
    } catch (const std::system_error& e) {
      return std::string("cannot start the CoreMIDI notification thread: ") + e.what();
    }
    n.state = NotifyState::Starting;
  }
  if (n.pin_failure) return n.pin_failure;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  n.changed.wait_until(lock, deadline, [&] { return n.state == NotifyState::Ready; });
  if (n.state == NotifyState::Ready) return std::nullopt;
  if (n.state == NotifyState::Failed) return "CoreMIDI is not available yet: " + n.failure;
  return std::string("CoreMIDI is still starting");
}

Result<std::unique_ptr<RtMidiOut>> midi_output_on(int api) {
  const contracts::JackFenceHold hold;  // a JACK MIDI client opens here
  if (!hold) return midi_error("the process is ending");
  try {
    return make_output(static_cast<RtMidi::Api>(api));
  } catch (const RtMidiError& e) {
    return midi_error(e.getMessage());
  }
}

MidiTransport::MidiTransport() = default;
MidiTransport::~MidiTransport() = default;

Result<std::vector<PortDescriptor>> MidiTransport::scan() {
  const bool first = !scanned_;
  scanned_ = true;
  if (auto failure = midi_notifications_ensure_started(first ? std::chrono::milliseconds(3000)
                                                             : std::chrono::milliseconds(0)))
    return midi_error(*failure);
  std::vector<MidiEndpointName> sources;
  std::vector<MidiEndpointName> destinations;
  if (life_ended(jack_life_)) {
    // The JACK server went away: its clients are let go, and the system is chosen again.
    abandon(input_client_);
    abandon(output_client_);
    jack_life_ = nullptr;
    chosen_ = false;
    port_ids_.clear();
  }
  try {
    const contracts::JackFenceHold hold;  // JACK MIDI clients open here
    if (!hold) return midi_error("the process is ending");
    if (!chosen_) {
      auto api = pick_api();
      if (auto* text = std::get_if<std::string>(&api)) return midi_error(*text);
      api_ = static_cast<int>(std::get<RtMidi::Api>(api));
      jack_life_ = api_ == RtMidi::UNIX_JACK ? jack_server_life() : nullptr;
      if (api_ == RtMidi::UNIX_JACK && jack_life_ == nullptr) return midi_error("no JACK server is running");
      // On JACK the watching client reads the port graph; a library client there would join
      // every cycle of the server only to list ports.
      if (api_ != RtMidi::UNIX_JACK) {
        input_client_ = std::make_unique<RtMidiIn>(std::get<RtMidi::Api>(api), client_name());
        output_client_ = make_output(std::get<RtMidi::Api>(api));
      }
      chosen_ = true;
    }
    const bool jack = api_ == RtMidi::UNIX_JACK;
    if (jack) {
      // The count is read before the graph: a change while it is read shows in the next scan.
      const std::uint64_t changes = jack_life_->port_changes.load(std::memory_order_acquire);
      if (listed_life_ != jack_life_ || listed_changes_ != changes || !jack_life_->port_changes_known ||
          life_ended(jack_life_)) {
        listed_sources_ = jack_midi_port_names(jack_life_, JackPortIsOutput);
        listed_destinations_ = jack_midi_port_names(jack_life_, JackPortIsInput);
        listed_life_ = jack_life_;
        listed_changes_ = changes;
      }
      sources = midi_endpoint_names(listed_sources_, jack);
      destinations = midi_endpoint_names(listed_destinations_, jack);
    } else {
      sources = midi_endpoint_names(library_names(*input_client_), jack);
      destinations = midi_endpoint_names(library_names(*output_client_), jack);
    }
  } catch (const RtMidiError& e) {
    input_client_.reset();
    output_client_.reset();
    chosen_ = false;
    return midi_error(e.getMessage());
  }

  auto paired = pair_midi_ports(sources, destinations);
  port_ids_.clear();
  for (auto& [key, ends] : paired.ends) port_ids_[key] = PortIds{std::move(ends.first), std::move(ends.second)};
  return std::move(paired.ports);
}

Result<std::unique_ptr<OpenPort>> MidiTransport::open(const PortDescriptor& port, InboundSink sink) {
  if (auto failure = midi_notifications_ensure_started(std::chrono::milliseconds(5000))) return midi_error(*failure);
  const auto found = port_ids_.find(port.key);
  if (found == port_ids_.end() || !chosen_ || life_ended(jack_life_))
    return midi_error("port `" + port.key + "` is no longer present");
  const auto api = static_cast<RtMidi::Api>(api_);
  const bool jack = api == RtMidi::UNIX_JACK;
  const contracts::JackFenceHold hold;  // JACK MIDI clients open here
  if (!hold) return midi_error("the process is ending");
  auto opened = std::make_unique<MidiOpenPort>();
  opened->life_ = jack_life_;

  if (const auto& id = found->second.input) {
    try {
      opened->sink_ = std::make_unique<InboundSink>(std::move(sink));
      MidiObject<RtMidiIn> in(new RtMidiIn(api, client_name()), {jack});
      in->setErrorCallback(&ErrorCapture::callback, &opened->input_errors_);
      const auto names = library_names(*in);
      const auto index = find_endpoint(names, jack, *id);
      if (!index) return midi_error("input port `" + *id + "` disappeared");
      in->ignoreTypes(false, false, false);
      in->setCallback(&MidiOpenPort::on_message, opened->sink_.get());
      in->openPort(*index, kInPortName);
      if (auto text = opened->input_errors_.take()) return midi_error(*text);
      if (jack) wait_for_jack_connection(jack_life_, names[*index], kInPortName, kConnectionWait);
      opened->input_ = std::move(in);
    } catch (const RtMidiError& e) {
      return midi_error(e.getMessage());
    }
  }

  if (const auto& id = found->second.output) {
    try {
      MidiObject<RtMidiOut> out(make_output(api).release(), {jack});
      out->setErrorCallback(&ErrorCapture::callback, &opened->output_errors_);
      const auto names = library_names(*out);
      const auto index = find_endpoint(names, jack, *id);
      if (!index) {
        opened->output_error_ = "output port disappeared";
      } else {
        out->openPort(*index, kOutPortName);
        if (auto text = opened->output_errors_.take()) {
          opened->output_error_ = *text;
        } else {
          if (jack) wait_for_jack_connection(jack_life_, names[*index], kOutPortName, kConnectionWait);
          opened->output_ = std::move(out);
        }
      }
    } catch (const RtMidiError& e) {
      opened->output_error_ = e.getMessage();
    }
  }
  return std::unique_ptr<OpenPort>(std::move(opened));
}

}  // namespace kavrel::hw
