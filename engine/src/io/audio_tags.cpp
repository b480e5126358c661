/*
 * Collects tags and play length by passing one AudioFileTags through a chain of readers, where a
 * field already set is left alone, so the order of the calls decides which source wins. Key and
 * value pairs from the decoding library and raw ID3 frames take separate routes into the same
 * fields. For an AIFF file the library's tags wait in a second structure until the file's own ID3
 * chunk has been read. Splitting a file name into artist and title is independent of all this and
 * works on the text of the path alone.
 */
#include "io/audio_tags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "io/aiff.h"
#include "io/byte_source.h"
#include "io/container_decoder.h"
#include "io/tag_text.h"
#include "io/wav_reader.h"

namespace kavrel::engine::io {

namespace {

constexpr double kMaxProbeDuration = 86400.0;
// 16 MiB limit on the tag body that probe_leading_id3 allocates: the size field alone could claim
// up to 2^28 - 1 bytes, whatever the file really holds.
constexpr std::size_t kMaxLeadingId3Bytes = 16u << 20;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares exactly, so callers pass a key that ascii_lower has already treated and list the names
// in lower case.
bool in(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// A whole number from 0 to 255 is taken as a POPM rating byte, so "196" goes through
// popm_byte_to_stars. Other text, such as "4.5" or "300", is read as a star rating instead. The
// range test comes before the cast, which would be undefined for values outside a byte.
std::optional<std::uint8_t> popm_text_to_stars(std::string_view value) {
  const auto v = parse_decimal(value);
  if (v && *v >= 0.0 && *v <= 255.0 && std::floor(*v) == *v) return popm_byte_to_stars(static_cast<std::uint8_t>(*v));
  return parse_rating_stars(value);
}

// Refuses NaN, infinity, zero, negative lengths and anything from one day upwards.
// probe_with_library then leaves the length empty, so that a later reader can supply it.
bool keep_duration(double d) { return std::isfinite(d) && d > 0.0 && d < kMaxProbeDuration; }

// Reads a 28-bit ID3v2 size, 7 bits from each byte with the top bit ignored: 00 00 02 01 gives 2 *
// 128 + 1 = 257.
std::uint32_t synchsafe(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0] & 0x7F) << 21) | (static_cast<std::uint32_t>(p[1] & 0x7F) << 14) |
         (static_cast<std::uint32_t>(p[2] & 0x7F) << 7) | static_cast<std::uint32_t>(p[3] & 0x7F);
}

// Fills the empty fields of `tags` from `from`.
void fill_empty(AudioFileTags& tags, const AudioFileTags& from) {
  // Tests presence, not value, so a stored number 0 counts as filled. Repeating the call with the
  // same source changes nothing, which matters because an AIFF file can pass through fill_empty
  // twice.
  const auto fill = [](auto& field, const auto& value) {
    if (!field && value) field = value;
  };
  fill(tags.title, from.title);
  fill(tags.artist, from.artist);
  fill(tags.album, from.album);
  fill(tags.genre, from.genre);
  fill(tags.bpm_tag, from.bpm_tag);
  fill(tags.initial_key, from.initial_key);
  fill(tags.rating_stars, from.rating_stars);
  fill(tags.duration_s, from.duration_s);
}

// The library's metadata goes to `tags`, or for an AIFF file to `aiff_library`: there the file's
// own ID3 chunk comes first and the library's tags only fill what it leaves empty.
void probe_with_library(const std::string& path, AudioFileTags& tags, AudioFileTags& aiff_library) {
  // No decoder is requested, as stream parameters and metadata are enough here. A file the library
  // cannot open leaves both outputs untouched for the readers that follow.
  auto opened = ContainerDecoder::open(path, std::nullopt, /*with_decoder=*/false);
  if (!opened) return;
  const ContainerDecoder& d = *opened.value();
  if (auto frames = d.params_frames()) {
    std::optional<double> dur;
    // With a known rate the count is in frames: 441000 at 44100 Hz is 10 s. Without one it is
    // taken in ticks of the time base: 10000 ticks of 0.001 s are also 10 s.
    if (d.params_sample_rate() > 0) {
      if (*frames > 0) dur = static_cast<double>(*frames) / d.params_sample_rate();
    } else if (d.time_base_seconds() > 0.0 && *frames > 0) {
      dur = static_cast<double>(*frames) * d.time_base_seconds();
    }
    if (dur && keep_duration(*dur)) tags.duration_s = dur;
  }
  // AIFF tags come from the file's own ID3 chunk first (read below): the library would let a
  // NAME chunk override an ID3 title.
  AudioFileTags& target = sniff_aiff_magic(path) ? aiff_library : tags;
  // When two revisions carry the same field, the earlier one keeps it, since
  // ingest_metadata_revision writes to empty fields only.
  for (const auto& revision : d.metadata_revisions()) {
    std::vector<MetadataTag> converted;
    converted.reserve(revision.size());
    for (const auto& t : revision) converted.push_back({standard_key_for(t.key), t.key, t.value});
    ingest_metadata_revision(converted, target);
  }
}

