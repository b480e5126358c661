/*
 * Turns library rows into the bytes of a paged, little-endian table file and reads such bytes
 * back. For writing, build_pdb_bytes encodes each row, lets a PageFiller pack the rows into
 * fixed-size pages, and only then numbers the pages and links them into one chain per table. For
 * reading, parse_pdb takes the table directory from page 0, follows each chain from its first to
 * its last page and hands every row marked present to read_row. Both directions depend on the same
 * byte offsets, so a change to a row layout in the writer needs the matching change in read_row.
 */
#include "device_formats/pdb.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "contracts/text_util.h"

namespace kavrel::engine::device_formats {

// Tempo in hundredths, rounded to nearest: 127.996 gives 12800. NaN and infinities become 0. The
// clamp comes before the rounding so that the value surely fits the 32-bit result; negative tempos
// end up as 0.
std::uint32_t device_centi_bpm(double bpm) {
  const double centi = std::isfinite(bpm) ? std::clamp(bpm * 100.0, 0.0, 4294967295.0) : 0.0;
  return static_cast<std::uint32_t>(std::llround(centi));
}

namespace {

constexpr std::size_t kHeapStart = 40;   // page header length
constexpr std::size_t kGroupBytes = 36;  // 16 row offsets, present flags, a spare word
constexpr std::uint32_t kTableCount = 20;
// Must leave the kIndexPageFlag bit clear, because parse_pdb reads rows only from pages without
// that bit.
constexpr std::uint8_t kDataPageFlags = 0x24;
constexpr std::uint8_t kIndexPageFlag = 0x40;

// Rounds up to whole groups of 16: 0 rows need 0 groups, 16 need 1, 17 need 2.
std::size_t groups_for(std::size_t rows) { return (rows + 15) / 16; }
// Rounds up to a multiple of four: 5 becomes 8, while 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Rows of one table, laid out into as many pages as they need.
struct TablePages {
  std::uint32_t type = 0;
  std::vector<std::string> pages;  // whole page images, page index and next page filled in later
};

// Packs encoded rows into page images. Rows grow upward from the page header while the row index
// grows downward from the page end, and a page is full when the two would meet. heap_ and offsets_
// describe only the page being filled; flush turns them into an image and clears them. Call add
// for each row, then finish once, since finish moves the result out.
class PageFiller {
 public:
  explicit PageFiller(std::uint32_t type) { out_.type = type; }

  // Rows keep the order in which they are added, within a page and across pages.
  void add(const std::string& row) {
    if (!fits(row.size())) flush();
    // Padding goes in before the row, so each row starts on a four-byte boundary and the last row
    // of a page carries no padding. The stored offset counts from the heap start, not from the
    // page start.
    heap_.resize(align4(heap_.size()), '\0');
    offsets_.push_back(static_cast<std::uint16_t>(heap_.size()));
    heap_ += row;
  }

  TablePages finish() {
    // A table without rows still yields one page with zero rows. build_pdb_bytes relies on this
    // when it computes a last page number as first plus count minus one.
    if (!offsets_.empty() || out_.pages.empty()) flush();
    return std::move(out_);
  }

 private:
  bool fits(std::size_t row_size) const {
    // Counts the padding add will insert and the index size with the new row included. The 17th
    // row, for example, costs a second group of 36 bytes on top of its own length.
    const std::size_t heap = align4(heap_.size()) + row_size;
    return kHeapStart + heap + groups_for(offsets_.size() + 1) * kGroupBytes <= kPdbPageSize;
  }

