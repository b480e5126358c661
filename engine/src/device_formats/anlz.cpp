/*
 * Turns decoded audio into waveform tables, packs them with beats, cues, loops and phrases into
 * three tagged big-endian files, and validates such files when reading them back.
 * compute_anlz_waveforms measures fine columns first and derives the previews from them. The build
 * functions render each part as a section string, and file_of joins the sections under one header.
 * parse_anlz_activation walks the same layout and stops at the first malformed length or entry.
 * Writer and reader share no layout table, so a changed field offset has to be changed on both
 * sides.
 */
#include "device_formats/anlz.h"

#include <algorithm>
#include <cmath>

#include "contracts/text_util.h"
#include "device_formats/colors.h"

namespace kavrel::engine::device_formats {

namespace {

// ---- waveforms -------------------------------------------------------------------------------

// Energies of one column: whole signal, then low, mid and high bands (mean absolute values).
struct Column {
  float full = 0, low = 0, mid = 0, high = 0;
};

// Splits the bands by subtraction: low is the slow filter, mid the fast filter minus the slow one,
// high the input minus the fast one, so the signed parts of a sample add up to the mono input.
// Only the shorter channel's length is read, and a rate of zero or less falls back to 44100.
std::vector<Column> band_columns(const io::DecodedAudio& audio) {
  const std::size_t frames = std::min(audio.left.size(), audio.right.size());
  const double rate = audio.sample_rate > 0 ? audio.sample_rate : 44100.0;
  const double hop = rate / kScrollColumnsPerSecond;
  const std::size_t count = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) / hop));
  std::vector<Column> cols(count);
  // One-pole crossovers at 200 Hz and 2.5 kHz.
  const float a_low = static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 200.0 / rate));
  const float a_high = static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 2500.0 / rate));
  // The filter states live outside the column loop and run on across column borders; resetting
  // them would put a false transient at each column's start.
  float lp_low = 0, lp_high = 0;
  std::size_t frame = 0;
  for (std::size_t c = 0; c < count; ++c) {
    // Each end is rounded from the column index, not summed, so rounding errors don't build up: a
    // hop of 2.5 frames ends columns at 3, 5, 8 and 10. A column left without frames stays zero.
    const std::size_t end = std::min(frames, static_cast<std::size_t>(std::llround(static_cast<double>(c + 1) * hop)));
    Column col;
    const std::size_t n = end > frame ? end - frame : 0;
    for (; frame < end; ++frame) {
      const float x = 0.5f * (audio.left[frame] + audio.right[frame]);
      lp_low += a_low * (x - lp_low);
      lp_high += a_high * (x - lp_high);
      col.full += std::fabs(x);
      col.low += std::fabs(lp_low);
      col.mid += std::fabs(lp_high - lp_low);
      col.high += std::fabs(x - lp_high);
    }
    if (n > 0) {
      const float inv = 1.0f / static_cast<float>(n);
      col.full *= inv;
      col.low *= inv;
      col.mid *= inv;
      col.high *= inv;
    }
    cols[c] = col;
  }
  return cols;
}

// Column `i` of `out_count` taken over the fine columns as their maximum.
Column span_max(const std::vector<Column>& cols, std::size_t i, std::size_t out_count) {
  // Needs at least one column, since n - 1 would wrap on an empty list. With 10 columns and 4
  // outputs, output 1 covers columns 2 to 4. With fewer columns than outputs, from + 1 keeps the
  // span non-empty by repeating a column. The four maxima are independent and can come from
  // different columns.
  const std::size_t n = cols.size();
  std::size_t from = i * n / out_count;
  std::size_t to = std::max(from + 1, (i + 1) * n / out_count);
  from = std::min(from, n - 1);
  to = std::min(to, n);
  Column m;
  for (std::size_t k = from; k < to; ++k) {
    m.full = std::max(m.full, cols[k].full);
    m.low = std::max(m.low, cols[k].low);
    m.mid = std::max(m.mid, cols[k].mid);
    m.high = std::max(m.high, cols[k].high);
  }
  return m;
}

