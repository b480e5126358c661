// Guards PortAudio's JACK client against a JACK server that went away.
//
// PortAudio keeps one JACK client from initialisation to termination. When the server dies,
// libjack frees the client's shared state, and PortAudio's termination then calls
// jack_deactivate and jack_client_close on it, which dereference that freed state and crash.
// Re-listing devices needs that termination, so the stream layer could never recover from a
// server restart. These three definitions stand in front of libjack's: they note which clients
// saw their server shut down and skip the calls for those clients (and their port removals) (the dead client's few
// bytes stay allocated); every other call goes straight to libjack.
//
// libjack does not always notice a server that was killed (a client waiting for its next cycle
// waits on), so the stream layer asks `jack_guard_declare_dead_if_server_gone` when its stream
// fell silent: a failed connection attempt then counts as the shutdown notice, and PortAudio's
// own shutdown handler runs. PortAudio may already be waiting for the stream to stop when the
// notice comes (and a notice given before it waits is lost), so the stream layer repeats the
// notices while it stops a stream of a dead server.
#include <dlfcn.h>

#include <deque>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
typedef struct _jack_client jack_client_t;
typedef void (*JackShutdownCallback)(void* arg);
}

namespace kavrel::engine {

namespace {

struct ShutdownHook {
  JackShutdownCallback inner;
  void* arg;
  jack_client_t* client;
  bool closed = false;  // the client was closed: its owner's state is gone
};

std::mutex& guard_mutex() {
  static std::mutex m;
  return m;
}
// Every hook stays for the life of the process: libjack may call one late.
std::deque<ShutdownHook>& hooks() {
  static std::deque<ShutdownHook> h;
  return h;
}
std::set<jack_client_t*>& dead_clients() {
  static std::set<jack_client_t*> s;
  return s;
}

bool is_dead(jack_client_t* c) {
  std::lock_guard<std::mutex> lock(guard_mutex());
  return dead_clients().count(c) != 0;
}

void forget(jack_client_t* c) {
  std::lock_guard<std::mutex> lock(guard_mutex());
  dead_clients().erase(c);
  for (auto& h : hooks())
    if (h.client == c) h.closed = true;
}

// Runs on libjack's thread when the server goes away.
void on_shutdown(void* arg) {
  auto* hook = static_cast<ShutdownHook*>(arg);
  {
    std::lock_guard<std::mutex> lock(guard_mutex());
    if (hook->closed) return;
    dead_clients().insert(hook->client);
  }
  if (hook->inner) hook->inner(hook->arg);
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Referenced by the stream layer so that this object is always linked in.
bool jack_guard_installed() { return true; }

bool jack_guard_declare_dead_if_server_gone() {
  std::vector<ShutdownHook> live;
  {
    std::lock_guard<std::mutex> lock(guard_mutex());
    for (const auto& h : hooks())
      if (!h.closed && dead_clients().count(h.client) == 0) live.push_back(h);
  }
  if (live.empty()) return false;
  using OpenFn = jack_client_t* (*)(const char*, int, int*, ...);
  using CloseFn = int (*)(jack_client_t*);
  const auto open = reinterpret_cast<OpenFn>(dlsym(RTLD_DEFAULT, "jack_client_open"));
  const CloseFn close = next<CloseFn>("jack_client_close");
  if (open == nullptr || close == nullptr) return false;
  int status = 0;
  constexpr int kJackNoStartServer = 0x01;
  if (jack_client_t* probe = open("kavrel-probe", kJackNoStartServer, &status)) {
    close(probe);
    return false;  // the server is still there
  }
  // The server is gone but libjack has not told its clients: tell them as it would have.
  for (const auto& h : live) {
    {
      std::lock_guard<std::mutex> lock(guard_mutex());
      dead_clients().insert(h.client);
    }
    if (h.inner) h.inner(h.arg);
  }
  return true;
}

bool jack_guard_has_dead_client() {
  std::lock_guard<std::mutex> lock(guard_mutex());
  for (const auto& h : hooks())
    if (!h.closed && dead_clients().count(h.client) != 0) return true;
  return false;
}

void jack_guard_repeat_shutdown_notices() {
  std::vector<ShutdownHook> dead;
  {
    std::lock_guard<std::mutex> lock(guard_mutex());
    for (const auto& h : hooks())
      if (!h.closed && dead_clients().count(h.client) != 0) dead.push_back(h);
  }
  for (const auto& h : dead)
    if (h.inner) h.inner(h.arg);
}

}  // namespace kavrel::engine

using kavrel::engine::ShutdownHook;


extern "C" __attribute__((visibility("default"))) void jack_on_shutdown(jack_client_t* client,
                                                                          JackShutdownCallback cb, void* arg) {
  using Fn = void (*)(jack_client_t*, JackShutdownCallback, void*);
  static const Fn real = kavrel::engine::next<Fn>("jack_on_shutdown");
  if (real == nullptr) return;
  ShutdownHook* hook;
  {
    std::lock_guard<std::mutex> lock(kavrel::engine::guard_mutex());
    hook = &kavrel::engine::hooks().emplace_back(ShutdownHook{cb, arg, client});
  }
  real(client, &kavrel::engine::on_shutdown, hook);
}

extern "C" __attribute__((visibility("default"))) int jack_deactivate(jack_client_t* client) {
  using Fn = int (*)(jack_client_t*);
  static const Fn real = kavrel::engine::next<Fn>("jack_deactivate");
  if (real == nullptr || kavrel::engine::is_dead(client)) return 0;
  return real(client);
}

extern "C" __attribute__((visibility("default"))) int jack_client_close(jack_client_t* client) {
  using Fn = int (*)(jack_client_t*);
  static const Fn real = kavrel::engine::next<Fn>("jack_client_close");
  if (real == nullptr) return -1;
  const bool dead = kavrel::engine::is_dead(client);
  kavrel::engine::forget(client);
  return dead ? 0 : real(client);
}

extern "C" __attribute__((visibility("default"))) int jack_port_unregister(jack_client_t* client, void* port) {
  using Fn = int (*)(jack_client_t*, void*);
  static const Fn real = kavrel::engine::next<Fn>("jack_port_unregister");
  if (real == nullptr) return -1;
  // The ports of a dead client went with its server.
  if (kavrel::engine::is_dead(client)) return 0;
  return real(client, port);
}
