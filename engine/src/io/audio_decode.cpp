/*
 * Decodes a whole track into left and right float channels, at the source rate or a requested one,
 * and derives its duration, loudness and playback gain. WAV and AIFF files go first to readers
 * that produce a StereoPcm, which finish() cleans, resamples and measures. Other formats, and AIFF
 * files the reader declines, go through decode_container_direct, which resamples and measures
 * while it decodes; decode_with_container_decoder is the fallback that holds the source whole. A
 * DecodeBudget is checked against declared lengths before decoding and, on the container paths,
 * against the real count after each packet. Every decode loop also polls decode_stop_requested().
 */
#include "io/audio_decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "analysis/loudness.h"
#include "io/aiff.h"
#include "io/audio_decode_common.h"
#include "io/container_decoder.h"
#include "io/decode_watch.h"
#include "io/large_buffer.h"
#include "io/resample.h"
#include "io/wav_reader.h"

namespace kavrel::engine::io {

namespace {

// Keeps a header's frame count from dictating the size of a reservation: at 4 bytes a sample this
// is at most 256 MiB per channel. Longer AIFF files are left to the container path.
constexpr std::uint64_t kMaxReserveFrames = 67108864;  // 2^26
constexpr std::uint64_t kDecodeAiffBlockFrames = 32768;
constexpr std::size_t kWavBlockFrames = 8192;

// Shared by all decodes in the process. The container loops call it after each packet on the
// decoding thread, with the source frames decoded so far; null means nobody listens.
std::atomic<DecodeProgressHook> g_progress_hook{nullptr};

// Appends interleaved frames: the first channel to left, the second (or the only one) to right.
void append_frames(const float* data, std::size_t frames, std::uint16_t channels, std::vector<float>& left,
                   std::vector<float>& right) {
  const std::size_t start = left.size();
  left.resize(start + frames);
  right.resize(start + frames);
  float* l = left.data() + start;
  float* r = right.data() + start;
  // Mono reads the same sample twice. With six channels, frame i uses data[6i] and data[6i + 1],
  // and the other four are dropped.
  const std::size_t second = channels == 1 ? 0 : 1;
  for (std::size_t i = 0; i < frames; ++i) {
    l[i] = data[i * channels];
    r[i] = data[i * channels + second];
  }
}

// The own AIFF reading; none when anything about the file is outside what it handles.
std::optional<StereoPcm> decode_aiff_own(const std::string& path, const DecodeBudget& budget) {
  // A nullopt from here can mean an unsuitable file, a failed read or a requested stop. The caller
  // asks decode_stop_requested() again to tell a stop from the rest.
  const auto aiff = open_aiff_for_reading(path);
  if (!aiff || aiff->frames > kMaxReserveFrames) return std::nullopt;
  if (budget.refuse(aiff->frames, aiff->info.sample_rate)) return std::nullopt;  // the general path refuses it
  FileSource& file = aiff->file;
  const AiffHeaderInfo* info = &aiff->info;
  const std::size_t bps = aiff->bytes_per_sample;
  const std::size_t frame_bytes = aiff->frame_bytes;
  const std::uint64_t frames = aiff->frames;

  StereoPcm pcm;
  reserve_track_samples(pcm.left, frames);
  reserve_track_samples(pcm.right, frames);
  std::vector<std::uint8_t> block(kDecodeAiffBlockFrames * frame_bytes);
  std::uint64_t remaining = frames;
  while (remaining > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min(remaining, kDecodeAiffBlockFrames));
    if (decode_stop_requested()) return std::nullopt;
    // A short read drops everything decoded so far, since the container path starts again from the
    // beginning of the file.
    if (!read_exact(file, block.data(), n * frame_bytes)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* f = block.data() + i * frame_bytes;
      const float l = info->encoding->decode_sample(f);
      pcm.left.push_back(l);
      pcm.right.push_back(info->channels == 1 ? l : info->encoding->decode_sample(f + bps));
    }
    note_frames_decoded(n);
    remaining -= n;
  }
  pcm.sample_rate = info->sample_rate;
  pcm.channels = info->channels;
  return pcm;
}

// Measures the loudness of each run of resampled frames as the resampler finishes it.
struct LoudnessSink final : ResampleChunkSink {
  analysis::Bs1770Meter meter;
  explicit LoudnessSink(double rate) : meter(rate) {}
  void frames(const float* left, const float* right, std::size_t count) override { meter.add(left, right, count); }
};

// Duration from the frames at `rate`, and the gain towards -14 LUFS from the measured loudness.
void set_length_and_gain(DecodedAudio& out, std::uint32_t rate) {
  const std::size_t frames = std::min(out.left.size(), out.right.size());
  out.sample_rate = rate;
  out.duration_s = static_cast<double>(frames) / rate;
  // Loudness that is not finite, or so low that it means silence or no measurement, must not be
  // turned into a boost, so the gain stays at 1.
  if (!std::isfinite(out.integrated_lufs) || out.integrated_lufs <= -69.0f) {
    out.loudness_gain = 1.0f;
  } else {
    // The difference in dB becomes an amplitude factor: -20 LUFS needs +6 dB, about 1.995, and -8
    // LUFS needs -6 dB, about 0.501. The clamp limits -26 LUFS (3.98) to 2.0 and 0 LUFS (0.2) to
    // 0.25.
    const double g = std::pow(10.0, (-14.0 - static_cast<double>(out.integrated_lufs)) / 20.0);
    out.loudness_gain = static_cast<float>(std::clamp(g, 0.25, 2.0));
  }
}

// `measure` false leaves the loudness unmeasured (-70 LUFS, gain 1); the samples are the same.
IoResult<DecodedAudio> finish(const std::string& path, StereoPcm pcm, std::uint32_t target, bool measure = true) {
  // Takes pcm by value so that its buffers can be moved straight into the result when no
  // resampling is needed.
  if (pcm.left.empty() || pcm.right.empty())
    return IoError::corrupt("decoded audio stream `" + path + "` contains zero frames");
  // Done before resampling, because a single NaN would spread to every output sample whose sinc
  // window touches it.
  for (auto* ch : {&pcm.left, &pcm.right})
    for (float& x : *ch)
      if (!std::isfinite(x)) x = 0.0f;
  DecodedAudio out;
  // A target below 8000, including the 0 passed for unmeasured decoding, means keeping the source
  // rate.
  const std::uint32_t rate = target >= 8000 ? target : pcm.sample_rate;
  // With channels of equal length the resampler feeds the meter as it goes, which saves a second
  // pass over the output. Unmeasured decoding does not come this way, because its target of 0
  // makes the two rates equal.
  if (rate != pcm.sample_rate && pcm.left.size() == pcm.right.size()) {
    LoudnessSink loudness(rate);
    resample_windowed_sinc_stereo(pcm.left, pcm.right, pcm.sample_rate, rate, out.left, out.right, &loudness);
    out.integrated_lufs = loudness.meter.integrated();
    pcm.left = {};
    pcm.right = {};
  } else {
    if (rate != pcm.sample_rate) {
      resample_windowed_sinc_stereo(pcm.left, pcm.right, pcm.sample_rate, rate, out.left, out.right);
    } else {
      out.left = std::move(pcm.left);
      out.right = std::move(pcm.right);
    }
    // Channels of different length are cut to the shorter one, so that both the meter and the
    // result see matching pairs.
    const std::size_t common = std::min(out.left.size(), out.right.size());
    out.left.resize(common);
    out.right.resize(common);
    if (measure) out.integrated_lufs = analysis::compute_bs1770_integrated_lufs(out.left, out.right, rate);
  }
  set_length_and_gain(out, rate);
  out.source_sample_rate = pcm.sample_rate;
  out.source_channels = pcm.channels;
  out.skipped_packets = pcm.skipped_packets;
  return out;
}


// The general decoding path written once into the final layout: each decoded packet goes
// straight into the resampler (or, at the target rate, onto the outputs) and the loudness meter,
// so the source is never held whole. The result equals decoding whole and then finishing. A
// stream whose rate changes midway gives none (the whole-source path handles it).
std::optional<IoResult<DecodedAudio>> decode_container_direct(const std::string& path,
                                                              std::optional<AudioFileFormat> code,
                                                              std::uint32_t target, const DecodeBudget& budget,
                                                              bool measure) {
  // There are three outcomes: audio, an error that is final, or an empty optional, which asks the
  // caller to decode again by holding the source whole.
  auto opened = ContainerDecoder::open(path, code);
  if (!opened) return IoResult<DecodedAudio>(opened.take_error());
  ContainerDecoder& dec = *opened.value();
  // The stream's parameters are only a first guess; the sink overwrites both with what the decoder
  // delivers.
  std::uint32_t rate = dec.params_sample_rate();
  std::uint16_t channels = dec.params_channels();
  std::uint64_t expected = 0;
  if (auto frames = dec.params_frames()) {
    // Refuses an over-long track by its declared length, before any packet is decoded.
    if (auto refused = budget.refuse(*frames, rate)) return IoResult<DecodedAudio>(*refused);
    expected = std::min(*frames, kMaxReserveFrames);
  }
  DecodedAudio out;
  std::optional<LoudnessSink> loudness;
  // Works on out and loudness, so it is declared after them and is destroyed first.
  std::unique_ptr<StereoResampleStream> stream;
  // Zero means that no frames have arrived yet.
  std::uint32_t first_rate = 0;
  std::uint32_t out_rate = 0;
  bool rate_changed = false;
  std::uint64_t decoded = 0;
  const ContainerDecoder::StereoSink sink = [&](const float* left, const float* right, std::size_t frames,
                                                std::uint32_t r, std::uint16_t ch) {
    rate = r;
    channels = ch;
    // The output rate, meter and resampler are set up with the first frames, because the delivered
    // rate is known only then.
    if (first_rate == 0) {
      first_rate = r;
      out_rate = target >= 8000 ? target : r;
      loudness.emplace(out_rate);
      if (out_rate != r) {
        stream = std::make_unique<StereoResampleStream>(r, out_rate, out.left, out.right, expected, &*loudness);
      } else {
        reserve_track_samples(out.left, expected);
        reserve_track_samples(out.right, expected);
      }
    } else if (r != first_rate) {
      // One resampler cannot serve two source rates. From here on frames are dropped, and the loop
      // below gives up on this path once the packet is done.
      rate_changed = true;
    }
    if (rate_changed) return;
    decoded += frames;
    note_frames_decoded(frames);
    if (stream) {
      stream->push(left, right, frames);
    } else {
      out.left.insert(out.left.end(), left, left + frames);
      out.right.insert(out.right.end(), right, right + frames);
      // Needed only without a resampler, which feeds the meter by itself; doing both would count
      // the audio twice.
      if (measure) loudness->frames(left, right, frames);
    }
  };
  for (;;) {
    auto more = dec.next_packet();
    // Tested before the result of next_packet, so a stop is reported as a cancellation even if
    // reading failed at the same moment.
    if (decode_stop_requested()) return IoResult<DecodedAudio>(IoError::cancelled());
    if (!more) return IoResult<DecodedAudio>(more.take_error());
    if (!more.value()) break;
    if (auto st = dec.decode_packet(sink); !st) return IoResult<DecodedAudio>(st.take_error());
    if (rate_changed) return std::nullopt;
    // A header that understated the length stops the decode at the budget.
    if (auto refused = budget.refuse(decoded, rate)) return IoResult<DecodedAudio>(*refused);
    if (const DecodeProgressHook hook = g_progress_hook.load(std::memory_order_acquire)) hook(decoded);
  }
  if (auto st = dec.flush(sink); !st) return IoResult<DecodedAudio>(st.take_error());
  // The flush can deliver frames too, so a change of rate may show up only here.
  if (rate_changed) return std::nullopt;
  if (rate < 8000 || channels < 1 || decoded == 0) {
    if (dec.skipped_packets() > 0)
      return IoResult<DecodedAudio>(IoError::corrupt("corrupt audio frame: " + dec.last_skip_message()));
    return IoResult<DecodedAudio>(IoError::corrupt("stream produced no valid audio frames"));
  }
  // Writes out the samples the resampler still holds and meters them, so it must come before the
  // loudness and the length are taken.
  if (stream) stream->finish();
  // If neither holds, nothing was fed to the meter and integrated_lufs keeps its initial value.
  if (measure || stream) out.integrated_lufs = loudness->meter.integrated();
  set_length_and_gain(out, out_rate);
  out.source_sample_rate = rate;
  out.source_channels = channels;
  out.skipped_packets = dec.skipped_packets();
  return IoResult<DecodedAudio>(std::move(out));
}

}  // namespace