void probe_leading_id3(const std::string& path, AudioFileTags& tags) {
  FileSource f;
  // open returns an error value, so a true result means failure.
  if (f.open(path)) return;
  std::uint8_t head[10];
  if (!read_exact(f, head, 10) || std::memcmp(head, "ID3", 3) != 0) return;
  const std::size_t size = std::min<std::size_t>(synchsafe(head + 6), kMaxLeadingId3Bytes);
  std::vector<std::uint8_t> tag(10 + size);
  std::memcpy(tag.data(), head, 10);
  std::error_code ec;
  // The file may end before the declared size. The buffer is then cut to the bytes that arrived,
  // and parse_aiff_id3_chunk works within that shorter length.
  const std::size_t got = f.read(tag.data() + 10, size, ec);
  tag.resize(10 + got);
  parse_aiff_id3_chunk(tag, tags);
}

void probe_wav_duration(const std::string& path, AudioFileTags& tags) {
  std::string err;
  auto r = WavReader::open_file(path, err);
  if (!r) return;
  const auto& s = r->spec();
  const std::uint64_t samples = r->declared_samples();
  if (samples < s.channels) return;
  // The declared count covers all channels: 88200 samples in stereo are 44100 frames, or 1 s at
  // 44100 Hz. The floor drops an incomplete last frame, and the lower bounds of 1 avoid a division
  // by zero.
  const double frames = std::floor(static_cast<double>(samples) / std::max<std::uint16_t>(s.channels, 1));
  tags.duration_s = frames / std::max<std::uint32_t>(s.sample_rate, 1);
}

void probe_aiff(const std::string& path, AudioFileTags& tags, const AudioFileTags& library) {
  FileSource f;
  if (f.open(path)) return;
  const auto info = parse_aiff_header(f);
  if (!info) return;
  if (!tags.duration_s && info->sample_frames > 0 && info->sample_rate > 0) {
    const double d = static_cast<double>(info->sample_frames) / info->sample_rate;
    if (keep_duration(d)) tags.duration_s = d;
  }
  // The order of these steps sets the precedence: the ID3 chunk, then the library's tags, then the
  // name and author chunks as a last resort. With an ID3 title "A" and a name chunk "B", the title
  // becomes "A".
  if (info->id3_chunk) parse_aiff_id3_chunk(*info->id3_chunk, tags);
  fill_empty(tags, library);
  if (!tags.title && info->name) tags.title = info->name;
  if (!tags.artist && info->author) tags.artist = info->author;
}

}  // namespace

// Tempo, rating and musical key have no entry, so ingest_metadata_revision finds them by raw key.
// "album_artist" has to be mapped here, because the raw names there include just the spelling
// without the underscore.
std::optional<StandardTagKey> standard_key_for(std::string_view library_key) {
  const std::string k = ascii_lower(library_key);
  if (k == "title") return StandardTagKey::TrackTitle;
  if (k == "artist") return StandardTagKey::Artist;
  if (k == "album_artist") return StandardTagKey::AlbumArtist;
  if (k == "album") return StandardTagKey::Album;
  if (k == "genre") return StandardTagKey::Genre;
  return std::nullopt;
}

