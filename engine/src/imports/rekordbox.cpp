/*
 * Reads a rekordbox collection into an import report and writes tracks and playlists back out as
 * the same kind of XML. The importer parses the whole text first; each TRACK element becomes a
 * track or a skip message, and the map from TrackID to internal id built on the way then resolves
 * the playlist entries, so the collection has to be read before the playlists. Text that fails to
 * parse goes through a scan that cuts out TRACK elements and parses each by itself, without
 * playlists. The exporter numbers tracks by position, and its playlist keys refer to those
 * numbers.
 */
#include "imports/rekordbox.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "imports/import_helpers.h"
#include "imports/xml_reader.h"

namespace kavrel::engine::imports::rekordbox {

namespace {

using xml::attr;

std::string backticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// The fallback stands for a missing attribute only; a value made of blanks is trimmed to an empty
// string and kept.
std::string trimmed_or(const pugi::xml_node& node, const char* name, std::string_view fallback) {
  const auto value = attr(node, name);
  return std::string(value ? trim_text(*value) : fallback);
}

std::optional<std::string> non_blank(const pugi::xml_node& node, const char* name) {
  const auto value = attr(node, name);
  if (!value) return std::nullopt;
  const std::string_view t = trim_text(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// "#RRGGBB" when all three components are numbers from 0 to 255.
std::optional<std::string> mark_colour(const pugi::xml_node& mark) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string colour = "#";
  for (const char* name : {"Red", "Green", "Blue"}) {
    const auto value = attr(mark, name);
    if (!value) return std::nullopt;
    const auto v = parse_unsigned(*value, 255);
    if (!v) return std::nullopt;
    // The high four bits give the first digit and the low four the second: 226 is 14 * 16 + 2, so
    // "E2". The limit of 255 above keeps both indexes inside kHex.
    colour.push_back(kHex[*v >> 4]);
    colour.push_back(kHex[*v & 0xF]);
  }
  return colour;
}

// Marks a report when a Location names a path under a missing mount root.
void note_missing_drive(std::string_view location, LibraryImportReport& report) {
  auto path = resolve_uri_to_path(location);
  if (path && is_missing_mount_path(path.value())) report.missing_drive_marked_offline = true;
}

// Files the outcome in the report: a message is recorded as a skip, a track is added. The id map
// is optional because the salvage scan reads no playlists. If two tracks carry the same TrackID,
// the later one replaces the earlier in the map.
void add_track(TrackNodeOutcome outcome, LibraryImportReport& report,
               std::unordered_map<std::string, std::string>* id_map) {
  if (auto* message = std::get_if<std::string>(&outcome)) return report.skip(std::move(*message));
  auto& track = std::get<ImportedTrack>(outcome);
  // Has to precede the move below, which may leave the track's strings empty.
  if (id_map) (*id_map)[track.source_id] = track.id();
  report.add_track(std::move(track));
}

// Scans character by character for tags that are cut off: each "<" needs its ">" before the next
// "<", and a quote opened inside a tag has to close. Angle brackets inside quotes are ignored, so
// Name="a>b" passes, while <TRACK Name="x" <TEMPO/> fails at the second "<". Matching element
// names is left to the XML parser.
bool tag_structure_closed(std::string_view element) {
  bool in_tag = false;
  char quote = 0;
  for (char c : element) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (!in_tag) {
      if (c == '<') in_tag = true;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '>') {
      in_tag = false;
    } else if (c == '<') {
      return false;
    }
  }
  return !in_tag && quote == 0;
}

// Recovers what it can from text the parser refused. Elements are found by plain search, then
// checked and parsed separately; one that fails there is recorded as a skip and the scan goes on.
// The result is an error only when neither marker is present or when nothing was imported or
// skipped.
IoResult<LibraryImportReport> salvage(std::string_view text) {
  if (text.find("<DJ_PLAYLISTS") == std::string_view::npos && text.find("<TRACK") == std::string_view::npos) {
    return IoError::corrupt("not a recognizable Rekordbox XML payload");
  }
  LibraryImportReport report;
  constexpr std::string_view kOpen = "<TRACK", kClose = "</TRACK>";
  size_t pos = 0;
  while ((pos = text.find(kOpen, pos)) != std::string_view::npos) {
    const size_t after = pos + kOpen.size();
    if (after >= text.size() || std::string_view("\t\n\r />").find(text[after]) == std::string_view::npos) {
      pos = after;  // a longer tag name such as <TRACKS
      continue;
    }
    const size_t close = text.find(kClose, pos);
    // With no closing tag left after this point, no later element can be complete either, so the
    // scan ends here.
    if (close == std::string_view::npos) {
      report.skip("truncated <TRACK> element missing closing </TRACK>");
      break;
    }
    const std::string_view element = text.substr(pos, close + kClose.size() - pos);
    pos = close + kClose.size();

    // Runs before the checks below, so that a track skipped as malformed can still mark a missing
    // drive. It searches the raw text because the element may not parse.
    constexpr std::string_view kLocation = "Location=\"";
    if (const size_t at = element.find(kLocation); at != std::string_view::npos) {
      const size_t start = at + kLocation.size();
      if (const size_t end = element.find('"', start); end != std::string_view::npos) {
        note_missing_drive(element.substr(start, end - start), report);
      }
    }
    if (!tag_structure_closed(element)) {
      report.skip("skipped <TRACK> containing unclosed XML tag");
      continue;
    }
    std::string wrapped = "<DJ_PLAYLISTS Version=\"1.0.0\"><COLLECTION>";
    wrapped.append(element).append("</COLLECTION></DJ_PLAYLISTS>");
    auto doc = xml::parse(wrapped, xml::DoctypePolicy::Refuse);
    if (!doc) {
      report.skip("malformed <TRACK> XML: " + doc.error().message);
      continue;
    }
    const pugi::xml_node track =
        doc.value()->find_node([](const pugi::xml_node& n) { return n.type() == pugi::node_element && xml::local_name(n) == "TRACK"; });
    add_track(parse_track_node(track), report, nullptr);
  }
  if (report.imported_valid_count == 0 && report.skipped_invalid_count == 0) {
    return IoError::corrupt("rekordbox XML contained no parseable <TRACK> elements");
  }
  return report;
}

// Text that is no number and a number out of range get different messages: under the non-negative
// rule, "abc" gives "invalid float `abc` for TotalTime" and "-1" gives "non-finite or negative
// value `-1` for TotalTime". The separate finite check is needed because infinity would pass v >
// 0.
template <class Check>
std::variant<double, std::string> parse_checked(std::string_view text, std::string_view label, Check ok,
                                                const char* refusal) {
  const auto v = parse_float(text);
  if (!v) return "invalid float " + backticked(text) + " for " + std::string(label);
  if (!std::isfinite(*v) || !ok(*v)) return std::string(refusal) + " " + backticked(text) + " for " + std::string(label);
  return *v;
}

}  // namespace

std::variant<double, std::string> parse_finite_pos(std::string_view text, std::string_view label) {
  return parse_checked(text, label, [](double v) { return v > 0.0; }, "non-finite or non-positive value");
}

std::variant<double, std::string> parse_finite_non_neg(std::string_view text, std::string_view label) {
  return parse_checked(text, label, [](double v) { return v >= 0.0; }, "non-finite or negative value");
}

// Builds a track from the attributes and then the child elements. The first hard error returns its
// message and drops the whole track, cues included; that covers the location, times, tempos and
// the key. Softer fields such as SampleRate, Rating, PlayCount and Num fall back to a default
// instead.
TrackNodeOutcome parse_track_node(const pugi::xml_node& node) {
  const std::string track_id = trimmed_or(node, "TrackID", "");
  const auto location = attr(node, "Location");
  if (!location || trim_text(*location).empty()) return "track " + backticked(track_id) + " missing Location";
  auto resolved = resolve_uri_to_path(*location);
  if (!resolved) return resolved.error().display();
  std::string path = std::move(resolved).value();
  const bool offline = is_missing_mount_path(path);

  ImportedTrackFields f;
  f.title = trimmed_or(node, "Name", "Untitled");
  f.artist = trimmed_or(node, "Artist", "Unknown Artist");
  if (auto genre = attr(node, "Genre")) f.genre = std::string(trim_text(*genre));
  ImportedTrack track;
  track.album = non_blank(node, "Album");
  track.comments = non_blank(node, "Comments");

  if (auto total = attr(node, "TotalTime"); total && !trim_text(*total).empty()) {
    auto v = parse_finite_non_neg(*total, "TotalTime");
    if (auto* message = std::get_if<std::string>(&v)) return std::move(*message);
    f.duration_s = std::get<double>(v);
  }
  // Missing, unreadable or too large for 32 bits all give 44100, where a bad TotalTime would have
  // refused the track.
  const auto sample_rate = attr(node, "SampleRate");
  f.sample_rate = static_cast<uint32_t>(
      (sample_rate ? parse_unsigned(*sample_rate, UINT32_MAX) : std::nullopt).value_or(44100));
  std::optional<double> average_bpm;
  if (auto bpm = attr(node, "AverageBpm"); bpm && !trim_text(*bpm).empty()) {
    // rekordbox writes "0.00" for a track it has not analysed: no average tempo.
    if (parse_float(*bpm) != 0.0) {
      // Unreadable text gets here too, because an empty optional compares unequal to 0.0, and is
      // then refused with a message.
      auto v = parse_finite_pos(*bpm, "AverageBpm");
      if (auto* message = std::get_if<std::string>(&v)) return std::move(*message);
      average_bpm = std::get<double>(v);
    }
  }
  if (auto tonality = attr(node, "Tonality"); tonality && !trim_text(*tonality).empty()) {
    auto key = parse_camelot_or_musical_key(*tonality);
    if (std::holds_alternative<InvalidCamelotCode>(key)) {
      return "invalid Tonality " + backticked(*tonality) + " on track " + backticked(track_id);
    }
    auto& texts = std::get<KeyTexts>(key);
    f.camelot_key = texts.camelot;
    f.musical_key = std::move(texts.key_text);
  }
  const auto rating = attr(node, "Rating");
  f.rating = stars_from_byte_rating((rating ? parse_unsigned(*rating, 65535) : std::nullopt).value_or(0));
  const auto plays = attr(node, "PlayCount");
  f.plays = static_cast<uint32_t>((plays ? parse_unsigned(*plays, UINT32_MAX) : std::nullopt).value_or(0));
  // Derived from the path, not from TrackID, and used as the prefix of the cue and loop ids. It
  // has to be computed before the path is moved away at the end.
  const std::string id = deterministic_track_id("rb", path);

  // AverageBpm wins over the tempo of the grid. Without it the first TEMPO with a Bpm decides,
  // while later ones are still validated but change nothing; first_beat likewise keeps the first
  // Inizio. For two TEMPO elements at 0.12 s with 128 and 60.5 s with 130, the result is 128 and
  // 0.12.
  std::optional<double> tempo = average_bpm;
  std::optional<double> first_beat;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = xml::local_name(child);
    if (name == "TEMPO") {
      if (auto inizio = attr(child, "Inizio")) {
        auto v = parse_finite_non_neg(*inizio, "TEMPO.Inizio");
        if (auto* message = std::get_if<std::string>(&v)) return std::move(*message);
        if (!first_beat) first_beat = std::get<double>(v);
      }
      if (auto bpm = attr(child, "Bpm")) {
        auto v = parse_finite_pos(*bpm, "TEMPO.Bpm");
        if (auto* message = std::get_if<std::string>(&v)) return std::move(*message);
        if (!tempo) tempo = std::get<double>(v);
      }
    } else if (name == "POSITION_MARK") {
      const std::string type = trimmed_or(child, "Type", "0");
      const auto start_text = attr(child, "Start");
      if (!start_text) return std::string("POSITION_MARK missing Start");
      auto start_v = parse_finite_non_neg(*start_text, "POSITION_MARK.Start");
      if (auto* message = std::get_if<std::string>(&start_v)) return std::move(*message);
      const double start = std::get<double>(start_v);
      const auto num_text = attr(child, "Num");
      const int32_t num = (num_text ? parse_i32(*num_text) : std::nullopt).value_or(-1);
      auto label = non_blank(child, "Name");
      auto colour = mark_colour(child);
      // Type 4 is tested first, so a loop ignores its Num. Of the rest, 0 to 7 is a hot cue slot,
      // and any other number, including the -1 for a missing Num, makes a memory cue.
      if (type == "4") {
        const auto end_text = attr(child, "End");
        if (!end_text) return std::string("loop POSITION_MARK missing End");
        auto end_v = parse_finite_non_neg(*end_text, "POSITION_MARK.End");
        if (auto* message = std::get_if<std::string>(&end_v)) return std::move(*message);
        const double end = std::get<double>(end_v);
        // An empty loop, with End equal to Start, is refused along with a reversed one.
        if (!(end > start)) return "loop End (" + shortest_number(end) + ") <= Start (" + shortest_number(start) + ")";
        SavedLoop loop;
        loop.id = id + "_lp_" + std::to_string(track.saved_loops.size());
        loop.start_s = start;
        loop.end_s = end;
        // Uses the tempo known so far: AverageBpm, else the Bpm of an earlier sibling, else 120.
        // At 120, a loop from 10 s to 14 s spans 8 beats.
        loop.beats = loop_beats(tempo.value_or(120.0), end - start);
        loop.label = std::move(label);
        loop.color_hex = std::move(colour);
        track.saved_loops.push_back(std::move(loop));
      } else if (num >= 0 && num <= 7) {
        track.hot_cues.push_back(HotCue{static_cast<uint8_t>(num), start, std::move(label), std::move(colour)});
      } else {
        track.memory_cues.push_back(
            MemoryCue{id + "_mc_" + std::to_string(track.memory_cues.size()), start, std::move(label), std::move(colour)});
      }
    }
  }
  // A grid needs both a tempo and an anchor. The two may come from different places, such as
  // AverageBpm and the Inizio of a TEMPO without Bpm.
  if (tempo && first_beat) {
    track.beat_grid = BeatGridRecord{id, *tempo, *first_beat, 1.0, false, {*first_beat}, 0};
  }
  f.bpm = tempo;
  f.id = id;
  f.path = std::move(path);
  f.offline = offline;
  track.record = build_track_insert_record(std::move(f));
  track.source_id = track_id;
  return track;
}