// The release store pairs with the acquire load in the decode loops, so whatever the caller
// prepared before setting the hook is visible when it runs.
void set_decode_progress_hook(DecodeProgressHook hook) { g_progress_hook.store(hook, std::memory_order_release); }

// Allows four hours of audio and half of the physical memory. With 2097152 pages of 4096 bytes (8
// GiB), max_bytes is 1048576 * 4096, or 4 GiB.
DecodeBudget DecodeBudget::for_tracks() {
  DecodeBudget b;
  b.max_seconds = 4.0 * 3600.0;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf answers -1 for a value it cannot tell; max_bytes then keeps its default.
  if (pages > 0 && page_size > 0)
    b.max_bytes = static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(page_size);
  return b;
}

// Returns the error to report, or nothing when the length is acceptable. A limit of 0 is not
// enforced, and with a rate of 0 no duration can be worked out, so nothing is refused.
std::optional<IoError> DecodeBudget::refuse(std::uint64_t frames, std::uint32_t rate) const {
  if (rate == 0) return std::nullopt;
  const double seconds = static_cast<double>(frames) / rate;
  if (max_seconds > 0 && seconds > max_seconds)
    return IoError::too_large("track too long to load: " + std::to_string(static_cast<std::uint64_t>(seconds)) +
                                " s of audio is more than the " +
                                std::to_string(static_cast<std::uint64_t>(max_seconds)) + " s a deck takes");
  // A decoded frame is two floats, 8 bytes, whatever the source's channel count. Dividing the
  // limit, instead of multiplying the frames, keeps a huge declared count from overflowing: 4 GiB
  // allows 536870912 frames.
  constexpr std::uint64_t kFrameBytes = 2 * sizeof(float);
  if (max_bytes > 0 && frames > max_bytes / kFrameBytes)
    return IoError::too_large("track too large to load: its decoded audio would take more than half of this "
                                "machine's memory (" + std::to_string(max_bytes / (1024 * 1024)) + " MB)");
  return std::nullopt;
}

