#include "club_usb/export/audio_inspection.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "club_usb/paths.h"
#include "club_usb/stick_files.h"
#include "contracts/text_util.h"
#include "io/audio_decode.h"
#include "io/wav_reader.h"

namespace kavrel::engine::club_usb {

namespace {

using io::IoError;
using io::IoResult;

constexpr std::uint32_t kBoxBudget = 16384;
constexpr int kMaxBoxDepth = 13;
constexpr std::size_t kMpegWindow = 65536;

std::string q(std::string_view path) { return "`" + std::string(path) + "`"; }

void add_issue(std::optional<std::string>& issue, std::string text) {
  issue = issue ? *issue + "; " + text : std::move(text);
}

ClubAudioInspection finish(ClubAudioInspection r) {
  r.needs_transcoding = r.issue.has_value();
  return r;
}

// Reads up to n bytes at `pos`; the count read, or the system error.
IoResult<std::size_t> read_at(io::ByteSource& src, std::uint64_t pos, void* out, std::size_t n) {
  if (!src.seek(pos)) return os_error(EINVAL);
  std::error_code ec;
  const std::size_t got = src.read(out, n, ec);
  if (ec) return IoError::os(ec);
  return got;
}

// A view of a source owned elsewhere, for readers that take ownership of theirs.
class BorrowedSource final : public io::ByteSource {
 public:
  explicit BorrowedSource(io::ByteSource& inner) : inner_(inner) {}
  std::size_t read(void* out, std::size_t n, std::error_code& error) override { return inner_.read(out, n, error); }
  bool seek(std::uint64_t position) override { return inner_.seek(position); }
  std::uint64_t position() const override { return inner_.position(); }
  std::uint64_t size() const override { return inner_.size(); }

