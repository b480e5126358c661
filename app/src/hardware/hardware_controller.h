#pragma once
// The UI-side owner of the controller session: starts it through the hardware port after the
// layout check and the accepted devices, attaches the engine's bridge whenever the engine runs,
// and then ticks every 4 ms on the UI thread, turning the application-bound records into actions,
// control events and device refreshes. It also keeps what controller surfaces show (devices,
// showman lock, beat FX, tempo ranges, levels, browse position) and sends feedback to the
// controllers. Asynchronous work carries a generation: every start and stop increments it and
// stale work gives up without a word.

#include <QFuture>
#include <QPromise>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hardware/hardware_app_actions.h"
#include "hardware/hardware_models.h"
#include "hardware/hardware_types.h"
#include "state/status_notice.h"

namespace kavrel::app {

class AcceptedDevicesStore;
class BleMidiController;

struct HardwareControllerOptions {
  // Null: every start ends unavailable (no controller library in this process).
  std::unique_ptr<HardwarePort> port;
  HardwareAppActions actions;
  StatusPoster postStatus;
  // Whether the engine runs (only then is the bridge attached).
  std::function<bool()> engineRunning;
  // Null: no accepted devices.
  std::shared_ptr<AcceptedDevicesStore> acceptedDevices;
  std::function<std::optional<QString>()> presetsDir;
  // The Bluetooth LE MIDI side joined to the session while it runs; may be null.
  BleMidiController* ble = nullptr;
};

class HardwareController : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTickMs = 4;
  static constexpr int kRefreshEveryTicks = 128;

  explicit HardwareController(HardwareControllerOptions options, QObject* parent = nullptr);
  // Actions only, without a port (the session is unavailable).
  explicit HardwareController(HardwareAppActions actions, QObject* parent = nullptr);
  ~HardwareController() override;

  QFuture<void> start();
  QFuture<void> stop();
  void dispose();
  // The engine session changed: attach or detach the bridge.
  void engineChanged();

  bool isDisposed() const { return disposed_; }
  bool isStarted() const { return started_; }
  bool isReady() const { return ready_; }
  const HardwareStatus& status() const { return status_; }
  const HardwareAppActions& actions() const { return actions_; }
  HardwarePort* port() const { return port_.get(); }
  std::uintptr_t attachedEngine() const { return attachedEngine_; }
  int generation() const { return generation_; }

  // ---- Feedback ----
  void sendFeedback(int kind, bool on, int deck = -1, int index = -1, double value = 0.0);
  void sendHotCueLed(int deck, int index, bool on);

  // ---- Tempo range ----
  void setTempoRange(int deck, double range, bool notifyHardware = true);
  QString tempoRangeLabel(int deck) const;
  void cycleTempoRange(int deck);

  // ---- Showman lock ----
  int setShowmanLock(int mode);
  void cycleShowmanLock();

  // ---- Beat FX ----
  void setBeatFxEnabled(bool enabled, bool sendToApp = true);
  void setBeatFxDepth(double depth, bool sendToApp = true);
  void toggleSmartCfx();
  void syncBeatFxDisplay(std::optional<int> channel = std::nullopt, std::optional<double> divisionBeats = std::nullopt,
                         std::optional<int> typeIndex = std::nullopt);
  void cycleBeatFxChannel();
  void stepBeatFxDivision(int step);
  void cycleBeatFxType(bool reverse = false);
  QString beatFxDivisionLabel() const;

  // ---- Levels ----
  void setMasterVolumeNorm(double level, bool sendToEngine = true);
  void setCueMixNorm(double level, bool sendToEngine = true);
  void setHeadphoneLevelNorm(double level, bool sendToEngine = true);

  // ---- Library browse ----
  void stepBrowseIndex(int steps, int count);
  void setShowSamplesAndStems(bool value);
  void setLibraryExpanded(bool value);
  void toggleLibraryExpanded() { setLibraryExpanded(!libraryExpanded_); }

  void triggerLoopIn(int deck);
  void triggerLoopOut(int deck);
  void triggerReloopExit(int deck);

