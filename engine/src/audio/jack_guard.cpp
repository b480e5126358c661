// Guards PortAudio's JACK client against a JACK server that went away.
//
// PortAudio keeps one JACK client from initialisation to termination. When the server dies,
// libjack frees the client's shared state, and PortAudio's termination then calls
// jack_deactivate and jack_client_close on it, which dereference that freed state and crash.
// Re-listing devices needs that termination, so the stream layer could never recover from a
// server restart. These three definitions stand in front of libjack's: they note which clients
// saw their server shut down and skip the two calls for those clients (the dead client's few
// bytes stay allocated); every other call goes straight to libjack.
#include <dlfcn.h>

#include <deque>
#include <mutex>
#include <set>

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
}

// Runs on libjack's thread when the server goes away.
void on_shutdown(void* arg) {
  auto* hook = static_cast<ShutdownHook*>(arg);
  {
    std::lock_guard<std::mutex> lock(guard_mutex());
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
  if (kavrel::engine::is_dead(client)) {
    kavrel::engine::forget(client);
    return 0;
  }
  return real(client);
}
