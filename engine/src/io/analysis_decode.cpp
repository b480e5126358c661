/*
 * Turns an audio file into a short mono excerpt at a reduced rate, with its integrated loudness
 * and the length of the whole file. decode_audio_for_analysis chooses between the WAV reader, the
 * AIFF reader here and the container decoder, the last also serving as a second try when one of
 * the others fails. Each path averages the channels of a frame and pushes the result into a
 * StreamingMonoDecimator, which interpolates down to the output rate and reports full() once the
 * excerpt is long enough. Decoding ends there, so the length has to come from headers, sizes or
 * packet durations.
 */
#include <algorithm>
#include <cmath>

#include "analysis/loudness.h"
#include "io/aiff.h"
#include "io/audio_decode.h"
#include "io/audio_decode_common.h"
#include "io/container_decoder.h"
#include "io/wav_reader.h"

namespace kavrel::engine::io {

namespace {
// Limits only the memory reserved up front; the output can still grow past it as samples arrive.
constexpr std::size_t kMaxReserveSamples = 131072;
constexpr std::uint64_t kAnalysisAiffBlockFrames = 16384;

// The negated test also sends NaN to 0. Values from 1.8e19 up are capped because converting a
// double beyond 2^64 (about 1.845e19) to an integer is undefined.
std::uint64_t ceil_to_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 1.8e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(std::ceil(x));
}

// What the WAV and AIFF paths hand back: the excerpt with its own rate, next to facts about the
// source.
struct MonoResult {
  std::vector<float> mono;
  std::uint32_t source_rate = 0;
  std::uint32_t output_rate = 0;
  // Length of the whole file's audio, not of mono, which stops at the excerpt limit.
  double duration_s = 0.0;
};

// Reads one sample at a time and stops as soon as the decimator is full, so a file cut short after
// the excerpt still succeeds and only its reported length shrinks.
IoResult<MonoResult> analyse_wav(const std::string& path, std::uint32_t target, double max_seconds) {
  auto opened = open_wav_checked(path);
  if (!opened) return opened.take_error();
  const std::unique_ptr<WavReader> reader = std::move(opened.value());
  const WavSpec spec = reader->spec();
  std::string err;
  const std::uint64_t declared = reader->declared_samples();
  // open_wav_checked has already refused zero channels, so the modulo is defined. Ten samples in
  // three channels, for example, are refused here.
  if (declared == 0 || declared % spec.channels != 0)
    return IoError::corrupt("WAV file contains 0 or misaligned samples");
  if (!reader->is_supported_layout()) return IoError::unsupported(unsupported_wav_text(spec));
  const std::uint64_t frames = declared / spec.channels;

  StreamingMonoDecimator dec(spec.sample_rate, target, max_seconds, frames);
  const float inv = 1.0f / static_cast<float>(spec.channels);
  for (std::uint64_t f = 0; f < frames && !dec.full(); ++f) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < spec.channels; ++c) {
      float x;
      const auto st = reader->read_sample(x, err);
      if (st == WavReader::ReadStatus::Error) return IoError::corrupt("WAV sample error: " + err);
      // The loop asks only for declared samples, so an end seen here means the data ran out early.
      // With c above 0 it ran out in the middle of a frame.
      if (st == WavReader::ReadStatus::End) {
        if (c > 0) return IoError::corrupt("truncated WAV frame payload");
        return IoError::corrupt("truncated WAV payload: expected " + std::to_string(declared) +
                                " samples, decoded " + std::to_string(reader->samples_read()));
      }
      sum += x;
    }
    // The mean keeps the mix within the range of its channels: 0.5 and -0.1 give 0.2.
    dec.push_mono(sum * inv);
  }
  MonoResult r;
  r.mono = std::move(dec.output());
  r.source_rate = spec.sample_rate;
  r.output_rate = dec.output_rate();
  // The length the data really holds, not what the header declares.
  const std::uint64_t held = std::min<std::uint64_t>(frames, reader->available_samples() / spec.channels);
  // With 1000 frames declared, data for 600 and an excerpt that ended after 400, held is 600 and
  // max(600, 400) gives 600 frames.
  r.duration_s = static_cast<double>(std::max(held, reader->samples_read() / spec.channels)) / spec.sample_rate;
  return r;
}

