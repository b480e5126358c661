/*
 * Reads Ableton sets into clip lists and writes clip lists back as sets. Import inflates the file,
 * checks that it is UTF-8 and hands the text to the parser, which takes the set's tempo first
 * because every clip is stamped with it. Missing or unreadable clip fields get defaults, while a
 * bad stream, bad XML or a wrong root fails the import. Export builds the whole text and
 * compresses it in memory before the target file is opened.
 */
#include "imports/ableton.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "imports/gzip_stream.h"
#include "imports/import_helpers.h"
#include "imports/xml_reader.h"
#include "io/atomic_file.h"
#include "io/audio_format.h"

namespace kavrel::engine::imports::ableton {

namespace {

using io::IoError;
using xml::attr;
using xml::local_name;

constexpr std::string_view kDecompressFailure = "failed to decompress .als gzip stream: ";

// The first element with that name among the descendants of `node`, in document order.
pugi::xml_node first_descendant(const pugi::xml_node& node, std::string_view name) {
  // Searches at any depth but not `node` itself, and gives a null node when nothing matches.
  return node.find_node([name](const pugi::xml_node& n) {
    return n.type() == pugi::node_element && local_name(n) == name;
  });
}

// Accepts a null node, so a lookup that found nothing can be passed straight in and ends as
// nullopt.
std::optional<std::string_view> value_of(const pugi::xml_node& node) {
  return node ? attr(node, "Value") : std::nullopt;
}

// A missing value and one that is not a number look the same to the caller, which then applies its
// default.
std::optional<double> decimal_value(const pugi::xml_node& node) {
  const auto v = value_of(node);
  return v ? parse_float(*v) : std::nullopt;
}

// Name and CurrentEnd are read from direct children only, so a nested element of that name is not
// taken. Path, rate and length may sit at any depth.
AbletonTrackClip read_clip(const pugi::xml_node& clip, std::size_t index, double tempo) {
  AbletonTrackClip c;
  const auto time = attr(clip, "Time");
  // Read first because the end falls back on it: a clip at beat 32 without a usable end gets 32 +
  // 16 = 48.
  c.start_beat = (time ? parse_float(*time) : std::nullopt).value_or(0.0);
  const auto name = value_of(xml::first_child(clip, "Name"));
  // The text is copied, since the clip outlives the parsed document. The default stands in for a
  // missing name only; an empty one stays empty.
  c.name = name ? std::string(*name) : "Clip";
  c.end_beat = decimal_value(xml::first_child(clip, "CurrentEnd")).value_or(c.start_beat + 16.0);
  const auto path = value_of(first_descendant(clip, "Path"));
  c.path = path ? std::string(*path) : std::string();
  const auto rate = value_of(first_descendant(clip, "DefaultSampleRate"));
  c.sample_rate = static_cast<std::uint32_t>(
      (rate ? parse_unsigned(*rate, std::numeric_limits<std::uint32_t>::max()) : std::nullopt)
          .value_or(44100));
  const auto length = value_of(first_descendant(clip, "DefaultDuration"));
  const std::uint64_t samples =
      (length ? parse_unsigned(*length, std::numeric_limits<std::uint64_t>::max()) : std::nullopt)
          .value_or(0);
  // The file may state a rate of 0, which must not reach the division. Otherwise 441000 samples at
  // 44100 give 10 s.
  c.duration_s =
      c.sample_rate == 0 ? 0.0 : static_cast<double>(samples) / static_cast<double>(c.sample_rate);
  // The index is the number of clips read before this one, so ids start at als_clip_0 and follow
  // document order.
  c.id = "als_clip_" + std::to_string(index);
  c.tempo_bpm = tempo;
  return c;
}

std::string fixed(double value, int decimals) {
  // Large enough for any double: the greatest has 309 digits before the point, and callers ask for
  // at most 6 after it.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::uint64_t length_in_samples(const AbletonTrackClip& clip) {
  // Rates below 8000 count as 8000, so a 2 s clip with rate 0 gives 16000 samples.
  const double rate = clip.sample_rate <= 8000 ? 8000.0 : static_cast<double>(clip.sample_rate);
  const double samples = std::round(std::max(clip.duration_s, 0.0) * rate);
  // std::max returns its first argument when that is NaN, so a NaN duration gets this far and has
  // to be caught before the cast.
  if (std::isnan(samples) || samples <= 0.0) return 0;
  // The bound is 2^64. Casting a double that large, or infinity, to a 64-bit integer is undefined,
  // so the result saturates instead.
  if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

}  // namespace

io::IoResult<AbletonSetImport> import_ableton_als(const std::string& path) {
  auto inflated = gzip::inflate_file(path);
  // A failure to open keeps its own error, whereas a failure while decoding is reported as a
  // corrupt file.
  if (auto* failed = std::get_if<gzip::OpenFailed>(&inflated)) return std::move(failed->error);
  if (auto* failed = std::get_if<gzip::DecodeFailed>(&inflated)) {
    return IoError::corrupt(std::string(kDecompressFailure) + failed->message);
  }
  // Refers into `inflated`, which must stay alive until parsing is done. The result holds its own
  // strings.
  const std::string& text = std::get<std::string>(inflated);
  if (!io::is_valid_utf8(text))
    return IoError::corrupt(std::string(kDecompressFailure) + "stream did not contain valid UTF-8");
  return parse_ableton_xml(text);
}

io::IoResult<AbletonSetImport> parse_ableton_xml(std::string_view text) {
  auto parsed = xml::parse(text, xml::DoctypePolicy::AllowExternalOnly);
  if (!parsed) return parsed.take_error();
  const pugi::xml_document& doc = *parsed.value();
  if (auto wrong = xml::expect_root(doc, "Ableton")) return std::move(*wrong);
  pugi::xml_node root = doc.document_element();

  AbletonSetImport set;
  if (const auto creator = attr(root, "Creator")) set.creator = std::string(*creator);
  const pugi::xml_node tempo = first_descendant(root, "Tempo");
  if (const auto manual =
          decimal_value(tempo ? xml::first_child(tempo, "Manual") : pugi::xml_node())) {
    // A zero, negative, infinite or missing tempo leaves the default of 120.
    if (std::isfinite(*manual) && *manual > 0.0) set.tempo_bpm = *manual;
  }

  // Collects clips wherever they are nested, in document order. The tempo must be settled before
  // the walk, because read_clip copies it into each clip.
  struct ClipWalker : pugi::xml_tree_walker {
    AbletonSetImport* set = nullptr;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && local_name(node) == "AudioClip") {
        set->clips.push_back(read_clip(node, set->clips.size(), set->tempo_bpm));
      }
      // Returning false would end the whole walk, not just skip this element.
      return true;
    }
  } walker;
  walker.set = &set;
  root.traverse(walker);
  return set;
}