 private:
  io::ByteSource& inner_;
};

// --- MP4 ------------------------------------------------------------------------------------------

IoError box_layout_error() { return IoError::corrupt("invalid or unsupported MP4 box layout"); }

bool is_type(const std::uint8_t* t, std::string_view name) { return std::memcmp(t, name.data(), 4) == 0; }

bool is_any(const std::uint8_t* t, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (is_type(t, n)) return true;
  return false;
}

io::IoStatus walk_boxes(io::ByteSource& src, std::uint64_t start, std::uint64_t end, const std::uint8_t* parent,
                        int depth, std::uint32_t& budget) {
  if (start >= end) return io::Ok{};
  if (depth >= kMaxBoxDepth) return box_layout_error();
  while (end - start >= 8 && budget > 0) {
    --budget;
    std::uint8_t head[16];
    auto got = read_at(src, start, head, 8);
    if (!got) return got.take_error();
    if (got.value() < 8) return box_layout_error();
    const std::uint64_t remaining = end - start;
    const std::uint32_t size32 = io::be32(head);
    std::uint64_t size = size32;
    std::uint64_t header = 8;
    if (size32 == 0) {
      size = remaining;
    } else if (size32 == 1 && remaining >= 16) {
      auto more = read_at(src, start + 8, head + 8, 8);
      if (!more) return more.take_error();
      if (more.value() < 8) return box_layout_error();
      size = (static_cast<std::uint64_t>(io::be32(head + 8)) << 32) | io::be32(head + 12);
      header = 16;
    }
    if (size > remaining || size < header) return box_layout_error();
    const std::uint8_t* type = head + 4;
    std::uint8_t type_copy[4];
    std::memcpy(type_copy, type, 4);
    const std::uint64_t body = start + header;
    const std::uint64_t box_end = start + size;
    const bool in_stsd = is_type(parent, "stsd");
    if (is_any(type_copy, {"moov", "moof", "trak", "traf", "mdia", "minf", "stbl", "wave"})) {
      auto r = walk_boxes(src, body, box_end, type_copy, depth + 1, budget);
      if (!r) return r;
    } else if (is_type(type_copy, "stsd")) {
      if (box_end - body < 8) return box_layout_error();
      auto r = walk_boxes(src, body + 8, box_end, type_copy, depth + 1, budget);
      if (!r) return r;
    } else if (is_any(type_copy, {"mp4a", "alac"})) {
      if (in_stsd) {
        if (box_end - body <= 27) return box_layout_error();
        std::uint8_t version_bytes[2];
        auto v = read_at(src, body + 8, version_bytes, 2);
        if (!v) return v.take_error();
        if (v.value() < 2) return box_layout_error();
        const std::uint16_t version = io::be16(version_bytes);
        if (version > 2) return box_layout_error();
        const std::uint64_t skip = version == 0 ? 28 : version == 1 ? 44 : 64;
        if (box_end - body < skip) return box_layout_error();
        auto r = walk_boxes(src, body + skip, box_end, type_copy, depth + 1, budget);
        if (!r) return r;
      }
    } else if (is_any(type_copy, {"drms", "drmi", "enca", "encv", "sinf", "pssh", "senc", "tenc"})) {
      return IoError::unsupported("DRM-protected MP4 media cannot be exported. Select an unprotected source.");
    } else if (in_stsd) {
      return IoError::unsupported("MP4 contains an unsupported sample format. Supply AAC-LC or PCM WAV.");
    }
    if (box_end >= end) return io::Ok{};
    start = box_end;
  }
  return box_layout_error();
}

IoResult<ClubAudioInspection> inspect_mp4_aac(std::uint64_t size, const StreamDecoder& decode) {
  auto facts = decode();
  if (!facts) return facts.take_error();
  ClubAudioInspection r;
  r.codec = "aac";
  r.size = size;
  r.sample_rate = facts.value().sample_rate;
  r.channels = facts.value().channels;
  r.bits_per_sample = 16;
  if ((r.sample_rate != 44100 && r.sample_rate != 48000) || r.channels > 2)
    r.issue = "AAC sample rate " + std::to_string(r.sample_rate) + " Hz requires transcode to 44.1/48 kHz WAV";
  return finish(std::move(r));
}

// --- WAV ------------------------------------------------------------------------------------------

IoResult<ClubAudioInspection> inspect_wav(io::ByteSource& src, std::string_view path) {
  if (!src.seek(0)) return os_error(EINVAL);
  std::string error;
  auto reader = io::WavReader::open(std::make_unique<BorrowedSource>(src), error);
  if (!reader) return IoError::wav(error);
  const io::WavSpec header = reader->spec();
  if (header.channels == 0 || header.sample_rate < 8000)
    return IoError::corrupt("invalid WAV header in " + q(path) + ": ch=" + std::to_string(header.channels) +
                            " sr=" + std::to_string(header.sample_rate));
  ClubAudioInspection r;
  r.codec = "wav";
  r.size = src.size();
  r.sample_rate = header.sample_rate;
  r.bits_per_sample = header.bits_per_sample;
  r.channels = header.channels;
  r.is_float = header.format == io::WavSampleFormat::Float;
  if (header.channels >= 3)
    add_issue(r.issue, "WAV has " + std::to_string(header.channels) + " channels, expected mono or stereo");
  if (!r.is_float && header.bits_per_sample != 16 && header.bits_per_sample != 24)
    add_issue(r.issue, std::to_string(header.bits_per_sample) + "-bit WAV is unsupported (requires 16 or 24-bit PCM)");
  if (r.is_float) add_issue(r.issue, "32-bit float WAV is unsupported on CDJ hardware");
  if (!is_pcm_rate(header.sample_rate))
    add_issue(r.issue, "sample rate " + std::to_string(header.sample_rate) +
                           " Hz is unsupported on CDJ hardware (requires 44.1/48/88.2/96 kHz)");
  return finish(std::move(r));
}

// --- AIFF -----------------------------------------------------------------------------------------

IoResult<ClubAudioInspection> inspect_aiff(io::ByteSource& src, std::string_view path) {
  const std::uint64_t size = src.size();
  std::uint8_t head[12];
  auto got = read_at(src, 0, head, 12);
  if (!got) return got.take_error();
  const bool aifc = got.value() == 12 && is_type(head + 8, "AIFC");
  if (got.value() < 12 || !is_type(head, "FORM") || !(is_type(head + 8, "AIFF") || aifc))
    return IoError::corrupt("invalid AIFF FORM header in " + q(path));
  const IoError missing = IoError::corrupt("AIFF " + q(path) + " missing COMM chunk");
  std::uint64_t offset = 12;
  std::uint32_t chunk_size = 0;
  for (;;) {
    if (size < 20) return missing;
    std::uint8_t chunk[8];
    if (!src.seek(offset)) return os_error(EINVAL);
    std::error_code ec;
    if (src.read(chunk, 8, ec) != 8 || ec) return missing;
    chunk_size = io::be32(chunk + 4);
    if (is_type(chunk, "COMM")) break;
    const std::uint64_t step = 8 + static_cast<std::uint64_t>(chunk_size) + (chunk_size & 1);
    if (offset > std::numeric_limits<std::uint64_t>::max() - step) return missing;
    const std::uint64_t next = offset + step;
    if (next > size || size - next < 8) return missing;
    offset = next;
  }
  if (size < offset + 26 || chunk_size < 18) return IoError::corrupt("truncated AIFF COMM chunk in " + q(path));
  std::uint8_t comm[32] = {};
  auto body = read_at(src, offset + 8, comm, std::min<std::uint32_t>(chunk_size, 32));
  if (!body) return body.take_error();
  ClubAudioInspection r;
  r.codec = "aiff";
  r.size = size;
  r.channels = io::be16(comm);
  r.bits_per_sample = io::be16(comm + 6);
  const double rate = std::round(decode_ieee80_sample_rate(comm + 8));
  r.sample_rate = !(rate > 0) ? 0u : rate >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rate);
  if (aifc && chunk_size > 21 && body.value() >= 22) r.is_float = is_any(comm + 18, {"FL32", "fl32", "fl64"});
  const bool plays = !aifc && (r.bits_per_sample == 16 || r.bits_per_sample == 24) &&
                     (r.channels == 1 || r.channels == 2) && !r.is_float && is_pcm_rate(r.sample_rate);
  if (!plays)
    r.issue = "AIFF (" + std::to_string(r.sample_rate) + " Hz, " + std::to_string(r.bits_per_sample) +
              "-bit, float=" + (r.is_float ? "true" : "false") + ") requires transcoding to 24-bit PCM WAV";
  return finish(std::move(r));
}

// --- FLAC -----------------------------------------------------------------------------------------

IoResult<ClubAudioInspection> inspect_flac(io::ByteSource& src, std::string_view path, bool legacy) {
  std::uint8_t b[42];
  auto got = read_at(src, 0, b, sizeof b);
  if (!got) return got.take_error();
  // The first metadata block of a FLAC stream is its 34-byte STREAMINFO. Bytes after "fLaC" that
  // are no such block (a broken or foreign file) would give a sample rate and length read from
  // noise, and with them the export's space estimate.
  const bool streaminfo = (b[4] & 0x7F) == 0 && b[5] == 0 && b[6] == 0 && b[7] == 34;
  if (got.value() < 42 || !is_type(b, "fLaC") || !streaminfo) return IoError::corrupt("invalid FLAC header in " + q(path));
  ClubAudioInspection r;
  r.codec = "flac";
  r.size = src.size();
  r.sample_rate = std::max<std::uint32_t>(8000, (std::uint32_t{b[18]} << 12) | (std::uint32_t{b[19]} << 4) | (b[20] >> 4));
  r.channels = static_cast<std::uint16_t>(((b[20] >> 1) & 7) + 1);
  r.bits_per_sample = static_cast<std::uint16_t>((((b[20] & 1) << 4) | (b[21] >> 4)) + 1);
  if (legacy) add_issue(r.issue, "legacy NXS FLAC-to-WAV compatibility mode enabled");
  if (!is_pcm_rate(r.sample_rate))
    add_issue(r.issue, "FLAC sample rate " + std::to_string(r.sample_rate) + " Hz is outside 44.1/48/88.2/96 kHz");
  if ((r.bits_per_sample != 16 && r.bits_per_sample != 24) || r.channels > 2)
    add_issue(r.issue, "FLAC " + std::to_string(r.bits_per_sample) + "-bit, " + std::to_string(r.channels) +
                           " channels requires 16/24-bit mono or stereo");
  return finish(std::move(r));
}

// --- MP3 ------------------------------------------------------------------------------------------

IoResult<ClubAudioInspection> inspect_mp3(io::ByteSource& src, std::string_view path) {
  const std::uint64_t size = src.size();
  std::uint64_t p = 0;
  if (size >= 10) {
    for (;;) {
      std::uint8_t tag[10];
      auto got = read_at(src, p, tag, 10);
      if (!got || got.value() < 10 || std::memcmp(tag, "ID3", 3) != 0) break;
      if ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) break;
      std::uint64_t step = 10 + ((std::uint64_t{tag[6]} << 21) | (std::uint64_t{tag[7]} << 14) |
                                 (std::uint64_t{tag[8]} << 7) | tag[9]);
      if (tag[5] & 0x10) step += 10;
      if (p > std::numeric_limits<std::uint64_t>::max() - step) break;
      p += step;
      if (p > size || size - p < 10) break;
    }
  }
  if (p >= size) return IoError::corrupt("no MPEG audio frames found after ID3v2 tag in " + q(path));
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - p, kMpegWindow));
  std::vector<std::uint8_t> buf(want);
  auto got = read_at(src, p, buf.data(), want);
  if (!got) return got.take_error();
  const std::size_t n = got.value();
  if (n < 4) return IoError::corrupt("insufficient MPEG audio bytes after ID3v2 tag in " + q(path));
  std::optional<MpegFrameHeader> first;
  for (std::size_t i = 0; i + 4 <= n && !first; ++i) {
    const auto h = parse_mpeg_frame_header(buf.data() + i);
    if (!h) continue;
    std::optional<MpegFrameHeader> next;
    if (h->frame_length <= n && i + h->frame_length + 4 <= n) {
      next = parse_mpeg_frame_header(buf.data() + i + h->frame_length);
    } else {
      const std::uint64_t base = p + i;
      const std::uint64_t at = base > std::numeric_limits<std::uint64_t>::max() - h->frame_length
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : base + h->frame_length;
      std::uint8_t four[4];
      if (at <= size && size - at >= 4) {
        auto more = read_at(src, at, four, 4);
        if (more && more.value() == 4) next = parse_mpeg_frame_header(four);
      }
    }
    if (next && next->version_id == h->version_id && next->sample_rate_index == h->sample_rate_index) first = h;
  }
  if (!first) return IoError::corrupt("no valid consecutive MPEG audio sync frames found in " + q(path));
  ClubAudioInspection r;
  r.codec = "mp3";
  r.size = size;
  r.sample_rate = first->sample_rate;
  r.channels = first->channels;
  r.bits_per_sample = 16;
  if (!(first->layer_id == 1 && (r.sample_rate == 44100 || r.sample_rate == 48000)))
    r.issue = "MPEG stream must be MPEG-1 Layer III at 44.1/48 kHz";
  return finish(std::move(r));
}