// Any trouble, a short read included, yields nullopt instead of an error, and the caller then
// tries the container decoder from the start.
std::optional<MonoResult> analyse_aiff_own(const std::string& path, std::uint32_t target, double max_seconds) {
  const auto aiff = open_aiff_for_reading(path);
  if (!aiff) return std::nullopt;
  FileSource& file = aiff->file;
  const AiffHeaderInfo* info = &aiff->info;
  const std::size_t bps = aiff->bytes_per_sample;
  const std::size_t frame_bytes = aiff->frame_bytes;
  const std::uint64_t frames = aiff->frames;

  StreamingMonoDecimator dec(info->sample_rate, target, max_seconds, frames);
  const float inv = 1.0f / static_cast<float>(info->channels);
  std::vector<std::uint8_t> block(kAnalysisAiffBlockFrames * frame_bytes);
  std::uint64_t remaining = frames;
  while (remaining > 0 && !dec.full()) {
    // The last block may be shorter: 40000 frames are read as 16384, 16384 and 7232.
    const std::size_t n = static_cast<std::size_t>(std::min(remaining, kAnalysisAiffBlockFrames));
    if (!read_exact(file, block.data(), n * frame_bytes)) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* f = block.data() + i * frame_bytes;
      float sum = 0.0f;
      // Samples of one frame lie side by side, bps bytes apart, so channel c starts at f + c *
      // bps.
      for (std::uint16_t c = 0; c < info->channels; ++c) sum += info->encoding->decode_sample(f + c * bps);
      dec.push_mono(sum * inv);
    }
    remaining -= n;
  }
  if (dec.output().empty()) return std::nullopt;
  MonoResult r;
  r.mono = std::move(dec.output());
  r.source_rate = info->sample_rate;
  r.output_rate = dec.output_rate();
  r.duration_s = static_cast<double>(frames) / info->sample_rate;  // what the sound data holds
  return r;
}

}  // namespace

// The output rate never exceeds the source rate: an 8000 Hz source with a target of 22050 stays at
// 8000. limit_ is the smaller of the requested time and the known length, both in output samples.
// For 44100 to 22050 Hz and 10 s, that is 220500, but a source of 44100 frames lowers it to 22050.
StreamingMonoDecimator::StreamingMonoDecimator(std::uint32_t source_rate, std::uint32_t target_rate,
                                               double max_seconds, std::optional<std::uint64_t> total_frames)
    : source_rate_(source_rate), output_rate_(std::min(source_rate, target_rate)) {
  const double out_rate = output_rate_;
  // At least one sample is allowed, since a limit of 0 would count as full before the first frame
  // and leave the output empty.
  limit_ = std::max<std::uint64_t>(1, ceil_to_u64(max_seconds * out_rate));
  if (total_frames && source_rate > 0) {
    const double by_frames = static_cast<double>(*total_frames) * out_rate / static_cast<double>(source_rate);
    limit_ = std::min(limit_, std::max<std::uint64_t>(1, ceil_to_u64(by_frames)));
  }
  output_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit_, kMaxReserveSamples)));
  // Distance between two output samples, counted in source frames: 44100 to 22050 Hz gives 2.0.
  step_ = output_rate_ > 0 ? static_cast<double>(source_rate) / out_rate : 1.0;
}

