/*
 * Shapes each typed transport operation into a deck, a code and two doubles, and passes them
 * through one checked send to the engine's transport export. Deck copying uses its own export but
 * the same handle and status handling. The meaning of the two values depends on the code, so the
 * order of arguments in each method is part of the engine's contract.
 */
#include "ffi/transport_bindings.h"

#include <QString>

#include <cmath>

#include "ffi/binding_errors.h"
#include "ffi/native_loader.h"

namespace kavrel::app {

TransportCommandException::TransportCommandException(int status)
    : std::runtime_error(QStringLiteral("Transport command rejected (native status %1)").arg(status).toStdString()),
      status_(status) {}

namespace {

// The cast is unchecked: the function type named by the caller must match the export's real C
// signature.
template <class Fn>
Fn resolveTransportExport(const NativeLibrary& library, const char* name) {
  void* address = library.symbol(name);
  if (address == nullptr) throw NativeLoadError(NativeLoadFailure::symbolMissing(QStringLiteral("kavrel_engine"), QString::fromLatin1(name)));
  return reinterpret_cast<Fn>(address);
}

// A tempo that switches something on: positive (or NaN) values are clamped, the rest mean off.
double tempoOrOff(double bpm, double lo, double hi) { return std::isnan(bpm) || bpm > 0 ? clampHigh(bpm, lo, hi) : 0.0; }

}  // namespace

TransportBindings::TransportBindings(const NativeLibrary& library, HandleSource handle)
    : handle_(std::move(handle)),
      transport_(resolveTransportExport<TransportFn>(library, "kavrel_engine_transport")),
      copy_(resolveTransportExport<CopyFn>(library, "kavrel_engine_copy_deck")) {}

void* TransportBindings::handle() const {
  // The source is asked on every call and the pointer is not kept, so a changed handle takes
  // effect with the next operation. An empty source counts as no engine.
  void* h = handle_ ? handle_() : nullptr;
  if (h == nullptr) throw StateError("A live native engine is required for transport");
  return h;
}

void TransportBindings::send(int deck, int code, double a, double b) {
  // Checked before the handle, so a non-finite value raises ArgumentError even when no engine is
  // live. Methods that pass a value on unclamped, such as the beatgrid anchor, rely on this check.
  if (!std::isfinite(a) || !std::isfinite(b)) throw ArgumentError("Transport values must be finite");
  void* h = handle();
  // The deck is checked as an int, before the cast to eight bits could wrap it: 256 would become
  // 0.
  checkDeckIndex(deck);
  const int status = transport_(h, static_cast<std::uint8_t>(deck), static_cast<std::uint8_t>(code), a, b);
  if (status != 0) throw TransportCommandException(status);
}

void TransportBindings::copyDeck(int sourceDeck, int targetDeck) {
  void* h = handle();
  checkDeckIndex(sourceDeck);
  checkDeckIndex(targetDeck);
  const int status = copy_(h, static_cast<std::uint8_t>(sourceDeck), static_cast<std::uint8_t>(targetDeck));
  if (status != 0) throw TransportCommandException(status);
}

void TransportBindings::setExtendedFx(int deck, int effect, double amount) { send(deck, 22, effect, clampHigh(amount, 0, 1)); }

void TransportBindings::setExtendedFxParams(int deck, double first, double second) {
  send(deck, 23, clampHigh(first, 0, 1), clampHigh(second, 0, 1));
}

void TransportBindings::setExtendedFxDivStem(int deck, int stemMask, double division) {
  // The division travels first and the mask second, the reverse of the parameters. Only the low
  // four bits of the mask are kept, so 0x1F is sent as 0xF.
  send(deck, 24, clampHigh(division, 0.0625, 16), stemMask & 0xF);
}

void TransportBindings::setColorFx(int deck, int effect, double amount) { send(deck, 25, effect, clampHigh(amount, -1, 1)); }

void TransportBindings::setMergeFx(int deck, int effect, double amount) { send(deck, 27, effect, clampHigh(amount, -1, 1)); }

void TransportBindings::setFxBpmOverride(int deck, double bpm) { send(deck, 28, tempoOrOff(bpm, 40, 240)); }

void TransportBindings::setLiveBeatgrid(int deck, double bpm, double anchorS) {
  send(deck, 30, tempoOrOff(bpm, 40, 260), anchorS);
}

void TransportBindings::setGrooveCircuitMode(int deck, int mode, int preset) {
  send(deck, 31, clampIndex(mode, 0, 2), clampIndex(preset, 0, 8));
}

void TransportBindings::setGrooveCircuitGainRoll(int deck, std::optional<double> gain, std::optional<double> rollBeats) {
  // An absent value travels as -1, so one of the two can be given without the other. Given values
  // are not clamped here.
  send(deck, 32, gain.value_or(-1), rollBeats.value_or(-1));
}

void TransportBindings::setGrooveCircuitTransRelease(int deck, std::optional<double> transBeats,
                                                     std::optional<int> releaseKind) {
  // An absent release kind is sent as 0, the same as an explicit 0, while absent beats are sent as
  // -1.
  send(deck, 33, transBeats.value_or(-1), releaseKind ? clampIndex(*releaseKind, 0, 3) : 0);
}

void TransportBindings::startGrooveCircuitCapture(int deck, int bars) { send(deck, 34, clampIndex(bars, 1, 16)); }

void TransportBindings::setMasterHeadroom(double db) { send(0, 36, clampHigh(db, -12, 0)); }

void TransportBindings::setDvsMode(int deck, int mode) { send(deck, 37, clampIndex(mode, 0, 2)); }

void TransportBindings::setMicControl(int routeBits, double level) { send(0, 38, clampHigh(level, 0, 2), routeBits & 0xF); }

void TransportBindings::setMicParam(int parameter, double value) {
  // One wide range serves all six parameters, so a value is not narrowed to what a single
  // parameter may need.
  send(0, 39, clampIndex(parameter, 0, 5), clampHigh(value, -60, 255));
}

void TransportBindings::setRecordingConfig(int source, double gain) {
  send(0, 40, clampHigh(gain, 0, 4), clampIndex(source, 0, 6));
}

void TransportBindings::setSamplerSyncQuantize(int pad, bool quantize, bool sync, double bpm) {
  const double tempo = clampHigh(bpm, 40, 240);
  // The deck argument carries the quantize flag here, and the sign of the tempo carries sync: 120
  // with sync off is sent as -120. The clamp keeps the tempo at 40 or more, so the sign is never
  // lost on a zero.
  send(quantize ? 1 : 0, 42, clampIndex(pad, 0, 63), sync ? tempo : -tempo);
}

void TransportBindings::captureDeckLoopToSampler(int deck, int pad, double beats) {
  send(deck, 43, clampIndex(pad, 0, 63), clampHigh(beats, 0.25, 32));
}

void TransportBindings::setScratchRoutine(int deck, int routine, bool hamster, std::optional<double> intensity) {
  // The hamster flag is folded into the routine number by adding 1000: routine 5 with it is sent
  // as 1005. A routine of zero or less sends 0 and drops the flag.
  const double a = routine > 0 ? clampIndex(routine, 1, 223) + (hamster ? 1000 : 0) : 0;
  send(deck, 45, a, clampHigh(intensity.value_or(1.0), 0.5, 1.25));
}

void TransportBindings::setFlipRhythmCrossfaderFlip(int deck, int pattern) { send(deck, 46, clampIndex(pattern, 0, 3)); }

void TransportBindings::setTonePlay(int deck, bool on, double cents) { send(deck, 47, clampHigh(cents, -2400, 2400), flag(on)); }

}  // namespace kavrel::app