// Maps 0..peak to 0..top with rounding: 0.25 against a peak of 0.5 and a top of 31 gives 15.5,
// then 16. The negated test also catches a NaN peak, and silence gives 0 instead of a division by
// zero. A top above 255 would not fit the result.
std::uint8_t scaled(float v, float peak, int top) {
  if (!(peak > 0) || !std::isfinite(v)) return 0;
  return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v / peak * static_cast<float>(top))), 0, top));
}

// Whiteness 0..7: the share of the high band.
std::uint8_t whiteness(const Column& c) {
  // The share is doubled before the clamp, so a high band holding half of the sum already reaches
  // 7, while a quarter gives 3.5, cut to 3.
  const float sum = c.low + c.mid + c.high;
  return sum > 0 ? static_cast<std::uint8_t>(std::clamp(static_cast<int>(c.high / sum * 7.0f * 2.0f), 0, 7)) : 0;
}

}  // namespace

// Without audio, the fixed-size previews come back zero-filled and the per-column tables are not
// filled, so the builders still write previews of normal size. Otherwise two passes are needed:
// the track's peaks must be known before any column can be scaled.
AnlzWaveforms compute_anlz_waveforms(const io::DecodedAudio* audio) {
  AnlzWaveforms w;
  w.preview.assign(kPreviewColumns, 0);
  w.tiny_preview.assign(kTinyPreviewColumns, 0);
  w.color_preview.assign(kColorPreviewColumns * 6, 0);
  w.three_band_preview.assign(kColorPreviewColumns * 3, 0);
  if (audio == nullptr || audio->left.empty() || audio->right.empty()) return w;
  const std::vector<Column> cols = band_columns(*audio);
  if (cols.empty()) return w;
  Column peak;
  for (const Column& c : cols) {
    peak.full = std::max(peak.full, c.full);
    peak.low = std::max(peak.low, c.low);
    peak.mid = std::max(peak.mid, c.mid);
    peak.high = std::max(peak.high, c.high);
  }
  // One shared peak keeps the balance between the bands; with a peak each, a faint high band would
  // look as strong as the bass.
  const float band_peak = std::max({peak.low, peak.mid, peak.high});

  w.scroll.resize(cols.size());
  w.detail.resize(cols.size() * 2);
  w.three_band_detail.resize(cols.size() * 3);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Column& c = cols[i];
    // Height takes the low five bits and whiteness the top three: height 16 with whiteness 3 gives
    // 16 + 96 = 112.
    w.scroll[i] = static_cast<std::uint8_t>(scaled(c.full, peak.full, 31) | (whiteness(c) << 5));
    const std::uint32_t r = scaled(c.low, band_peak, 7), g = scaled(c.mid, band_peak, 7), b = scaled(c.high, band_peak, 7);
    // Low, mid and high take three bits each from bit 15 down, the height takes bits 6 to 2, and
    // the last two stay clear. Low 7 and height 31 without mid or high give 0xE07C, stored high
    // byte first.
    const std::uint32_t v = (r << 13) | (g << 10) | (b << 7) | (static_cast<std::uint32_t>(scaled(c.full, peak.full, 31)) << 2);
    w.detail[2 * i] = static_cast<std::uint8_t>(v >> 8);
    w.detail[2 * i + 1] = static_cast<std::uint8_t>(v);
    // The order here is mid, high, low, unlike the low, mid, high of the packed value above.
    w.three_band_detail[3 * i] = scaled(c.mid, band_peak, 255);
    w.three_band_detail[3 * i + 1] = scaled(c.high, band_peak, 255);
    w.three_band_detail[3 * i + 2] = scaled(c.low, band_peak, 255);
  }
  for (std::size_t i = 0; i < kPreviewColumns; ++i) {
    const Column c = span_max(cols, i, kPreviewColumns);
    w.preview[i] = static_cast<std::uint8_t>(scaled(c.full, peak.full, 31) | (whiteness(c) << 5));
  }
  for (std::size_t i = 0; i < kTinyPreviewColumns; ++i) {
    w.tiny_preview[i] = scaled(span_max(cols, i, kTinyPreviewColumns).full, peak.full, 15);
  }
  for (std::size_t i = 0; i < kColorPreviewColumns; ++i) {
    const Column c = span_max(cols, i, kColorPreviewColumns);
    std::uint8_t* e = &w.color_preview[6 * i];
    // Measures the high band against twice the column's own level: a high band at half that level
    // gives 31.75, rounded to 32.
    e[0] = scaled(c.high, c.full > 0 ? c.full * 2 : 1, 127);
    e[1] = whiteness(c);
    e[2] = scaled(c.low, band_peak, 127);
    e[3] = scaled(c.mid, band_peak, 127);
    e[4] = scaled(c.high, band_peak, 127);
    e[5] = scaled(c.full, peak.full, 127);
    std::uint8_t* t = &w.three_band_preview[3 * i];
    t[0] = scaled(c.mid, band_peak, 255);
    t[1] = scaled(c.high, band_peak, 255);
    t[2] = scaled(c.low, band_peak, 255);
  }
  return w;
}

