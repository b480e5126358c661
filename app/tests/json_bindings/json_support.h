// Shared pieces of the JSON-entry tests: the control side of the JSON stub layer and bindings
// over it with a running (stand-in) engine.
#pragma once

#include <dlfcn.h>

#include <QString>

#include <memory>
#include <string>

#include "ffi/kavrel_bindings.h"
#include "test_support.h"

namespace kavrel::app::test {

class JsonStub {
 public:
  explicit JsonStub(const char* variant = "json") {
    handle_ = dlopen(stubLibraryPath(variant).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) fn<void (*)()>("kjson_reset")();
  }
  bool ok() const { return handle_ != nullptr; }
  // `text` null: the export answers a null pointer.
  void reply(const char* name, const char* text) const {
    fn<void (*)(const char*, const char*)>("kjson_set_reply")(name, text);
  }
  void status(const char* name, int s) const { fn<void (*)(const char*, int)>("kjson_set_status")(name, s); }
  void recorder(int phase, std::int64_t dropped, int pollStatus = 0) const {
    fn<void (*)(std::uint8_t, std::int64_t, std::int32_t)>("kjson_set_recorder")(static_cast<std::uint8_t>(phase), dropped,
                                                                                  pollStatus);
  }
  // Requests of `name` wait while held; `waiting` counts those waiting now.
  void hold(const char* name, bool held = true) const { fn<void (*)(const char*, bool)>("kjson_hold")(name, held); }
  int waiting(const char* name) const { return fn<int (*)(const char*)>("kjson_waiting")(name); }
  std::string log() const { return fn<const char* (*)()>("kjson_log")(); }
  int handedOut() const { return fn<int (*)()>("kjson_handed_out")(); }
  int released() const { return fn<int (*)()>("kjson_released")(); }
  int openDatabases() const { return fn<int (*)()>("kjson_open_databases")(); }
  // The name of the thread that made the last JSON request.
  std::string lastThread() const { return fn<const char* (*)()>("kjson_last_thread")(); }
  std::string lastRequest() const { return fn<const char* (*)()>("kjson_last_request")(); }
  bool logHas(const std::string& line) const { return log().find(line + "\n") != std::string::npos; }

 private:
  template <class F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

// Bindings over the JSON stub layer with a started engine.
inline std::unique_ptr<KavrelBindings> startedBindings(const char* variant = "json") {
  auto bindings = std::make_unique<KavrelBindings>(KavrelBindingsOptions{.nativeLoader = stubLoader(variant)});
  bindings->initializeSession();
  return bindings;
}

}  // namespace kavrel::app::test
