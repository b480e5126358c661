// The deck's instrument state: the extended beat effects, the groove circuit, the pseudo-stem
// splitter, the scratch routine with its exit cross-fade and the scratch-pad voice. One per deck,
// allocated with it; the deck's render stages (deck_stages.cpp) run them on the render thread.
#pragma once

#include <memory>
#include <optional>

#include "decks/deck_stage_types.h"
#include "decks/deck_stems.h"
#include "instruments/scratch_pad.h"
#include "instruments/scratch_routine.h"
#include "decks/track_buffer.h"
#include "dsp/extended_fx.h"
#include "dsp/groove_circuit.h"

namespace kavrel::engine {

struct DeckInstruments {
  DeckInstruments(double sample_rate, std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows);

  // A new device rate: the FX takes the rate and its input filter coefficients and is cleared,
  // the groove circuit and the splitter are cleared, a running routine restarts its shaping.
  void prepare(double sample_rate);

  // The control end of the scratch pad; the engine takes it once.
  std::optional<ScratchPadController> take_scratch_pad_controller() {
    auto c = std::move(pad_controller);
    pad_controller.reset();
    return c;
  }

  double rate;
  std::unique_ptr<dsp::ExtendedDeckFx> fx;
  dsp::GrooveCircuit groove;
  PseudoStemSplitter splitter;

  // Scratch routine: the shaping state, where its last frame read and at what step, the slip mode
  // to restore when it ends, and the exit cross-fade.
  ScratchRoutineRunner routine;
  const TrackAudioBuffer* routine_track = nullptr;  // the track the routine started on
  double routine_position = 0;
  double routine_step = 0;
  bool saved_slip_enabled = false;
  ScratchRoutineExit routine_exit;

  std::optional<ScratchPadController> pad_controller;
  ScratchPadVoice pad_voice;
};

}  // namespace kavrel::engine