namespace {

// ---- writing ---------------------------------------------------------------------------------

std::string section(std::string_view tag, std::string_view header_rest, std::string_view payload) {
  std::string out(tag);
  put_u32be(out, static_cast<std::uint32_t>(12 + header_rest.size()));
  put_u32be(out, static_cast<std::uint32_t>(12 + header_rest.size() + payload.size()));
  out += header_rest;
  out += payload;
  return out;
}

std::string as_bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Code points from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600 after the subtraction
// and is written as D83D DE00. No terminator is added; callers append their own.
std::string utf16be(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  char32_t c = 0;
  while (std::size_t n = contracts::utf8_next(text, pos, c)) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      put_u16be(out, 0xD800 + (v >> 10));
      put_u16be(out, 0xDC00 + (v & 0x3FF));
    } else {
      put_u16be(out, c);
    }
    pos += n;
  }
  return out;
}

// The cap stops one below 0xFFFFFFFF because the cue writers use that value for a cue without an
// end. Negative and non-finite times become 0.
std::uint32_t to_ms(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<std::uint32_t>(std::min(std::llround(seconds * 1000.0), 0xFFFFFFFELL));
}

// The tag and six 32-bit fields make up the 28 header bytes. The total length at offset 8 is
// written as 0 and patched once the sections are appended, as the parser rejects a file whose size
// differs from it.
std::string file_of(const std::vector<std::string>& sections) {
  std::string out = "PMAI";
  put_u32be(out, 28);
  put_u32be(out, 0);
  put_u32be(out, 1);
  put_u32be(out, 0x00010000);
  put_u32be(out, 0x00010000);
  put_u32be(out, 0);
  for (const auto& s : sections) out += s;
  set_u32be(out, 8, static_cast<std::uint32_t>(out.size()));
  return out;
}

// The stored length counts bytes and includes the two-byte terminator, so a path of two ASCII
// characters gives 6.
std::string ppth(std::string_view path) {
  std::string text = utf16be(path);
  text += std::string(2, '\0');
  std::string head;
  put_u32be(head, static_cast<std::uint32_t>(text.size()));
  return section("PPTH", head, text);
}

// Writes 8 bytes per beat, the size the parser checks against. Beat numbers run 1 to 4 from the
// first entry, so the list is taken to start on a downbeat. Every beat carries the same tempo in
// hundredths, 128 as 12800; the clamp at 655 keeps it within 16 bits.
std::string pqtz(const AnlzInputs& in) {
  std::string head;
  put_u32be(head, 0);
  put_u32be(head, 0x00800000);
  put_u32be(head, static_cast<std::uint32_t>(in.beats_s.size()));
  std::string body;
  const double bpm = std::isfinite(in.bpm) ? std::clamp(in.bpm, 0.0, 655.0) : 120.0;
  for (std::size_t i = 0; i < in.beats_s.size(); ++i) {
    put_u16be(body, static_cast<std::uint32_t>(i % 4 + 1));
    put_u16be(body, static_cast<std::uint32_t>(std::lround(bpm * 100.0)));
    put_u32be(body, to_ms(in.beats_s[i]));
  }
  return section("PQTZ", head, body);
}

// One cue of the lists as the writer sees it.
struct CueOut {
  std::uint32_t hot_cue = 0;
  bool loop = false;
  bool active = false;
  std::uint32_t start = 0, end = 0xFFFFFFFF;
  Rgb color;
  std::string label;
};

