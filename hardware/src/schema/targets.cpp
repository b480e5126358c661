/*
 * Classifies target kinds by what their one-byte index means, and turns targets into text from
 * that classification. Both text methods switch on the same index kind: one gives the written name
 * of the index alone, the other the identifier form with the index in brackets. A word splitter
 * for labels stands beside them.
 */
#include "schema/targets.h"

namespace kavrel::hw {

// A kind missing from these cases counts as having no index, and equality, hashing and both text
// forms then ignore the stored byte.
TargetIndexKind target_index_kind(TargetKind kind) {
  switch (kind) {
    case TargetKind::HotCue:
    case TargetKind::HotCueClear:
    case TargetKind::SamplerPad:
    case TargetKind::StemToggle:
    case TargetKind::StemGain:
    case TargetKind::FxKnob:
    case TargetKind::FxToggle:
    case TargetKind::FaderTouch:
    case TargetKind::PadAction: return TargetIndexKind::Integer;
    case TargetKind::PadModeSelect: return TargetIndexKind::PadMode;
    case TargetKind::HyperMove: return TargetIndexKind::HyperAction;
    default: return TargetIndexKind::None;
  }
}

namespace {

// Index codes outside the enumeration cannot come from a reader; show them as numbers.
template <class E>
std::string code_text(std::uint8_t code, bool ident) {
  // `ident` picks the identifier form (BeatLoop) over the written one (beat_loop).
  if (auto v = enum_from_code<E>(code)) return ident ? enum_ident(*v) : std::string(enum_name(*v));
  return std::to_string(code);
}

}  // namespace

std::string HardwareTarget::index_text() const {
  switch (target_index_kind(kind)) {
    case TargetIndexKind::None: return {};
    case TargetIndexKind::Integer: return std::to_string(index);
    case TargetIndexKind::PadMode: return code_text<PadMode>(index, false);
    case TargetIndexKind::HyperAction: return code_text<HyperAction>(index, false);
  }
  return {};
}

std::string HardwareTarget::display() const {
  std::string out = enum_ident(kind);
  switch (target_index_kind(kind)) {
    case TargetIndexKind::None: return out;
    case TargetIndexKind::Integer: return out + "(" + std::to_string(index) + ")";
    case TargetIndexKind::PadMode: return out + "(" + code_text<PadMode>(index, true) + ")";
    case TargetIndexKind::HyperAction: return out + "(" + code_text<HyperAction>(index, true) + ")";
  }
  return out;
}

std::vector<std::string> label_words(std::string_view written_name) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = written_name.find('_', start);
    // With no further underscore the piece runs to the end of the text. "hot_cue" gives end 3 and
    // piece "hot", then start 4 and piece "cue"; an empty name gives one empty word.
    std::string piece(written_name.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                : end - start));
    if (!piece.empty() && piece[0] >= 'a' && piece[0] <= 'z') {
      piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    }
    words.push_back(std::move(piece));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

}  // namespace kavrel::hw
