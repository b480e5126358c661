#pragma once
// Learn descriptors: what a control must be to drive each hardware target, and how the target is
// shown while a user binds controls by learning.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "schema/enums.h"
#include "schema/targets.h"

namespace kavrel::hw {

// The values a target's `index` may take: an inclusive range, or a fixed list of names.
struct LearnTargetIndex {
  bool is_range = true;
  std::uint8_t min = 0;
  std::uint8_t max = 0;
  std::span<const std::string_view> options;  // refers to a list that lives for the program

  bool operator==(const LearnTargetIndex& o) const {
    return is_range == o.is_range && min == o.min && max == o.max &&
           options.data() == o.options.data() && options.size() == o.options.size();
  }
};

struct LearnTargetDescriptor {
  std::string_view id;
  std::string label;
  std::string_view group;
  bool deck_scoped = false;
  LearnControlKind control = LearnControlKind::Button;
  bool fourteen_bit_ok = false;
  bool shift_allowed = true;
  std::optional<LearnTargetIndex> index;

  bool operator==(const LearnTargetDescriptor&) const = default;
};

// Depends on the target's kind only, never on its index.
LearnTargetDescriptor learn_descriptor(const HardwareTarget& target);

// One descriptor as a compact JSON object, keys in declaration order.
std::string learn_descriptor_json(const LearnTargetDescriptor& descriptor);

// The learnable-targets list: the descriptors of all 51 targets, in code order, as a compact
// JSON array.
std::string learnable_targets_json();

}  // namespace kavrel::hw