// Fills both lists in input order. Hot cue slots 0 to 7 become numbers 1 to 8 and higher slots are
// dropped; saved loops follow the memory cues in the memory list. Where no color can be parsed,
// the default comes from the slot or the position in its own input list.
void cue_lists(const AnlzInputs& in, const std::optional<std::string>& active_loop_id, std::vector<CueOut>& hot,
               std::vector<CueOut>& memory) {
  for (const auto& h : in.hot_cues) {
    if (h.slot >= 8) continue;
    CueOut c;
    c.hot_cue = h.slot + 1u;
    c.start = to_ms(h.position_s);
    c.color = parse_color_text(h.color_hex.value_or("")).value_or(default_cue_color(h.slot));
    c.label = h.label.value_or("");
    hot.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < in.memory_cues.size(); ++i) {
    const auto& m = in.memory_cues[i];
    CueOut c;
    c.start = to_ms(m.position_s);
    c.color = parse_color_text(m.color_hex.value_or("")).value_or(default_cue_color(i));
    c.label = m.label.value_or("");
    memory.push_back(std::move(c));
  }
  bool active_taken = false;
  for (std::size_t i = 0; i < in.saved_loops.size(); ++i) {
    const auto& l = in.saved_loops[i];
    CueOut c;
    c.loop = true;
    c.start = to_ms(l.start_s);
    // A loop end before its start is raised to the start, because read_pcob rejects a loop that
    // ends early.
    c.end = std::max(c.start, to_ms(l.end_s));
    c.color = parse_color_text(l.color_hex.value_or("")).value_or(default_cue_color(i));
    c.label = l.label.value_or("");
    if (active_loop_id && !active_taken && l.id == *active_loop_id) {
      c.active = true;  // one active loop per file, the first matching loop
      active_taken = true;
    }
    memory.push_back(std::move(c));
  }
}

// Type 1 is the hot cue list and type 0 the memory list. Each entry takes exactly 56 bytes, 28 of
// them before the kind byte, so an added or removed field must be balanced in the padding or in
// the written lengths.
std::string pcob(std::uint32_t type, const std::vector<CueOut>& cues) {
  std::string head;
  put_u32be(head, type);
  put_u16be(head, 0);
  put_u16be(head, static_cast<std::uint32_t>(cues.size()));
  put_u32be(head, type == 0 ? static_cast<std::uint32_t>(cues.size()) : 0xFFFFFFFF);
  std::string body;
  for (const auto& c : cues) {
    body += "PCPT";
    put_u32be(body, 28);
    put_u32be(body, 56);
    put_u32be(body, c.hot_cue);
    // Status 4 is what read_pcob looks for to find the active loop.
    put_u32be(body, c.active ? 4 : 1);
    put_u32be(body, 0x00010000);
    put_u16be(body, 0xFFFF);
    put_u16be(body, 0xFFFF);
    put_u8(body, c.loop ? 2 : 1);
    put_u8(body, 0);
    put_u16be(body, 1000);
    put_u32be(body, c.start);
    put_u32be(body, c.loop ? c.end : 0xFFFFFFFF);
    body += std::string(16, '\0');
  }
  return section("PCOB", head, body);
}

// Carries the labels and colors that pcob has no room for, but no active flag. The count comes
// directly after the type here, whereas pcob puts two zero bytes between them.
std::string pco2(std::uint32_t type, const std::vector<CueOut>& cues) {
  std::string head;
  put_u32be(head, type);
  put_u16be(head, static_cast<std::uint32_t>(cues.size()));
  put_u16be(head, 0);
  std::string body;
  for (const auto& c : cues) {
    std::string comment;
    if (!c.label.empty()) comment = utf16be(c.label.substr(0, 256)) + std::string(2, '\0');
    // The label follows 44 fixed bytes, and color id, RGB and padding add 12 more. The label "AB"
    // takes 6 bytes with its terminator, giving 62; an empty label writes no terminator either,
    // giving 56.
    const std::uint32_t len_entry = static_cast<std::uint32_t>(44 + comment.size() + 4 + 8);
    body += "PCP2";
    put_u32be(body, 16);
    put_u32be(body, len_entry);
    put_u32be(body, c.hot_cue);
    put_u8(body, c.loop ? 2 : 1);
    put_u8(body, 0);
    put_u16be(body, 1000);
    put_u32be(body, c.start);
    put_u32be(body, c.loop ? c.end : 0xFFFFFFFF);
    put_u8(body, rgb_to_pioneer_color_id(c.color));
    body += std::string(7, '\0');
    put_u16be(body, 0);
    put_u16be(body, 0);
    put_u32be(body, static_cast<std::uint32_t>(comment.size()));
    body += comment;
    put_u8(body, rgb_to_pioneer_color_id(c.color));
    put_u8(body, c.color.r);
    put_u8(body, c.color.g);
    put_u8(body, c.color.b);
    body += std::string(8, '\0');
  }
  return section("PCO2", head, body);
}