ClubAudioInspection by_extension(std::string_view ext, std::uint64_t size, bool ogg_family) {
  ClubAudioInspection r;
  r.codec = std::string(ext);
  r.size = size;
  r.channels = 2;
  r.sample_rate = ogg_family ? 48000 : 44100;
  r.issue = ogg_family ? "Codec `" + r.codec + "` is not supported by standalone Pioneer CDJ-3000/NXS2; transcoding to 24-bit PCM WAV."
                       : "Codec `" + r.codec + "` requires transcoding to 24-bit PCM WAV for standalone club compatibility.";
  return finish(std::move(r));
}

}  // namespace

std::optional<MpegFrameHeader> parse_mpeg_frame_header(const std::uint8_t* b) {
  static constexpr std::uint16_t kV1[3][16] = {
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},       // Layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},      // Layer II
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}};  // Layer I
  static constexpr std::uint16_t kV2[3][16] = {
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}};
  static constexpr std::uint32_t kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (b[0] != 0xFF || b[1] < 0xE0) return std::nullopt;
  MpegFrameHeader h;
  h.version_id = (b[1] >> 3) & 3;
  h.layer_id = (b[1] >> 1) & 3;
  const unsigned bitrate_index = b[2] >> 4;
  h.sample_rate_index = (b[2] >> 2) & 3;
  if (h.version_id == 1 || h.layer_id == 0 || bitrate_index == 0 || bitrate_index == 15 || h.sample_rate_index == 3)
    return std::nullopt;
  const std::uint64_t kbps = (h.version_id == 3 ? kV1 : kV2)[h.layer_id - 1][bitrate_index];
  h.sample_rate = kRates[h.version_id][h.sample_rate_index];
  const std::uint64_t padding = (b[2] >> 1) & 1;
  if (h.layer_id == 3)
    h.frame_length = (12000 * kbps / h.sample_rate + padding) * 4;
  else if (h.layer_id == 2 || h.version_id == 3)
    h.frame_length = 144000 * kbps / h.sample_rate + padding;
  else
    h.frame_length = 72000 * kbps / h.sample_rate + padding;
  h.channels = ((b[3] >> 6) & 3) == 3 ? 1 : 2;
  if (h.frame_length <= 3) return std::nullopt;
  return h;
}

