#pragma once
// The application actions that controller records reach. The central controller builds its one
// set (the default actions) as functions bound to itself, so the hardware side never reaches into
// the rest of the application directly. Decks arrive as indices 0..3.

#include <functional>
#include <optional>

#include "hardware/hardware_types.h"

namespace kavrel::app {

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
  // The deck is ignored.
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
  // The remaining record kinds; raises HardwareActionUnconnected for a kind nothing serves.
  std::function<void(const HardwareRecord& record)> other;
};

// The beat FX division steps in beats.
inline constexpr double kBeatFxDivisionSteps[] = {0.25, 0.5, 0.75, 1.0, 2.0, 4.0, 8.0};

// The master volume curve: squared, +6 dB at the top (0..1.9952623).
double hardwareMasterGain(double level);
// The headphone curve: squared, up to 1.995.
double hardwareHeadphoneGain(double level);

}  // namespace kavrel::app