// On success the file is positioned at the first sample, so callers can read frames straight away,
// and there is at least one frame with 1 to 8 channels. Null stands for any failure, without a
// reason.
std::unique_ptr<OpenAiff> open_aiff_for_reading(const std::string& path) {
  auto a = std::make_unique<OpenAiff>();
  // open() answers with an error, so a true result means failure.
  if (a->file.open(path)) return nullptr;
  auto info = parse_aiff_header(a->file);
  if (!info || !info->encoding || info->channels < 1 || info->channels > 8 || info->sample_frames == 0 ||
      !info->sound_data_offset)
    return nullptr;
  a->info = std::move(*info);
  a->bytes_per_sample = a->info.encoding->bytes_per_sample();
  a->frame_bytes = a->bytes_per_sample * a->info.channels;
  // Trusts the smaller of the two lengths: 1000 bytes of sound data with 4-byte frames hold 250
  // frames, even if the header says 300.
  a->frames = std::min<std::uint64_t>(a->info.sound_data_len / a->frame_bytes, a->info.sample_frames);
  if (a->frames < 1 || !a->file.seek(*a->info.sound_data_offset)) return nullptr;
  return a;
}

// Callers rely on what is checked here: they divide by the channel count without testing it again.
IoResult<std::unique_ptr<WavReader>> open_wav_checked(const std::string& path) {
  std::string err;
  auto reader = WavReader::open_file(path, err);
  if (!reader) return IoError::wav(err);
  const WavSpec& spec = reader->spec();
  if (spec.channels == 0 || spec.sample_rate < 8000)
    return IoError::corrupt("invalid WAV parameters: ch=" + std::to_string(spec.channels) +
                            " sr=" + std::to_string(spec.sample_rate));
  return reader;
}

