/*
 * Decides where one track's audio goes on the stick and produces the file in the staging area,
 * reading the stick but writing only below the staging root. prepare_track_audio_staged finds and
 * inspects the source, decodes it first if it has to be transcoded, then tries destination names
 * until one is free or already holds the same audio. After that it writes the staged file if one
 * is needed and fills in size, rates and samples from the file that counts. The set of used paths
 * is shared by the tracks of an export, so each call must get the same one.
 */
#include "club_usb/export/track_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "club_usb/export/audio_inspection.h"
#include "club_usb/stick_files.h"
#include "club_usb/transaction/stick_stat.h"
#include "contracts/text_util.h"
#include "imports/import_helpers.h"
#include "io/audio_writers.h"
#include "io/wav_reader.h"

namespace kavrel::engine::club_usb {

namespace {

using io::IoError;
using io::IoResult;

constexpr std::size_t kChunk = 65536;

// Follows links, so a library entry that is a link to an audio file counts as its target. A
// failing stat reads as not regular.
bool is_regular_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Joining a path with an absolute right-hand side discards the left one, so "/Contents/a.wav" has
// to become "Contents/a.wav" before it is put below a root.
std::string strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return std::string(s);
}

IoResult<OwnedFd> open_read(const fs::path& p) {
  OwnedFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  return fd;
}

// Byte-for-byte equality of two files, in 64 KiB steps.
IoResult<bool> same_contents(const fs::path& source, const fs::path& existing) {
  auto a = open_read(source);
  if (!a) return a.take_error();
  auto b = open_read(existing);
  if (!b) return b.take_error();
  std::vector<char> x(kChunk), y(kChunk);
  for (;;) {
    auto got = read_up_to(a.value().get(), x.data(), kChunk);
    if (!got) return got.take_error();
    const std::size_t n = got.value();
    if (n == 0) break;
    // Asks for just as many bytes as the source gave, which keeps both files in step; fewer bytes
    // mean the existing file is shorter.
    auto other = read_up_to(b.value().get(), y.data(), n);
    if (!other) return other.take_error();
    if (other.value() != n || std::memcmp(x.data(), y.data(), n) != 0) return false;
  }
  // The source has ended here, so one more byte in the existing file means it is longer and
  // therefore different.
  char extra = 0;
  auto tail = read_up_to(b.value().get(), &extra, 1);
  if (!tail) return tail.take_error();
  return tail.value() == 0;
}

// A 24-bit stereo WAV holding exactly the samples the WAV writer would make of `audio`.
bool same_transcode(const fs::path& existing, const io::DecodedAudio& audio) {
  std::string error;
  auto reader = io::WavReader::open_file(existing.string(), error);
  // A file that cannot be read as WAV counts as different, not as a failure, so the caller moves
  // on to another name.
  if (!reader) return false;
  const io::WavSpec& header = reader->spec();
  const std::size_t frames = std::min(audio.left.size(), audio.right.size());
  // The header is compared before any sample. Declared samples count both channels: 1000 frames
  // must declare 2000.
  if (header.channels != 2 || header.bits_per_sample != 24 || header.format != io::WavSampleFormat::Int ||
      header.sample_rate != audio.sample_rate || reader->declared_samples() != 2 * static_cast<std::uint64_t>(frames))
    return false;
  float sample = 0.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    for (const float expected : {audio.left[i], audio.right[i]}) {
      if (reader->read_sample(sample, error) != io::WavReader::ReadStatus::Sample) return false;
      // Both sides are compared as 24-bit integers, full scale being 2^23 = 8388608: a sample read
      // as 0.5 becomes 4194304.
      if (static_cast<std::int32_t>(std::lround(static_cast<double>(sample) * 8388608.0)) != io::float_to_pcm24(expected))
        return false;
    }
  }
  // Samples beyond the expected ones, or a read error at this point, also make the file different.
  return reader->read_sample(sample, error) == io::WavReader::ReadStatus::End;
}