  // Builds the image of the current page and resets the state for the next. The words at offsets 4
  // and 12 stay zero here, because the page's own number and its successor are known only after
  // all tables are laid out.
  void flush() {
    std::string page(kPdbPageSize, '\0');
    const std::size_t rows = offsets_.size();
    set_u32le(page, 8, out_.type);
    set_u32le(page, 16, 1);
    // The row count is stored twice: capped at 255 in this byte and in full at offset 34. With 300
    // rows the byte holds 255 and the word 300, and parse_pdb then takes the larger one.
    page[24] = static_cast<char>(std::min<std::size_t>(rows, 255));
    page[27] = static_cast<char>(kDataPageFlags);
    const std::size_t index_bytes = groups_for(rows) * kGroupBytes;
    // Free bytes between the heap and the row index. fits has already counted the same three parts
    // for the rows it accepted.
    set_u16le(page, 28, static_cast<std::uint32_t>(kPdbPageSize - kHeapStart - heap_.size() - index_bytes));
    set_u16le(page, 30, static_cast<std::uint32_t>(heap_.size()));
    set_u16le(page, 34, static_cast<std::uint32_t>(rows));
    std::copy(heap_.begin(), heap_.end(), page.begin() + kHeapStart);
    for (std::size_t g = 0; g < groups_for(rows); ++g) {
      // Groups are stacked backward from the page end, and offsets run backward inside a group.
      // Row 17 is entry 1 of group 1: its base is 36 bytes before the page end, its offset lies at
      // base - 8 and its present bit is bit 1 of the word at base - 4.
      const std::size_t base = kPdbPageSize - g * kGroupBytes;
      std::uint32_t flags = 0;
      for (std::size_t i = 0; i < 16 && g * 16 + i < rows; ++i) {
        set_u16le(page, base - 6 - 2 * i, offsets_[g * 16 + i]);
        flags |= 1u << i;
      }
      set_u16le(page, base - 4, flags);
    }
    out_.pages.push_back(std::move(page));
    heap_.clear();
    offsets_.clear();
  }

  TablePages out_;
  std::string heap_;
  std::vector<std::uint16_t> offsets_;
};

// Appends the UTF-16LE code units of one scalar value.
void put_utf16(std::string& out, char32_t c) {
  // Values above the 16-bit range become a surrogate pair, high unit first. U+1F600 minus 0x10000
  // is 0xF600, which gives 0xD83D and 0xDE00.
  if (c >= 0x10000) {
    c -= 0x10000;
    put_u16le(out, 0xD800 + (c >> 10));
    put_u16le(out, 0xDC00 + (c & 0x3FF));
  } else {
    put_u16le(out, c);
  }
}

// Fixed fields fill bytes 0 to 93, the string offset table bytes 94 to 135, and the strings
// follow. read_row addresses these fields by absolute offset, so inserting or resizing one shifts
// everything it reads after that point.
std::string track_row(const PdbTrackInput& t, std::uint32_t position) {
  std::string row;
  put_u16le(row, 0x24);
  put_u16le(row, position * 0x20);
  put_u32le(row, 0x000C0700);
  put_u32le(row, t.sample_rate);
  put_u32le(row, 0);  // composer
  put_u32le(row, t.file_size);
  put_u32le(row, 0);
  put_u16le(row, 0);
  put_u16le(row, 0);
  put_u32le(row, t.artwork_id);
  put_u32le(row, t.key_id);
  put_u32le(row, 0);  // original artist
  put_u32le(row, 0);  // label
  put_u32le(row, 0);  // remixer
  put_u32le(row, t.bitrate);
  put_u32le(row, t.track_number);
  put_u32le(row, device_centi_bpm(t.bpm));
  put_u32le(row, t.genre_id);
  put_u32le(row, t.album_id);
  put_u32le(row, t.artist_id);
  put_u32le(row, t.id);
  put_u16le(row, t.disc_number);
  put_u16le(row, t.play_count);
  put_u16le(row, t.year);
  put_u16le(row, t.sample_depth);
  put_u16le(row, t.duration_s);
  put_u16le(row, 0x29);
  put_u8(row, t.color_id);
  put_u8(row, t.rating);
  put_u16le(row, 1);
  put_u16le(row, 3);
  // 21 string offsets, then the strings in their order.
  std::string strings[21];
  strings[7] = "ON";  // autoload hot cues
  strings[10] = t.date_added;
  strings[11] = t.release_date;
  strings[14] = t.analyze_path;
  strings[15] = t.date_added;
  strings[16] = t.comment;
  strings[17] = t.title;
  strings[19] = t.file_name;
  strings[20] = t.file_path;
  // The table is reserved first and patched in the loop, as each offset is known only when the
  // strings before it have been appended. Offsets count from the row start, so the first is 136.
  const std::size_t offsets_at = row.size();
  row.resize(row.size() + 2 * 21, '\0');
  // Unset entries are encoded too, as a one-byte empty string, so each of the 21 offsets points at
  // a decodable string.
  for (std::size_t i = 0; i < 21; ++i) {
    set_u16le(row, offsets_at + 2 * i, static_cast<std::uint32_t>(row.size()));
    const bool short_field = i == 10 || i == 11 || i == 14 || i == 15;
    row += encode_pdb_string(strings[i], short_field ? kPdbShortFieldBytes : kPdbMaxStringBytes);
  }
  return row;
}

// Shared by the genre and artwork tables, whose name starts right after the four-byte id.
std::string id_name_row(std::uint32_t id, std::string_view name) {
  std::string row;
  put_u32le(row, id);
  row += encode_pdb_string(name);
  return row;
}

}  // namespace

// Picks one of three forms: short ASCII with a one-byte header, long ASCII (0x40) or UTF-16LE
// (0x90), the last two with a four-byte header. max_bytes limits the encoded text without its
// header; longer text is cut, not refused. One non-ASCII byte is enough to select UTF-16 for the
// whole string.
std::string encode_pdb_string(std::string_view text, std::size_t max_bytes) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (ascii) {
    const std::string_view body = text.substr(0, max_bytes);
    if (body.size() <= 126) {
      // The header holds the total length including itself, shifted left, with the low bit set to
      // mark the short form. "ON" gives (3 << 1) | 1 = 7. At 126 characters the header reaches
      // 255, the largest byte value, hence the limit.
      put_u8(out, ((body.size() + 1) << 1) | 1);
    } else {
      put_u8(out, 0x40);
      // The stored length includes the four header bytes, so 127 characters are written as 131.
      put_u16le(out, static_cast<std::uint32_t>(body.size() + 4));
      put_u8(out, 0);
    }
    out += body;
    return out;
  }
  std::string units;
  std::size_t pos = 0;
  char32_t c = 0;
  while (std::size_t n = contracts::utf8_next(text, pos, c)) {
    std::string one;
    put_utf16(one, c);
    // Checked per whole character, so the cut never splits a surrogate pair; the result may end up
    // to three bytes below the limit.
    if (units.size() + one.size() > max_bytes) break;
    units += one;
    pos += n;
  }
  put_u8(out, 0x90);
  put_u16le(out, static_cast<std::uint32_t>(units.size() + 4));
  put_u8(out, 0);
  out += units;
  return out;
}

