// Guards PortAudio's JACK client against a JACK server that went away.
//
// PortAudio keeps one JACK client from initialisation to termination. When the server dies,
// libjack frees the client's shared state, and PortAudio's termination then calls
// jack_deactivate and jack_client_close on it, which dereference that freed state and crash.
// Re-listing devices needs that termination, so the stream layer could never recover from a
// server restart. The guard therefore rewrites PortAudio's own import slots for five libjack
// functions, and a sixth for the stream layer (below) (and nobody else's: other JACK clients in
// the process, the hardware library's included, keep calling libjack directly). The stand-ins note which clients saw their server
// shut down and skip the calls for those clients (and their port removals) (the dead client's
// few bytes stay allocated); every other call goes to libjack, a client's open and close under
// the exit fence (an end of the process in their middle would lock every JACK client on the
// machine out). Nothing is exported.
//
// libjack does not always notice a server that was killed (a client waiting for its next cycle
// waits on), so the stream layer asks `jack_guard_declare_dead_if_server_gone` when its stream
// fell silent: a failed connection attempt then counts as the shutdown notice, and PortAudio's
// own shutdown handler runs. PortAudio may already be waiting for the stream to stop when the
// notice comes (and a notice given before it waits is lost), so the stream layer repeats the
// notices while it stops a stream of a dead server.
//
// PortAudio connects a stream's new JACK ports to its device's ports as it starts the stream. On a
// re-open the stream layer gives the ports the connections they had instead, so it watches
// PortAudio's connections through a stand-in for `jack_connect` (`jack_guard_set_connect_hook`):
// a physical link the DJ took away is then never made again, not even for a moment.
#include <dlfcn.h>
#include <link.h>
#include <portaudio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "contracts/jack_client_name.h"
#include "contracts/jack_exit_fence.h"
#include "devices/jack_patches.h"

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
  static auto* m = new std::mutex;
  return *m;
}
// Every hook stays for the life of the process: libjack may call one late, and an engine its host
// never destroyed may still read them while the process runs its exit handlers. None of this state
// is ever destroyed.
std::deque<ShutdownHook>& hooks() {
  static auto* h = new std::deque<ShutdownHook>;
  return *h;
}
std::set<jack_client_t*>& dead_clients() {
  static auto* s = new std::set<jack_client_t*>;
  return *s;
}

// The client PortAudio holds now (it keeps one from initialisation to termination).
jack_client_t*& portaudio_client() {
  static jack_client_t* c = nullptr;
  return c;
}

bool is_dead(jack_client_t* c) {
  std::lock_guard<std::mutex> lock(guard_mutex());
  return dead_clients().count(c) != 0;
}