void ingest_metadata_revision(std::span<const MetadataTag> tags, AudioFileTags& out) {
  for (const MetadataTag& t : tags) {
    if (t.standard_key) {
      // Stays true if the field was empty, whatever the conversion returned: the tag is used up,
      // and a later tag may still fill the field. A tag whose field is already set goes on to the
      // raw key comparison.
      bool done = true;
      switch (*t.standard_key) {
        case StandardTagKey::Album:
          if (!out.album) out.album = clean_tag_value(t.value); else done = false;
          break;
        case StandardTagKey::AlbumArtist:
        // Artist and album artist share one field, so whichever comes first in the tag list takes
        // it.
        case StandardTagKey::Artist:
          if (!out.artist) out.artist = clean_tag_value(t.value); else done = false;
          break;
        case StandardTagKey::TrackTitle:
          if (!out.title) out.title = clean_tag_value(t.value); else done = false;
          break;
        case StandardTagKey::Genre:
          if (!out.genre) out.genre = clean_genre_value(t.value); else done = false;
          break;
        case StandardTagKey::Bpm:
          if (!out.bpm_tag) out.bpm_tag = parse_bpm_tag(t.value); else done = false;
          break;
        case StandardTagKey::Rating:
          if (!out.rating_stars) out.rating_stars = parse_rating_stars(t.value); else done = false;
          break;
      }
      if (done) continue;
    }
    const std::string key = ascii_lower(t.key);
    if (!out.title && in(key, {"title", "\xC2\xA9nam", "tit2"})) {
      out.title = clean_tag_value(t.value);
    } else if (!out.artist && in(key, {"artist", "albumartist", "\xC2\xA9" "art", "tpe1"})) {
      out.artist = clean_tag_value(t.value);
    } else if (!out.album && in(key, {"album", "\xC2\xA9" "alb", "talb"})) {
      out.album = clean_tag_value(t.value);
    } else if (!out.genre && in(key, {"genre", "\xC2\xA9gen", "tcon"})) {
      out.genre = clean_genre_value(t.value);
    } else if (!out.bpm_tag && in(key, {"bpm", "tbpm", "tmpo"})) {
      out.bpm_tag = parse_bpm_tag(t.value);
    } else if (!out.initial_key && in(key, {"key", "tkey", "initialkey", "initial_key"})) {
      out.initial_key = clean_tag_value(t.value);
    } else if (!out.rating_stars && in(key, {"rating", "popm"})) {
      out.rating_stars = key == "popm" ? popm_text_to_stars(t.value) : parse_rating_stars(t.value);
    }
  }
}

void parse_aiff_id3_chunk(std::span<const std::uint8_t> chunk, AudioFileTags& out) {
  if (chunk.size() < 10 || std::memcmp(chunk.data(), "ID3", 3) != 0) return;
  const std::uint8_t major = chunk[3];
  // Works with the smaller of the declared size and the bytes present, both without the 10-byte
  // tag header, so a truncated tag is read as far as it goes.
  const std::size_t usable = std::min<std::size_t>(synchsafe(chunk.data() + 6), chunk.size() - 10);
  if (usable < 10) return;
  std::size_t pos = 10;
  while (pos + 10 <= 10 + usable) {
    const std::uint8_t* h = chunk.data() + pos;
    // Frame ids are printable characters; a zero byte marks the padding after the last frame.
    if (h[0] == 0) break;
    // Version 2.4 stores frame sizes with 7 bits per byte, version 2.3 as plain big-endian: 00 00
    // 02 01 means 257 in the first and 513 in the second.
    const std::uint32_t size = major == 4 ? synchsafe(h + 4) : be32(h + 4);
    if (size == 0) break;
    const std::size_t body_start = pos + 10;
    // Added in 64 bits so that a huge size cannot wrap where size_t has 32 bits.
    if (static_cast<std::uint64_t>(body_start) + size > 10 + usable) break;
    const std::span<const std::uint8_t> body = chunk.subspan(body_start, size);
    const std::string id(reinterpret_cast<const char*>(h), 4);
    if (id == "TIT2" && !out.title) {
      out.title = decode_id3_frame_text(body);
    } else if ((id == "TPE1" || id == "TPE2") && !out.artist) {
      out.artist = decode_id3_frame_text(body);
    } else if (id == "TALB" && !out.album) {
      out.album = decode_id3_frame_text(body);
    } else if (id == "TKEY" && !out.initial_key) {
      out.initial_key = decode_id3_frame_text(body);
    } else if (id == "TCON" && !out.genre) {
      if (auto t = decode_id3_frame_text(body)) out.genre = clean_genre_value(*t);
    } else if (id == "TBPM" && !out.bpm_tag) {
      if (auto t = decode_id3_frame_text(body)) out.bpm_tag = parse_bpm_tag(*t);
    } else if (id == "POPM" && !out.rating_stars) {
      // A POPM body is an e-mail text ended by a zero byte, then the rating byte. A body that
      // stops at the terminator or lacks it gives no rating.
      const auto nul = std::find(body.begin(), body.end(), std::uint8_t{0});
      if (nul != body.end() && nul + 1 != body.end()) out.rating_stars = popm_byte_to_stars(*(nul + 1));
    }
    const std::size_t next = body_start + size;
    if (next > usable) break;
    pos = next;
  }
}

