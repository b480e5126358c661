#include "devices/jack_patches.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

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

bool JackPatchSnapshot::any_connection() const {
  return std::any_of(ports.begin(), ports.end(), [](const JackPortPatches& p) { return !p.peers.empty(); });
}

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

int jack_restore_patches(const JackPatchSnapshot& snapshot) {
  const JackCalls& j = jack_calls();
  jack_client_t* client = live_client(j);
  if (client == nullptr || snapshot.server != jack_server_name()) return 0;
  const char* own = j.get_client_name(client);
  if (own == nullptr) return 0;
  const bool exact = snapshot.any_connection();
  int changes = 0;
  for (const JackPortPatches& p : snapshot.ports) {
    const std::string full = std::string(own) + ":" + p.port;
    jack_port_t* port = j.port_by_name(client, full.c_str());
    if (port == nullptr) continue;
    const auto link = [&](const std::string& peer, bool on) {
      const char* src = p.output ? full.c_str() : peer.c_str();
      const char* dst = p.output ? peer.c_str() : full.c_str();
      if ((on ? j.connect(client, src, dst) : j.disconnect(client, src, dst)) == 0) ++changes;
    };
    const std::vector<std::string> now = take_names(j, j.port_get_all_connections(client, port));
    for (const std::string& peer : p.peers)
      if (std::find(now.begin(), now.end(), peer) == now.end()) link(peer, true);
    if (exact)
      for (const std::string& peer : now)
        if (!std::binary_search(p.peers.begin(), p.peers.end(), peer)) link(peer, false);
  }
  return changes;
}

}  // namespace kavrel::engine
