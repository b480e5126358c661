/*
 * Decides which of the fields deck, slot, stem and key count for a given LED or continuous source
 * kind, and compares sources by those fields alone. The two functions from kind to keys return
 * small constant lists, which the equality operators hand to one shared comparison. The order
 * inside a list is the written order of the keys, so a reader that walks it by position depends on
 * it as well.
 */
#include "schema/sources.h"

namespace kavrel::hw {

namespace {

// `count` says how many places of the array are real; the others just fill it. kDeck has count 1,
// so its second Deck is not looked at.
constexpr SourceKeys kNone{{SourceKey::Deck, SourceKey::Deck}, 0};
constexpr SourceKeys kDeck{{SourceKey::Deck, SourceKey::Deck}, 1};
constexpr SourceKeys kDeckSlot{{SourceKey::Deck, SourceKey::Slot}, 2};
constexpr SourceKeys kDeckStem{{SourceKey::Deck, SourceKey::Stem}, 2};
constexpr SourceKeys kSlot{{SourceKey::Slot, SourceKey::Slot}, 1};
constexpr SourceKeys kKey{{SourceKey::Key, SourceKey::Key}, 1};

template <class S>
bool same_keys(const S& a, const S& b, SourceKeys keys) {
  for (std::uint8_t i = 0; i < keys.count; ++i) {
    switch (keys.keys[i]) {
      case SourceKey::Deck: if (a.deck != b.deck) return false; break;
      case SourceKey::Slot: if (a.slot != b.slot) return false; break;
      case SourceKey::Stem: if (a.stem != b.stem) return false; break;
      case SourceKey::Key: if (a.key != b.key) return false; break;
    }
  }
  return true;
}

}  // namespace

SourceKeys led_source_keys(LedStateKind kind) {
  switch (kind) {
    case LedStateKind::Playing:
    case LedStateKind::CuePreview:
    case LedStateKind::Sync:
    case LedStateKind::PflCue:
    case LedStateKind::LoopActive: return kDeck;
    case LedStateKind::HotCueLit:
    case LedStateKind::FxActive: return kDeckSlot;
    case LedStateKind::SamplerLit: return kSlot;
    case LedStateKind::StemActive: return kDeckStem;
    case LedStateKind::Custom: return kKey;
    // Kinds that reach the default carry no keys, so two ShiftHeld sources are equal whatever
    // their deck or slot holds.
    default: return kNone;
  }
}

SourceKeys continuous_source_keys(ContinuousKind kind) {
  switch (kind) {
    case ContinuousKind::VolumeFader:
    case ContinuousKind::TempoFader:
    case ContinuousKind::EqHigh:
    case ContinuousKind::EqMid:
    case ContinuousKind::EqLow:
    case ContinuousKind::Filter:
    case ContinuousKind::Trim: return kDeck;
    case ContinuousKind::StemGain: return kDeckStem;
    case ContinuousKind::FxKnob: return kDeckSlot;
    case ContinuousKind::Custom: return kKey;
    default: return kNone;
  }
}

std::string_view source_key_name(SourceKey key) {
  switch (key) {
    case SourceKey::Deck: return "deck";
    case SourceKey::Slot: return "slot";
    case SourceKey::Stem: return "stem";
    case SourceKey::Key: return "key";
  }
  return {};
}

bool LedStateSource::operator==(const LedStateSource& o) const {
  // The kinds are compared first, so the key list of one side fits both.
  return kind == o.kind && same_keys(*this, o, led_source_keys(kind));
}

bool ContinuousSource::operator==(const ContinuousSource& o) const {
  return kind == o.kind && same_keys(*this, o, continuous_source_keys(kind));
}

}  // namespace kavrel::hw
