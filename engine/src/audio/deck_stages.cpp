// The deck's instrument stages of the render block: scratch routines, the scratch-pad voice, the
// beat clock, pseudo-stems with the groove circuit and extended FX, and scheduled FX starts.
#include "audio/deck_transport.h"

namespace kavrel::engine {

bool DeckTransport::scratch_routine_running() const { return false; }
void DeckTransport::render_scratch_routine(std::size_t, double) {}
void DeckTransport::render_scratch_routine_exit(std::size_t) {}
void DeckTransport::add_scratch_pad_voice(std::size_t) {}
void DeckTransport::advance_block_beat_clock(std::size_t, double) {}
void DeckTransport::process_stems_groove_fx(std::size_t) {}
void DeckTransport::run_scheduled_fx_starts(std::size_t, double) {}

}  // namespace kavrel::engine