// The callback returns true to go into a node's children and false to leave them out. A folder
// adds no playlist itself, so its name is not kept. An entry whose key is not in the map, for
// example that of a skipped track, is dropped without a message.
void collect_playlists(const pugi::xml_node& node, const std::unordered_map<std::string, std::string>& track_ids,
                       std::vector<ImportedPlaylist>& playlists) {
  xml::walk_elements(node, [&](const pugi::xml_node& child) {
    if (xml::local_name(child) != "NODE") return false;
    const auto type = attr(child, "Type");
    if (!type || *type != "1") return true;  // a folder: its nodes follow in document order
    ImportedPlaylist playlist;
    playlist.name = trimmed_or(child, "Name", "Playlist");
    playlist.id = deterministic_track_id("rb_pl", playlist.name);
    xml::for_each_child(child, "TRACK", [&](const pugi::xml_node& entry) {
      const auto key = attr(entry, "Key");
      if (!key) return;
      if (auto it = track_ids.find(std::string(trim_text(*key))); it != track_ids.end()) {
        playlist.track_ids.push_back(it->second);
      }
    });
    playlists.push_back(std::move(playlist));
    return false;
  });
}

IoResult<LibraryImportReport> import_rekordbox_xml_file(const std::string& path) {
  return import_text_file(path, import_rekordbox_xml);
}