IoResult<std::uint64_t> check_audio_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, since later calls may change errno.
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR)
      return IoError::os(std::make_error_code(std::errc::no_such_file_or_directory), "audio file not found: " + path);
    return IoError::os({e, std::generic_category()});
  }
  if (S_ISDIR(st.st_mode)) return IoError::os(std::make_error_code(std::errc::is_a_directory));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 12)
    return IoError::corrupt("audio file `" + path + "` is too short (" + std::to_string(size) + " bytes)");
  return size;
}

// The path decides first, and the content is looked at only when it says nothing. The result may
// still be empty, in which case the container decoder is opened without a format.
std::optional<AudioFileFormat> choose_audio_format(const std::string& path) {
  if (auto f = audio_format_from_path(path)) return f;
  return sniff_aiff_magic(path);
}

// Decides whether a WAV file the strict reader rejected deserves a second decoder.
bool is_riff_wave_header_valid(const std::string& path) {
  FileSource f;
  if (f.open(path)) return false;
  if (f.size() < 44) return false;
  std::uint8_t h[12];
  if (!read_exact(f, h, 12)) return false;
  // The RIFF size leaves out the first 8 bytes, so a file of 1044 bytes may declare at most 1036.
  // A file cut short fails this test.
  return std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0 &&
         static_cast<std::uint64_t>(le32(h + 4)) + 8 <= f.size();
}

