#pragma once
// The hardware port over the real libraries: its own loader opens libkavrel_hardware, the engine's
// bridge exports are bound over the engine library the engine bindings opened, the record layouts
// of the UI, the hardware library and the engine are checked once, and the session starts and
// stops on short-lived workers ("kavrel-hwctl"). Every text and buffer handed to or taken from
// the libraries is released on every path. A port that goes away leaves no session running.
// UI thread only.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ffi/native_loader.h"
#include "hardware/hardware_types.h"
#include "kavrel/hw_records.h"

namespace kavrel::app {

class KavrelBindings;

inline constexpr const char* kHardwareWorkerThreadName = "kavrel-hwctl";

// The session exports of libkavrel_hardware. The four Bluetooth ones are optional (null when
// absent).
struct HardwareSessionBindings {
  using StartFn = void* (*)(const char*, std::uint32_t, const char*, char**);
  using StopFn = std::int32_t (*)(void*);
  using FreeFn = void (*)(char*);
  using PollFn = std::int32_t (*)(void*, KavrelHwCommand*, std::uint32_t);
  using FeedbackFn = std::int32_t (*)(void*, const KavrelHwFeedback*, std::uint32_t);
  using LayoutFn = std::int32_t (*)(KavrelHwRecordLayout*);
  using TextFn = char* (*)(void*);
  using StaticTextFn = char* (*)();
  using SelectPresetFn = std::int32_t (*)(void*, std::int16_t, const char*, std::uint32_t);
  using SetShowmanFn = std::int32_t (*)(void*, std::uint8_t);
  using ShowmanFn = std::int32_t (*)(void*);
  using BleConnectFn = std::int32_t (*)(void*, const char*, const char*);
  using BleDisconnectFn = std::int32_t (*)(void*, const char*);
  using BleFeedFn = std::int32_t (*)(void*, const char*, const std::uint8_t*, std::intptr_t, std::uint64_t);
  using BleDrainFn = char* (*)(void*, const char*);

  StartFn start = nullptr;
  StopFn stop = nullptr;
  FreeFn freeString = nullptr;
  PollFn pollCommands = nullptr;
  FeedbackFn sendFeedback = nullptr;
  LayoutFn recordLayout = nullptr;
  TextFn devicesJson = nullptr;
  TextFn loadReportJson = nullptr;
  StaticTextFn capabilitiesJson = nullptr;
  SelectPresetFn selectPreset = nullptr;
  SetShowmanFn setShowmanLock = nullptr;
  ShowmanFn showmanLock = nullptr;
  TextFn lastError = nullptr;
  BleConnectFn bleConnect = nullptr;
  BleDisconnectFn bleDisconnect = nullptr;
  BleFeedFn bleFeedPacket = nullptr;
  BleDrainFn bleDrainOutJson = nullptr;

  static HardwareSessionBindings bind(NativeSymbols& symbols);
  HardwareRecordLayout readLayout() const;
};

// The engine's bridge exports.
struct HwBridgeBindings {
  using LayoutFn = std::int32_t (*)(KavrelHwRecordLayout*);
  using AttachFn = std::int32_t (*)(void*, void*, HardwareSessionBindings::PollFn, HardwareSessionBindings::FeedbackFn,
                                    HardwareSessionBindings::LayoutFn);
  using DetachFn = std::int32_t (*)(void*);
  using DrainFn = std::int32_t (*)(void*, KavrelHwCommand*, std::uint32_t);
  using TextFn = char* (*)(void*);
  using FreeFn = void (*)(char*);

  LayoutFn recordLayout = nullptr;
  AttachFn attach = nullptr;
  DetachFn detach = nullptr;
  DrainFn drainApp = nullptr;
  TextFn statsJson = nullptr;
  FreeFn freeString = nullptr;

  static HwBridgeBindings bind(NativeSymbols& symbols);
  HardwareRecordLayout readLayout() const;
};

class NativeHardwarePort final : public HardwarePort {
 public:
  static constexpr std::uint32_t kDrainCapacity = 1024;
  static constexpr int kDiscardPollLimit = 64;

  // `engineLibrary` is the library the engine bindings opened (null when it did not load);
  // `engineAddress` answers the current engine handle (0 without one).
  NativeHardwarePort(std::shared_ptr<NativeLibrary> engineLibrary, std::function<std::uintptr_t()> engineAddress,
                     NativeLoader loader = NativeLoader());
  ~NativeHardwarePort() override;

  std::optional<HardwareUnavailableReason> checkLayout() override;
  QFuture<void> start(const HardwareStartConfig& config) override;
  QFuture<void> stop() override;
  std::uintptr_t engineAddress() const override { return engineAddress_ ? engineAddress_() : 0; }
  int attach(std::uintptr_t engine) override;
  int detach() override;
  void discardCommands() override;
  const std::vector<HardwareRecord>& drainApp() override;
  int sendFeedback(int kind, int deck, int index = -1, bool on = false, double value = 0.0) override;
  int selectPreset(int slot, const std::optional<QString>& presetId) override;
  int showmanLock() override;
  int setShowmanLock(int mode) override;
  QVariantMap devices() override;
  QVariantMap capabilities() override;
  QVariantMap loadReport() override;
  HardwareBridgeStats bridgeStats() override;
  int bleConnect(const QString& id, const QString& name) override;
  int bleDisconnect(const QString& id) override;
  int bleFeedPacket(const QString& id, const QByteArray& bytes, std::uint64_t timestampUs) override;
  QList<QByteArray> bleDrainOutboundPackets(const QString& id) override;

  bool hasSession() const override { return session_ != nullptr; }
  std::uintptr_t bridgeEngine() const { return bridgeEngine_; }

 private:
  void* session() const;
  const HardwareSessionBindings& sessionBindings() const;
  QVariantMap takeHardwareObject(char* text) const;

  std::shared_ptr<NativeLibrary> engineLibrary_;
  std::function<std::uintptr_t()> engineAddress_;
  NativeLoader loader_;
  std::optional<HardwareSessionBindings> hwBindings_;
  std::optional<HwBridgeBindings> bridge_;
  bool layoutChecked_ = false;
  std::optional<HardwareUnavailableReason> layoutResult_;
  void* session_ = nullptr;
  bool startInProgress_ = false;
  std::optional<QFuture<void>> pendingStop_;
  std::uintptr_t bridgeEngine_ = 0;
  bool bridgeOwnsConsumer_ = false;
  std::vector<KavrelHwCommand> drainBuffer_;
  HardwareBridgeStatsReader statsReader_;  // the tick reads the statistics text every 4 ms
  std::vector<HardwareRecord> drained_;
  std::unique_ptr<QObject> anchor_;
  // A started session on its way from the start worker to the port: a port that goes away first
  // (the application quits while the hardware starts) stops the session it would have owned.
  struct StartHandoff;
  std::shared_ptr<StartHandoff> startHandoff_;
};

// A port over the engine library of `bindings`; its engine address is 0 once they are disposed.
std::unique_ptr<NativeHardwarePort> createHardwarePort(const KavrelBindings& bindings,
                                                       NativeLoader loader = NativeLoader());

// The controller presets folder beside the executable in `executableDir` (or, for relative
// candidates, below the working directory), or none.
std::optional<QString> resolveControllerPresetsDir(const QString& executableDir);
// The same for the running executable.
std::optional<QString> resolveControllerPresetsDir();

}  // namespace kavrel::app