// Produces output by linear interpolation between the previous frame and this one, so only one
// frame of history is kept. Frames pushed after the limit is reached are ignored.
void StreamingMonoDecimator::push_mono(float x) {
  if (output_.size() >= limit_) return;
  // A NaN kept in previous_ would also spoil the output interpolated with the next frame.
  if (!std::isfinite(x)) x = 0.0f;
  if (source_rate_ == output_rate_) {
    output_.push_back(x);
    ++input_count_;
    return;
  }
  // The first frame becomes output 0 unchanged, and the next output is due step_ frames later.
  if (!primed_) {
    output_.push_back(x);
    previous_ = x;
    primed_ = true;
    next_position_ = step_;
    input_count_ = 1;
    return;
  }
  // d is the index of the incoming frame x. From 48000 to 32000 Hz step_ is 1.5: at d = 2 the
  // position 1.5 gives frac 0.5, the midpoint of frames 1 and 2, and at d = 3 the position 3.0
  // gives frac 0, which is x itself.
  const double d = static_cast<double>(input_count_);
  while (next_position_ <= d && output_.size() < limit_) {
    const float frac = static_cast<float>(std::clamp(d - next_position_, 0.0, 1.0));
    output_.push_back(x + (previous_ - x) * frac);
    next_position_ += step_;
  }
  previous_ = x;
  ++input_count_;
}

// Decodes packets until the excerpt is full, then goes on reading packets without decoding them,
// purely to add up their durations.
IoResult<ContainerAnalysis> decode_container_for_analysis(const std::string& path,
                                                         std::optional<AudioFileFormat> code,
                                                         std::uint32_t target, double max_seconds) {
  auto opened = ContainerDecoder::open(path, code);
  if (!opened) return opened.take_error();
  ContainerDecoder& cd = *opened.value();
  // Once the excerpt is full the rest is only demuxed: its packets give the real length, which a
  // header may overstate (or a cut file fall short of).
  bool durations_known = true;
  std::optional<StreamingMonoDecimator> dec;
  std::uint64_t packet_total = 0;
  std::uint64_t decoded_frames = 0;
  IoStatus sink_status = Ok{};
  const ContainerDecoder::FrameSink sink = [&](const float* data, std::size_t frames, std::uint32_t rate,
                                               std::uint16_t ch) {
    // Created with the first decoded frames, because only they tell the rate the decoder really
    // delivers.
    if (!dec) dec.emplace(rate, target, max_seconds, cd.params_frames());
    const float inv = 1.0f / static_cast<float>(ch);
    for (std::size_t i = 0; i < frames; ++i) {
      const float* f = data + i * ch;
      float m;
      if (ch == 1) m = f[0];
      else if (ch == 2) m = (f[0] + f[1]) * 0.5f;
      else {
        float s = 0.0f;
        for (std::uint16_t c = 0; c < ch; ++c) s += f[c];
        m = s * inv;
      }
      dec->push_mono(m);
    }
    // Counts the frames of the whole run, including those the full decimator dropped, so that the
    // length stays right.
    decoded_frames += frames;
  };
  bool stopped_full = false;
  std::uint64_t frames_at_full = 0;
  std::uint64_t packets_at_full = 0;
  for (;;) {
    auto more = cd.next_packet();
    if (!more) return more.take_error();
    if (!more.value()) break;
    const std::uint64_t pf = cd.packet_frames();
    // A packet without a duration makes the sum of durations unusable, wherever in the stream it
    // occurs.
    if (pf == 0) durations_known = false;
    if (!dec || !dec->full()) {
      if (auto st = cd.decode_packet(sink); !st) return st.take_error();
      // The sum stops at UINT64_MAX instead of wrapping round to a small number.
      packet_total = pf > UINT64_MAX - packet_total ? UINT64_MAX : packet_total + pf;
    } else {
      // The snapshot is taken before this packet's duration is added, so the first packet left
      // undecoded counts towards the rest.
      if (!stopped_full) {
        stopped_full = true;
        frames_at_full = decoded_frames;
        packets_at_full = packet_total;
      }
      packet_total = pf > UINT64_MAX - packet_total ? UINT64_MAX : packet_total + pf;
    }
  }
  // Frames the decoder still holds back are fetched only while the excerpt has room.
  if (!stopped_full && (!dec || !dec->full())) {
    if (auto st = cd.flush(sink); !st) return st.take_error();
  }
  // Without usable audio, the message of a skipped packet explains more than the general one, so
  // it goes first.
  if (!dec || dec->source_rate() < 8000 || dec->output().empty()) {
    if (cd.skipped_packets() > 0) return IoError::corrupt("corrupt audio frame: " + cd.last_skip_message());
    return IoError::corrupt("stream produced no valid audio frames");
  }
  // Decoded to the end: the decoded frames are the length. Stopped with the excerpt full: the
  // frames decoded up to then plus the durations of the packets only demuxed after it.
  std::uint64_t total = decoded_frames;
  // If 441000 frames were decoded when the excerpt filled and 1000 packets of 1024 frames
  // followed, total is 441000 + 1024000 = 1465000. With a duration unknown, the stream's own frame
  // count is used, but never less than what was decoded.
  if (stopped_full) {
    const std::uint64_t rest = packet_total - packets_at_full;
    if (durations_known) total = frames_at_full + rest;
    else if (cd.params_frames()) total = std::max(*cd.params_frames(), decoded_frames);
  }
  ContainerAnalysis r;
  r.source_sample_rate = dec->source_rate();
  r.sample_rate = dec->output_rate();
  r.duration_s = static_cast<double>(total) / dec->source_rate();
  r.mono = std::move(dec->output());
  r.skipped_packets = cd.skipped_packets();
  return r;
}