void forget(jack_client_t* c) {
  std::lock_guard<std::mutex> lock(guard_mutex());
  dead_clients().erase(c);
  if (portaudio_client() == c) portaudio_client() = nullptr;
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

using OnShutdownFn = void (*)(jack_client_t*, JackShutdownCallback, void*);
using ClientFn = int (*)(jack_client_t*);
using PortFn = int (*)(jack_client_t*, void*);
using OpenFn = jack_client_t* (*)(const char*, int, int*, ...);
using ConnectFn = int (*)(jack_client_t*, const char*, const char*);

// libjack's own functions, as PortAudio's import slots held them before the guard replaced them.
struct RealJack {
  OnShutdownFn on_shutdown = nullptr;
  ClientFn deactivate = nullptr;
  ClientFn client_close = nullptr;
  PortFn port_unregister = nullptr;
  OpenFn client_open = nullptr;
  ConnectFn connect = nullptr;
};
RealJack& real() {
  static RealJack r;
  return r;
}

// Whether PortAudio's `jack_connect` slot points at the stand-in.
std::atomic<bool>& connects_guarded() {
  static std::atomic<bool> guarded{false};
  return guarded;
}
std::atomic<JackConnectHook>& connect_hook() {
  static std::atomic<JackConnectHook> hook{nullptr};
  return hook;
}

void guarded_on_shutdown(jack_client_t* client, JackShutdownCallback cb, void* arg) {
  ShutdownHook* hook;
  {
    std::lock_guard<std::mutex> lock(guard_mutex());
    hook = &hooks().emplace_back(ShutdownHook{cb, arg, client});
  }
  real().on_shutdown(client, &on_shutdown, hook);
}

int guarded_deactivate(jack_client_t* client) { return is_dead(client) ? 0 : real().deactivate(client); }

int guarded_client_close(jack_client_t* client) {
  const bool dead = is_dead(client);
  forget(client);
  if (dead) return 0;
  const contracts::JackFenceHold hold;
  return hold ? real().client_close(client) : 0;  // an ending process leaves it to the server
}

// PortAudio's client opens, kept away from the end of the process. Of the optional arguments
// only a server name can follow for an open.
constexpr int kJackNoStartServer = 0x01;
constexpr int kJackServerName = 0x04;
constexpr int kJackFailure = 0x01;

jack_client_t* guarded_client_open(const char* name, int options, int* status, ...) {
  const char* server = nullptr;
  if ((options & kJackServerName) != 0) {
    va_list args;
    va_start(args, status);
    server = va_arg(args, const char*);
    va_end(args);
  }
  const contracts::JackFenceHold hold;
  if (!hold) {
    if (status != nullptr) *status = kJackFailure;
    return nullptr;
  }
  jack_client_t* client = (options & kJackServerName) != 0 ? real().client_open(name, options, status, server)
                                                            : real().client_open(name, options, status);
  if (client != nullptr) {
    std::lock_guard<std::mutex> lock(guard_mutex());
    portaudio_client() = client;
  }
  return client;
}

// The ports of a dead client went with its server.
int guarded_port_unregister(jack_client_t* client, void* port) {
  return is_dead(client) ? 0 : real().port_unregister(client, port);
}

// PortAudio's connections of its ports, through the stream layer's hook while one is set.
int real_connect(void* client, const char* source, const char* destination) {
  return real().connect(static_cast<jack_client_t*>(client), source, destination);
}
int guarded_connect(jack_client_t* client, const char* source, const char* destination) {
  const JackConnectHook hook = connect_hook().load();
  return hook != nullptr ? hook(client, source, destination, &real_connect) : real().connect(client, source, destination);
}

struct Slot {
  const char* name;
  void* guarded;
  void** real;
  std::atomic<bool>* rewritten = nullptr;  // set once the slot points at the stand-in
};

// Points one import slot at its stand-in (or only reads it), keeping what it held. The slots of an object linked
// with full RELRO are read-only once loaded: the page is opened for the write and closed again.
bool rewrite_slot(void** slot, const Slot& s) {
  const long page = sysconf(_SC_PAGESIZE);
  auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(slot) & ~static_cast<std::uintptr_t>(page - 1));
  if (*s.real == nullptr) *s.real = *slot;
  if (s.guarded == nullptr) return true;  // only read
  if (mprotect(start, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE) != 0) return false;
  *slot = s.guarded;
  mprotect(start, static_cast<std::size_t>(page), PROT_READ);
  if (s.rewritten != nullptr) s.rewritten->store(true);
  return true;
}

struct PatchRequest {
  const char* object;  // the file name of PortAudio's shared object
  Slot* slots;
  std::size_t count;
  std::size_t rewritten = 0;
};

template <typename Rel>
void rewrite_relocations(const dl_phdr_info* info, const Rel* rel, std::size_t bytes, const ElfW(Sym) * symbols,
                         const char* strings, PatchRequest& req) {
  for (std::size_t k = 0; k < bytes / sizeof(Rel); ++k) {
#if UINTPTR_MAX == 0xffffffffffffffffu
    const auto sym = ELF64_R_SYM(rel[k].r_info);
#else
    const auto sym = ELF32_R_SYM(rel[k].r_info);
#endif
    if (sym == 0) continue;
    const char* name = strings + symbols[sym].st_name;
    for (std::size_t i = 0; i < req.count; ++i) {
      if (std::strcmp(name, req.slots[i].name) != 0) continue;
      auto** slot = reinterpret_cast<void**>(info->dlpi_addr + rel[k].r_offset);
      if (rewrite_slot(slot, req.slots[i])) req.rewritten += 1;
    }
  }
}

