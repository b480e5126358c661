/*
 * Renders the cue sheet and the tracklist of a take as text and creates each as a new file next to
 * the audio. write_sidecars drives it: it checks the audio name, renders a text, gets possible
 * paths from sidecar_candidates and hands both to write_first_free. A failed cue sheet does not
 * stop the tracklist. Titles, artists, decks and file names pass through clean_field first, so a
 * stray quote or line break cannot upset the line structure of either file.
 */
#include "recording/sidecar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "contracts/text_util.h"
#include "recording/media_sink.h"

namespace kavrel::engine::recording::sidecar {

using contracts::unexpected;

namespace {

// Cue track numbers have two digits, 01 to 99. render_cue counts the rest in a closing remark;
// render_tracklist has no such limit.
constexpr std::size_t kCueTracks = 99;

// At least two digits.
std::string two(unsigned __int128 v) {
  // Digits are peeled off by hand because std::to_string has no overload for the 128-bit positions
  // of render_cue.
  std::string digits;
  // The body runs at least once, so 0 yields a digit and comes out as "00".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits.size() < 2 ? "0" + digits : digits;
}

// The name without its last extension; the whole name when there is no stem.
std::string stem_of(std::string_view name) {
  // Only the last extension goes: "mix.v2.wav" gives "mix.v2", while ".wav" stays whole because a
  // leading dot starts no extension.
  const std::string stem = fs::path(std::string(name)).stem().native();
  return stem.empty() ? std::string(name) : stem;
}

// Hours do not wrap: 3725 s gives 01:02:05 and 360000 s gives 100:00:00.
std::string clock_hms(std::uint64_t s) { return two(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60); }

}  // namespace

std::string clean_field(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  char32_t c = 0;
  for (std::size_t at = 0, n = 0; (n = contracts::utf8_next(text, at, c)) != 0; at += n) {
    if (c == U'"')
      c = U'\'';
    else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      c = U' ';
    contracts::append_utf8(replaced, c);
  }
  // Trimming has to follow the replacement: a tab or line break at either end is a blank by now
  // and goes too.
  const std::string_view trimmed = contracts::trim_unicode(replaced);
  std::string out;
  std::size_t count = 0;
  // Counts characters, not bytes, and copies whole sequences, so the cut never splits one: 250
  // two-byte letters become 200 letters in 400 bytes.
  for (std::size_t at = 0, n = 0; count < 200 && (n = contracts::utf8_next(trimmed, at, c)) != 0; at += n, ++count)
    out.append(trimmed.substr(at, n));
  return out;
}

std::string render_cue(std::string_view name, RecordingFormat format, std::uint32_t sample_rate,
                       std::span<const TrackStart> tracks) {
  const std::string clean_name = clean_field(name);
  // The extension is removed before cleaning; after the cut to 200 characters a long name might
  // have lost it, and an earlier dot would be taken for its start.
  const std::string stem = clean_field(stem_of(name));
  std::string out = "REM COMMENT \"Recorded with KavrelDJ\"\n";
  out += "TITLE \"" + stem + "\"\n";
  // Every format except MP3 is declared as WAVE, FLAC included.
  out += "FILE \"" + clean_name + "\" " + (format == RecordingFormat::Mp3 ? "MP3" : "WAVE") + "\n";
  // Without track starts the whole file becomes one track named after it.
  if (tracks.empty()) {
    out += "  TRACK 01 AUDIO\n    TITLE \"" + stem + "\"\n    INDEX 01 00:00:00\n";
    return out;
  }
  const unsigned __int128 rate = sample_rate == 0 ? 1 : sample_rate;
  // CD frames of a late start at a low rate may pass 64 bits.
  unsigned __int128 previous = 0;
  for (std::size_t i = 0; i < tracks.size() && i < kCueTracks; ++i) {
    const TrackStart& t = tracks[i];
    // Positions count 75 CD frames per second. Multiplying first keeps the fraction: frame 441000
    // at 44100 Hz gives 750, shown as 00:10:00.
    unsigned __int128 p = static_cast<unsigned __int128>(t.frame) * 75 / rate;
    // Index positions must rise strictly, so a start at or before its predecessor moves one CD
    // frame past it: 750, 750 becomes 750, 751.
    if (i > 0 && p <= previous) p = previous + 1;
    previous = p;
    out += "  TRACK " + two(i + 1) + " AUDIO\n";
    out += "    TITLE \"" + clean_field(t.title) + "\"\n";
    if (const std::string artist = clean_field(t.artist); !artist.empty()) out += "    PERFORMER \"" + artist + "\"\n";
    out += "    REM DECK " + clean_field(t.deck) + "\n";
    // Audio ahead of the first track start becomes that track's pregap, so the sheet still covers
    // the file from zero.
    if (i == 0 && p != 0) out += "    INDEX 00 00:00:00\n";
    // 4500 is 60 × 75, one minute: p = 14000 gives 03:06:50.
    out += "    INDEX 01 " + two(p / 4500) + ":" + two(p / 75 % 60) + ":" + two(p % 75) + "\n";
  }
  if (tracks.size() > kCueTracks)
    out += "REM NOTE \"" + std::to_string(tracks.size() - kCueTracks) +
           " more track starts are in the tracklist file\"\n";
  return out;
}

// Times are cut to whole seconds and starts are listed as logged, so two tracks may show the same
// time here although the cue sheet moves them apart.
std::string render_tracklist(std::string_view name, std::uint32_t sample_rate, std::uint64_t total_frames,
                             std::span<const TrackStart> tracks) {
  const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
  std::string out = "KavrelDJ mix recording\n";
  out += "File: " + clean_field(name) + "\n";
  out += "Duration: " + clock_hms(total_frames / rate) + "\n";
  out += "Tracks: " + std::to_string(tracks.size()) + "\n\n";
  if (tracks.empty()) out += "No track starts were logged during this take.\n";
  for (const TrackStart& t : tracks) {
    const std::string artist = clean_field(t.artist);
    out += "[" + clock_hms(t.frame / rate) + "] ";
    if (!artist.empty()) out += artist + " - ";
    out += clean_field(t.title) + " (Deck " + clean_field(t.deck) + ")\n";
  }
  return out;
}

std::vector<fs::path> sidecar_candidates(const fs::path& audio_path, std::string_view extension) {
  // A bare file name has no parent path, so the current folder stands in for it.
  const fs::path folder = audio_path.parent_path().empty() ? fs::path(".") : audio_path.parent_path();
  std::vector<fs::path> out;
  const std::string name = audio_path.filename().native();
  const std::string stem = audio_path.stem().native();
  if (!stem.empty() && contracts::is_valid_utf8(stem)) out.push_back(folder / (stem + std::string(extension)));
  if (!name.empty() && contracts::is_valid_utf8(name)) {
    fs::path whole = folder / (name + std::string(extension));
    // A name without extension gives the same path twice ("take" gives "take.cue"); it is listed
    // once.
    if (out.empty() || out.front() != whole) out.push_back(std::move(whole));
  }
  return out;
}

contracts::Expected<fs::path, std::string> write_first_free(std::span<const fs::path> candidates,
                                                            std::string_view bytes, std::string_view label) {
  // Remains the error text if the list of candidates is empty.
  std::string current = "no usable file name for the " + std::string(label);
  for (const fs::path& path : candidates) {
    const std::string shown = contracts::utf8_lossy(path.native());
    // O_EXCL makes the existence test and the creation one step, so a file appearing in between is
    // not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    IoStatus status = io::Ok{};
    if (fd >= 0) {
      FileSink file(fd);
      status = file.write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      if (status) status = file.sync_data();
      if (status) {
        // The folder is synced after the data so that the new name is durable too; the outcome
        // does not change the result.
        sync_folder_of(path);
        return path;
      }
    } else {
      status = os_error(errno);
    }
    // Removes only a file this call has created, so no half-written text stays behind. If open
    // failed, the path may be someone else's file.
    if (fd >= 0) ::unlink(path.c_str());
    // Only a taken name leads on to the next candidate; other errors, such as a full disk, end the
    // search at once.
    if (io_kind(status.error()) == IoKind::AlreadyExists) {
      current = std::string(label) + " not written: `" + shown + "` already exists and is never overwritten";
      continue;
    }
    return unexpected(std::string(label) + " not written to `" + shown + "`: " + status.error().message);
  }
  return unexpected(std::move(current));
}

SidecarReport write_sidecars(const fs::path& audio_path, RecordingFormat format, std::uint32_t sample_rate,
                             std::uint64_t total_frames, std::span<const TrackStart> tracks) {
  SidecarReport report;
  const std::string name = audio_path.filename().native();
  // Checked once up front, because both texts quote the name; this gives one warning instead of
  // one per file.
  if (name.empty() || !contracts::is_valid_utf8(name)) {
    report.warnings.emplace_back("sidecars not written: the audio file name is not valid text");
    return report;
  }
  auto put = [&](const std::string& text, std::string_view extension, std::string_view label,
                 std::optional<fs::path>& written) {
    auto path = write_first_free(sidecar_candidates(audio_path, extension), text, label);
    if (path)
      written = std::move(*path);
    else
      report.warnings.push_back(std::move(path.error()));
  };
  put(render_cue(name, format, sample_rate, tracks), ".cue", "cue sheet", report.cue_path);
  put(render_tracklist(name, sample_rate, total_frames, tracks), ".tracklist.txt", "tracklist", report.tracklist_path);
  return report;
}

}  // namespace kavrel::engine::recording::sidecar
