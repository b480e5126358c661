// The engine's side of performer moves: its ring as the step's record sink, and the decks'
// track tempos as the move context.
#include <cmath>

#include "core/audio_engine.h"
#include "performer/master_moves_223.h"

namespace kavrel::engine {

namespace {

class EngineRecordSink final : public performer::RtRecordSink {
 public:
  explicit EngineRecordSink(AudioEngine& engine) : engine_(engine) {}
  std::size_t free_slots() override { return engine_.rt_free_slots(); }
  bool push(const RtAudioCommand& cmd) override { return engine_.push_rt_command(cmd).is_none(); }

 private:
  AudioEngine& engine_;
};

// The tempo of the track committed to the deck, 0 when the deck is empty or its tempo unknown
// (the step then falls back to its default tempo).
float loaded_track_bpm(const AudioEngine& engine, std::uint8_t deck) {
  const auto track = engine.loaded_buffer(deck);
  return (track && std::isfinite(track->bpm) && track->bpm > 0.0) ? static_cast<float>(track->bpm) : 0.0f;
}

}  // namespace

std::optional<performer::MoveStepError> AudioEngine::step_master_move(const performer::MoveStepArgs& args) {
  EngineRecordSink sink(*this);
  std::lock_guard<std::mutex> lock(deck_state_mutex_);
  return master_moves_->step(args, sink);
}

std::optional<performer::MoveStepError> AudioEngine::step_master_move(std::uint16_t move_id, std::uint8_t deck,
                                                                      std::uint8_t partner, bool hamster, double t,
                                                                      float energy) {
  performer::MoveStepArgs args;
  args.move_id = move_id;
  args.deck = deck;
  args.partner = partner;
  args.hamster = hamster;
  args.t = t;
  args.energy = energy;
  if (deck < 4 && partner < 4) {
    args.tempo_a_bpm = loaded_track_bpm(*this, deck);
    args.tempo_b_bpm = loaded_track_bpm(*this, partner);
  }
  return step_master_move(args);
}

}  // namespace kavrel::engine