int patch_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& req = *static_cast<PatchRequest*>(data);
  if (info->dlpi_name == nullptr || std::strcmp(info->dlpi_name, req.object) != 0) return 0;
  const ElfW(Dyn)* dyn = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
      dyn = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
  if (dyn == nullptr) return 1;
  // The loader has usually turned these addresses absolute; some ports keep them relative.
  const auto address = [info](ElfW(Addr) a) { return a < info->dlpi_addr ? a + info->dlpi_addr : a; };
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  ElfW(Addr) jmprel = 0, rela = 0, rel = 0;
  std::size_t jmprel_bytes = 0, rela_bytes = 0, rel_bytes = 0;
  long plt_kind = DT_RELA;
  for (const ElfW(Dyn)* d = dyn; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr)); break;
      case DT_STRTAB: strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr)); break;
      case DT_JMPREL: jmprel = address(d->d_un.d_ptr); break;
      case DT_PLTRELSZ: jmprel_bytes = d->d_un.d_val; break;
      case DT_PLTREL: plt_kind = static_cast<long>(d->d_un.d_val); break;
      case DT_RELA: rela = address(d->d_un.d_ptr); break;
      case DT_RELASZ: rela_bytes = d->d_un.d_val; break;
      case DT_REL: rel = address(d->d_un.d_ptr); break;
      case DT_RELSZ: rel_bytes = d->d_un.d_val; break;
      default: break;
    }
  }
  if (symbols == nullptr || strings == nullptr) return 1;
  if (jmprel != 0) {
    if (plt_kind == DT_RELA)
      rewrite_relocations(info, reinterpret_cast<const ElfW(Rela)*>(jmprel), jmprel_bytes, symbols, strings, req);
    else
      rewrite_relocations(info, reinterpret_cast<const ElfW(Rel)*>(jmprel), jmprel_bytes, symbols, strings, req);
  }
  // An object that takes a function's address imports it through a data slot instead.
  if (rela != 0) rewrite_relocations(info, reinterpret_cast<const ElfW(Rela)*>(rela), rela_bytes, symbols, strings, req);
  if (rel != 0) rewrite_relocations(info, reinterpret_cast<const ElfW(Rel)*>(rel), rel_bytes, symbols, strings, req);
  return 1;
}

// Installs the stand-ins into PortAudio once; false when PortAudio imports none of the five
// (built without JACK, or linked in statically). The connect stand-in is optional.
bool install() {
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&Pa_Initialize), &where) == 0 || where.dli_fname == nullptr) return false;
  RealJack& r = real();
  Slot slots[] = {
      {"jack_on_shutdown", reinterpret_cast<void*>(&guarded_on_shutdown), reinterpret_cast<void**>(&r.on_shutdown)},
      {"jack_deactivate", reinterpret_cast<void*>(&guarded_deactivate), reinterpret_cast<void**>(&r.deactivate)},
      {"jack_client_close", reinterpret_cast<void*>(&guarded_client_close), reinterpret_cast<void**>(&r.client_close)},
      {"jack_port_unregister", reinterpret_cast<void*>(&guarded_port_unregister),
       reinterpret_cast<void**>(&r.port_unregister)},
      {"jack_client_open", reinterpret_cast<void*>(&guarded_client_open), reinterpret_cast<void**>(&r.client_open)},
      {"jack_connect", reinterpret_cast<void*>(&guarded_connect), reinterpret_cast<void**>(&r.connect),
       &connects_guarded()},
  };
  PatchRequest req{where.dli_fname, slots, std::size(slots)};
  dl_iterate_phdr(&patch_object, &req);
  return req.rewritten > 0 && r.client_open && r.on_shutdown && r.deactivate && r.client_close && r.port_unregister;
}

}  // namespace

// Installs the guard before PortAudio first starts; true when it stands in front of PortAudio.
bool jack_guard_installed() {
  static const bool installed = install();
  return installed;
}

bool jack_guard_declare_dead_if_server_gone() {
  std::vector<ShutdownHook> live;
  {
    std::lock_guard<std::mutex> lock(guard_mutex());
    for (const auto& h : hooks())
      if (!h.closed && dead_clients().count(h.client) == 0) live.push_back(h);
  }
  if (live.empty()) return false;
  const OpenFn open = real().client_open;
  const ClientFn close = real().client_close;
  if (open == nullptr || close == nullptr) return false;
  int status = 0;
  {
    const contracts::JackFenceHold hold;
    if (!hold) return false;  // the process is ending
    static const std::string& probe_name = *new std::string(contracts::jack_client_name("probe"));
    if (jack_client_t* probe = open(probe_name.c_str(), kJackNoStartServer, &status)) {
      close(probe);
      return false;  // the server is still there
    }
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

bool jack_guard_set_connect_hook(JackConnectHook hook) {
  if (!jack_guard_installed() || !connects_guarded().load() || real().connect == nullptr) return false;
  connect_hook().store(hook);
  return true;
}

void* jack_guard_live_client() {
  std::lock_guard<std::mutex> lock(guard_mutex());
  jack_client_t* c = portaudio_client();
  return c != nullptr && dead_clients().count(c) == 0 ? c : nullptr;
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

