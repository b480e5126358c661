// The logging overlay of the stand-in engine (its kmix_ controls) and bindings over it.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ffi/kavrel_bindings.h"
#include "test_support.h"

namespace kavrel::app::test {

class MixStub {
 public:
  explicit MixStub(const char* variant) {
    handle_ = dlopen(stubLibraryPath(variant).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) call<void (*)()>("kmix_reset")();
  }
  bool ok() const { return handle_ != nullptr; }
  std::string log() const { return call<const char* (*)()>("kmix_log")(); }
  void clear() const { call<void (*)()>("kmix_clear_log")(); }
  void reset() const { call<void (*)()>("kmix_reset")(); }
  void setStatus(int s) const { call<void (*)(std::int32_t)>("kmix_set_status")(s); }
  void fail(const char* name, int s) const { call<void (*)(const char*, std::int32_t)>("kmix_fail")(name, s); }
  void setReaders(int deck, double shadow, double elapsed, std::uint64_t fired) const {
    call<void (*)(std::uint8_t, double, double, std::uint64_t)>("kmix_set_readers")(static_cast<std::uint8_t>(deck), shadow,
                                                                                    elapsed, fired);
  }
  // The stand-in engine's mix moves without a call of the app, as a DJ controller's moves reach the
  // engine through the hardware bridge.
  void moveCrossfader(double position) const { call<void (*)(float)>("kmix_move_crossfader")(static_cast<float>(position)); }
  void moveChannelFader(int deck, double level) const {
    call<void (*)(std::uint8_t, float)>("kmix_move_channel_fader")(static_cast<std::uint8_t>(deck), static_cast<float>(level));
  }

 private:
  template <class Fn>
  Fn call(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

// Bindings over a started stand-in engine with both logs empty.
struct MixFixture {
  explicit MixFixture(const char* variant = "mix_full", bool start = true) : stub(variant), mix(variant) {
    bindings = std::make_unique<KavrelBindings>(KavrelBindingsOptions{.nativeLoader = stubLoader(variant)});
    if (start) bindings->initializeSession();
    stub.clearLog();
    mix.reset();
  }
  // Serves a frame and polls it.
  std::shared_ptr<const TelemetryFrame> poll(const FrameBuilder& frame) {
    stub.setFrame(frame.data());
    return bindings->pollFrame();
  }

  StubControl stub;
  MixStub mix;
  std::unique_ptr<KavrelBindings> bindings;
};

}  // namespace kavrel::app::test
