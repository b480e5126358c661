#pragma once

// The move vocabulary of a transition: how the outgoing and incoming track are joined
// (TransitionMove) and how the outgoing track leaves on an effect exit (ExitFX). Both travel in
// documents as their name, a JSON string, or as the unit-variant object {"name": null}.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"

namespace kavrel::engine::transition {

namespace json = contracts::json;

class TransitionMove {
 public:
  enum Code : std::uint8_t {
    fade = 0,
    phrase_blend = 1,
    eq_swap = 2,
    bass_swap = 3,
    filter_blend = 4,
    cut = 5,
    drop_mix = 6,
    drop_swap = 7,
    double_drop = 8,
    fx_exit = 9,
    stem_build = 10,
    tease = 11,
  };
  static constexpr std::size_t count = 12;
  static constexpr std::array<std::string_view, count> names{
      "fade",     "phrase_blend", "eq_swap",   "bass_swap",   "filter_blend", "cut",
      "drop_mix", "drop_swap",    "double_drop", "fx_exit", "stem_build",   "tease"};

  constexpr TransitionMove() = default;
  constexpr TransitionMove(Code c) : code_(c) {}  // NOLINT: a code is a move
  // A stored code; nothing for a code past the end of the list.
  static constexpr std::optional<TransitionMove> from_code(std::uint8_t code) {
    if (code < count) return TransitionMove(static_cast<Code>(code));
    return std::nullopt;
  }

  constexpr Code code() const { return code_; }
  constexpr std::string_view name() const { return names[code_]; }
  std::string_view label() const;
  // Cut-style moves hand over at one point (cut, drop_mix, drop_swap, fx_exit); every other move,
  // double_drop included, is an overlap move.
  constexpr bool is_cut_style() const {
    return code_ < 32 && ((1u << code_) & ((1u << 5) | (1u << 6) | (1u << 7) | (1u << 9))) != 0;
  }

  void serialize(json::Writer& w) const;
  static json::Result<TransitionMove> deserialize(json::Value v);
  static json::Result<TransitionMove> deserialize(std::string_view text);

  friend constexpr bool operator==(TransitionMove, TransitionMove) = default;

 private:
  Code code_ = fade;
};

class ExitFX {
 public:
  enum Code : std::uint8_t { none = 0, echo = 1, wash = 2, brake = 3 };
  static constexpr std::size_t count = 4;
  static constexpr std::array<std::string_view, count> names{"none", "echo", "wash", "brake"};

  constexpr ExitFX() = default;
  constexpr ExitFX(Code c) : code_(c) {}  // NOLINT: a code is an effect
  static constexpr std::optional<ExitFX> from_code(std::uint8_t code) {
    if (code < count) return ExitFX(static_cast<Code>(code));
    return std::nullopt;
  }

  constexpr Code code() const { return code_; }
  constexpr std::string_view name() const { return names[code_]; }

  void serialize(json::Writer& w) const;
  static json::Result<ExitFX> deserialize(json::Value v);

  friend constexpr bool operator==(ExitFX, ExitFX) = default;

 private:
  Code code_ = none;
};

}  // namespace kavrel::engine::transition

template <>
struct std::hash<kavrel::engine::transition::TransitionMove> {
  std::size_t operator()(kavrel::engine::transition::TransitionMove m) const noexcept {
    return m.code();
  }
};
template <>
struct std::hash<kavrel::engine::transition::ExitFX> {
  std::size_t operator()(kavrel::engine::transition::ExitFX e) const noexcept { return e.code(); }
};
