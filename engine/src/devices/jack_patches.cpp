#include "devices/jack_patches.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
}

namespace kavrel::engine {

void* jack_guard_live_client();

namespace {

constexpr int kJackPortIsInput = 0x1;
constexpr int kJackPortIsOutput = 0x2;

// The libjack functions the patches need, from the libjack that PortAudio loaded (none of them is
// among PortAudio's own imports, and the engine does not link libjack itself).
struct JackCalls {
  char* (*get_client_name)(jack_client_t*) = nullptr;
  const char** (*get_ports)(jack_client_t*, const char*, const char*, unsigned long) = nullptr;
  jack_port_t* (*port_by_name)(jack_client_t*, const char*) = nullptr;
  int (*port_flags)(const jack_port_t*) = nullptr;
  const char** (*port_get_all_connections)(const jack_client_t*, const jack_port_t*) = nullptr;
  int (*connect)(jack_client_t*, const char*, const char*) = nullptr;
  int (*disconnect)(jack_client_t*, const char*, const char*) = nullptr;
  int (*port_connected_to)(const jack_port_t*, const char*) = nullptr;
  void (*free)(void*) = nullptr;
  bool ready = false;
};

template <typename Fn>
bool bind(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  return fn != nullptr;
}

const JackCalls& jack_calls() {
  static const JackCalls calls = [] {
    JackCalls c;
    void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return c;
    c.ready = bind(lib, "jack_get_client_name", c.get_client_name) && bind(lib, "jack_get_ports", c.get_ports) &&
              bind(lib, "jack_port_by_name", c.port_by_name) && bind(lib, "jack_port_flags", c.port_flags) &&
              bind(lib, "jack_port_get_all_connections", c.port_get_all_connections) &&
              bind(lib, "jack_connect", c.connect) && bind(lib, "jack_disconnect", c.disconnect) &&
              bind(lib, "jack_port_connected_to", c.port_connected_to) &&
              bind(lib, "jack_free", c.free);
    // The handle stays open: the library is PortAudio's, loaded for the life of the process.
    return c;
  }();
  return calls;
}

std::vector<std::string> take_names(const JackCalls& j, const char** names) {
  std::vector<std::string> out;
  if (names == nullptr) return out;
  for (int i = 0; names[i] != nullptr; ++i) out.emplace_back(names[i]);
  j.free(static_cast<void*>(names));
  return out;
}

// The live client with the libjack calls, or nothing.
jack_client_t* live_client(const JackCalls& j) {
  return j.ready ? static_cast<jack_client_t*>(jack_guard_live_client()) : nullptr;
}

}  // namespace

std::string jack_server_name() {
  const char* env = std::getenv("JACK_DEFAULT_SERVER");
  return env != nullptr && env[0] != '\0' ? env : "default";
}

std::optional<JackPatchSnapshot> jack_capture_patches() {
  const JackCalls& j = jack_calls();
  jack_client_t* client = live_client(j);
  if (client == nullptr) return std::nullopt;
  const char* own = j.get_client_name(client);
  if (own == nullptr) return std::nullopt;
  const std::string prefix = std::string(own) + ":";
  JackPatchSnapshot snap;
  snap.server = jack_server_name();
  for (const std::string& full : take_names(j, j.get_ports(client, nullptr, nullptr, 0))) {
    if (full.compare(0, prefix.size(), prefix) != 0) continue;
    jack_port_t* port = j.port_by_name(client, full.c_str());
    if (port == nullptr) continue;
    const int flags = j.port_flags(port);
    if ((flags & (kJackPortIsInput | kJackPortIsOutput)) == 0) continue;
    JackPortPatches p;
    p.port = full.substr(prefix.size());
    p.output = (flags & kJackPortIsOutput) != 0;
    p.peers = take_names(j, j.port_get_all_connections(client, port));
    std::sort(p.peers.begin(), p.peers.end());
    snap.ports.push_back(std::move(p));
  }
  return snap;
}

namespace {

std::atomic<JackStreamStart*>& watched_start() {
  static std::atomic<JackStreamStart*> start{nullptr};
  return start;
}

int on_connect(void* client, const char* source, const char* destination,
               int (*connect)(void*, const char*, const char*)) {
  JackStreamStart* start = watched_start().load();
  return start != nullptr ? start->on_portaudio_connect(client, source, destination, connect)
                          : connect(client, source, destination);
}

bool starts_with(const char* name, const std::string& prefix) {
  return name != nullptr && std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

bool holds(const JackPatchSnapshot& snap, const JackLink& l) {
  return std::any_of(snap.ports.begin(), snap.ports.end(), [&](const JackPortPatches& p) {
    return p.port == l.port && p.output == l.output && std::binary_search(p.peers.begin(), p.peers.end(), l.peer);
  });
}

}  // namespace

void jack_note_patches(JackPatchMemory& memory) {
  std::optional<JackPatchSnapshot> snap = jack_capture_patches();
  if (!snap) return;
  // A connection of the start that is gone while its peer is still there was taken away; one
  // whose peer went with its client (a recorder that quit) was not.
  const JackCalls& j = jack_calls();
  jack_client_t* client = live_client(j);
  for (const JackLink& l : memory.made)
    if (!holds(*snap, l) && client != nullptr && j.port_by_name(client, l.peer.c_str()) != nullptr)
      memory.removed.insert(l);
  for (const JackPortPatches& p : snap->ports)
    for (const std::string& peer : p.peers) memory.removed.erase({p.port, p.output, peer});
  memory.made.clear();
  memory.patches = std::move(snap);
}

JackStreamStart::JackStreamStart(JackPatchMemory& memory) : memory_(memory) {
  // What was noted on another server says nothing of this one.
  if (memory_.patches && memory_.patches->server != jack_server_name()) memory_ = {};
  memory_.made.clear();
  watched_start().store(this);
  watched_ = jack_calls().ready && jack_guard_set_connect_hook(&on_connect);
}

JackStreamStart::~JackStreamStart() {
  if (watched_) jack_guard_set_connect_hook(nullptr);
  watched_start().store(nullptr);
}

int JackStreamStart::on_portaudio_connect(void* client, const char* source, const char* destination,
                                          int (*connect)(void*, const char*, const char*)) {
  const JackCalls& j = jack_calls();
  const char* own = j.ready ? j.get_client_name(static_cast<jack_client_t*>(client)) : nullptr;
  if (own == nullptr) return connect(client, source, destination);
  const std::string prefix = std::string(own) + ":";
  JackLink link;
  if (starts_with(source, prefix)) {
    link = {source + prefix.size(), true, destination};
  } else if (starts_with(destination, prefix)) {
    link = {destination + prefix.size(), false, source};
  } else {
    return connect(client, source, destination);
  }
  // A link the DJ took away is not made again; PortAudio takes the answer as made.
  if (memory_.removed.count(link) != 0) return 0;
  const int rc = connect(client, source, destination);
  if (rc == 0 || rc == EEXIST) memory_.made.insert(std::move(link));
  return rc;
}

int JackStreamStart::finish() {
  const JackCalls& j = jack_calls();
  jack_client_t* client = live_client(j);
  if (client == nullptr) return 0;
  const char* own_name = j.get_client_name(client);
  if (own_name == nullptr) return 0;
  const std::string own(own_name);
  int changes = 0;
  const auto link = [&](const JackLink& l, bool on) {
    const std::string full = own + ":" + l.port;
    const char* src = l.output ? full.c_str() : l.peer.c_str();
    const char* dst = l.output ? l.peer.c_str() : full.c_str();
    const int rc = on ? j.connect(client, src, dst) : j.disconnect(client, src, dst);
    if (rc == 0) ++changes;
    if (on && (rc == 0 || rc == EEXIST)) memory_.made.insert(l);
  };
  if (memory_.patches) {
    for (const JackPortPatches& p : memory_.patches->ports) {
      if (j.port_by_name(client, (own + ":" + p.port).c_str()) == nullptr) continue;
      for (const std::string& peer : p.peers) link({p.port, p.output, peer}, true);
    }
  }
  // Every connection made is waited for: the server shows it from its next cycle on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (true) {
    const bool shown = std::all_of(memory_.made.begin(), memory_.made.end(), [&](const JackLink& l) {
      jack_port_t* port = j.port_by_name(client, (own + ":" + l.port).c_str());
      return port == nullptr || j.port_connected_to(port, l.peer.c_str()) != 0;
    });
    if (shown || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Without the guard's stand-in PortAudio's own links were made unseen: those the DJ had taken
  // away go again, as far as the client sees them by now.
  if (!watched_ && !memory_.removed.empty()) {
    const std::set<JackLink> removed = memory_.removed;
    for (const JackLink& l : removed) {
      jack_port_t* port = j.port_by_name(client, (own + ":" + l.port).c_str());
      if (port != nullptr && j.port_connected_to(port, l.peer.c_str()) != 0) link(l, false);
    }
  }
  return changes;
}

}  // namespace kavrel::engine