// Creates `to` (never over anything) with the bytes of `from`, synced once.
io::IoStatus copy_new_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return IoError::os(ec);
  auto in = open_read(from);
  if (!in) return in.take_error();
  OwnedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out.valid()) return os_error(errno);
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto got = read_up_to(in.value().get(), buf.data(), buf.size());
    if (!got) return got.take_error();
    if (got.value() == 0) break;
    std::size_t put = 0;
    while (put < got.value()) {
      // write may take fewer bytes than offered, so the rest is offered again; an interrupted call
      // is simply repeated.
      const ssize_t w = ::write(out.get(), buf.data() + put, got.value() - put);
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      put += static_cast<std::size_t>(w);
    }
  }
  if (::fsync(out.get()) != 0) return os_error(errno);
  return io::Ok{};
}

// Gives kilobits per second, never below 128. PCM is computed from its format for two channels, so
// 16 bits at 44100 Hz give 1411 with the fraction dropped. Other formats use the average over the
// file: 10,000,000 bytes in 200 s give 400.
std::uint32_t bit_rate_of(std::string_view ext, std::uint16_t depth, std::uint32_t rate, std::uint64_t size,
                          double duration) {
  std::uint64_t kbps = 0;
  if (ext == "wav" || ext == "aif" || ext == "aiff") {
    kbps = static_cast<std::uint64_t>(depth) * rate * 2 / 1000;
  } else {
    // The lower bound keeps a zero, negative or NaN duration out of the division.
    const double d = duration >= 0.1 ? duration : 0.1;
    const double v = std::round(static_cast<double>(size) * 8.0 / d / 1000.0);
    // The negated test also catches NaN, and the upper bound comes before the cast because
    // converting an out-of-range double to an integer is undefined.
    kbps = !(v > 0) ? 0 : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(v);
  }
  if (kbps > 4294967295u) kbps = 4294967295u;
  return kbps < 129 ? 128 : static_cast<std::uint32_t>(kbps);
}

StagedTrackAudio metadata_only(const TrackAudioRequest& rq, const fs::path& source, UsedRelPaths& used) {
  const std::string own = source.extension().native();
  // Keeps the letter case of the extension, unlike stored_extension.
  const std::string ext = own.size() > 1 && contracts::is_valid_utf8(own) ? own.substr(1) : "wav";
  StagedTrackAudio r;
  r.contents_path = allocate_unique_usb_contents_rel_path(rq.artist, rq.album, rq.title, ext, used);
  r.stick_path = rq.stick_root / strip_leading_slashes(r.contents_path);
  r.sample_rate = is_pcm_rate(rq.library_sample_rate) ? rq.library_sample_rate : 44100;
  r.bit_depth = 16;
  // 16 bits times two channels is 32 bits a frame, so 44100 Hz gives 1411.
  r.bit_rate = r.sample_rate * 32 / 1000;
  r.status = StagedAudioStatus::MetadataOnly;
  r.warnings.push_back("source file `" + stick_relative_path(rq.stick_root, source) +
                       "` missing; exported metadata-only reference `" +
                       stick_relative_path(rq.stick_root, r.stick_path) + "`");
  return r;
}

}  // namespace

// The extension includes its dot, so a length of one or less means there is none. "Track.WAVE"
// gives "wav".
std::string stored_extension(const fs::path& source) {
  const std::string own = source.extension().native();
  if (own.size() <= 1 || !contracts::is_valid_utf8(own)) return "wav";
  std::string ext = ascii_lower(own.substr(1));
  return ext == "wave" ? "wav" : ext;
}