// The byte count leads the header, where the parser reads it to check the body and report the
// preview's length.
std::string fixed_preview(std::string_view tag, const std::vector<std::uint8_t>& data) {
  std::string head;
  put_u32be(head, static_cast<std::uint32_t>(data.size()));
  put_u32be(head, 0x00010000);
  return section(tag, head, as_bytes(data));
}

// The data size should be a multiple of entry_bytes, as the count is a whole-number division.
// Without extra the header is one field shorter, which the parser accepts because it needs only
// size and count.
std::string entries(std::string_view tag, std::uint32_t entry_bytes, const std::vector<std::uint8_t>& data,
                    std::optional<std::uint32_t> extra) {
  std::string head;
  put_u32be(head, entry_bytes);
  put_u32be(head, static_cast<std::uint32_t>(data.size() / entry_bytes));
  if (extra) put_u32be(head, *extra);
  return section(tag, head, as_bytes(data));
}

// The first match wins, so the order of the tests matters: "Breakdown drop" gives 8 through
// "break", not 9. A label that matches nothing, such as "verse", gives 2.
std::uint16_t phrase_kind(std::string_view label) {
  const std::string l = contracts::ascii_lower(label);
  if (l.find("intro") != std::string::npos) return 1;
  if (l.find("bridge") != std::string::npos || l.find("break") != std::string::npos) return 8;
  if (l.find("chorus") != std::string::npos || l.find("drop") != std::string::npos) return 9;
  if (l.find("outro") != std::string::npos) return 10;
  return 2;
}

// Returns a beat number counted from 1, capped at 65535. With a beat list, which must be sorted
// for the search, it is the first beat at or after the time: beats at 0, 0.5 and 1.0 give 3 for
// 0.6 s, and 4 past the end. Without one the tempo decides: 10 s at 120 gives 21.
std::uint16_t beat_at(const AnlzInputs& in, double seconds) {
  std::size_t beat = 0;
  if (!in.beats_s.empty()) {
    beat = static_cast<std::size_t>(std::lower_bound(in.beats_s.begin(), in.beats_s.end(), seconds) - in.beats_s.begin());
  } else if (std::isfinite(seconds) && seconds > 0 && std::isfinite(in.bpm) && in.bpm > 0) {
    beat = static_cast<std::size_t>(seconds * in.bpm / 60.0);
  }
  return static_cast<std::uint16_t>(std::min<std::size_t>(beat + 1, 0xFFFF));
}

// The 24 in the header is the entry size, made of three 16-bit fields and 18 zero bytes. The count
// and the loop share the 65535 limit, so the count matches the entries written.
std::string pssi(const AnlzInputs& in) {
  std::string head;
  put_u32be(head, 24);
  put_u16be(head, static_cast<std::uint32_t>(std::min<std::size_t>(in.sections.size(), 0xFFFF)));
  put_u16be(head, 2);  // mood: mid
  head += std::string(6, '\0');
  put_u16be(head, beat_at(in, in.duration_s));
  head += std::string(2, '\0');
  put_u8(head, 0);  // bank
  put_u8(head, 0);
  std::string body;
  for (std::size_t i = 0; i < in.sections.size() && i < 0xFFFF; ++i) {
    const auto& s = in.sections[i];
    put_u16be(body, static_cast<std::uint32_t>(i + 1));
    put_u16be(body, beat_at(in, s.start_s));
    put_u16be(body, phrase_kind(s.label));
    body += std::string(18, '\0');
  }
  return section("PSSI", head, body);
}