// Works in two passes. The first fills the pages of every table; the second assigns page numbers,
// writes the directory and copies the pages into the file image. Ids are written as given, without
// checking that a referenced row exists.
std::string build_pdb_bytes(const std::vector<PdbTrackInput>& tracks, const std::vector<PdbNamedRow>& genres,
                            const std::vector<PdbNamedRow>& artists, const std::vector<PdbAlbumInput>& albums,
                            const std::vector<PdbNamedRow>& keys, const std::vector<PdbNamedRow>& colors,
                            const std::vector<PdbArtworkInput>& artwork,
                            const std::vector<PdbPlaylistTreeInput>& playlist_tree,
                            const std::vector<PdbPlaylistEntryInput>& playlist_entries) {
  std::vector<TablePages> tables;
  // Types without a case of their own still get a directory entry and an empty page. Tables are
  // pushed in type order, so tables[i] has type i.
  for (std::uint32_t type = 0; type < kTableCount; ++type) {
    PageFiller filler(type);
    // Restarts for each table; the rows that use it store their running number times 0x20.
    std::uint32_t position = 0;
    switch (type) {
      case kPdbTracks:
        for (const auto& t : tracks) filler.add(track_row(t, position++));
        break;
      case kPdbGenres:
        for (const auto& [id, name] : genres) filler.add(id_name_row(id, name));
        break;
      case kPdbArtists:
        for (const auto& [id, name] : artists) {
          std::string row;
          put_u16le(row, 0x60);
          put_u16le(row, position++ * 0x20);
          put_u32le(row, id);
          put_u8(row, 3);
          put_u8(row, 10);  // the name follows at offset 10
          row += encode_pdb_string(name);
          filler.add(row);
        }
        break;
      case kPdbAlbums:
        for (const auto& a : albums) {
          std::string row;
          put_u16le(row, 0x80);
          put_u16le(row, position++ * 0x20);
          put_u32le(row, 0);
          put_u32le(row, a.artist_id);
          put_u32le(row, a.id);
          put_u32le(row, 0);
          put_u8(row, 3);
          put_u8(row, 22);  // the name follows at offset 22
          row += encode_pdb_string(a.name);
          filler.add(row);
        }
        break;
      case kPdbKeys:
        for (const auto& [id, name] : keys) {
          std::string row;
          put_u32le(row, id);
          put_u32le(row, id);
          row += encode_pdb_string(name);
          filler.add(row);
        }
        break;
      case kPdbColors:
        for (const auto& [id, name] : colors) {
          // Five zero bytes come first, which puts the id at offset 5, a zero byte at 7 and the
          // name at 8, where read_row expects them.
          std::string row(5, '\0');
          put_u16le(row, id);
          put_u8(row, 0);
          row += encode_pdb_string(name);
          filler.add(row);
        }
        break;
      case kPdbPlaylistTree:
        for (const auto& p : playlist_tree) {
          std::string row;
          put_u32le(row, p.parent_id);
          put_u32le(row, 0);
          put_u32le(row, p.sort_order);
          put_u32le(row, p.id);
          put_u32le(row, p.is_folder ? 1 : 0);
          row += encode_pdb_string(p.name);
          filler.add(row);
        }
        break;
      case kPdbPlaylistEntries:
        for (const auto& e : playlist_entries) {
          std::string row;
          put_u32le(row, e.entry_index);
          put_u32le(row, e.track_id);
          put_u32le(row, e.playlist_id);
          filler.add(row);
        }
        break;
      case kPdbArtwork:
        for (const auto& a : artwork) filler.add(id_name_row(a.id, a.path));
        break;
      default:
        break;
    }
    tables.push_back(filler.finish());
  }

  // Page 0 holds the directory; each table's pages follow in chain order, so every chain runs
  // through rising page numbers. Each table ends in a blank page of its own (its empty candidate).
  std::uint32_t next_page = 1;
  // First and last page number per table, both inclusive. If table 0 has three pages it gets 1 to
  // 3, and table 1 starts at 4.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first_last;
  for (const auto& t : tables) {
    first_last.emplace_back(next_page, next_page + static_cast<std::uint32_t>(t.pages.size()) - 1);
    next_page += static_cast<std::uint32_t>(t.pages.size());
  }
  const std::uint32_t first_blank = next_page;
  // One blank page per table follows the data pages. With a single page in each of the 20 tables,
  // data takes pages 1 to 20, blanks 21 to 40, and the total is 41.
  const std::uint32_t total_pages = first_blank + kTableCount;

  // Zero-filled at full size up front, so the blank pages need no further writing.
  std::string file(static_cast<std::size_t>(total_pages) * kPdbPageSize, '\0');
  set_u32le(file, 4, kPdbPageSize);
  set_u32le(file, 8, kTableCount);
  set_u32le(file, 12, total_pages);
  set_u32le(file, 16, 5);
  set_u32le(file, 20, 1);
  for (std::uint32_t i = 0; i < kTableCount; ++i) {
    const std::size_t at = 28 + 16 * static_cast<std::size_t>(i);
    const std::uint32_t blank = first_blank + i;
    set_u32le(file, at, tables[i].type);
    set_u32le(file, at + 4, blank);
    set_u32le(file, at + 8, first_last[i].first);
    set_u32le(file, at + 12, first_last[i].second);
    for (std::size_t p = 0; p < tables[i].pages.size(); ++p) {
      std::string& page = tables[i].pages[p];
      const std::uint32_t index = first_last[i].first + static_cast<std::uint32_t>(p);
      set_u32le(page, 4, index);
      // The last data page points to the table's blank page, not to zero. A reader therefore has
      // to stop at the last page named in the directory, as parse_pdb does.
      set_u32le(page, 12, p + 1 < tables[i].pages.size() ? index + 1 : blank);
      std::copy(page.begin(), page.end(), file.begin() + static_cast<std::ptrdiff_t>(index) * kPdbPageSize);
    }
  }
  return file;
}