std::pair<std::vector<float>, std::vector<float>> split_interleaved_to_stereo(std::span<const float> samples,
                                                                             std::size_t sample_count,
                                                                             std::uint16_t channels) {
  std::pair<std::vector<float>, std::vector<float>> out;
  if (channels == 0) return out;
  // Limits the count to what the span holds, so that append_frames cannot read past its end. An
  // incomplete last frame is dropped: 7 stereo samples give 3 frames.
  sample_count = std::min(sample_count, samples.size());
  reserve_track_samples(out.first, sample_count / channels);
  reserve_track_samples(out.second, sample_count / channels);
  append_frames(samples.data(), sample_count / channels, channels, out.first, out.second);
  return out;
}

// Accepts a file only if every declared sample can be read; anything less is an error, not a
// shorter track.
IoResult<StereoPcm> decode_wav_strict(const std::string& path, const DecodeBudget& budget) {
  auto opened = open_wav_checked(path);
  if (!opened) return opened.take_error();
  const std::unique_ptr<WavReader> reader = std::move(opened.value());
  const WavSpec spec = reader->spec();
  std::string err;
  const std::uint64_t declared = reader->declared_samples();
  if (declared == 0) return IoError::corrupt("WAV file contains 0 samples");
  if (!reader->is_supported_layout()) return IoError::unsupported(unsupported_wav_text(spec));
  if (auto refused = budget.refuse(declared / spec.channels, spec.sample_rate)) return *refused;
  // A header that declares more samples than the file holds ends here, before anything is
  // reserved or decoded: the decode could only end with this same error after reading every
  // byte the file has (gigabytes for a sparse file under a lying header).
  const std::uint64_t available = reader->available_samples();
  if (available < declared)
    return IoError::corrupt("truncated WAV payload: expected " + std::to_string(declared) + " samples, decoded " +
                            std::to_string(available));

  // The samples go from a small block straight into the two channels.
  StereoPcm pcm;
  const std::size_t frames = static_cast<std::size_t>(available / spec.channels);
  reserve_track_samples(pcm.left, frames);
  reserve_track_samples(pcm.right, frames);
  // Sized in whole frames, so a full block never ends in the middle of one.
  std::vector<float> block(kWavBlockFrames * spec.channels);
  std::uint64_t decoded = 0;
  for (;;) {
    std::size_t got = 0;
    if (decode_stop_requested()) return IoError::cancelled();
    const auto st = reader->read_samples(block.data(), block.size(), got, err);
    if (st == WavReader::ReadStatus::Error) return IoError::corrupt("WAV sample error: " + err);
    // Appended before the test for End, because the last read can bring samples along with that
    // status.
    append_frames(block.data(), got / spec.channels, spec.channels, pcm.left, pcm.right);
    note_frames_decoded(got / spec.channels);
    decoded += got;
    if (st == WavReader::ReadStatus::End) break;
  }
  // Checks the real count again after reading, and also catches a total that does not fill the
  // last frame.
  if (decoded < declared || decoded % spec.channels != 0)
    return IoError::corrupt("truncated WAV payload: expected " + std::to_string(declared) + " samples, decoded " +
                            std::to_string(decoded));
  pcm.sample_rate = spec.sample_rate;
  pcm.channels = spec.channels;
  return pcm;
}