  // ---- State ----
  const QList<HardwareDevice>& devices() const { return devices_; }
  const std::array<double, 4>& tempoRanges() const { return tempoRanges_; }
  int selectedBrowseIndex() const { return selectedBrowseIndex_; }
  int browseStepCount() const { return browseStepCount_; }
  std::optional<int> showmanLockMode() const { return showmanLockMode_; }
  double masterVolume() const { return masterVolume_; }
  double cueMix() const { return cueMix_; }
  double headphoneLevel() const { return headphoneLevel_; }
  double beatFxDepth() const { return beatFxDepth_; }
  double beatFxDivision() const { return beatFxDivision_; }
  int beatFxTypeIndex() const { return beatFxTypeIndex_; }
  int beatFxChannel() const { return beatFxChannel_; }
  bool beatFxEnabled() const { return beatFxEnabled_; }
  bool smartCfx() const { return smartCfx_; }
  bool libraryExpanded() const { return libraryExpanded_; }
  bool showSamplesAndStems() const { return showSamplesAndStems_; }
  const QVariantMap& capabilities() const { return capabilities_; }
  const QVariantMap& loadReport() const { return loadReport_; }

  // One tick of the 4 ms timer (tests drive it directly).
  void tick();
  // Reads and reconciles the device list now (with the current generation).
  void refreshDevices();

 signals:
  void changed();
  // One per controller-event record (kind 100).
  void controlEvent(const kavrel::app::HardwareControlEvent& event);
  // Records whose flags have bit 15 set.
  void record(const kavrel::app::HardwareRecord& record);
  // Records whose action is not connected.
  void unconnectedRecord(const kavrel::app::HardwareRecord& record);

 private:
  bool gone(int generation) const { return disposed_ || generation != generation_; }
  bool live() const { return !disposed_ && ready_ && started_; }
  void notify();
  void post(const QString& text, StatusKind kind);
  void setStatus(HardwareStatus status);
  void startBody(int generation, const std::shared_ptr<QPromise<void>>& done);
  void startFailed(int generation, std::exception_ptr error, const std::shared_ptr<QPromise<void>>& done);
  void finishStart(int generation);
  void attachIfRunning();
  void detachBridge();
  void readShowmanLock();
  void reconcile(int generation);
  void dispatch(const HardwareRecord& record);
  void fail(std::exception_ptr error);
  QFuture<void> release();
  void startTickTimer();
  void stopTickTimer();
  bool setLevel(double& stored, double level, bool sendToEngine);

  std::unique_ptr<HardwarePort> port_;
  HardwareAppActions actions_;
  StatusPoster postStatus_;
  std::function<bool()> engineRunning_;
  std::shared_ptr<AcceptedDevicesStore> accepted_;
  std::function<std::optional<QString>()> presetsDir_;
  BleMidiController* ble_ = nullptr;

  HardwareStatus status_ = HardwareStopped{};
  QTimer* tickTimer_ = nullptr;
  std::optional<QFuture<void>> pendingStart_;
  std::optional<QFuture<void>> pendingStop_;
  bool refreshing_ = false;
  bool disposed_ = false;
  bool started_ = false;
  bool ready_ = false;
  int generation_ = 0;
  std::uintptr_t attachedEngine_ = 0;
  std::uint64_t tickCount_ = 0;
  std::int64_t lastAppDrops_ = 0;
  bool staleCommandsDiscarded_ = false;
  QSet<int> reportedKinds_;
  QSet<QString> reconciled_;
  QList<HardwareDevice> devices_;
  QVariantMap capabilities_;
  QVariantMap loadReport_;

  std::array<double, 4> tempoRanges_{0.08, 0.08, 0.08, 0.08};
  int selectedBrowseIndex_ = 0;
  int browseStepCount_ = 0;
  std::optional<int> showmanLockMode_;
  double masterVolume_ = 0.78;
  double cueMix_ = 0.5;
  double headphoneLevel_ = 0.72;
  double beatFxDepth_ = 0.5;
  double beatFxDivision_ = 1.0;
  int beatFxTypeIndex_ = 0;
  int beatFxChannel_ = 2;
  bool beatFxEnabled_ = false;
  bool smartCfx_ = false;
  bool libraryExpanded_ = false;
  bool showSamplesAndStems_ = false;
};

}  // namespace kavrel::app
