/*
 * Checks the three analysis files of one track against its database row and against each other.
 * Each file is read and parsed on its own, and a failure adds a line to the caller's error list
 * instead of stopping, so one run reports as much as it can. The DAT comes first because its cues
 * and active loop are kept for comparison with the EXT. The 2EX is compared with the database row
 * alone.
 */
#include <array>
#include <cstdio>
#include <set>

#include "club_usb/paths.h"
#include "club_usb/stick_files.h"
#include "club_usb/verify/verify.h"
#include "device_formats/anlz.h"

namespace kavrel::engine::club_usb {

namespace {

namespace df = device_formats;

// The analysis path with the extension of its file name replaced (or appended).
fs::path with_anlz_extension(const fs::path& dat, std::string_view ext) {
  fs::path out = dat;
  out.replace_extension(std::string(ext));
  return out;
}

// "None", or "Some(" the path as a quoted, escaped text ")".
std::string ppth_form(const std::optional<std::string>& path) {
  return path ? "Some(" + debug_quoted(*path) + ")" : std::string("None");
}

// Equality is by position, so the same cues in another order count as different.
struct CueSet {
  std::vector<std::array<std::uint32_t, 3>> hot, memory, loops;
  friend bool operator==(const CueSet&, const CueSet&) = default;
};

// Keeps just the values the DAT and EXT are compared on; other differences between their cues go
// unnoticed.
std::vector<std::array<std::uint32_t, 3>> triples(const std::vector<df::AnlzCue>& cues) {
  std::vector<std::array<std::uint32_t, 3>> out;
  out.reserve(cues.size());
  for (const auto& c : cues) out.push_back({c.hot_cue, c.start_ms, c.end_ms});
  return out;
}

std::size_t count_tag(const df::ParsedAnlz& a, std::string_view tag) {
  std::size_t n = 0;
  for (const auto& t : a.tags) n += t == tag ? 1 : 0;
  return n;
}

// What the EXT check needs from the DAT once the parsed file is gone.
struct DatSummary {
  CueSet cues;
  std::optional<df::AnlzActiveLoop> active_loop;
};

// Holds references to the roots and the error list, so it must not outlive either.
class AnalysisFileReader {
 public:
  AnalysisFileReader(const VerifyRoots& roots, std::vector<std::string>& errors) : roots_(roots), errors_(errors) {}

  // The parsed file, or nothing after its error line.
  std::optional<df::ParsedAnlz> read(const fs::path& file) {
    auto [bytes, why] = read_tree_file(file);
    if (!bytes) {
      // Any failed read is reported as missing, with the reason after it; "corrupt" is kept for
      // bytes that were read but did not parse.
      errors_.push_back("missing `" + roots_.shown(file) + "`: " + why);
      return std::nullopt;
    }
    auto parsed = df::parse_anlz_activation(*bytes);
    if (!parsed) {
      errors_.push_back("corrupt `" + roots_.shown(file) + "`: " + parsed.error().display());
      return std::nullopt;
    }
    return std::move(parsed).value();
  }