AudioFileTags probe_audio_tags(const std::string& path) {
  AudioFileTags tags;
  {
    FileSource f;
    if (f.open(path)) return tags;
  }
  AudioFileTags aiff_library;
  probe_with_library(path, tags, aiff_library);
  probe_leading_id3(path, tags);
  if (!tags.duration_s) probe_wav_duration(path, tags);
  // Library tags of an AIFF file are not in `tags` yet, so a missing title or artist leads here
  // even when the length is known.
  if (!tags.duration_s || !tags.title || !tags.artist) probe_aiff(path, tags, aiff_library);
  // An AIFF whose own chunks left fields empty (or that the header reader refuses) keeps what
  // the library found.
  fill_empty(tags, aiff_library);
  return tags;
}

ArtistTitle parse_artist_title_from_filename(const std::string& path) {
  static const std::string kUntitled = "Untitled Track";
  std::string text;
  {
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    text = dot == std::string::npos ? name : name.substr(0, dot);
    // ".wav" has nothing before its dot and ends up here too.
    if (!is_valid_utf8(text) || text.empty()) text = kUntitled;
  }
  // Done before the separators are searched, so "01_-_Artist_-_Title" splits like its spaced form.
  std::replace(text.begin(), text.end(), '_', ' ');
  text = std::string(trim_unicode_space(text));

  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Four or more digits stay, as in "1999 Song", and so does a name made of digits alone.
  if (digits >= 1 && digits <= 3 && digits < text.size()) {
    const std::string_view after = std::string_view(text).substr(digits);
    // " - " must be tried before the single space, which would also match "01 - Artist" and leave
    // "- Artist". Digits with no separator after them, as in "7Song", are kept.
    for (std::string_view sep : {std::string_view(". "), std::string_view(" - "), std::string_view(") "),
                                 std::string_view(" ")}) {
      if (after.substr(0, sep.size()) == sep) {
        const std::string_view rest = trim_unicode_space(after.substr(sep.size()));
        // `rest` points into `text`, so a new string is built before the assignment, and the loop
        // ends without using the old views again.
        if (!rest.empty()) text = std::string(rest);
        break;
      }
    }
  }

  ArtistTitle out;
  // Hyphen, en dash and em dash count only with a space on both sides, so a hyphenated name stays
  // whole. The first occurrence splits: "A - B - C" gives artist "A" and title "B - C". If either
  // side is empty, the next separator is tried.
  for (std::string_view sep : {std::string_view(" - "), std::string_view(" \xE2\x80\x93 "),
                               std::string_view(" \xE2\x80\x94 ")}) {
    const auto at = text.find(sep);
    if (at == std::string::npos) continue;
    const std::string_view a = trim_unicode_space(std::string_view(text).substr(0, at));
    const std::string_view t = trim_unicode_space(std::string_view(text).substr(at + sep.size()));
    if (!a.empty() && !t.empty()) {
      out.artist = std::string(a);
      out.title = std::string(t);
      return out;
    }
  }
  // A name of underscores alone is empty after trimming and gets the fallback title.
  out.title = text.empty() ? kUntitled : text;
  return out;
}

}  // namespace kavrel::engine::io
