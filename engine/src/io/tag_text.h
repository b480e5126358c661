#pragma once
// Text helpers of the tag reader: cleaning, genre and rating rules, ID3 text decoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrel::engine::io {

// Decodes UTF-8, replacing invalid sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Strips NUL characters and Unicode white space from both ends; empty → no value.
std::optional<std::string> clean_tag_value(std::string_view text);

// clean_tag_value, then drops leading "(digits)" genre references; pure numbers give no value.
std::optional<std::string> clean_genre_value(std::string_view text);

// A rating as stars 1..5 from "4", "80" (percent), "196" (rating byte), "0|3" and the like.
std::optional<std::uint8_t> parse_rating_stars(std::string_view text);

// A POPM rating byte as stars, by the common player convention: 1..63 → 1, 64..127 → 2,
// 128..195 → 3, 196..254 → 4, 255 → 5; 0 means unrated.
std::optional<std::uint8_t> popm_byte_to_stars(std::uint8_t byte);

// A tempo tag read as a decimal number, kept when finite and from 40 to 240.
std::optional<double> parse_bpm_tag(std::string_view text);

// A whole decimal number text (after trimming white space), as Rust-like float parsing reads it.
std::optional<double> parse_decimal(std::string_view text);

// An ID3v2 text frame body: its first byte selects the encoding of the rest.
std::optional<std::string> decode_id3_frame_text(std::span<const std::uint8_t> body);

// ASCII/Unicode white-space trim used by the tag rules.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kavrel::engine::io