double decode_ieee80_sample_rate(const std::uint8_t* b) {
  const bool negative = (b[0] & 0x80) != 0;
  const int exponent = ((b[0] & 0x7F) << 8) | b[1];
  std::uint64_t mantissa = 0;
  for (int i = 2; i < 10; ++i) mantissa = (mantissa << 8) | b[i];
  if (exponent == 0 && mantissa == 0 && !negative) return 0.0;
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
  return negative ? -value : value;
}

IoResult<ClubAudioInspection> inspect_club_audio_source(io::ByteSource& src, std::string_view path,
                                                        std::string_view ext, bool legacy_flac,
                                                        const StreamDecoder& decode) {
  const std::uint64_t size = src.size();
  if (size < 12)
    return IoError::corrupt("audio file " + q(path) + " is too small (" + std::to_string(size) + " bytes)");
  std::uint8_t head[12];
  auto got = read_at(src, 0, head, 12);
  if (!got) return got.take_error();
  if (got.value() < 12) return os_error(EIO);
  const bool ogg_ext = ext == "opus" || ext == "ogg" || ext == "oga";
  if ((is_type(head, "OggS") || std::memcmp(head, "OpusHead", 8) == 0) && !ogg_ext)
    return IoError::unsupported("Ogg/Opus content with a misleading extension. Use a decoded PCM WAV.");
  const bool mp4_ext = ext == "mp4" || ext == "m4a";
  if (is_any(head + 4, {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide"}) || mp4_ext) {
    std::uint32_t budget = kBoxBudget;
    static constexpr std::uint8_t kRoot[4] = {'r', 'o', 'o', 't'};
    auto walked = walk_boxes(src, 0, size, kRoot, 0, budget);
    if (!walked) return walked.take_error();
    if (mp4_ext) return inspect_mp4_aac(size, decode);
    return IoError::unsupported("MP4 audio content requires a matching .m4a or .mp4 extension.");
  }
  if (ext == "wav" || ext == "wave") return inspect_wav(src, path);
  if (ext == "aif" || ext == "aiff") return inspect_aiff(src, path);
  if (ext == "fla" || ext == "flac") return inspect_flac(src, path, legacy_flac);
  if (ext == "mp3") return inspect_mp3(src, path);
  if (ext == "aac") return inspect_mp4_aac(size, decode);
  if (ext == "m4p") return IoError::unsupported("Protected M4P files cannot be exported. Select an unprotected source.");
  return by_extension(ext, size, ogg_ext);
}

IoResult<ClubAudioInspection> inspect_club_audio_file(const fs::path& path, bool legacy_flac) {
  const std::string text = contracts::utf8_lossy(path.native());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno != ENOENT && errno != ENOTDIR) return os_error(errno);
  if (!S_ISREG(st.st_mode))
    return IoError::os(std::make_error_code(std::errc::no_such_file_or_directory), "audio file not found: " + text);
  io::FileSource src;
  if (auto ec = src.open(path.string())) return IoError::os(ec);
  const std::string ext_text = path.extension().native();
  const std::string ext = ext_text.size() > 1 && contracts::is_valid_utf8(ext_text) ? ascii_lower(ext_text.substr(1)) : "";
  const auto decode = [&]() -> IoResult<DecodedStreamFacts> {
    auto decoded = io::decode_audio_file(path.string(), 0, io::DecodeBudget::for_tracks());
    if (!decoded) return decoded.take_error();
    return DecodedStreamFacts{decoded.value().sample_rate, decoded.value().source_channels};
  };
  return inspect_club_audio_source(src, text, ext, legacy_flac, decode);
}

IoResult<ClubAudioInspection> validate_club_audio_file(const fs::path& path) {
  auto inspected = inspect_club_audio_file(path, false);
  if (!inspected) return inspected;
  if (inspected.value().codec == "wav") {
    std::string error;
    auto reader = io::WavReader::open_file(path.string(), error);
    if (!reader) return IoError::wav(error);
    if (reader->available_samples() < reader->spec().channels) return IoError::corrupt("WAV contains no audio frames");
  }
  if (inspected.value().needs_transcoding) return IoError::unsupported(*inspected.value().issue);
  return inspected;
}

}  // namespace kavrel::engine::club_usb