IoResult<StagedTrackAudio> prepare_track_audio_staged(const TrackAudioRequest& rq, UsedRelPaths& used) {
  auto resolved = imports::resolve_uri_to_path(rq.location);
  const fs::path source = resolved ? fs::path(resolved.value()) : fs::path(rq.location);
  if (!is_regular_following_links(source)) {
    if (rq.strict_copy)
      return IoError::os(std::make_error_code(std::errc::no_such_file_or_directory),
                         "source audio file not found for club USB export: " +
                             stick_relative_path(rq.stick_root, source));
    return metadata_only(rq, source, used);
  }
  auto inspected = inspect_club_audio_file(source, rq.legacy_flac);
  if (!inspected) return stick_relative_io_error(rq.stick_root, source, inspected.take_error());
  const ClubAudioInspection& info = inspected.value();

  StagedTrackAudio r;
  std::string ext = stored_extension(source);
  const bool transcode = info.needs_transcoding;
  std::uint32_t rate = info.sample_rate;
  if (transcode) {
    // Refused before a destination name is allocated, so `used` is left as it was.
    if (!rq.transcode_allowed) return IoError::unsupported(info.issue.value_or(""));
    // A rate that is_pcm_rate rejects becomes 44100 if it is not above that, otherwise 48000.
    rate = is_pcm_rate(info.sample_rate) ? info.sample_rate : info.sample_rate <= 44100 ? 44100 : 48000;
    r.warnings.push_back(rq.title + ": " + info.issue.value_or(""));
    // Decoding comes before the search for a name because same_transcode compares these samples
    // with files on the stick.
    auto decoded = io::decode_audio_file(source.string(), rate, io::DecodeBudget::for_tracks());
    if (!decoded) return stick_relative_io_error(rq.stick_root, source, decoded.take_error());
    r.decoded = std::move(decoded.value());
    ext = "wav";
  }

  fs::path staged;
  bool unchanged = false;
  // Each `continue` asks for another name, so the loop needs the allocator to record in `used`
  // what it has handed out.
  for (;;) {
    r.contents_path = allocate_unique_usb_contents_rel_path(rq.artist, rq.album, rq.title, ext, used);
    const std::string rel = strip_leading_slashes(r.contents_path);
    r.stick_path = rq.stick_root / rel;
    staged = rq.staging_root / rel;
    const bool final_present = exists_no_follow(r.stick_path);
    if (!final_present) {
      // A name free on the stick may still be taken in the staging area.
      if (!exists_no_follow(staged)) break;
      continue;
    }
    struct stat st {};
    if (::lstat(r.stick_path.c_str(), &st) != 0) return os_error(errno);
    // lstat does not follow links, so a link or directory under this name is passed over even if
    // it leads to identical audio.
    if (!S_ISREG(st.st_mode)) continue;
    if (transcode) {
      if (same_transcode(r.stick_path, *r.decoded)) {
        unchanged = true;
        break;
      }
      continue;
    }
    // The size is the cheap test and spares reading both files in full.
    if (static_cast<std::uint64_t>(st.st_size) != info.size) continue;
    auto same = same_contents(source, r.stick_path);
    if (!same) return same.take_error();
    if (same.value()) {
      unchanged = true;
      break;
    }
  }

  // From here on the track is described by this file: the one already on the stick, or the staged
  // one.
  const fs::path record = unchanged ? r.stick_path : staged;
  if (unchanged) {
    r.status = StagedAudioStatus::Unchanged;
  } else if (transcode) {
    // The 24 bits must agree with what same_transcode expects, or a repeated export would not
    // recognise its own files.
    auto written = io::write_wav_16_or_24(staged.string(), rate, r.decoded->left, r.decoded->right, 24);
    if (!written) return written.take_error();
    auto synced = sync_existing_file(staged);
    if (!synced) return synced.take_error();
    r.status = StagedAudioStatus::Transcoded;
  } else {
    auto copied = copy_new_file(source, staged);
    if (!copied) return copied.take_error();
    r.status = StagedAudioStatus::Copied;
  }

  if (!transcode) {
    // Transcoded tracks already hold their samples. For the others a failed decode costs only a
    // warning, and the duration below then comes from the request.
    auto decoded = io::decode_audio_file(record.string(), 0, io::DecodeBudget::for_tracks());
    if (decoded) {
      r.decoded = std::move(decoded.value());
    } else {
      r.warnings.push_back("waveform decode fallback for `" + stick_relative_path(rq.stick_root, r.stick_path) +
                           "`: " + stick_relative_error(rq.stick_root, record, decoded.error()));
    }
  }
  struct stat st {};
  // Measured after writing, since a transcoded file differs in size from its source.
  r.size = ::stat(record.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  r.sample_rate = rate;
  // An inspected depth of 0 is stored as 16.
  r.bit_depth = transcode ? 24 : info.bits_per_sample == 0 ? 16 : info.bits_per_sample;
  const double duration = r.decoded ? r.decoded->duration_s : rq.duration_s;
  r.bit_rate = bit_rate_of(ext, r.bit_depth, r.sample_rate, r.size, duration);
  return r;
}

}  // namespace kavrel::engine::club_usb