std::string ableton_set_xml(std::string_view set_name, const std::vector<AbletonTrackClip>& clips,
                            double tempo_bpm) {
  std::string out;
  // Writes the text as given, so callers must pass names and paths through xml_escape first.
  const auto line = [&out](int indent, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out.append(text);
    out.push_back('\n');
  };
  line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  line(
      0,
      R"(<Ableton MajorVersion="5" MinorVersion="11.0_433" SchemaChangeCount="3" Creator="KavrelDJ" Revision="">)");
  line(2, "<LiveSet>");
  line(4, "<Annotation Value=\"" + xml_escape(set_name) + "\"/>");
  line(4, "<Tracks>");
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const AbletonTrackClip& clip = clips[i];
    // Counts from 1 and serves as track id, clip id and deck number alike.
    const std::string n = std::to_string(i + 1);
    const double start = clip.start_beat;
    // A clip without a usable end gets one from its duration. At 120 BPM, 30 s is 30 * 120 / 60 =
    // 60 beats, so a start of 16 ends at 76. Tempos under 40 count as 40.
    const double end = clip.end_beat > start
                           ? clip.end_beat
                           : start + clip.duration_s * std::max(clip.tempo_bpm, 40.0) / 60.0;
    const auto name = file_name_of(clip.path);
    // A path without a file name, or with one that is not UTF-8, falls back to a fixed name.
    const std::string file_name =
        name && io::is_valid_utf8(*name) ? std::string(*name) : "audio.wav";
    line(6, "<AudioTrack Id=\"" + n + "\">");
    line(8, "<Name><EffectiveName Value=\"Deck " + n + "\"/></Name>");
    line(8, "<DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>");
    line(10, "<AudioClip Id=\"" + n + "\" Time=\"" + fixed(start, 6) + "\">");
    line(12, "<Name Value=\"" + xml_escape(clip.name) + "\"/>");
    line(12, "<CurrentStart Value=\"" + fixed(start, 6) + "\"/>");
    line(12, "<CurrentEnd Value=\"" + fixed(end, 6) + "\"/>");
    line(12, R"(<IsWarped Value="true"/>)");
    line(12, "<WarpMarkers>");
    line(14, R"(<WarpMarker Id="0" SecTime="0.000000" BeatTime="0.000000"/>)");
    // Together with the marker at zero this ties seconds to beats: 30 s placed at beat 60 plays at
    // 120 BPM. It is the only trace of a clip's own tempo in the output.
    line(14, "<WarpMarker Id=\"1\" SecTime=\"" + fixed(clip.duration_s, 6) + "\" BeatTime=\"" +
                 fixed(end - start, 6) + "\"/>");
    line(12, "</WarpMarkers>");
    line(12, "<SampleRef><FileRef>");
    line(14, "<RelativePath Value=\"Samples/Imported/" + xml_escape(file_name) + "\"/>");
    line(14, "<Path Value=\"" + xml_escape(clip.path) + "\"/>");
    line(12, "</FileRef>");
    line(14, "<DefaultDuration Value=\"" + std::to_string(length_in_samples(clip)) + "\"/>");
    line(14, "<DefaultSampleRate Value=\"" + std::to_string(clip.sample_rate) + "\"/>");
    line(12, "</SampleRef>");
    line(10, "</AudioClip>");
    line(8, "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain>");
    line(6, "</AudioTrack>");
  }
  line(4, "</Tracks>");
  line(4, "<MasterTrack><DeviceChain><Mixer><Tempo>");
  // Parsing a written set reads this value back as the tempo of the set and of each clip, rounded
  // to two decimals: 123.456 returns as 123.46.
  line(6, "<Manual Value=\"" + fixed(tempo_bpm, 2) + "\"/>");
  line(4, "</Tempo></Mixer></DeviceChain></MasterTrack>");
  line(2, "</LiveSet>");
  line(0, "</Ableton>");
  return out;
}

io::IoStatus export_ableton_als(const std::string& path, std::string_view set_name,
                                const std::vector<AbletonTrackClip>& clips, double tempo_bpm) {
  if (auto ec = io::create_parent_folders(path)) return IoError::os(ec);
  // Compressed in full before the file is opened, so an encoder failure leaves an existing set at
  // `path` untouched.
  const std::vector<std::uint8_t> bytes =
      gzip::deflate_bytes(ableton_set_xml(set_name, clips, tempo_bpm), 6);
  // Even empty input compresses to a gzip header and trailer, so no bytes at all can only mean
  // failure.
  if (bytes.empty())
    return IoError::os(std::make_error_code(std::errc::not_enough_memory), "gzip encoder failed");
  io::AtomicFile file;
  if (auto ec = file.open(path)) return IoError::os(ec);
  if (auto ec = file.write(bytes.data(), bytes.size())) return IoError::os(ec);
  // The target is replaced only here. An error on the way returns before this step.
  if (auto ec = file.commit()) return IoError::os(ec);
  return io::Ok{};
}

}  // namespace kavrel::engine::imports::ableton