// Parses strictly first and falls back to the salvage scan. A well-formed document with another
// root than DJ_PLAYLISTS is an error, whereas a single bad TRACK only adds a skip.
IoResult<LibraryImportReport> import_rekordbox_xml(std::string_view text) {
  if (trim_text(text).empty()) return IoError::corrupt("rekordbox XML is empty");
  auto parsed = xml::parse(text, xml::DoctypePolicy::Refuse);
  if (!parsed) {
    // A document carrying a type declaration is refused outright, never salvaged.
    if (text.find("<!DOCTYPE") != std::string_view::npos) return parsed.take_error();
    return salvage(text);
  }
  if (auto wrong = xml::expect_root(*parsed.value(), "DJ_PLAYLISTS")) return std::move(*wrong);
  const pugi::xml_node root = parsed.value()->document_element();
  LibraryImportReport report;
  std::unordered_map<std::string, std::string> id_map;
  xml::for_each_child(xml::first_child(root, "COLLECTION"), "TRACK", [&](const pugi::xml_node& node) {
    TrackNodeOutcome outcome = parse_track_node(node);
    // Checked before the outcome is moved away. A refused track has no record to carry the offline
    // state, so its Location is looked at directly.
    if (std::holds_alternative<std::string>(outcome)) {
      if (auto location = attr(node, "Location")) note_missing_drive(*location, report);
    }
    add_track(std::move(outcome), report, &id_map);
  });
  if (const pugi::xml_node lists = xml::first_child(root, "PLAYLISTS")) collect_playlists(lists, id_map, report.playlists);
  return report;
}

