// Lock-free hand-over of track buffers to a deck: the control side queues swaps, the deck applies
// them between blocks and hands replaced buffers back, so the render thread never frees one.
#pragma once

#include <cstdint>

#include "core/rt_command.h"
#include "decks/track_buffer.h"

namespace kavrel::engine {

struct TrackSwap {
  SharedTrack buffer;  // empty: unload
  std::uint32_t sequence = 0;
};

inline constexpr std::size_t kTrackSwapCapacity = 8;
inline constexpr std::size_t kRetireCapacity = 16;

// The deck's ends: it takes swaps and gives back retired buffers.
struct DeckSwapEnds {
  SpscConsumer<TrackSwap> swaps;
  SpscProducer<SharedTrack> retire;
};

// The control side of one deck's swap rings.
class DeckBufferSwapper {
 public:
  DeckBufferSwapper() = default;
  DeckBufferSwapper(SpscProducer<TrackSwap> swaps, SpscConsumer<SharedTrack> retired)
      : swaps_(std::move(swaps)), retired_(std::move(retired)) {}

  // Queues the buffer for the deck; false (and the buffer released here) when 8 swaps wait.
  bool load_shared_track(SharedTrack buffer);
  // Queues an unload; false when 8 swaps wait.
  bool unload_track();
  // Frees every buffer the deck has handed back; returns how many.
  std::size_t drain_retired();
  std::uint32_t sequence() const { return sequence_; }

 private:
  bool queue(SharedTrack buffer);
  SpscProducer<TrackSwap> swaps_;
  SpscConsumer<SharedTrack> retired_;
  std::uint32_t sequence_ = 0;
};

struct SwapRings {
  DeckSwapEnds deck;
  DeckBufferSwapper swapper;
};
SwapRings make_swap_rings();

// Whether sequence `seq` is at or before `through`, by the signed 32-bit difference.
inline bool sequence_reached(std::uint32_t seq, std::uint32_t through) {
  return static_cast<std::int32_t>(through - seq) >= 0;
}

}  // namespace kavrel::engine