// True for a table listed in the directory even when it holds no rows.
bool ParsedPdb::has_table(std::uint32_t type) const {
  return std::find(table_types.begin(), table_types.end(), type) != table_types.end();
}

namespace {

// One page of the file with its rows' heap; every read is checked against the page.
struct PageView {
  std::string_view bytes;
  std::uint32_t index = 0;
};

std::string where(std::uint32_t page, std::size_t row) {
  return "page " + std::to_string(page) + " row " + std::to_string(row);
}

// Decodes the three forms written by encode_pdb_string into UTF-8. `at` is relative to the page,
// not the row; `row` serves only the error text.
FormatResult<std::string> read_string(const PageView& page, std::size_t at, std::size_t row) {
  const std::string_view b = page.bytes;
  if (at >= b.size()) return format_error("string offset past the page end at " + where(page.index, row));
  const std::uint8_t kind = byte_at(b, at);
  // Both long markers are even numbers, so they cannot be confused with a short header, whose low
  // bit is set.
  if (kind == 0x40 || kind == 0x90) {
    if (!in_bounds(b.size(), at, 4)) return format_error("truncated long string at " + where(page.index, row));
    const std::size_t len = get_u16le(b, at + 1);
    // The length covers its own four-byte header. A smaller value would make len - 4 wrap around
    // below.
    if (len < 4 || !in_bounds(b.size(), at, len)) {
      return format_error("long string runs past the page end at " + where(page.index, row));
    }
    const std::string_view body = b.substr(at + 4, len - 4);
    if (kind == 0x40) return std::string(body);
    if (body.size() % 2 != 0) return format_error("odd UTF-16 string length at " + where(page.index, row));
    std::string text;
    for (std::size_t i = 0; i < body.size(); i += 2) {
      char32_t c = get_u16le(body, i);
      // Joins a high surrogate with the low one after it: 0xD83D and 0xDE00 give 0x10000 + (0x3D
      // << 10) + 0x200 = U+1F600. The extra step of i skips the low unit just consumed.
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < body.size()) {
        const char32_t low = get_u16le(body, i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      // A surrogate still left here has no partner and is replaced by U+FFFD instead of failing
      // the row.
      if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
      contracts::append_utf8(text, c);
    }
    return text;
  }
  if ((kind & 1) == 0) return format_error("unknown string form at " + where(page.index, row));
  // Length including the header byte: a header of 7 means 3, so two characters follow. A header of
  // 1 would mean length 0 and is refused.
  const std::size_t len = kind >> 1;
  if (len < 1 || !in_bounds(b.size(), at, len)) {
    return format_error("short string runs past the page end at " + where(page.index, row));
  }
  return std::string(b.substr(at + 1, len - 1));
}

// Decodes one row and appends it to the matching list of `out`. The fixed part is bounds-checked
// before any field is read, and strings are checked by read_string. The bool carries no
// information beyond success; failure travels as the error.
FormatResult<bool> read_row(ParsedPdb& out, std::uint32_t type, const PageView& page, std::size_t at, std::size_t row) {
  const std::string_view b = page.bytes;
  auto need = [&](std::size_t len) { return in_bounds(b.size(), at, len); };
  auto truncated = [&] { return format_error("row runs past the page end at " + where(page.index, row)); };
  switch (type) {
    case kPdbTracks: {
      // 94 bytes of fixed fields plus 21 two-byte string offsets.
      if (!need(136)) return truncated();
      ParsedPdbTrack t;
      t.file_size = get_u32le(b, at + 16);
      t.artwork_id = get_u32le(b, at + 28);
      t.key_id = get_u32le(b, at + 32);
      t.tempo_centi_bpm = get_u32le(b, at + 56);
      t.genre_id = get_u32le(b, at + 60);
      t.album_id = get_u32le(b, at + 64);
      t.artist_id = get_u32le(b, at + 68);
      t.id = get_u32le(b, at + 72);
      t.duration_s = get_u16le(b, at + 84);
      t.color_id = byte_at(b, at + 88);
      t.rating = byte_at(b, at + 89);
      // Maps string slots to members. Slots left null are skipped without being decoded, so a
      // malformed string in one of them does not fail the row.
      std::string* fields[21] = {};
      fields[14] = &t.analyze_path;
      fields[16] = &t.comment;
      fields[17] = &t.title;
      fields[19] = &t.file_name;
      fields[20] = &t.file_path;
      for (std::size_t i = 0; i < 21; ++i) {
        if (fields[i] == nullptr) continue;
        auto s = read_string(page, at + get_u16le(b, at + 94 + 2 * i), row);
        if (!s) return contracts::unexpected(std::move(s).error());
        *fields[i] = std::move(*s);
      }
      out.tracks.push_back(std::move(t));
      return true;
    }
    case kPdbArtists: {
      if (!need(10)) return truncated();
      const std::uint16_t subtype = get_u16le(b, at);
      std::size_t ofs = byte_at(b, at + 9);
      // Subtype 0x64 holds the name offset as a 16-bit value at byte 10, which needs a longer
      // fixed part. Other subtypes use the single byte at 9; build_pdb_bytes writes 0x60 with that
      // form.
      if (subtype == 0x64) {
        if (!need(12)) return truncated();
        ofs = get_u16le(b, at + 10);
      }
      auto s = read_string(page, at + ofs, row);
      if (!s) return contracts::unexpected(std::move(s).error());
      out.artists.push_back({get_u32le(b, at + 4), std::move(*s)});
      return true;
    }
    case kPdbAlbums: {
      if (!need(22)) return truncated();
      auto s = read_string(page, at + byte_at(b, at + 21), row);
      if (!s) return contracts::unexpected(std::move(s).error());
      out.albums.push_back({get_u32le(b, at + 12), get_u32le(b, at + 8), std::move(*s)});
      return true;
    }
    case kPdbGenres:
    case kPdbArtwork:
    case kPdbKeys: {
      // Key rows store their id twice, which moves the name from offset 4 to 8.
      const std::size_t name_at = type == kPdbKeys ? 8 : 4;
      if (!need(name_at)) return truncated();
      auto s = read_string(page, at + name_at, row);
      if (!s) return contracts::unexpected(std::move(s).error());
      const std::uint32_t id = get_u32le(b, at);
      if (type == kPdbGenres) out.genres.push_back({id, std::move(*s)});
      if (type == kPdbKeys) out.keys.push_back({id, std::move(*s)});
      if (type == kPdbArtwork) out.artworks.push_back({id, std::move(*s)});
      return true;
    }
    case kPdbColors: {
      if (!need(8)) return truncated();
      auto s = read_string(page, at + 8, row);
      if (!s) return contracts::unexpected(std::move(s).error());
      out.colors.push_back({get_u16le(b, at + 5), std::move(*s)});
      return true;
    }
    case kPdbPlaylistTree: {
      if (!need(20)) return truncated();
      auto s = read_string(page, at + 20, row);
      if (!s) return contracts::unexpected(std::move(s).error());
      // Node order is id, parent id, sort order, folder flag, name, which differs from the byte
      // order in the row, where the parent comes first.
      out.playlist_nodes.push_back(
          {get_u32le(b, at + 12), get_u32le(b, at), get_u32le(b, at + 8), get_u32le(b, at + 16) != 0, std::move(*s)});
      return true;
    }
    case kPdbPlaylistEntries: {
      if (!need(12)) return truncated();
      out.playlist_entries.push_back({get_u32le(b, at), get_u32le(b, at + 4), get_u32le(b, at + 8)});
      return true;
    }
    default:
      return true;  // tables this reader does not take apart
  }
}

}  // namespace

// Reads the whole file or fails: the first malformed page or row ends the parse with an error, and
// rows collected so far are dropped. The page length comes from the file header, so it need not
// equal kPdbPageSize.
FormatResult<ParsedPdb> parse_pdb(std::string_view bytes) {
  if (bytes.size() < 28) return format_error("file is too short for a page file header");
  const std::uint32_t page_size = get_u32le(bytes, 4);
  const std::uint32_t table_count = get_u32le(bytes, 8);
  // Rules out a zero divisor for the page count and guarantees that the fixed page header fields
  // read below lie inside each page.
  if (page_size < 256 || page_size > 65536) {
    return format_error("page length " + std::to_string(page_size) + " is not a plausible page length");
  }
  if (!in_bounds(bytes.size(), 28, static_cast<std::size_t>(table_count) * 16) ||
      28 + static_cast<std::size_t>(table_count) * 16 > page_size) {
    return format_error("table directory of " + std::to_string(table_count) + " tables does not fit the first page");
  }
  // Integer division leaves out a partial page at the end, so every index below the count has a
  // full page behind it.
  const std::uint64_t page_count = bytes.size() / page_size;
  ParsedPdb out;
  for (std::uint32_t i = 0; i < table_count; ++i) {
    const std::size_t at = 28 + 16 * static_cast<std::size_t>(i);
    const std::uint32_t type = get_u32le(bytes, at);
    const std::uint32_t first = get_u32le(bytes, at + 8);
    const std::uint32_t last = get_u32le(bytes, at + 12);
    out.table_types.push_back(type);
    // Pages visited in this table's chain. Refusing a repeat bounds the walk even if the next-page
    // links form a circle.
    std::set<std::uint32_t> seen;
    std::uint32_t index = first;
    while (true) {
      const std::string table = "table " + std::to_string(type);
      // Page 0 holds the directory and is never part of a chain.
      if (index == 0 || index >= page_count) {
        return format_error(table + " page " + std::to_string(index) + " lies outside the file");
      }
      if (!seen.insert(index).second) {
        return format_error(table + " page chain loops back to page " + std::to_string(index));
      }
      PageView page{bytes.substr(static_cast<std::size_t>(index) * page_size, page_size), index};
      const std::uint8_t flags = byte_at(page.bytes, 27);
      // Pages with the index flag contribute no rows, but their next-page link is still followed.
      if ((flags & kIndexPageFlag) == 0) {
        const std::uint8_t small = byte_at(page.bytes, 24);
        const std::uint16_t large = get_u16le(page.bytes, 34);
        // The wide count wins only if it exceeds the byte count and is not 0x1FFF. Counts of 255
        // and 300 give 300; equal counts of 12 give 12.
        const std::size_t rows = (large > small && large != 0x1FFF) ? large : small;
        const std::size_t groups = groups_for(rows);
        // Keeps the index arithmetic below from running under the page header. A 256-byte page has
        // room for (256 - 40) / 36 = 6 groups, so at most 96 rows.
        if (kHeapStart + groups * kGroupBytes > page_size) {
          return format_error(table + " page " + std::to_string(index) + " claims more rows than it can hold");
        }
        for (std::size_t r = 0; r < rows; ++r) {
          const std::size_t base = page_size - (r / 16) * kGroupBytes;
          const std::uint16_t present = get_u16le(page.bytes, base - 4);
          // A clear present bit means the slot holds no live row; its offset is not looked at.
          if (((present >> (r % 16)) & 1) == 0) continue;
          const std::size_t ofs = get_u16le(page.bytes, base - 6 - 2 * (r % 16));
          const std::size_t row_at = kHeapStart + ofs;
          // A row must start before the row index, which occupies the last groups * 36 bytes of
          // the page.
          if (row_at >= page_size - groups * kGroupBytes) {
            return format_error("row offset past the heap at " + where(index, r));
          }
          auto ok = read_row(out, type, page, row_at, r);
          if (!ok) return contracts::unexpected(std::move(ok).error());
        }
      }
      // Tested after the page has been read, so the last page's rows count and its link to the
      // blank page is not followed.
      if (index == last) break;
      index = get_u32le(page.bytes, 12);
    }
  }
  return out;
}

}  // namespace kavrel::engine::device_formats