// The result refers either to the input's waveforms or to the caller's own object, so both must
// outlive its use.
const AnlzWaveforms& waves_of(const AnlzInputs& in, AnlzWaveforms& empty) {
  if (in.waveforms) return *in.waveforms;
  empty = compute_anlz_waveforms(nullptr);
  return empty;
}

}  // namespace

// The hot cue list comes before the memory list. An absent id, or one that matches no saved loop,
// leaves each loop inactive.
std::string build_anlz_dat_with_active_loop(const AnlzInputs& in, const std::optional<std::string>& active_loop_id) {
  AnlzWaveforms none;
  const AnlzWaveforms& w = waves_of(in, none);
  std::vector<CueOut> hot, memory;
  cue_lists(in, active_loop_id, hot, memory);
  std::string vbr_head;
  put_u32be(vbr_head, 0);
  return file_of({ppth(in.audio_path), section("PVBR", vbr_head, std::string(400 * 4, '\0')), pqtz(in),
                  fixed_preview("PWAV", w.preview), fixed_preview("PWV2", w.tiny_preview), pcob(1, hot),
                  pcob(0, memory)});
}

// Takes the per-column tables and the color preview, while the small previews and the beat list go
// into the file built above. The entry sizes 1, 6 and 2 must match how compute_anlz_waveforms lays
// out each table.
std::string build_anlz_ext_with_active_loop(const AnlzInputs& in, const std::optional<std::string>& active_loop_id) {
  AnlzWaveforms none;
  const AnlzWaveforms& w = waves_of(in, none);
  std::vector<CueOut> hot, memory;
  cue_lists(in, active_loop_id, hot, memory);
  return file_of({ppth(in.audio_path), pco2(1, hot), pco2(0, memory), entries("PWV3", 1, w.scroll, 0x00960000),
                  entries("PWV4", 6, w.color_preview, 0), entries("PWV5", 2, w.detail, 0x00960305), pssi(in)});
}

// Holds just the path and the three-band tables, so it needs no cue lists.
std::string build_anlz_2ex(const AnlzInputs& in) {
  AnlzWaveforms none;
  const AnlzWaveforms& w = waves_of(in, none);
  return file_of({ppth(in.audio_path), entries("PWV7", 3, w.three_band_detail, 0x00960000),
                  entries("PWV6", 3, w.three_band_preview, std::nullopt)});
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

// Stops at the first zero unit and ignores an odd last byte. A valid pair is joined, D83D DE00
// giving U+1F600, and a surrogate without its partner becomes U+FFFD, so no surrogate reaches the
// UTF-8 output.
std::string utf16be_to_utf8(std::string_view b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t c = get_u16be(b, i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
      const char32_t low = get_u16be(b, i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    contracts::append_utf8(out, c);
  }
  return out;
}

// Both views point into the bytes given to the parser and are valid only as long as those are; the
// tag is a copy.
struct Section {
  std::string tag;
  std::string_view header;  // the bytes after the first twelve, up to the header length
  std::string_view body;    // the bytes after the header
  std::size_t at = 0;
};

std::string at_text(const Section& s) { return s.tag + " section at byte " + std::to_string(s.at); }

// Entries are appended as they are read, so an error can leave out partly filled; the parser then
// returns the error instead of out.
FormatResult<bool> read_pcob(const Section& s, ParsedAnlz& out) {
  if (s.header.size() < 12) return format_error(at_text(s) + " has a short header");
  const std::uint32_t type = get_u32be(s.header, 0);
  const std::uint32_t count = get_u16be(s.header, 6);
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!in_bounds(s.body.size(), pos, 12)) return format_error(at_text(s) + " entry " + std::to_string(i) + " is truncated");
    if (s.body.substr(pos, 4) != "PCPT") return format_error(at_text(s) + " entry " + std::to_string(i) + " has no PCPT tag");
    const std::uint32_t len = get_u32be(s.body, pos + 8);
    // The last field read ends at byte 40, hence the minimum. Longer entries are accepted, and
    // stepping by their stated length skips the rest.
    if (len < 40 || !in_bounds(s.body.size(), pos, len)) {
      return format_error(at_text(s) + " entry " + std::to_string(i) + " lies out of bounds");
    }
    AnlzCue cue;
    cue.hot_cue = get_u32be(s.body, pos + 12);
    const std::uint32_t status = get_u32be(s.body, pos + 16);
    const std::uint8_t kind = byte_at(s.body, pos + 28);
    cue.start_ms = get_u32be(s.body, pos + 32);
    cue.end_ms = get_u32be(s.body, pos + 36);
    if (type == 1 && (cue.hot_cue < 1 || cue.hot_cue > 8)) {
      return format_error(at_text(s) + " entry " + std::to_string(i) + " has hot cue number " + std::to_string(cue.hot_cue));
    }
    if (kind == 2 && cue.end_ms < cue.start_ms) {
      return format_error(at_text(s) + " entry " + std::to_string(i) + " is a loop that ends before it starts");
    }
    if (status == 4) {
      if (kind != 2) return format_error(at_text(s) + " entry " + std::to_string(i) + " is marked active but is no loop");
      // The flag lives in out, so the limit of one active loop spans all PCOB sections of the
      // file.
      if (out.active_loop) return format_error(at_text(s) + " marks a second active loop");
      out.active_loop = AnlzActiveLoop{cue.start_ms, cue.end_ms};
    }
    // The list type is tested first, so a loop stored in a hot cue slot counts as a hot cue.
    if (type == 1) out.pcob_hot_cues.push_back(cue);
    else if (kind == 2) out.pcob_loops.push_back(cue);
    else out.pcob_memory_cues.push_back(cue);
    pos += len;
  }
  return true;
}

