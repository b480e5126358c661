#pragma once
// Key, energy level and tempo that the Mixed In Key program writes into audio tags: a key tag
// (ID3 TKEY, MP4 "initialkey", RIFF IKEY, FLAC KEY), a tempo tag, and a comment such as
// "8A - Energy 6". Only the first 512 KiB of a file are read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "contracts/camelot.h"
#include "io/io_error.h"

namespace kavrel::engine::imports::mixed_in_key {

using io::IoError;
using io::IoResult;

inline constexpr std::size_t kMaxHeadBytes = 524288;

struct MixedInKeyMetadata {
  std::optional<double> bpm;              // finite and above 0
  std::optional<std::string> initial_key;  // Camelot text form ("08A") or the key tag as written
  std::optional<std::string> comment;      // trimmed, never empty
  std::optional<std::uint8_t> energy;      // 1..10
  std::optional<contracts::CamelotKey> camelot_key;
};

// Reads the head of the file and picks the reader by its first bytes. Fails only when the file
// cannot be opened or read.
IoResult<MixedInKeyMetadata> read_mixed_in_key_from_file(const std::string& path);

MixedInKeyMetadata parse_id3v2_tags(std::span<const std::uint8_t> bytes);
MixedInKeyMetadata parse_mp4_ilst_tags(std::span<const std::uint8_t> bytes);
MixedInKeyMetadata parse_riff_info_chunks(std::span<const std::uint8_t> bytes);
MixedInKeyMetadata parse_flac_comments(std::span<const std::uint8_t> bytes);

// Interprets a key tag and a comment (Camelot key, key text, energy); never sets the tempo.
MixedInKeyMetadata parse_mixed_in_key_comment(const std::optional<std::string>& comment,
                                              const std::optional<std::string>& key_text);

// An ID3 text frame's value: encoding byte, then the text; NULs and white space trimmed; none
// when empty.
std::optional<std::string> decode_id3_text(std::span<const std::uint8_t> payload);

// Encodings 1 and 2 are UTF-16 (byte-order mark first, else little- and big-endian), anything
// else is read as UTF-8; invalid sequences become U+FFFD.
std::string decode_encoded_string(std::uint8_t encoding, std::span<const std::uint8_t> bytes);

// The trimmed text of the first MP4 "data" atom in `bytes`.
std::optional<std::string> extract_mp4_data_atom(std::span<const std::uint8_t> bytes);

}  // namespace kavrel::engine::imports::mixed_in_key