// ---- Export ----

namespace {

struct Rgb {
  unsigned red, green, blue;
};

constexpr Rgb kDefaultColours[8] = {{0, 229, 255}, {255, 46, 99},  {34, 197, 94},  {168, 85, 247},
                                    {245, 158, 11}, {56, 189, 248}, {244, 63, 94}, {236, 72, 153}};

// Reads "#00E5FF" or "00E5FF" as 0, 229, 255. Missing text, another length or a non-hex character
// gives a default colour instead; the index wraps at 8, so loop index 9 uses entry 1.
Rgb colour_of(const std::optional<std::string>& text, size_t default_entry) {
  if (text) {
    std::string_view t = trim_text(*text);
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() == 6) {
      std::string_view digits = t.front() == '+' ? t.substr(1) : t;
      unsigned value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
      // from_chars stops without an error at the first bad character after some digits, so the end
      // pointer is compared as well; "12G456" would otherwise read as 0x12.
      if (!digits.empty() && ec == std::errc() && ptr == digits.data() + digits.size()) {
        return {(value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF};
      }
    }
  }
  return kDefaultColours[default_entry % 8];
}

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// Builds one start tag by chained calls. Attributes appear in call order, and open or closed comes
// last because it moves the text out and leaves the object used up.
class Tag {
 public:
  Tag(int indent, std::string_view name) : text_(static_cast<size_t>(indent), ' ') {
    text_.push_back('<');
    text_.append(name);
  }
  // Writes the value as it stands, which suits numbers and fixed words. Free text has to go
  // through text_attr, or a quote or "&" in it would break the XML.
  Tag& attr(std::string_view name, std::string_view value) {
    text_.append(" ").append(name).append("=\"").append(value).append("\"");
    return *this;
  }
  Tag& text_attr(std::string_view name, std::string_view value) { return attr(name, xml_escape(value)); }
  Tag& num(std::string_view name, long long value) { return attr(name, std::to_string(value)); }
  Tag& rgb(const Rgb& c) { return num("Red", c.red).num("Green", c.green).num("Blue", c.blue); }
  std::string open() { return std::move(text_) + ">"; }
  std::string closed() { return std::move(text_) + "/>"; }

