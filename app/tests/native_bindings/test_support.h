// Shared pieces of the bindings tests: loaders over the stand-in engine libraries, their control
// functions, and a builder for hand-made telemetry frames.
#pragma once

#include <dlfcn.h>

#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "ffi/native_loader.h"
#include "real_engine_loader.h"

namespace kavrel::app::test {

// A loader whose executable sits in the variant's folder, so its one candidate is
// "<root>/<variant>/lib/libkavrel_engine.so".
inline NativeLoader stubLoader(const char* variant) {
  return NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_STUB_ROOT "/%1/KavrelDJ").arg(QLatin1String(variant)));
}

inline QString stubLibraryPath(const char* variant) {
  return QStringLiteral(KAVREL_STUB_ROOT "/%1/lib/libkavrel_engine.so").arg(QLatin1String(variant));
}

// The control side of a stub library (the same loaded object the bindings use).
class StubControl {
 public:
  explicit StubControl(const char* variant = "full") {
    handle_ = dlopen(stubLibraryPath(variant).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) call<void (*)()>("kstub_reset")();
  }
  bool ok() const { return handle_ != nullptr; }
  std::string log() const { return call<const char* (*)()>("kstub_log")(); }
  void clearLog() const { call<void (*)()>("kstub_clear_log")(); }
  void setLayout(std::uint32_t v, std::uint32_t size, std::uint64_t hash) const {
    call<void (*)(std::uint32_t, std::uint32_t, std::uint64_t)>("kstub_set_layout")(v, size, hash);
  }
  void setFrame(const std::uint8_t* bytes) const { call<void (*)(const std::uint8_t*)>("kstub_set_frame")(bytes); }
  void setPollStatus(int s) const { call<void (*)(int)>("kstub_set_poll_status")(s); }
  void setStartStatus(int s) const { call<void (*)(int)>("kstub_set_start_status")(s); }
  void setLoadStatus(int s) const { call<void (*)(int)>("kstub_set_load_status")(s); }
  void setDevicesJson(const char* json) const { call<void (*)(const char*)>("kstub_set_devices_json")(json); }
  // What the engine's telemetry document export answers (null: nothing).
  void setTelemetryJson(const char* json) const { call<void (*)(const char*)>("kstub_set_telemetry_json")(json); }
  int stringsFreed() const { return call<int (*)()>("kstub_strings_freed")(); }
  // Where the deck's queued load stands in the engine's record (until set, the export answers -5).
  void setLoadProgress(int deck, int state, std::uint64_t generation, std::uint64_t loadGeneration,
                       std::uint64_t bytesRead = 0, bool waitsForRead = false) const {
    call<void (*)(std::uint8_t, std::uint8_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint8_t)>(
        "kstub_set_load_progress")(static_cast<std::uint8_t>(deck), static_cast<std::uint8_t>(state), generation,
                                   loadGeneration, bytesRead, waitsForRead ? 1 : 0);
  }
  // How many reads of given-up loads the deck's record counts.
  void setAbandonedReads(int deck, int n) const {
    call<void (*)(std::uint8_t, std::uint8_t)>("kstub_set_abandoned_reads")(static_cast<std::uint8_t>(deck),
                                                                            static_cast<std::uint8_t>(n));
  }
  // What giving a load up answers (1 given up, the default; 0 none under way).
  void setCancelResult(int r) const { call<void (*)(int)>("kstub_set_cancel_result")(r); }

 private:
  template <class Fn>
  Fn call(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

// A 1080-byte frame written field by field at the decoder's offsets.
class FrameBuilder {
 public:
  FrameBuilder() { bytes.fill(0); }
  static constexpr std::size_t deck(int i) { return 8 + 248 * static_cast<std::size_t>(i); }

  template <class T>
  FrameBuilder& put(std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return *this;
  }
  FrameBuilder& sequence(std::uint64_t s) { return put<std::uint64_t>(0, s); }
  FrameBuilder& mask(std::uint64_t m) { return put<std::uint64_t>(1072, m); }
  FrameBuilder& trackId(int d, const std::string& id, int lengthByte = -1) {
    std::memcpy(bytes.data() + deck(d) + 11, id.data(), std::min<std::size_t>(id.size(), 64));
    return put<std::uint8_t>(deck(d) + 10, static_cast<std::uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(id.size())));
  }
  // A deck showing a loaded track of the given length.
  FrameBuilder& loaded(int d, const std::string& id, double durationS) {
    put<std::uint8_t>(deck(d) + 1, 1);
    put<double>(deck(d) + 88, durationS);
    return trackId(d, id);
  }
  const std::uint8_t* data() const { return bytes.data(); }

  std::array<std::uint8_t, 1080> bytes{};
};

}  // namespace kavrel::app::test
