/*
 * Reads and writes Serato crates, which are nested runs of records: a four-byte tag, a big-endian
 * 32-bit length, then the payload. Import splits the top level, splits each otrk again and turns
 * the UTF-16 path in each ptrk into a track; export builds the inner records first and wraps them.
 * Only paths are taken from a crate, so titles come from file names. One malformed record among
 * those it decodes fails the whole import.
 */
#include "imports/serato.h"

#include <cstdio>

#include "contracts/text_util.h"
#include "imports/import_helpers.h"
#include "io/tag_text.h"

namespace kavrel::engine::imports::serato {

namespace {

constexpr std::string_view kVersion = "1.0/Serato ScratchLive Crate";
constexpr const char* kColumns[] = {"song", "artist", "bpm", "key", "length"};

// The shifted bytes are widened to unsigned first, since a top byte of 0x80 or more shifted by 24
// as an int would reach the sign bit. The caller has to guarantee four readable bytes.
std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The tag has to be four bytes and the payload below 4 GiB, because the reader expects fixed
// widths and the length is cut to 32 bits. A 300-byte payload gets the length bytes 00 00 01 2C.
// The payload must not point into out, which may reallocate.
void append_record(std::vector<std::uint8_t>& out, std::string_view tag,
                   std::span<const std::uint8_t> payload) {
  out.insert(out.end(), tag.begin(), tag.end());
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
}

void append_text(std::vector<std::uint8_t>& out, std::string_view tag, std::string_view text) {
  append_record(out, tag, encode_utf16_be(text));
}

// The id, title and offline flag are taken from the path before it is moved into the fields. No id
// is read from the crate, so source_id repeats the derived one.
ImportedTrack track_from_path(std::string path) {
  ImportedTrackFields f;
  f.id = deterministic_track_id("serato", path);
  f.title = file_stem(path).value_or("Untitled");
  f.artist = "Unknown Artist";
  f.sample_rate = 44100;
  f.offline = is_missing_mount_path(path);
  f.path = std::move(path);
  ImportedTrack track;
  track.record = build_track_insert_record(std::move(f));
  track.source_id = track.id();
  return track;
}

}  // namespace

IoResult<std::vector<TlvRecord>> parse_tlv_records(std::span<const std::uint8_t> bytes) {
  std::vector<TlvRecord> records;
  std::size_t pos = 0;
  // pos does not pass the end, so the unsigned subtraction cannot wrap. Comparing the length with
  // what is left keeps it that way.
  while (bytes.size() - pos >= 8) {
    const std::string_view tag(reinterpret_cast<const char*>(bytes.data() + pos), 4);
    const std::uint64_t length = read_be32(bytes.data() + pos + 4);
    pos += 8;
    if (length > bytes.size() - pos) {
      return IoError::corrupt("Serato TLV `" + io::utf8_lossy(tag) + "` chunk exceeds EOF");
    }
    records.push_back({std::string(tag),
                       {bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                        bytes.begin() + static_cast<std::ptrdiff_t>(pos + length)}});
    pos += length;
  }
  // One to seven left-over bytes are an error, while an empty input gives no records and no error.
  if (pos != bytes.size())
    return IoError::corrupt("Serato TLV stream contains truncated trailing header");
  return records;
}

IoResult<std::string> decode_utf16_be(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return IoError::corrupt("Serato UTF-16BE payload has odd byte count");
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    units.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    // A high surrogate followed by a low one forms one character: D83C DFB5 gives 0x10000 + (0x3C
    // << 10) + 0x3B5 = 0x1F3B5. The extra ++i skips the second half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      contracts::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return IoError::corrupt("invalid Serato UTF-16BE: unpaired surrogate 0x" + [u] {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", u);
        return std::string(hex);
      }() + " at unit " + std::to_string(i));
    } else {
      contracts::append_utf8(out, u);
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_utf16_be(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 2);
  const auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  };
  char32_t cp = 0;
  // utf8_next returns the number of bytes it consumed, and 0 ends the loop.
  for (std::size_t i = 0; const std::size_t n = contracts::utf8_next(text, i, cp); i += n) {
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Puts back the leading slash that the exporter strips: "Music/a.mp3" becomes "/Music/a.mp3". A
// path with ":" right after its first character, such as "C:/a.mp3", stays as it is.
std::string normalize_serato_path(std::string_view text) {
  const std::string_view t = trim_text(text);
  if (t.starts_with('/')) return std::string(t);
  char32_t first = 0;
  const std::size_t second = contracts::utf8_next(t, 0, first);
  if (second > 0 && second < t.size() && t[second] == ':') return std::string(t);
  return "/" + std::string(t);
}

IoResult<LibraryImportReport> import_serato_crate(std::span<const std::uint8_t> bytes) {
  auto top = parse_tlv_records(bytes);
  if (!top) return top.take_error();
  LibraryImportReport report;
  bool version_seen = false;
  for (const TlvRecord& record : top.value()) {
    if (record.tag == "vrsn") {
      auto version = decode_utf16_be(record.payload);
      if (!version) return version.take_error();
      if (version.value().find("Serato") == std::string::npos) {
        return IoError::corrupt("unexpected Serato crate vrsn header `" + version.value() + "`");
      }
      version_seen = true;
    } else if (record.tag == "otrk") {
      auto nested = parse_tlv_records(record.payload);
      if (!nested) return nested.take_error();
      for (const TlvRecord& inner : nested.value()) {
        if (inner.tag != "ptrk") continue;
        auto path = decode_utf16_be(inner.payload);
        if (!path) return path.take_error();
        report.add_track(track_from_path(normalize_serato_path(path.value())));
      }
    }
  }
  // Checked after the loop, so vrsn may stand anywhere among the records; an empty crate fails
  // here too.
  if (!version_seen) return IoError::corrupt("Serato crate missing `vrsn` header");
  return report;
}

IoResult<LibraryImportReport> import_serato_crate_file(const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return bytes.take_error();
  const std::string& data = bytes.value();
  // The span borrows the string held by bytes, which lives until this call has returned.
  return import_serato_crate(
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Writes the version, the sort order, the columns and then one otrk per track. The version text
// has to contain "Serato", or import_serato_crate would refuse the result.
std::vector<std::uint8_t> export_serato_crate(const std::vector<ImportedTrack>& tracks) {
  std::vector<std::uint8_t> out;
  append_text(out, "vrsn", kVersion);
  std::vector<std::uint8_t> sort;
  append_text(sort, "tvcn", "song");
  const std::uint8_t reverse = 0;
  append_record(sort, "brev", std::span(&reverse, 1));
  append_record(out, "osrt", sort);
  for (const char* column : kColumns) {
    std::vector<std::uint8_t> payload;
    append_text(payload, "tvcn", column);
    append_text(payload, "tvcw", "0");
    append_record(out, "ovct", payload);
  }
  for (const ImportedTrack& track : tracks) {
    std::string_view path = track.record.summary.uri;
    if (path.starts_with('/')) path.remove_prefix(1);
    std::vector<std::uint8_t> payload;
    append_text(payload, "ptrk", path);
    append_record(out, "otrk", payload);
  }
  return out;
}

}  // namespace kavrel::engine::imports::serato
