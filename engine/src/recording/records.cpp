/*
 * Checks what a take is asked for and turns finished takes into JSON. The write_json methods
 * render each value to its own JSON text and pass the pairs to write_sorted_object, which fixes
 * the key order, so members can be listed in any order. Nested arrays are built in separate
 * writers first and inserted as raw text. Nothing here holds state between calls.
 */
#include "recording/records.h"

#include <algorithm>
#include <cmath>

#include "contracts/json/writer.h"
#include "contracts/text_util.h"

namespace kavrel::engine::recording {

namespace json = contracts::json;

std::string_view format_name(RecordingFormat f) noexcept { return contracts::to_text(f); }

// The table is indexed by the enum's value, so its order must follow RecordingFormat; a value past
// the end gives an empty view.
std::string_view format_label(RecordingFormat f) noexcept {
  static constexpr std::string_view kLabels[] = {"WAV", "MP3", "FLAC"};
  const auto code = static_cast<std::size_t>(f);
  return code < std::size(kLabels) ? kLabels[code] : std::string_view{};
}

std::optional<std::string> RecordingOptions::validate() const {
  const std::string native = output_path.native();
  if (contracts::trim_unicode(contracts::utf8_lossy(native)).empty()) return "recording output_path cannot be empty";

  const std::string ext = output_path.extension().native();
  // A missing extension, a bare dot or one that is not valid UTF-8 passes, and so does an unknown
  // one: mix.txt is accepted, while mix.WAV with Mp3 is refused.
  if (ext.size() > 1 && contracts::is_valid_utf8(ext)) {
    std::string lower = ext.substr(1);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((lower == "wav" || lower == "mp3" || lower == "flac") && lower != format_name(format))
      return "recording file extension ." + lower + " does not match the " + std::string(format_label(format)) +
             " format";
  }
  // The bitrate is checked for MP3 alone; with other formats any number passes.
  if (format == RecordingFormat::Mp3 && mp3_bitrate_kbps != 192 && mp3_bitrate_kbps != 256 &&
      mp3_bitrate_kbps != 320)
    return "MP3 recording supports 192, 256 or 320 kbps, not " + std::to_string(mp3_bitrate_kbps);
  if (format == RecordingFormat::Flac && sample_format == SampleFormat::Float32)
    return "FLAC recording supports 16-bit or 24-bit samples, not float";
  return std::nullopt;
}

float peak_dbfs(float peak_linear) noexcept {
  // Written as a negated test so that NaN also lands here. A peak of 1.0 gives 0 and 0.5 gives
  // about -6.02.
  if (!(peak_linear > 0.000001f)) return -120.0f;
  return std::max(-120.0f, static_cast<float>(20.0 * std::log10(static_cast<double>(peak_linear))));
}

// Sorts its own copy of the list. Repeated keys are not merged; both would be written.
void write_sorted_object(json::Writer& w, std::vector<SortedMember> members) {
  std::sort(members.begin(), members.end(), [](const SortedMember& a, const SortedMember& b) { return a.key < b.key; });
  w.begin_object();
  for (const SortedMember& m : members) w.key(m.key).raw(m.value);
  w.end_object();
}

namespace {

std::string text_json(std::string_view s) {
  json::Writer w;
  w.string(s);
  return w.take();
}
std::string u64_json(std::uint64_t v) { return std::to_string(v); }
std::string f64_json(double v) {
  json::Writer w;
  w.f64(v);
  return w.take();
}
std::string f32_json(float v) {
  json::Writer w;
  w.f32(v);
  return w.take();
}
// An absent value becomes null, while an empty string stays a quoted empty string.
std::string optional_text_json(const std::optional<std::string>& s) { return s ? text_json(*s) : "null"; }

}  // namespace

void TrackStart::write_json(json::Writer& w) const {
  write_sorted_object(w, {{"deck", text_json(deck)},
                          {"trackId", text_json(track_id)},
                          {"title", text_json(title)},
                          {"artist", text_json(artist)},
                          {"frame", u64_json(frame)},
                          {"timeS", f64_json(time_s)}});
}

void RecordingResult::write_json(json::Writer& w) const {
  json::Writer list;
  list.begin_array();
  for (const TrackStart& t : tracks) t.write_json(list);
  list.end_array();
  json::Writer warns;
  warns.begin_array();
  for (const std::string& s : warnings) warns.string(s);
  warns.end_array();
  // Bytes decide the order, so bitDepth comes before bitrateKbps because D (0x44) is below r
  // (0x72).
  write_sorted_object(w, {{"state", text_json(contracts::to_text(state))},
                          {"path", text_json(path)},
                          {"format", text_json(format_name(format))},
                          {"sampleRate", u64_json(sample_rate)},
                          {"bitDepth", u64_json(bit_depth)},
                          {"bitrateKbps", u64_json(bitrate_kbps)},
                          {"durationS", f64_json(duration_s)},
                          {"frames", u64_json(frames)},
                          {"droppedFrames", u64_json(dropped_frames)},
                          {"peakLinear", f32_json(peak_linear)},
                          {"peakDbfs", f32_json(peak_dbfs)},
                          {"bytes", u64_json(bytes)},
                          {"cuePath", optional_text_json(cue_path)},
                          {"tracklistPath", optional_text_json(tracklist_path)},
                          {"tracks", list.take()},
                          {"error", optional_text_json(error)},
                          {"warnings", warns.take()}});
}

std::string RecordingResult::to_json() const {
  json::Writer w;
  write_json(w);
  return w.take();
}

}  // namespace kavrel::engine::recording
