/*
 * Keeps a lock-free copy of the mixer's controls, one 64-bit atomic word per control, and works
 * out which controls a command changes. refresh() reads the graph and passes each value to
 * store(), which rewrites a word only when its value differs; cell() unpacks a word for a reader.
 * touched_cells() numbers its bits as refresh() numbers its cells, 14 per deck and then the
 * crossfader at 56, so the two layouts must change together.
 */
#include "mixer/mix_components.h"

#include <bit>
#include <cstring>

#include "core/audio_graph.h"

namespace kavrel::engine {

namespace {
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
}  // namespace

EngineControlMirror::Cell EngineControlMirror::cell(std::size_t i) const {
  Cell c;
  if (i >= kCells) return c;
  // Value, change count and origin share one word, so a single load can never mix two updates.
  const std::uint64_t w = cells_[i].load(std::memory_order_acquire);
  c.value = static_cast<std::uint32_t>(w);
  c.changes = static_cast<std::uint16_t>(w >> 32);
  c.from_bridge = ((w >> 48) & 1u) != 0;
  return c;
}

// The load and the store are separate steps, so the change count is right only with one writing
// thread.
void EngineControlMirror::store(std::size_t i, std::uint32_t value, bool from_bridge) {
  const std::uint64_t w = cells_[i].load(std::memory_order_relaxed);
  if (static_cast<std::uint32_t>(w) == value) return;
  // Adding 1 and masking to 16 bits wraps 65535 to 0 and drops the old origin bit.
  const std::uint64_t changes = ((w >> 32) + 1) & 0xFFFFu;
  cells_[i].store(value | (changes << 32) | (static_cast<std::uint64_t>(from_bridge) << 48),
                  std::memory_order_release);
}

void EngineControlMirror::refresh(const AudioGraph& g, std::uint64_t mask, double crossfader_position) {
  for (std::size_t d = 0; d < 4; ++d) {
    const DeckTransport& k = *g.decks[d];
    const std::size_t base = 14 * d;
    const std::uint32_t values[14] = {bits(k.trim),
                                      bits(k.channel_fader),
                                      bits(k.eq_high_db),
                                      bits(k.eq_mid_db),
                                      bits(k.eq_low_db),
                                      bits(k.filter),
                                      bits(static_cast<float>(k.tempo_ratio)),
                                      bits(k.stem_gains[0]),
                                      bits(k.stem_gains[1]),
                                      bits(k.stem_gains[2]),
                                      bits(k.stem_gains[3]),
                                      bits(k.stem_gains[4]),
                                      bits(k.stem_gains[5]),
                                      k.headphone_cue ? 1u : 0u};
    for (std::size_t c = 0; c < 14; ++c) store(base + c, values[c], ((mask >> (base + c)) & 1u) != 0);
  }
  store(56, bits(static_cast<float>(crossfader_position)), ((mask >> 56) & 1u) != 0);
}

std::uint64_t touched_cells(const RtAudioCommand& cmd) {
  const auto deck_cells = [](std::uint8_t deck, std::uint64_t rel) -> std::uint64_t {
    // Deck 3 shifts by 42 at most; a larger deck number yields no cells instead of an oversized
    // shift.
    return deck <= 3 ? rel << (14 * deck) : 0;
  };
  const std::uint8_t d = cmd.get<std::uint8_t>(8);
  switch (static_cast<RtKind>(cmd.kind)) {
    case RtKind::CopyDeck: return deck_cells(cmd.get<std::uint8_t>(9), 0x3FFFu);
    case RtKind::Sync:
    case RtKind::SetTempo: return deck_cells(d, 1u << 6);
    // 0x1C sets bits 2, 3 and 4, the high, mid and low EQ cells.
    case RtKind::SetEq: return deck_cells(d, 0x1Cu);
    case RtKind::SetStemGain: {
      const std::uint8_t stem = cmd.get<std::uint8_t>(9);
      // Stem 5 on deck 1 gives bit 7 + 5 + 14 = 26.
      return stem < 6 ? deck_cells(d, 1ull << (7 + stem)) : 0;
    }
    case RtKind::SetTrim: return deck_cells(d, 1u);
    case RtKind::SetChannelFader:
    case RtKind::SetDeckGain: return deck_cells(d, 1u << 1);
    case RtKind::SetCrossfader: return 1ull << 56;
    case RtKind::SetFilter: return deck_cells(d, 1u << 5);
    case RtKind::SetHeadphonePfl: return deck_cells(d, 1u << 13);
    default: return 0;
  }
}

}  // namespace kavrel::engine
