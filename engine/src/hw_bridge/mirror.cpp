/*
 * Packs each mixer control into one 64-bit atomic word, so a reader gets value, version and origin
 * together without a lock. After a drain, the render side passes the graph and a mask of touched
 * cells to refresh and refresh_settings, which write through put. The masks come from
 * touched_cells and touched_settings, one command at a time, and decide only the origin bit.
 * Whether a cell gets a new version depends solely on its value bits, so a mask bit for an
 * unchanged control has no effect.
 */
#include "hw_bridge/mirror.h"

#include <bit>

#include "core/audio_graph.h"

namespace kavrel::engine {

namespace {
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
}  // namespace

float EngineControlMirror::Cell::value() const { return std::bit_cast<float>(value_bits); }

// The value 1.0 with version 6 and origin set is the word 0x3F80000000000007: the low half is 7,
// which splits into version 6 and origin bit 1.
EngineControlMirror::Cell EngineControlMirror::decode(std::uint64_t w) {
  Cell c;
  c.value_bits = static_cast<std::uint32_t>(w >> 32);
  c.version = static_cast<std::uint32_t>(w) & ~1u;
  c.origin = (w & 1u) != 0;
  return c;
}

std::uint64_t EngineControlMirror::encode(std::uint32_t value_bits, std::uint32_t version, bool origin) {
  return (static_cast<std::uint64_t>(value_bits) << 32) | (version & ~1u) | (origin ? 1u : 0u);
}

std::uint64_t EngineControlMirror::word(std::size_t i) const {
  // An index out of range reads as an untouched cell: value 0, version 0, no origin.
  return i < kCells ? cells_[i].load(std::memory_order_acquire) : 0;
}

void EngineControlMirror::put(std::atomic<std::uint64_t>& cell, std::uint32_t value_bits, bool origin) {
  // A plain load and store, not an exchange, is enough only because the render side is the sole
  // writer.
  const Cell old = decode(cell.load(std::memory_order_relaxed));
  // Comparing bits rather than floats keeps an unchanged NaN from counting as a change on every
  // refresh; 0.0 and -0.0 do count as different. An unchanged cell also keeps its old origin.
  if (old.value_bits == value_bits) return;
  // A step of 2 leaves bit 0 to the origin, and release pairs with the acquire in word and
  // setting_word.
  cell.store(encode(value_bits, old.version + 2u, origin), std::memory_order_release);
}

void EngineControlMirror::store(std::size_t i, std::uint32_t value_bits, bool origin) {
  if (i < kCells) put(cells_[i], value_bits, origin);
}

std::uint64_t EngineControlMirror::setting_word(std::size_t i) const {
  return i < kSettingCells ? settings_[i].load(std::memory_order_acquire) : 0;
}

void EngineControlMirror::store_setting(std::size_t i, std::uint32_t value_bits, bool origin) {
  if (i < kSettingCells) put(settings_[i], value_bits, origin);
}

void EngineControlMirror::refresh_settings(const AudioGraph& g, std::uint32_t touched) {
  const auto put = [&](std::size_t i, float v) { store_setting(i, bits(v), ((touched >> i) & 1u) != 0); };
  for (std::size_t d = 0; d < 4; ++d) {
    put(kEqMode0 + d, static_cast<float>(g.decks[d]->eq_mode));
    put(kAssign0 + d, static_cast<float>(g.crossfader_assign[d]));
  }
  put(kCurve, static_cast<float>(g.crossfader_curve));
  put(kContour, g.crossfader_contour);
  put(kCutIn, g.crossfader_cut_in);
  put(kReverse, g.crossfader_reverse != 0 ? 1.0f : 0.0f);
}

void EngineControlMirror::refresh(const AudioGraph& g, std::uint64_t touched, double crossfader_position) {
  for (std::size_t d = 0; d < 4; ++d) {
    const DeckTransport& k = *g.decks[d];
    const std::size_t base = kCellsPerDeck * d;
    // The order must follow the Slot enum, because the position in this array becomes the cell
    // index.
    const std::uint32_t values[kCellsPerDeck] = {bits(k.trim),
                                                 bits(k.channel_fader),
                                                 bits(k.eq_low_db),
                                                 bits(k.eq_mid_db),
                                                 bits(k.eq_high_db),
                                                 bits(k.filter),
                                                 bits(static_cast<float>(k.tempo_ratio)),
                                                 bits(k.stem_gains[0]),
                                                 bits(k.stem_gains[1]),
                                                 bits(k.stem_gains[2]),
                                                 bits(k.stem_gains[3]),
                                                 bits(k.stem_gains[4]),
                                                 bits(k.stem_gains[5]),
                                                 bits(k.headphone_cue ? 1.0f : 0.0f)};
    // Deck 2's filter, for example, is slot 5 and lands in cell 28 + 5 = 33, whose origin is bit
    // 33 of the mask.
    for (std::size_t c = 0; c < kCellsPerDeck; ++c)
      store(base + c, values[c], ((touched >> (base + c)) & 1u) != 0);
  }
  store(kCrossfaderCell, bits(static_cast<float>(crossfader_position)), ((touched >> kCrossfaderCell) & 1u) != 0);
}

namespace mirror {

std::uint64_t touched_cells(const RtAudioCommand& cmd) {
  using M = EngineControlMirror;
  const auto deck_cells = [](std::uint8_t deck, std::uint64_t rel) -> std::uint64_t {
    // A deck number above 3 touches nothing. Deck 2's tempo is bit 6 shifted by 28, so bit 34.
    return deck <= 3 ? rel << (M::kCellsPerDeck * deck) : 0;
  };
  const auto slot = [](std::size_t s) -> std::uint64_t { return 1ull << s; };
  const std::uint8_t d = cmd.get<std::uint8_t>(8);
  switch (static_cast<RtKind>(cmd.kind)) {
    // Byte 9 is the deck copied to, and all 14 of its cells are marked: for deck 1, bits 14 to 27.
    case RtKind::CopyDeck: return deck_cells(cmd.get<std::uint8_t>(9), (1ull << M::kCellsPerDeck) - 1);
    case RtKind::Sync:
    case RtKind::SetTempo: return deck_cells(d, slot(M::kTempo));
    case RtKind::SetEq: return deck_cells(d, slot(M::kEqLow) | slot(M::kEqMid) | slot(M::kEqHigh));
    case RtKind::SetStemGain: {
      const std::uint8_t stem = cmd.get<std::uint8_t>(9);
      // The limit matters because stem 6 would land on slot 13, the headphone cue.
      return stem < 6 ? deck_cells(d, slot(M::kStem0 + stem)) : 0;
    }
    case RtKind::SetTrim: return deck_cells(d, slot(M::kTrim));
    case RtKind::SetChannelFader:
    // Both commands mark the same fader cell.
    case RtKind::SetDeckGain: return deck_cells(d, slot(M::kChannelFader));
    case RtKind::SetCrossfader: return 1ull << M::kCrossfaderCell;
    case RtKind::SetFilter: return deck_cells(d, slot(M::kFilter));
    case RtKind::SetHeadphonePfl: return deck_cells(d, slot(M::kPfl));
    default: return 0;
  }
}

std::uint32_t touched_settings(const RtAudioCommand& cmd) {
  using M = EngineControlMirror;
  const std::uint8_t d = cmd.get<std::uint8_t>(8);
  const auto deck_cell = [d](std::size_t first) -> std::uint32_t { return d <= 3 ? 1u << (first + d) : 0u; };
  switch (static_cast<RtKind>(cmd.kind)) {
    case RtKind::CopyDeck: {
      const std::uint8_t to = cmd.get<std::uint8_t>(9);
      // A deck copy marks the target's EQ mode but not its crossfader side.
      return to <= 3 ? 1u << (M::kEqMode0 + to) : 0u;
    }
    case RtKind::SetEqMode: return deck_cell(M::kEqMode0);
    case RtKind::SetCrossfaderAssign: return deck_cell(M::kAssign0);
    // A curve preset marks the contour and cut-in along with the curve, so changes to them in the
    // same drain also carry the bridge's origin.
    case RtKind::SetCrossfaderCurve: return (1u << M::kCurve) | (1u << M::kContour) | (1u << M::kCutIn);
    case RtKind::SetCrossfaderContour: return 1u << M::kContour;
    case RtKind::SetCrossfaderCutIn: return 1u << M::kCutIn;
    case RtKind::SetCrossfaderReverse: return 1u << M::kReverse;
    default: return 0;
  }
}

}  // namespace mirror
}  // namespace kavrel::engine