 private:
  std::string text_;
};

std::string closing(int indent, std::string_view name) {
  return std::string(static_cast<size_t>(indent), ' ') + "</" + std::string(name) + ">";
}

}  // namespace

// Collects lines, then joins them. TrackID is the position in the list counted from 1, and
// playlist keys are looked up in the same numbering. Marks use the forms parse_track_node tells
// apart: Type 4 for loops, Num 0 to 7 for hot cues and -1 for memory cues.
std::string export_rekordbox_xml(const std::vector<ImportedTrack>& tracks, const std::vector<ImportedPlaylist>& playlists) {
  std::vector<std::string> lines;
  lines.reserve(tracks.size() * 6 + 16);
  std::unordered_map<std::string, size_t> track_ids;
  track_ids.reserve(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) track_ids[tracks[i].id()] = i + 1;

  lines.emplace_back("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  lines.push_back(Tag(0, "DJ_PLAYLISTS").attr("Version", "1.0.0").open());
  lines.push_back(Tag(2, "PRODUCT").attr("Name", "KavrelDJ").attr("Version", "1.0.0").attr("Company", "KavrelDJ").closed());
  lines.push_back(Tag(2, "COLLECTION").num("Entries", static_cast<long long>(tracks.size())).open());
  for (size_t i = 0; i < tracks.size(); ++i) {
    const ImportedTrack& t = tracks[i];
    const auto& s = t.record.summary;
    const std::string bpm = fixed(s.bpm.value_or(120.0), 2);
    // Whole seconds, capped so that the later cast to long long stays in range. A negative or NaN
    // length fails the > 0 test and is written as 0.
    const double seconds = std::min(std::round(s.duration_s), 1e15);
    std::string tonality;
    if (s.camelot_key) {
      tonality = s.camelot_key->to_string();
    } else if (s.musical_key) {
      tonality = *s.musical_key;
    }
    // Rating spreads 0 to 5 stars over a byte at 51 per star: 3 stars give 153 and 5 give 255.
    lines.push_back(Tag(4, "TRACK")
                        .num("TrackID", static_cast<long long>(i + 1))
                        .text_attr("Name", s.title)
                        .text_attr("Artist", s.artist)
                        .text_attr("Album", t.album.value_or(""))
                        .text_attr("Genre", s.genre.value_or(""))
                        .num("TotalTime", seconds > 0 ? static_cast<long long>(seconds) : 0)
                        .attr("AverageBpm", bpm)
                        .num("SampleRate", s.sample_rate)
                        .text_attr("Comments", t.comments.value_or(""))
                        .num("PlayCount", s.plays)
                        .num("Rating", std::min<int>(s.rating, 5) * 51)
                        .text_attr("Location", path_to_file_localhost_uri(s.uri))
                        .text_attr("Tonality", tonality)
                        .open());
    lines.push_back(Tag(6, "TEMPO")
                        .attr("Inizio", fixed(t.beat_grid ? t.beat_grid->first_beat_s : 0.0, 3))
                        .attr("Bpm", bpm)
                        .attr("Metro", "4/4")
                        .attr("Battito", "1")
                        .closed());
    for (const HotCue& cue : t.hot_cues) {
      lines.push_back(Tag(6, "POSITION_MARK")
                          .text_attr("Name", cue.label.value_or(""))
                          .attr("Type", "0")
                          .attr("Start", fixed(cue.position_s, 3))
                          .num("Num", cue.slot)
                          .rgb(colour_of(cue.color_hex, cue.slot))
                          .closed());
    }
    for (const MemoryCue& cue : t.memory_cues) {
      lines.push_back(Tag(6, "POSITION_MARK")
                          .text_attr("Name", cue.label.value_or(""))
                          .attr("Type", "0")
                          .attr("Start", fixed(cue.position_s, 3))
                          .attr("Num", "-1")
                          .closed());
    }
    // Num repeats after eight loops, so the ninth is written as 0 again; parse_track_node goes by
    // the Type and does not use it.
    for (size_t k = 0; k < t.saved_loops.size(); ++k) {
      const SavedLoop& loop = t.saved_loops[k];
      lines.push_back(Tag(6, "POSITION_MARK")
                          .text_attr("Name", loop.label.value_or("Loop"))
                          .attr("Type", "4")
                          .attr("Start", fixed(loop.start_s, 3))
                          .attr("End", fixed(loop.end_s, 3))
                          .num("Num", static_cast<long long>(k % 8))
                          .rgb(colour_of(loop.color_hex, k))
                          .closed());
    }
    lines.push_back(closing(4, "TRACK"));
  }
  lines.push_back(closing(2, "COLLECTION"));
  lines.push_back("  <PLAYLISTS>");
  lines.push_back(Tag(4, "NODE").attr("Type", "0").attr("Name", "ROOT").num("Count", static_cast<long long>(playlists.size())).open());
  for (const ImportedPlaylist& p : playlists) {
    // Resolved first, because the Entries count has to match the TRACK lines that follow. Ids not
    // among the exported tracks are left out.
    std::vector<size_t> entries;
    entries.reserve(p.track_ids.size());
    for (const auto& id : p.track_ids) {
      if (auto it = track_ids.find(id); it != track_ids.end()) entries.push_back(it->second);
    }
    lines.push_back(Tag(6, "NODE")
                        .text_attr("Name", p.name)
                        .attr("Type", "1")
                        .attr("KeyType", "0")
                        .num("Entries", static_cast<long long>(entries.size()))
                        .open());
    for (size_t key : entries) lines.push_back(Tag(8, "TRACK").num("Key", static_cast<long long>(key)).closed());
    lines.push_back(closing(6, "NODE"));
  }
  lines.push_back(closing(4, "NODE"));
  lines.push_back(closing(2, "PLAYLISTS"));
  lines.push_back(closing(0, "DJ_PLAYLISTS"));

  // Sums the exact size, with one extra per newline, so that the append loop below does not
  // reallocate.
  size_t total = 0;
  for (const auto& line : lines) total += line.size() + 1;
  std::string out;
  out.reserve(total);
  for (const auto& line : lines) out.append(line).push_back('\n');
  return out;
}

}  // namespace kavrel::engine::imports::rekordbox