// Works like read_pcob on the longer entries, but reads color id and label and looks for no active
// loop. Fields behind the label are stepped over by the entry length.
FormatResult<bool> read_pco2(const Section& s, ParsedAnlz& out) {
  if (s.header.size() < 8) return format_error(at_text(s) + " has a short header");
  const std::uint32_t type = get_u32be(s.header, 0);
  const std::uint32_t count = get_u16be(s.header, 4);
  std::size_t pos = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string entry = at_text(s) + " entry " + std::to_string(i);
    if (!in_bounds(s.body.size(), pos, 12)) return format_error(entry + " is truncated");
    if (s.body.substr(pos, 4) != "PCP2") return format_error(entry + " has no PCP2 tag");
    const std::uint32_t len = get_u32be(s.body, pos + 8);
    if (len < 44 || !in_bounds(s.body.size(), pos, len)) return format_error(entry + " lies out of bounds");
    const std::string_view e = s.body.substr(pos, len);
    AnlzCue cue;
    cue.hot_cue = get_u32be(e, 12);
    const std::uint8_t kind = byte_at(e, 16);
    cue.start_ms = get_u32be(e, 20);
    cue.end_ms = get_u32be(e, 24);
    cue.color_id = byte_at(e, 28);
    const std::uint32_t comment_len = get_u32be(e, 40);
    // Checked against the entry, not the section, so a wrong label length can't pull in bytes of
    // the next entry.
    if (!in_bounds(e.size(), 44, comment_len)) return format_error(entry + " has a label past its end");
    cue.label = utf16be_to_utf8(e.substr(44, comment_len));
    if (type == 1 && (cue.hot_cue < 1 || cue.hot_cue > 8)) {
      return format_error(entry + " has hot cue number " + std::to_string(cue.hot_cue));
    }
    if (type == 1) out.pco2_hot_cues.push_back(cue);
    else if (kind == 2) out.pco2_loops.push_back(cue);
    else out.pco2_memory_cues.push_back(cue);
    pos += len;
  }
  return true;
}

// Entry count of a section whose header holds an entry size and an entry count.
FormatResult<std::uint32_t> entry_count(const Section& s) {
  if (s.header.size() < 8) return format_error(at_text(s) + " has a short header");
  // Widened to 64 bits because 0x10000 entries of 0x10000 bytes would wrap to 0 in 32 bits and
  // pass the check.
  const std::uint64_t size = get_u32be(s.header, 0);
  const std::uint64_t count = get_u32be(s.header, 4);
  if (size * count > s.body.size()) return format_error(at_text(s) + " holds fewer bytes than its entries need");
  return static_cast<std::uint32_t>(count);
}

}  // namespace

