// Small value types the deck's instrument stages share with the deck: the beat-quantised FX starts
// and a handle to the deck's instrument state (defined in deck_instruments.h so that the deck
// header stays light).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kavrel::engine {

// A beat-quantised FX start waiting for its beat; state 255 = none, else the owner to record.
struct QuantizedFxStart {
  double start_beat = 0;
  float amount = 0;
  std::uint8_t type = 0;
  std::uint8_t state = 255;
};

inline constexpr std::uint8_t kFxTypeBrake = 6;

struct DeckInstruments;
struct DeckInstrumentsDeleter {
  void operator()(DeckInstruments* p) const;
};
using DeckInstrumentsPtr = std::unique_ptr<DeckInstruments, DeckInstrumentsDeleter>;

// Allocates the deck's effect, groove and scratch state for a rate (control thread).
DeckInstrumentsPtr make_deck_instruments(double sample_rate,
                                         std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows);

}  // namespace kavrel::engine