// Keeps the whole source in memory at its own rate and leaves resampling to finish(). It serves
// WAV files the strict reader rejected and streams that decode_container_direct handed back.
IoResult<StereoPcm> decode_with_container_decoder(const std::string& path, std::optional<AudioFileFormat> code,
                                                 const DecodeBudget& budget) {
  auto opened = ContainerDecoder::open(path, code);
  if (!opened) return opened.take_error();
  ContainerDecoder& dec = *opened.value();
  StereoPcm pcm;
  std::uint32_t rate = dec.params_sample_rate();
  std::uint16_t channels = dec.params_channels();
  if (auto frames = dec.params_frames()) {
    if (auto refused = budget.refuse(*frames, rate)) return *refused;
    // Only the reservation is capped; a longer stream still decodes, and its vectors grow as
    // needed.
    const auto reserve = static_cast<std::size_t>(std::min(*frames, kMaxReserveFrames));
    reserve_track_samples(pcm.left, reserve);
    reserve_track_samples(pcm.right, reserve);
  }
  const ContainerDecoder::FrameSink sink = [&](const float* data, std::size_t frames, std::uint32_t r,
                                               std::uint16_t ch) {
    rate = r;
    channels = ch;
    append_frames(data, frames, ch, pcm.left, pcm.right);
    note_frames_decoded(frames);
  };
  for (;;) {
    auto more = dec.next_packet();
    if (decode_stop_requested()) return IoError::cancelled();
    if (!more) return more.take_error();
    if (!more.value()) break;
    if (auto st = dec.decode_packet(sink); !st) return st.take_error();
    // A header that understated the length stops the decode at the budget.
    if (auto refused = budget.refuse(pcm.left.size(), rate)) return *refused;
    if (const DecodeProgressHook hook = g_progress_hook.load(std::memory_order_acquire)) hook(pcm.left.size());
  }
  // Some decoders hold frames back until the stream ends, so the checks for empty output have to
  // wait until after this.
  if (auto st = dec.flush(sink); !st) return st.take_error();
  pcm.skipped_packets = dec.skipped_packets();
  if (rate < 8000 || channels < 1 || pcm.left.empty()) {
    if (dec.skipped_packets() > 0) return IoError::corrupt("corrupt audio frame: " + dec.last_skip_message());
    return IoError::corrupt("stream produced no valid audio frames");
  }
  pcm.sample_rate = rate;
  pcm.channels = channels;
  return pcm;
}

namespace {

// Picks the decoder by format and falls back where a second attempt can help. `measure` affects
// only the loudness and the gain derived from it.
IoResult<DecodedAudio> decode_audio_file_measured(const std::string& path, std::uint32_t target_sample_rate,
                                                  const DecodeBudget& budget, bool measure) {
  if (auto checked = check_audio_file(path); !checked) return checked.take_error();
  const auto format = choose_audio_format(path);
  if (format == AudioFileFormat::Wav) {
    auto wav = decode_wav_strict(path, budget);
    if (wav) return finish(path, std::move(wav.value()), target_sample_rate, measure);
    // These failures are final: another decoder would meet the same budget or the same stop
    // request.
    if (wav.error().kind == IoErrorKind::TooLarge || wav.error().kind == IoErrorKind::Cancelled ||
        !is_riff_wave_header_valid(path))
      return wav.take_error();
    auto lib = decode_with_container_decoder(path, AudioFileFormat::Wav, budget);
    if (!lib) return wav.take_error();
    return finish(path, std::move(lib.value()), target_sample_rate, measure);
  }
  if (format == AudioFileFormat::Aiff) {
    if (auto own = decode_aiff_own(path, budget)) return finish(path, std::move(*own), target_sample_rate, measure);
    // Without this test, a stop during the AIFF reading would look like an unsuitable file and
    // start the container decoder.
    if (decode_stop_requested()) return IoError::cancelled();
  }
  // A value here, audio or error, is the answer. Only an empty optional goes on to decode the
  // source whole.
  if (auto direct = decode_container_direct(path, format, target_sample_rate, budget, measure)) return std::move(*direct);
  if (decode_stop_requested()) return IoError::cancelled();
  auto lib = decode_with_container_decoder(path, format, budget);
  if (!lib) return lib.take_error();
  return finish(path, std::move(lib.value()), target_sample_rate, measure);
}

}  // namespace

IoResult<DecodedAudio> decode_audio_file(const std::string& path, std::uint32_t target_sample_rate,
                                         const DecodeBudget& budget) {
  return decode_audio_file_measured(path, target_sample_rate, budget, true);
}

// A target of 0 keeps the source rate, so the samples are not resampled, and the loudness pass is
// skipped.
IoResult<DecodedAudio> decode_audio_file_unmeasured(const std::string& path, const DecodeBudget& budget) {
  return decode_audio_file_measured(path, 0, budget, false);
}

}  // namespace kavrel::engine::io
