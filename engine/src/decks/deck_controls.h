// State of a deck's outside speed controls beyond the plain fields of DeckTransport: the
// timecode decoder and its last reading. Owned by one deck; render thread only after
// construction.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/timecode.h"

namespace kavrel::engine {

struct DvsDecoderDeleter {
  void operator()(KavrelDvsDecoder* d) const noexcept { kavrel_dvs_destroy(d); }
};

struct DeckControls {
  // Creates the timecode decoder at the deck's rate; throws std::runtime_error
  // ("failed to allocate KavrelDvsDecoder") when it cannot be allocated.
  explicit DeckControls(double sample_rate);

  std::unique_ptr<KavrelDvsDecoder, DvsDecoderDeleter> dvs_decoder;
  float dvs_quality = 0;  // last signal quality, 0..1
  float dvs_level = 0;    // input level of the last block, 0..1
};

}  // namespace kavrel::engine
