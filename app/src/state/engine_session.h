#pragma once
// The engine session: the one place in the UI that knows whether the audio engine runs. It starts
// the engine, turns every start, poll, restart and device selection into an EngineStatus, keeps
// the output devices and tells its listeners when the status changes. UI thread only.

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "ffi/kavrel_bindings.h"
#include "state/engine_status.h"
#include "state/status_notice.h"
#include "state/telemetry/telemetry_port.h"

namespace kavrel::app {

struct AudioDeviceSummary {
  QString id;
  QString name;
  int outputChannels = 0;
  QString transport;
  bool isVirtual = false;
  bool isAlive = true;
  bool operator==(const AudioDeviceSummary&) const = default;

  // One engine device entry; none when its "id" is not a non-empty text.
  static std::optional<AudioDeviceSummary> fromEngine(const QVariantMap& entry);
};

struct EngineStartResult {
  std::optional<int> status;
  std::optional<NativeLoadFailure> failure;
};

struct EngineSmokeResult {
  int exitCode = 0;
  std::optional<QString> message;

  // 0 without message for a running engine; otherwise 3 and "ENGINE_UNAVAILABLE <kind> <line>"
  // with the technical line kept on one line.
  static EngineSmokeResult fromStatus(const EngineStatus& status);
  bool operator==(const EngineSmokeResult&) const = default;
};

class EngineSessionPort {
 public:
  virtual ~EngineSessionPort() = default;
  virtual EngineStartResult initializeSession() = 0;
  virtual std::shared_ptr<const TelemetryFrame> poll() = 0;
  virtual QList<AudioDeviceSummary> listAudioDevices() = 0;
  virtual int selectOutputDevice(const QString& id) = 0;
  virtual std::optional<int> restartAudioEngine() = 0;
  virtual bool isStopped() = 0;
  virtual std::set<EngineCap> probeCapabilities() = 0;
};

class BindingsEngineSessionPort final : public EngineSessionPort {
 public:
  explicit BindingsEngineSessionPort(std::shared_ptr<KavrelBindings> bindings);

  EngineStartResult initializeSession() override;
  std::shared_ptr<const TelemetryFrame> poll() override { return telemetry_.poll(); }
  QList<AudioDeviceSummary> listAudioDevices() override;
  int selectOutputDevice(const QString& id) override { return bindings_->selectOutputDeviceStatus(id); }
  std::optional<int> restartAudioEngine() override { return bindings_->restartAudioEngineStatus(); }
  bool isStopped() override { return bindings_->engineWatchdogState() == 0; }
  std::set<EngineCap> probeCapabilities() override { return bindings_->probeCapabilities(); }

  KavrelBindings& bindings() { return *bindings_; }

 private:
  std::shared_ptr<KavrelBindings> bindings_;
  BindingsTelemetryPort telemetry_;
};

class EngineSessionController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTelemetryLostPolls = 30;
  static constexpr int kSmokeTimeoutMs = 5000;

  // `reactivateAudioSession` runs before every restart (the platform's audio-session hook).
  EngineSessionController(std::unique_ptr<EngineSessionPort> port, StatusPoster postStatus,
                          std::function<void()> reactivateAudioSession, QObject* parent = nullptr);
  ~EngineSessionController() override;

  void start();
  std::shared_ptr<const TelemetryFrame> poll();
  int restartAudioEngine();
  int selectAudioOutputDevice(const QString& id);
  void refreshAudioDevices();
  QFuture<EngineSmokeResult> waitForSmokeResult();
  void dispose();

  const EngineStatus& status() const { return status_; }
  const std::set<EngineCap>& capabilities() const { return capabilities_; }
  const QList<AudioDeviceSummary>& audioDevices() const { return audioDevices_; }
  const QString& selectedDeviceId() const { return selectedDeviceId_; }
  bool isRunning() const { return running_; }
  bool isDisposed() const { return disposed_; }
  // Consecutive polls without a fresh frame: none arrived, or it repeated the last sequence.
  int failedPolls() const { return failedPolls_; }
  // A frame came with the last poll and the run of repeats, if any, is short of the lost count.
  bool hasTelemetry() const {
    return running_ && lastPollHadFrame_ && (failedPolls_ == 0 || (!emptyInRun_ && failedPolls_ < kTelemetryLostPolls));
  }
  std::optional<AudioDeviceSummary> activeAudioDevice() const;
  EngineSessionPort& port() { return *port_; }

 signals:
  void changed();

 private:
  void setStatus(EngineStatus status, bool forceNotify = false);
  void completeCommand(std::optional<int> status, bool refreshDevices);
  void post(const QString& text, StatusKind kind);

  std::unique_ptr<EngineSessionPort> port_;
  StatusPoster postStatus_;
  std::function<void()> reactivateAudioSession_;
  EngineStatus status_ = EngineStarting{};
  std::set<EngineCap> capabilities_;
  bool running_ = false;
  bool disposed_ = false;
  int failedPolls_ = 0;
  // The present run of failed polls had a poll without any frame (not only repeats).
  bool emptyInRun_ = false;
  bool lastPollHadFrame_ = false;
  std::optional<std::uint64_t> lastSequence_;
  QList<AudioDeviceSummary> audioDevices_;
  QString selectedDeviceId_;
};

}  // namespace kavrel::app
