#pragma once
// Serato crate files: nested tag-length-value records with UTF-16BE texts. The importer reads
// the track paths of a crate; the exporter writes a crate of tracks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imports/import_model.h"

namespace kavrel::engine::imports::serato {

struct TlvRecord {
  std::string tag;  // four bytes as written
  std::vector<std::uint8_t> payload;
};

// The records of one level, in file order.
IoResult<std::vector<TlvRecord>> parse_tlv_records(std::span<const std::uint8_t> bytes);

// Strict UTF-16BE: trailing zero units are dropped, an unpaired surrogate is refused.
IoResult<std::string> decode_utf16_be(std::span<const std::uint8_t> bytes);
// UTF-16BE of a UTF-8 text, with surrogate pairs above U+FFFF (invalid UTF-8 becomes U+FFFD).
std::vector<std::uint8_t> encode_utf16_be(std::string_view text);

// A stored track path as an absolute path: "/" is put back unless the text already starts with
// one or with a drive letter.
std::string normalize_serato_path(std::string_view text);

IoResult<LibraryImportReport> import_serato_crate(std::span<const std::uint8_t> bytes);
IoResult<LibraryImportReport> import_serato_crate_file(const std::string& path);

// The bytes of a crate holding the tracks' paths in list order.
std::vector<std::uint8_t> export_serato_crate(const std::vector<ImportedTrack>& tracks);

}  // namespace kavrel::engine::imports::serato
