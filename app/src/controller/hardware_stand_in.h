#pragma once
// The controller-side hardware owner as far as this build has it: the state that controller
// surfaces show, at its defaults, and a start that reports the hardware session unavailable. The
// hardware application actions are bound to the controller all the same, so that the session can
// drive them once it runs.

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace kavrel::app {

// One application-bound record of the hardware session.
struct HardwareRecord {
  int kind = 0;
  int deck = -1;
  int code = 0;
  double value = 0.0;
  std::uint32_t flags = 0;
};

struct HardwareStarting {};
struct HardwareRunning {};
struct HardwareStopped {};
struct HardwareUnavailable {
  QString reason;
};
using HardwareStatus = std::variant<HardwareStarting, HardwareRunning, HardwareStopped, HardwareUnavailable>;

// The 22 operations the hardware session's records reach in the application.
struct HardwareAppActions {
  std::function<void(int deck)> syncPressed;
  std::function<void()> autoSetRun;
  std::function<void()> autoSetStop;
  std::function<void(int deck)> loadSelectedTrack;
  std::function<void(int ticks)> browseStep;
  std::function<void()> mixNow;
  std::function<void()> tapTempo;
  std::function<void(int deck, int index)> hotCue;
  std::function<void(int deck, int index)> hotCueClear;
  std::function<void(std::optional<int> deck, int code)> fxControl;
  std::function<void(int deck, int code)> padModeChanged;
  std::function<void(int deck, std::optional<double> highNorm, std::optional<double> midNorm, std::optional<double> lowNorm)>
      eqChanged;
  std::function<void(int deck, double value)> filterChanged;
  std::function<void(int deck, int slot, double value)> fxKnobChanged;
  std::function<void(int deck, int slot, bool on)> fxToggleChanged;
  std::function<void(double level)> setMasterVolumeOutput;
  std::function<void(double mix)> setCueMixOutput;
  std::function<void(double level)> setHeadphoneLevelOutput;
  std::function<void(int deck)> setLoopIn;
  std::function<void(int deck)> setLoopOut;
  std::function<void(int deck)> reloopExit;
  std::function<void(const HardwareRecord& record)> other;
};

class HardwareController : public QObject {
  Q_OBJECT
 public:
  static inline const QString kUnavailableReason =
      QStringLiteral("The controller session is not part of this build yet.");

  explicit HardwareController(HardwareAppActions actions, QObject* parent = nullptr);

  // Reports the session unavailable (and notifies) unless disposed.
  void start();
  void dispose();
  bool isDisposed() const { return disposed_; }
  const HardwareStatus& status() const { return status_; }
  const HardwareAppActions& actions() const { return actions_; }

  // Moves the browse position by `ticks` within `rowCount` rows and counts the step.
  void stepBrowseIndex(int ticks, int rowCount);
  // Beat FX state changed: listeners redraw.
  void syncBeatFxDisplay() { notify(); }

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

 signals:
  void changed();

 private:
  void notify() {
    if (!disposed_) emit changed();
  }

  HardwareAppActions actions_;
  HardwareStatus status_ = HardwareStopped{};
  bool disposed_ = false;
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
