#pragma once
// Typed operations over the engine's multiplexed transport export (deck, operation code 0..47,
// two values) and its deck copy. Every method shapes its inputs into the pair (a, b), sends one
// operation and raises TransportCommandException on a non-zero native status; nothing is retried.
// The operations from code 20 on are the "pro" group. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "ffi/native_library.h"

namespace kavrel::app {

// "Transport command rejected (native status -3)".
class TransportCommandException : public std::runtime_error {
 public:
  explicit TransportCommandException(int status);
  int status() const { return status_; }

 private:
  int status_;
};

class TransportBindings {
 public:
  using HandleSource = std::function<void*()>;
  using TransportFn = std::int32_t (*)(void*, std::uint8_t, std::uint8_t, double, double);
  using CopyFn = std::int32_t (*)(void*, std::uint8_t, std::uint8_t);

  // Resolves both exports; a missing one throws NativeLoadError (symbol missing).
  TransportBindings(const NativeLibrary& library, HandleSource handle);

  void copyDeck(int sourceDeck, int targetDeck);

  // ---- Codes 0..18 ----
  void loopIn(int deck) { send(deck, 0); }
  void loopOut(int deck) { send(deck, 1); }
  void autoLoop(int deck, double beats) { send(deck, 2, beats); }
  void doubleLoop(int deck) { send(deck, 3, 2.0); }
  void halveLoop(int deck) { send(deck, 3, 0.5); }
  void moveLoop(int deck, double beats) { send(deck, 4, beats); }
  void exitLoop(int deck) { send(deck, 5); }
  void reloop(int deck) { send(deck, 6); }
  void recallLoop(int deck, double startS, double endS) { send(deck, 7, startS, endS); }
  void loopRoll(int deck, bool on, double beats) { send(deck, 8, beats, flag(on)); }
  void hotCue(int deck, bool pressed, double positionS) { send(deck, 9, positionS, flag(pressed)); }
  void releaseHotCue(int deck) { send(deck, 10); }
  void beatJump(int deck, double beats) { send(deck, 11, beats); }
  void quantize(int deck, double beats) { send(deck, 12, beats); }
  void slip(int deck, bool on) { send(deck, 13, flag(on)); }
  void reverse(int deck, bool on) { send(deck, 14, flag(on)); }
  void brake(int deck, bool on) { send(deck, 15, flag(on)); }
  void rampTimes(int deck, double time) { send(deck, 16, time, 0.05); }
  void fxDivision(int deck, int slot, double beats) { send(deck, 18, slot, beats); }

  // ---- Codes 20..47 ----
  // edgeOut: true moves the loop's out point, false its in point; amount in seconds.
  void adjustLoopEdge(int deck, bool edgeOut, double amountS) { send(deck, 20, flag(edgeOut), amountS); }
  void setActiveLoop(int deck, double startS, double endS) { send(deck, 21, startS, endS); }
  void clearActiveLoop(int deck) { send(deck, 21, 0, 0); }
  void setExtendedFx(int deck, int effect, double amount);
  void setExtendedFxParams(int deck, double first, double second);
  void setExtendedFxDivStem(int deck, int stemMask, double division);
  void setColorFx(int deck, int effect, double amount);
  void triggerReleaseFx(int deck, int kind) { send(deck, 26, kind); }
  void setMergeFx(int deck, int effect, double amount);
  void setFxBpmOverride(int deck, double bpm);
  void setClassicEqShelving(int deck, bool on) { send(deck, 29, flag(on)); }
  void setLiveBeatgrid(int deck, double bpm, double anchorS);
  void setGrooveCircuitMode(int deck, int mode, int preset);
  void setGrooveCircuitGainRoll(int deck, std::optional<double> gain = std::nullopt,
                                std::optional<double> rollBeats = std::nullopt);
  void setGrooveCircuitTransRelease(int deck, std::optional<double> transBeats = std::nullopt,
                                    std::optional<int> releaseKind = std::nullopt);
  void startGrooveCircuitCapture(int deck, int bars);
  void setMasterDeckOverride(int deck, bool on) { send(deck, 35, flag(on)); }
  void setMasterHeadroom(double db);
  void setDvsMode(int deck, int mode);
  void setMicControl(int routeBits, double level);
  void setMicParam(int parameter, double value);
  void setMicVoiceFxMask(int mask) { send(0, 39, 5, mask & 0xFF); }
  void setRecordingConfig(int source, double gain);
  void setExternalMixerMode(bool on) { send(0, 41, flag(on)); }
  void setSamplerSyncQuantize(int pad, bool quantize, bool sync, double bpm);
  void captureDeckLoopToSampler(int deck, int pad, double beats);
  void setMasterCue(bool on) { send(0, 44, flag(on)); }
  void setScratchRoutine(int deck, int routine, bool hamster = false, std::optional<double> intensity = std::nullopt);
  void setFlipRhythmCrossfaderFlip(int deck, int pattern);
  void setTonePlay(int deck, bool on, double cents);

 private:
  static double flag(bool on) { return on ? 1.0 : 0.0; }
  void* handle() const;
  // Finite values, then the handle, then the deck, then the call and its status.
  void send(int deck, int code, double a = 0, double b = 0);

  HandleSource handle_;
  TransportFn transport_ = nullptr;
  CopyFn copy_ = nullptr;
};

}  // namespace kavrel::app