IoResult<AnalysisAudio> decode_audio_for_analysis(const std::string& path, std::uint32_t target,
                                                  double max_seconds) {
  if (auto checked = check_audio_file(path); !checked) return checked.take_error();
  // NaN needs its own test because std::clamp would pass it through. Otherwise 5 becomes 10 and
  // 600 becomes 180.
  max_seconds = std::isnan(max_seconds) ? 10.0 : std::clamp(max_seconds, 10.0, 180.0);
  if (target < 8000) target = 22050;
  const auto format = choose_audio_format(path);

  auto from_container = [&](std::optional<AudioFileFormat> code) -> IoResult<ContainerAnalysis> {
    return decode_container_for_analysis(path, code, target, max_seconds);
  };
  ContainerAnalysis result;
  if (format == AudioFileFormat::Wav) {
    auto wav = analyse_wav(path, target, max_seconds);
    if (wav) {
      result.mono = std::move(wav.value().mono);
      result.source_sample_rate = wav.value().source_rate;
      result.sample_rate = wav.value().output_rate;
      result.duration_s = wav.value().duration_s;
    } else {
      // The container decoder gets a second try only when the RIFF header agrees with the file's
      // size. If that fails too, the WAV reader's error is the one reported.
      if (!is_riff_wave_header_valid(path)) return wav.take_error();
      auto lib = from_container(AudioFileFormat::Wav);
      if (!lib) return wav.take_error();
      result = std::move(lib.value());
    }
  } else {
    // Stays empty both for other formats and for an AIFF file the reader here gave up on; either
    // way the container decoder takes over.
    std::optional<MonoResult> own;
    if (format == AudioFileFormat::Aiff) own = analyse_aiff_own(path, target, max_seconds);
    if (own) {
      result.mono = std::move(own->mono);
      result.source_sample_rate = own->source_rate;
      result.sample_rate = own->output_rate;
      result.duration_s = own->duration_s;
    } else {
      auto lib = from_container(format);
      if (!lib) return lib.take_error();
      result = std::move(lib.value());
    }
  }
  if (result.mono.empty()) return IoError::corrupt("decoded audio stream `" + path + "` contains zero frames");
  AnalysisAudio out;
  // Has to run before the samples are moved out on the next line. It covers the excerpt alone, at
  // the excerpt's rate.
  out.integrated_lufs = analysis::compute_bs1770_integrated_lufs_mono(result.mono, result.sample_rate);
  out.mono = std::move(result.mono);
  out.duration_s = result.duration_s;
  out.source_sample_rate = result.source_sample_rate;
  out.sample_rate = result.sample_rate;
  out.skipped_packets = result.skipped_packets;
  return out;
}

}  // namespace kavrel::engine::io