// Returns the whole result or an error, never a partial one. Cues from repeated sections add up,
// while a repeated path, count or preview length replaces the earlier one.
FormatResult<ParsedAnlz> parse_anlz_activation(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "PMAI") return format_error("no PMAI file header");
  const std::uint32_t header_len = get_u32be(bytes, 4);
  const std::uint32_t file_len = get_u32be(bytes, 8);
  if (header_len < 12 || header_len > bytes.size()) return format_error("file header runs past the end of the file");
  if (file_len != bytes.size()) {
    return format_error("file is truncated or padded: the header gives " + std::to_string(file_len) + " bytes, the file has " +
                        std::to_string(bytes.size()));
  }
  ParsedAnlz out;
  // Starting at the stated header length, not at 28, lets a file with a longer header be read.
  std::size_t pos = header_len;
  while (pos < bytes.size()) {
    if (!in_bounds(bytes.size(), pos, 12)) return format_error("truncated section header at byte " + std::to_string(pos));
    Section s;
    s.at = pos;
    s.tag = std::string(bytes.substr(pos, 4));
    const std::uint32_t len_header = get_u32be(bytes, pos + 4);
    const std::uint32_t len_tag = get_u32be(bytes, pos + 8);
    // These checks keep the subtractions below from wrapping, and since a section is at least 12
    // bytes long, the loop moves forward on each pass.
    if (len_header < 12 || len_tag < len_header || !in_bounds(bytes.size(), pos, len_tag)) {
      return format_error(at_text(s) + " lies out of bounds");
    }
    s.header = bytes.substr(pos + 12, len_header - 12);
    s.body = bytes.substr(pos + len_header, len_tag - len_header);
    // Recorded before the tag is examined, so a section of an unknown kind is still listed and
    // then skipped by its length.
    out.tags.push_back(s.tag);
    if (s.tag == "PPTH") {
      if (s.header.size() < 4) return format_error(at_text(s) + " has a short header");
      const std::uint32_t len = get_u32be(s.header, 0);
      if (len > s.body.size()) return format_error(at_text(s) + " path runs past the section");
      out.path = utf16be_to_utf8(s.body.substr(0, len));
    } else if (s.tag == "PQTZ") {
      if (s.header.size() < 12) return format_error(at_text(s) + " has a short header");
      const std::uint64_t beats = get_u32be(s.header, 8);
      if (beats * 8 > s.body.size()) return format_error(at_text(s) + " holds fewer bytes than its beats need");
      out.beat_count = static_cast<std::uint32_t>(beats);
    } else if (s.tag == "PCOB") {
      auto r = read_pcob(s, out);
      if (!r) return contracts::unexpected(std::move(r).error());
    } else if (s.tag == "PCO2") {
      auto r = read_pco2(s, out);
      if (!r) return contracts::unexpected(std::move(r).error());
    } else if (s.tag == "PWAV" || s.tag == "PWV2") {
      if (s.header.size() < 4) return format_error(at_text(s) + " has a short header");
      const std::uint32_t len = get_u32be(s.header, 0);
      if (len > s.body.size()) return format_error(at_text(s) + " holds fewer bytes than its preview needs");
      (s.tag == "PWAV" ? out.pwav : out.pwv2) = len;
    } else if (s.tag == "PSSI") {
      if (s.header.size() < 6) return format_error(at_text(s) + " has a short header");
      const std::uint64_t size = get_u32be(s.header, 0);
      const std::uint64_t count = get_u16be(s.header, 4);
      if (size * count > s.body.size()) return format_error(at_text(s) + " holds fewer bytes than its phrases need");
      out.phrase_count = static_cast<std::uint32_t>(count);
    } else if (s.tag == "PWV3" || s.tag == "PWV4" || s.tag == "PWV5" || s.tag == "PWV6" || s.tag == "PWV7") {
      auto n = entry_count(s);
      if (!n) return contracts::unexpected(std::move(n).error());
      std::uint32_t* slot = s.tag == "PWV3" ? &out.pwv3 : s.tag == "PWV4" ? &out.pwv4 : s.tag == "PWV5" ? &out.pwv5
                            : s.tag == "PWV6" ? &out.pwv6 : &out.pwv7;
      *slot = *n;
    }
    pos += len_tag;
  }
  return out;
}

}  // namespace kavrel::engine::device_formats