 private:
  const VerifyRoots& roots_;
  std::vector<std::string>& errors_;
};

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Adds to `hot_cues` without resetting it, so one counter can run over many tracks.
void verify_track_analysis_files(const VerifyRoots& roots, const df::ParsedPdbTrack& track,
                                 std::vector<std::string>& errors, std::vector<std::string>& warnings,
                                 std::uint64_t& hot_cues) {
  // Leading slashes are dropped because the path is resolved below the stick's root.
  std::string_view rel = track.analyze_path;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  const fs::path dat_path = rel_to_path(roots.root, rel);
  const std::string id = std::to_string(track.id);
  AnalysisFileReader reader(roots, errors);

  // Stays empty when the DAT cannot be read. The EXT then also fails the cue comparison, and the
  // loop comparison if it has an active loop.
  std::optional<DatSummary> dat_summary;
  if (auto dat = reader.read(dat_path)) {
    // An absent path differs from any text, the empty one included, and is shown as None.
    if (dat->path != track.file_path)
      errors.push_back("ANLZ0000.DAT PPTH `" + ppth_form(dat->path) + "` != PDB path `" + track.file_path + "`");
    if (count_tag(*dat, "PVBR") == 0)
      warnings.push_back("No PVBR seek index for track " + id + ". Verify seek and hot cues on the player.");
    if (dat->beat_count == 0) errors.push_back("ANLZ0000.DAT for `" + track.title + "` has 0 PQTZ beats");
    // Both lists must be there even if they hold no cues, so tags are counted, not cues.
    if (count_tag(*dat, "PCOB") != 2) errors.push_back("Missing DAT cue lists for track " + id);
    dat_summary = DatSummary{{triples(dat->pcob_hot_cues), triples(dat->pcob_memory_cues), triples(dat->pcob_loops)},
                             dat->active_loop};
    if (dat->pwav != 400 || dat->pwv2 != 100)
      errors.push_back("ANLZ0000.DAT for `" + track.title + "` has invalid PWAV/PWV2");
  }

  if (auto ext = reader.read(with_anlz_extension(dat_path, "EXT"))) {
    const auto& dat_loop = dat_summary ? dat_summary->active_loop : std::nullopt;
    // Agreement means no loop on either side, or one on both with equal start and end.
    const bool loops_agree = dat_loop ? (ext->active_loop && ext->active_loop->start_ms == dat_loop->start_ms &&
                                         ext->active_loop->end_ms == dat_loop->end_ms)
                                      : !ext->active_loop;
    if (!loops_agree) errors.push_back("Mismatched active loops for track " + id);
    if (ext->path != track.file_path)
      errors.push_back("ANLZ0000.EXT PPTH `" + ppth_form(ext->path) + "` != PDB path `" + track.file_path + "`");
    // PWV4 has a fixed size; PWV3 and PWV5 may vary but must be equal and not zero.
    if (ext->pwv3 == 0 || ext->pwv4 != 1200 || ext->pwv5 != ext->pwv3)
      errors.push_back("ANLZ0000.EXT for `" + track.title + "` missing PWV3/PWV4/PWV5 waveforms");
    if (ext->phrase_count == 0) errors.push_back("ANLZ0000.EXT for `" + track.title + "` missing PSSI phrase blocks");
    // Finds repeated hot cue numbers: 1, 2, 2 leaves two in the set against three cues, so
    // cues_agree is false.
    std::set<std::uint32_t> numbers;
    for (const auto& c : ext->pco2_hot_cues) numbers.insert(c.hot_cue);
    const CueSet ext_cues{triples(ext->pco2_hot_cues), triples(ext->pco2_memory_cues), triples(ext->pco2_loops)};
    const bool cues_agree = count_tag(*ext, "PCO2") == 2 && dat_summary && dat_summary->cues == ext_cues &&
                            numbers.size() == ext->pco2_hot_cues.size();
    if (!cues_agree) errors.push_back("Missing, duplicated or mismatched DAT/EXT cues for track " + id);
    // Counts what the EXT holds, even when the cues were just reported as mismatched.
    hot_cues += ext->pco2_hot_cues.size();
  }

  // Read even if the DAT or EXT failed, since it needs nothing from them.
  if (auto two = reader.read(with_anlz_extension(dat_path, "2EX"))) {
    if (two->path != track.file_path)
      errors.push_back("ANLZ0000.2EX PPTH `" + ppth_form(two->path) + "` != PDB path `" + track.file_path + "`");
    if (two->pwv6 != 1200 || two->pwv7 == 0)
      errors.push_back("ANLZ0000.2EX for `" + track.title + "` missing PWV6/PWV7 3-Band waveforms");
  }
}

}  // namespace kavrel::engine::club_usb
