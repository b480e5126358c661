/*
 * Keeps a small JSON marker beside a recording while it runs, so that a take cut short can be
 * found and repaired afterwards. create_marker writes, locks and registers the marker;
 * remove_marker or release_marker ends that hold. Listing, dismissing and finalising first ask
 * is_active about takes of this process, then probe the file lock for takes of others, and then
 * parse the marker through read_marker. Finalising a WAV rebuilds its header from the file's size.
 * The list of active markers is process-wide and guarded by one mutex, and its entries own the
 * descriptors that hold the locks.
 */
#include "recording/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"
#include "contracts/text_util.h"
#include "recording/wav.h"

namespace kavrel::engine::recording {

namespace json = contracts::json;
using contracts::unexpected;

namespace {

constexpr std::uint64_t kMarkerLimit = 16384;

std::string shown(const fs::path& p) { return contracts::utf8_lossy(p.native()); }
std::string quoted(const fs::path& p) { return "`" + shown(p) + "`"; }

// Absolute with links resolved; a marker already deleted keeps the resolved form of its folder, so
// it still matches the entry made while it existed.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

// The markers of the takes running in this process, each with the descriptor that holds its lock.
struct ActiveMarker {
  fs::path path;
  int fd = -1;
};
std::mutex g_active_mutex;
std::vector<ActiveMarker> g_active;  // NOLINT: process-wide by design

// Descriptors are collected under the mutex and closed after it is dropped. Closing one also gives
// up its file lock. An unregistered path closes nothing.
void release_canonical(const fs::path& canon) {
  std::vector<int> to_close;
  {
    std::lock_guard<std::mutex> lock(g_active_mutex);
    auto it = std::remove_if(g_active.begin(), g_active.end(), [&](const ActiveMarker& m) {
      if (m.path != canon) return false;
      to_close.push_back(m.fd);
      return true;
    });
    g_active.erase(it, g_active.end());
  }
  for (int fd : to_close)
    if (fd >= 0) ::close(fd);
}

// A lock taken on a marker while it is looked at (shared, so that listings never hide markers from
// each other) or dismissed and finalised (exclusive); refused while a take of another process
// holds the marker.
class MarkerProbe {
 public:
  enum Mode { kLook = LOCK_SH, kChange = LOCK_EX };
  // Opening without blocking keeps a FIFO of that name from stalling the call. If the open fails,
  // held_elsewhere stays false and the caller goes on to read_marker, which has its own open and
  // error text.
  MarkerProbe(const fs::path& marker, Mode mode) {
    fd_ = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;  // read_marker refuses it later
    // LOCK_NB makes a conflict come back at once as EWOULDBLOCK, the one error that counts as
    // held. An interrupted call is repeated.
    while (::flock(fd_, mode | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      held_elsewhere_ = errno == EWOULDBLOCK;
      break;
    }
  }
  ~MarkerProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and drop the lock early.
  MarkerProbe(const MarkerProbe&) = delete;
  MarkerProbe& operator=(const MarkerProbe&) = delete;
  bool held_elsewhere() const { return held_elsewhere_; }

 private:
  int fd_ = -1;
  bool held_elsewhere_ = false;
};

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 rather than a huge unsigned number.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// With a negative offset it writes at the file's current position, otherwise pwrite starts at the
// offset given. Short writes are carried on: if 50 of 80 bytes go out at offset 0, the next call
// writes 30 at offset 50.
IoStatus write_fd_all(int fd, std::span<const std::uint8_t> bytes, off_t at = -1) {
  while (!bytes.empty()) {
    const ssize_t n = at < 0 ? ::write(fd, bytes.data(), bytes.size()) : ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return rec_error(RecErrc::write_zero, "failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    if (at >= 0) at += n;
  }
  return io::Ok{};
}

// Up to `limit` bytes from the start of an open file (interrupted reads repeated).
IoResult<std::string> read_prefix(int fd, std::size_t limit) {
  // Sized to the limit, then cut to what was read, so a shorter file gives a shorter string and no
  // error.
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::pread(fd, out.data() + got, limit - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Accepts just the shapes listed below: stereo, with audio starting at byte 80 for PCM or 94 for
// float. Both offsets lie within the 128 bytes read. Anything else gives nothing, which keeps
// finalize_recovered from rewriting it.
std::optional<InspectedWav> inspect_fd(int fd, std::uint64_t file_size) {
  auto head = read_prefix(fd, 128);
  if (!head) return std::nullopt;
  const std::string& h = head.value();
  const auto layout = wav::parse_layout({reinterpret_cast<const std::uint8_t*>(h.data()), h.size()});
  if (!layout || layout->channels != 2) return std::nullopt;
  InspectedWav out;
  if (!layout->is_float && layout->bits_per_sample == 16 && layout->data_offset == 80)
    out.sample_format = SampleFormat::Pcm16;
  else if (!layout->is_float && layout->bits_per_sample == 24 && layout->data_offset == 80)
    out.sample_format = SampleFormat::Pcm24;
  else if (layout->is_float && layout->bits_per_sample == 32 && layout->data_offset == 94)
    out.sample_format = SampleFormat::Float32;
  else
    return std::nullopt;
  const std::uint64_t block = layout->bits_per_sample / 8u * 2u;
  out.data_offset = layout->data_offset;
  // A file shorter than its header counts as 0 instead of wrapping, and the division drops a
  // partial frame. With 16-bit audio, 1,000,082 bytes less 80 is 1,000,002, or 250,000 whole
  // frames.
  out.frames_on_disk = (file_size > layout->data_offset ? file_size - layout->data_offset : 0) / block;
  // Limited by the length in the header, which can lag behind the file: a stated 400,000 bytes
  // gives 100,000 playable frames of those 250,000.
  out.playable_frames = std::min(layout->data_len / block, out.frames_on_disk);
  out.sample_rate = layout->sample_rate;
  return out;
}


}  // namespace

// The key names must match kFields in read_marker, which reads this text back.
std::string RecoveryMarker::to_json() const {
  json::Writer w;
  w.begin_object()
      .key("version")
      .unsigned_integer(version)
      .key("audioFile")
      .string(audio_file)
      .key("format")
      .string(format)
      .key("sampleFormat")
      .string(contracts::to_text(sample_format))
      .key("mp3BitrateKbps")
      .unsigned_integer(mp3_bitrate_kbps)
      .key("startedUnixS")
      .unsigned_integer(started_unix_s)
      .end_object();
  return w.take();
}

void RecoverableRecording::write_json(json::Writer& w) const {
  auto text = [](std::string_view s) {
    json::Writer t;
    t.string(s);
    return t.take();
  };
  std::string duration = "null";
  if (duration_s) {
    json::Writer t;
    t.f64(*duration_s);
    duration = t.take();
  }
  write_sorted_object(w, {{"markerPath", text(marker_path)},
                          {"audioPath", text(audio_path)},
                          {"format", text(format)},
                          {"audioExists", audio_exists ? "true" : "false"},
                          {"bytes", std::to_string(bytes)},
                          {"sampleRate", std::to_string(sample_rate)},
                          {"playableFrames", std::to_string(playable_frames)},
                          {"framesOnDisk", std::to_string(frames_on_disk)},
                          {"durationS", duration},
                          {"startedUnixS", std::to_string(started_unix_s)}});
}

// Replaces the extension, so set.wav and set.mp3 in one folder share set.recovering, and
// create_marker refuses the second while the first marker exists.
fs::path marker_path_for(const fs::path& recording) {
  fs::path m = recording;
  m.replace_extension("recovering");
  return m;
}

// On success the descriptor stays open in g_active, so the lock lasts until release_marker or
// remove_marker. A failure after the file is made closes and deletes it. The audio name is stored
// without its folder, so the pair can be moved together.
IoResult<fs::path> create_marker(const fs::path& recording, const RecordingOptions& options) {
  const fs::path marker = marker_path_for(recording);
  const std::string name = recording.filename().native();
  if (!contracts::is_valid_utf8(name)) return rec_error(RecErrc::invalid_input, "recording file name is not valid text");
  RecoveryMarker m;
  m.audio_file = name;
  m.format = std::string(format_name(options.format));
  m.sample_format = options.sample_format;
  m.mp3_bitrate_kbps = options.format == RecordingFormat::Mp3 ? options.mp3_bitrate_kbps : 0;
  m.started_unix_s = unix_now();
  const std::string text = m.to_json();

  // O_EXCL makes an existing marker an error, so the marker of an unfinished take is not
  // overwritten.
  const int fd = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  auto fail = [&](IoError e) -> IoResult<fs::path> {
    ::close(fd);
    ::unlink(marker.c_str());
    return e;
  };
  // Nobody else knows the new file yet, so the lock is free.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return fail(os_error(errno));
  if (auto s = write_fd_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !s)
    return fail(s.error());
  if (auto s = full_sync(fd); !s) return fail(s.error());
  sync_folder_of(marker);
  {
    std::lock_guard<std::mutex> lock(g_active_mutex);
    g_active.push_back({canonical_or_same(marker), fd});
  }
  return marker;
}

// Leaves the file on disk: once the lock is gone, list_recoverable can show the marker.
void release_marker(const fs::path& marker) { release_canonical(canonical_or_same(marker)); }

// Knows this process alone. Both sides are resolved, so a relative and an absolute spelling can
// match.
bool is_active(const fs::path& marker) {
  const fs::path canon = canonical_or_same(marker);
  std::lock_guard<std::mutex> lock(g_active_mutex);
  return std::any_of(g_active.begin(), g_active.end(), [&](const ActiveMarker& m) { return m.path == canon; });
}

IoStatus remove_marker(const fs::path& marker) {
  const fs::path canon = canonical_or_same(marker);
  // Deleted while still locked, so no other process sees a released marker in between.
  const int rc = ::unlink(marker.c_str());
  // Saved at once because the close inside release_canonical may change errno.
  const int err = errno;
  release_canonical(canon);
  // A marker already gone counts as removed. On other errors the file stays, yet its entry and
  // lock have been given up.
  if (rc != 0 && err != ENOENT) return os_error(err);
  if (rc == 0) sync_folder_of(marker);
  return io::Ok{};
}

// Checks the name, then file type and size, contents, JSON, and last the meaning of the fields. It
// takes no lock itself; the callers here hold a MarkerProbe around it.
contracts::Expected<RecoveryMarker, std::string> read_marker(const fs::path& marker) {
  const std::string ext = marker.extension().native();
  if (ext != ".recovering") return unexpected(quoted(marker) + " is not a .recovering marker");
  struct stat st {};
  if (::stat(marker.c_str(), &st) != 0)
    return unexpected("cannot read marker " + quoted(marker) + ": " + os_error(errno).message);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMarkerLimit)
    return unexpected(quoted(marker) + " is not a recording marker");
  const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected("cannot read marker " + quoted(marker) + ": " + os_error(errno).message);
  auto text = read_prefix(fd, kMarkerLimit + 1);
  ::close(fd);
  if (!text) return unexpected("cannot read marker " + quoted(marker) + ": " + text.error().message);
  // The file may have grown since it was looked at.
  if (text.value().size() > kMarkerLimit) return unexpected(quoted(marker) + " is not a recording marker");
  if (!contracts::is_valid_utf8(text.value()))
    return unexpected("cannot read marker " + quoted(marker) + ": stream did not contain valid UTF-8");

  // Positions here are the case numbers in the switch below, so both must change together; the
  // last name falls to default.
  static constexpr std::string_view kFields[] = {"version",      "audioFile",      "format",
                                                 "sampleFormat", "mp3BitrateKbps", "startedUnixS"};
  static constexpr std::string_view kSampleFormats[] = {"pcm16", "pcm24", "float32"};
  auto decoded = json::read(text.value(), [](json::Value root) -> json::Result<RecoveryMarker> {
    RecoveryMarker m;
    json::Shape shape;
    shape.fields = kFields;
    shape.description = "struct RecoveryMarker";
    shape.allow_array = false;
    auto failure = json::read_fields(root, shape, [&](std::size_t field, json::Value v) -> std::optional<json::Error> {
      switch (field) {
        case 0: return json::assign(m.version, v.to_u32());
        case 1: return json::assign(m.audio_file, v.to_string());
        case 2: return json::assign(m.format, v.to_string());
        case 3: {
          if (v.kind() != json::Kind::string) return v.invalid_type("a sample format name");
          const auto f = contracts::enum_from_text<SampleFormat>(v.string());
          if (!f) return v.unknown_variant(v.string(), kSampleFormats);
          m.sample_format = *f;
          return std::nullopt;
        }
        case 4: return json::assign(m.mp3_bitrate_kbps, v.to_u32());
        default: return json::assign(m.started_unix_s, v.to_u64());
      }
    });
    if (failure) return unexpected(std::move(*failure));
    return m;
  });
  if (!decoded) return unexpected("marker " + quoted(marker) + " is not valid: " + decoded.error().text());
  RecoveryMarker m = std::move(*decoded);
  if (m.version != 1)
    return unexpected("marker " + quoted(marker) + " has unsupported version " + std::to_string(m.version));
  const fs::path name(m.audio_file);
  // The name must be one plain component, since it is joined to the marker's folder and
  // finalize_recovered may truncate the result. mix.wav passes; ../mix.wav has two components and
  // /mix.wav has a root.
  const bool plain = !m.audio_file.empty() && std::distance(name.begin(), name.end()) == 1 &&
                     name.filename() == name && name != "." && name != ".." && !name.has_root_path();
  if (!plain) return unexpected("marker " + quoted(marker) + " names a file outside its folder");
  if (m.format != "wav" && m.format != "mp3" && m.format != "flac")
    return unexpected("marker " + quoted(marker) + " names an unknown format `" + m.format + "`");
  return m;
}

std::optional<InspectedWav> inspect_wav(const fs::path& audio, std::uint64_t file_size) {
  const int fd = ::open(audio.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  auto out = inspect_fd(fd, file_size);
  ::close(fd);
  return out;
}

// Reports no error: a missing audio file comes back with audio_exists false and its figures left
// at their defaults. A WAV with an unknown header keeps its byte count but gets no duration.
RecoverableRecording describe(const fs::path& marker_path, const RecoveryMarker& marker) {
  RecoverableRecording r;
  const fs::path audio = marker_path.parent_path() / marker.audio_file;
  r.marker_path = shown(marker_path);
  r.audio_path = shown(audio);
  r.format = marker.format;
  r.started_unix_s = marker.started_unix_s;
  struct stat st {};
  r.audio_exists = ::stat(audio.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!r.audio_exists) return r;
  r.bytes = static_cast<std::uint64_t>(st.st_size);
  if (marker.format == "wav") {
    if (auto w = inspect_wav(audio, r.bytes)) {
      r.sample_rate = w->sample_rate;
      r.playable_frames = w->playable_frames;
      r.frames_on_disk = w->frames_on_disk;
      // Uses the frames on disk, the length finalising would give: 14,400,000 frames at 48,000 Hz
      // is 300 s.
      if (w->sample_rate != 0) r.duration_s = static_cast<double>(w->frames_on_disk) / w->sample_rate;
    }
  } else if (marker.format == "mp3" && marker.mp3_bitrate_kbps != 0) {
    // Estimated from size and bitrate: 7,200,000 bytes * 8 / 192,000 is 300 s. FLAC gets no
    // estimate.
    r.duration_s = static_cast<double>(r.bytes) * 8.0 / (static_cast<double>(marker.mp3_bitrate_kbps) * 1000.0);
  }
  return r;
}

// A folder that cannot be opened is an error. A failure during the walk just ends it, and the
// markers found so far are used. Held or invalid markers are left out without a message.
IoResult<std::vector<RecoverableRecording>> list_recoverable(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return IoError::os(ec, ec.message());
  std::vector<fs::path> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (p.extension().native() == ".recovering") candidates.push_back(p);
  }
  std::vector<RecoverableRecording> out;
  for (const fs::path& p : candidates) {
    if (is_active(p)) continue;
    // The lambda ends the probe as soon as the marker is read, so the lock is not kept while the
    // audio is examined.
    auto marker = [&]() -> contracts::Expected<RecoveryMarker, std::string> {
      const MarkerProbe probe(p, MarkerProbe::kLook);
      if (probe.held_elsewhere()) return unexpected(std::string(kInProgress));
      return read_marker(p);
    }();
    if (!marker) continue;
    out.push_back(describe(p, *marker));
  }
  // Oldest first; takes begun in the same second are ordered by marker path.
  std::stable_sort(out.begin(), out.end(), [](const RecoverableRecording& a, const RecoverableRecording& b) {
    if (a.started_unix_s != b.started_unix_s) return a.started_unix_s < b.started_unix_s;
    return a.marker_path < b.marker_path;
  });
  return out;
}

// Deletes the marker and leaves the audio as it is. Nothing returned means success.
std::optional<std::string> dismiss_recovered(const fs::path& marker) {
  if (is_active(marker)) return std::string(kInProgress);
  // Lives to the end of the function, so the exclusive lock spans both the read and the delete.
  const MarkerProbe probe(marker, MarkerProbe::kChange);
  if (probe.held_elsewhere()) return std::string(kInProgress);
  auto m = read_marker(marker);
  if (!m) return std::move(m.error());
  if (auto s = remove_marker(marker); !s)
    return "could not remove marker " + quoted(marker) + ": " + s.error().message;
  return std::nullopt;
}

// WAV audio is repaired; for MP3 and FLAC the marker is just removed. A failed repair keeps the
// marker, and a completed one can be repeated, since it works from the file's size and not the
// length in the old header.
contracts::Expected<RecoverableRecording, std::string> finalize_recovered(const fs::path& marker) {
  if (is_active(marker)) return unexpected(std::string(kInProgress));
  const MarkerProbe probe(marker, MarkerProbe::kChange);
  if (probe.held_elsewhere()) return unexpected(std::string(kInProgress));
  auto m = read_marker(marker);
  if (!m) return unexpected(std::move(m.error()));
  const fs::path audio = marker.parent_path() / m->audio_file;
  struct stat st {};
  if (::stat(audio.c_str(), &st) != 0)
    return unexpected("recording " + quoted(audio) + " is not readable: " + os_error(errno).message);
  if (!S_ISREG(st.st_mode)) return unexpected("recording " + quoted(audio) + " is not a file");

  if (m->format == "wav") {
    const std::string untouched = quoted(audio) + " does not have a recording header this app wrote; left untouched";
    if (!inspect_wav(audio, static_cast<std::uint64_t>(st.st_size))) return unexpected(untouched);
    auto cannot = [&](const IoError& e) { return "could not complete the header of " + quoted(audio) + ": " + e.message; };
    // Never through a link: the repair truncates.
    const int fd = ::open(audio.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return unexpected(cannot(os_error(errno)));
    auto repair = [&]() -> contracts::Expected<bool, std::string> {
      struct stat now {};
      if (::fstat(fd, &now) != 0) return unexpected(cannot(os_error(errno)));
      if (!S_ISREG(now.st_mode)) return unexpected("recording " + quoted(audio) + " is not a file");
      // Size and header are taken again from the descriptor being written, since the file at that
      // path may have changed after the first look.
      const auto w = inspect_fd(fd, static_cast<std::uint64_t>(now.st_size));
      if (!w) return unexpected(untouched);
      const std::uint64_t block = bytes_per_frame(w->sample_format);
      const std::uint64_t data = w->frames_on_disk * block;
      // Cuts a partial last frame: 1,000,082 bytes of 16-bit audio become 80 + 250,000 * 4 =
      // 1,000,080.
      if (::ftruncate(fd, static_cast<off_t>(w->data_offset + data)) != 0) return unexpected(cannot(os_error(errno)));
      const auto header = wav::build_header(w->sample_rate, w->sample_format, data);
      if (auto s = write_fd_all(fd, header, 0); !s) return unexpected(cannot(s.error()));
      // Must succeed before the marker goes, or a crash could leave an incomplete header with no
      // marker pointing to it.
      if (auto s = full_sync(fd); !s) return unexpected(cannot(s.error()));
      return true;
    }();
    ::close(fd);
    if (!repair) return unexpected(std::move(repair.error()));
    sync_folder_of(audio);
  }
  // Taken after the repair, so size and playable frames are the new ones. The marker path it
  // carries is deleted next.
  RecoverableRecording described = describe(marker, *m);
  if (auto s = remove_marker(marker); !s)
    return unexpected("could not remove marker " + quoted(marker) + ": " + s.error().message);
  return described;
}

}  // namespace kavrel::engine::recording
