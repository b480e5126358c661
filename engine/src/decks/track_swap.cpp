/*
 * Creates one deck's two rings and drives their control end: every load or unload first frees what
 * the deck handed back, then pushes a numbered swap.
 */
#include "decks/track_swap.h"

namespace kavrel::engine {

SwapRings make_swap_rings() {
  auto swaps = make_spsc_ring<TrackSwap>(kTrackSwapCapacity);
  auto retire = make_spsc_ring<SharedTrack>(kRetireCapacity);
  SwapRings r;
  r.deck = DeckSwapEnds{std::move(swaps.consumer), std::move(retire.producer)};
  r.swapper = DeckBufferSwapper(std::move(swaps.producer), std::move(retire.consumer));
  return r;
}

std::size_t DeckBufferSwapper::drain_retired() {
  std::size_t n = 0;
  SharedTrack t;
  while (retired_.try_pop(t)) {
    t.reset();
    ++n;
  }
  return n;
}

bool DeckBufferSwapper::queue(SharedTrack buffer) {
  drain_retired();
  // The stored counter moves on only after a successful push, so a full ring leaves no gap in the
  // numbering.
  TrackSwap s{std::move(buffer), sequence_ + 1};
  if (!swaps_.try_push(std::move(s))) return false;
  sequence_ += 1;
  return true;
}

bool DeckBufferSwapper::load_shared_track(SharedTrack buffer) { return queue(std::move(buffer)); }

bool DeckBufferSwapper::unload_track() { return queue(nullptr); }

}  // namespace kavrel::engine
