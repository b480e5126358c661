/*
 * Decodes one audio track of a file through FFmpeg, which pulls its bytes from a descriptor by way
 * of callbacks. open() builds the chain of descriptor, I/O context, demuxer and decoder. The
 * caller then alternates next_packet() and decode_packet() until the first returns false, and
 * calls flush() for the frames the decoder still holds. Decoded buffers pass through drain() to
 * emit(), which converts them to f32 in vectors reused for the next buffer, so a sink must copy
 * what it wants to keep. Reads are counted in the thread's decode watch, whose stop flag makes
 * them fail.
 */
#include "io/container_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "io/decode_watch.h"
#include "io/regular_file.h"

namespace kavrel::engine::io {

namespace {

constexpr int kReadBufferBytes = 65536;

// The log level is global to the process, so one call is enough, even when several threads open
// files at once.
void quiet_library_logging() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int read_cb(void* opaque, std::uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  // Checked once per callback, so a stop takes effect at the next buffer refill, not in the middle
  // of a read.
  if (decode_stop_requested()) return AVERROR_EXIT;
  for (;;) {
    const ssize_t r = ::read(fd, buf, static_cast<std::size_t>(size));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return AVERROR(errno);
    // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
    if (r == 0) return AVERROR_EOF;
    note_bytes_read(static_cast<std::uint64_t>(r));
    return static_cast<int>(r);
  }
}

std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // A size query must not move the read position, so the offset is saved and put back around the
  // jump to the end.
  if (whence & AVSEEK_SIZE) {
    const off_t cur = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, cur, SEEK_SET);
    return end < 0 ? AVERROR(errno) : end;
  }
  // FFmpeg may add AVSEEK_FORCE to whence; lseek does not know that bit, so it is masked out.
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : r;
}

// The conversions of the decoded sample formats to f32, full scale +-1.0.
struct FromU8 {
  // Unsigned samples have silence at 128: 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875.
  float operator()(std::uint8_t x) const { return (static_cast<float>(x) - 128.0f) * (1.0f / 128.0f); }
};
struct FromS16 {
  // The range is not symmetric: -32768 gives exactly -1.0, while 32767 stays just below 1.0.
  float operator()(std::int16_t x) const { return static_cast<float>(x) * (1.0f / 32768.0f); }
};
struct FromS32 {
  // f32 holds 24 significant bits, so the lowest bits of large samples are rounded away;
  // 2147483647 becomes exactly 1.0.
  float operator()(std::int32_t x) const { return static_cast<float>(x) * (1.0f / 2147483648.0f); }
};
struct FromS64 {
  float operator()(std::int64_t x) const { return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0); }
};
struct FromFlt {
  float operator()(float x) const { return x; }
};
struct FromDbl {
  float operator()(double x) const { return static_cast<float>(x); }
};

// Calls `fn(T*, Convert)` for the packed form of the buffer's sample format; false for a format
// none of them is.
template <class Fn>
bool with_sample_type(AVSampleFormat fmt, Fn&& fn) {
  // Planar formats are folded into their packed form, so S16 and S16P share a case and callers
  // test the layout separately. The null pointers only carry the type T to the lambda and are not
  // dereferenced.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: fn(static_cast<const std::uint8_t*>(nullptr), FromU8{}); return true;
    case AV_SAMPLE_FMT_S16: fn(static_cast<const std::int16_t*>(nullptr), FromS16{}); return true;
    case AV_SAMPLE_FMT_S32: fn(static_cast<const std::int32_t*>(nullptr), FromS32{}); return true;
    case AV_SAMPLE_FMT_S64: fn(static_cast<const std::int64_t*>(nullptr), FromS64{}); return true;
    case AV_SAMPLE_FMT_FLT: fn(static_cast<const float*>(nullptr), FromFlt{}); return true;
    case AV_SAMPLE_FMT_DBL: fn(static_cast<const double*>(nullptr), FromDbl{}); return true;
    default: return false;
  }
}

// Channel c of n frames into out, contiguous (non-finite samples become 0).
template <class T, class Convert>
void convert_channel(const AVFrame* f, bool planar, int ch, int c, int n, float* out, Convert convert) {
  // Planar data has one array per channel; packed data has all channels in the first array. With
  // ch = 2 and c = 1, frame 3 is src[3] when planar and src[7] when packed.
  const T* src = reinterpret_cast<const T*>(planar ? f->extended_data[c] : f->extended_data[0]);
  if (planar) {
    for (int i = 0; i < n; ++i) {
      const float v = convert(src[i]);
      out[i] = std::isfinite(v) ? v : 0.0f;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const float v = convert(src[static_cast<std::size_t>(i) * ch + c]);
      out[i] = std::isfinite(v) ? v : 0.0f;
    }
  }
}

// Goes channel by channel, so stride and offset are fixed in the inner loop. With ch = 2, c = 1
// and i = 3, planar input is read at 3 and packed input at 7, and both land in out[7].
template <class T, class Convert>
void interleave(const AVFrame* f, bool planar, int ch, int n, float* out, Convert convert) {
  for (int c = 0; c < ch; ++c) {
    const T* src = reinterpret_cast<const T*>(planar ? f->extended_data[c] : f->extended_data[0]);
    const int stride = planar ? 1 : ch;
    const int off = planar ? 0 : c;
    for (int i = 0; i < n; ++i) {
      const float v = convert(src[i * stride + off]);
      out[static_cast<std::size_t>(i) * ch + c] = std::isfinite(v) ? v : 0.0f;
    }
  }
}

// One decoded buffer as interleaved f32 (non-finite samples become 0).
void to_interleaved(const AVFrame* f, std::vector<float>& out) {
  const int ch = f->ch_layout.nb_channels;
  const int n = f->nb_samples;
  // The vector only grows, so it can be longer than the current buffer; the valid length is the
  // frame count, not size().
  if (out.size() < static_cast<std::size_t>(ch) * static_cast<std::size_t>(n))
    out.resize(static_cast<std::size_t>(ch) * static_cast<std::size_t>(n));
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  float* dst = out.data();
  const bool known = with_sample_type(fmt, [&]<class T, class Convert>(const T*, Convert convert) {
    interleave<T>(f, planar, ch, n, dst, convert);
  });
  // An unknown format gives silence of the same length, which keeps the frame count and overwrites
  // samples left from the previous buffer.
  if (!known) std::fill(dst, dst + static_cast<std::size_t>(ch) * n, 0.0f);
}

// The first channel of a decoded buffer into `left` and the second (a mono buffer: none) into
// `right`, each contiguous, with the values of to_interleaved.
void to_stereo(const AVFrame* f, std::vector<float>& left, std::vector<float>& right) {
  const int ch = f->ch_layout.nb_channels;
  const int n = f->nb_samples;
  const auto frames = static_cast<std::size_t>(n);
  if (left.size() < frames) left.resize(frames);
  // A mono buffer leaves `right` untouched, possibly empty or stale; emit() passes `left` twice in
  // that case.
  if (ch > 1 && right.size() < frames) right.resize(frames);
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const bool known = with_sample_type(fmt, [&]<class T, class Convert>(const T*, Convert convert) {
    convert_channel<T>(f, planar, ch, 0, n, left.data(), convert);
    if (ch > 1) convert_channel<T>(f, planar, ch, 1, n, right.data(), convert);
  });
  if (!known) {
    std::fill_n(left.data(), frames, 0.0f);
    if (ch > 1) std::fill_n(right.data(), frames, 0.0f);
  }
}

}  // namespace

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror returns a negative value when it has no description for the code, so the number
  // itself is shown.
  if (av_strerror(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return buf;
}

// Owns the FFmpeg objects and the descriptor. open() can return at any step and leaves cleanup to
// the destructor, so members stay null or -1 until they are filled.
struct ContainerDecoder::State {
  int fd = -1;
  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  std::vector<float> interleaved;
  std::vector<float> left, right;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&codec);
    // The demuxer goes before the I/O context it reads through. With custom I/O, closing it does
    // not free that context, which is why this is done separately below.
    if (fmt) avformat_close_input(&fmt);
    if (avio) {
      // Freed through the context, not through the pointer allocated in open(), because FFmpeg may
      // have replaced the buffer since.
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
    if (fd >= 0) ::close(fd);
  }
};

ContainerDecoder::ContainerDecoder() : s_(std::make_unique<State>()) {}
ContainerDecoder::~ContainerDecoder() = default;

IoResult<std::unique_ptr<ContainerDecoder>> ContainerDecoder::open(const std::string& path,
                                                                   std::optional<AudioFileFormat> code,
                                                                   bool with_decoder) {
  quiet_library_logging();
  std::unique_ptr<ContainerDecoder> d(new ContainerDecoder());
  State& s = *d->s_;
  auto opened = open_regular_file(path);
  if (!opened) return opened.take_error();
  s.fd = opened.value().release();

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferBytes));
  if (!buffer) return IoError::corrupt("audio probe failed: out of memory");
  // The callbacks receive the address of s.fd, which stays valid because State lives on the heap
  // as long as the decoder does. The 0 and the null write callback make the context read-only.
  s.avio = avio_alloc_context(buffer, kReadBufferBytes, 0, &s.fd, read_cb, nullptr, seek_cb);
  if (!s.avio) {
    // Until the context exists nothing else owns the buffer, so State's destructor would not free
    // it.
    av_free(buffer);
    return IoError::corrupt("audio probe failed: out of memory");
  }
  s.fmt = avformat_alloc_context();
  if (!s.fmt) return IoError::corrupt("audio probe failed: out of memory");
  s.fmt->pb = s.avio;
  s.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;

  // The hint enters probing as the name's extension: it weighs in, the content decides.
  std::string url;
  // The name is not opened, as the bytes come from the callbacks. An extension of "flac" gives
  // "stream.flac"; with neither extension nor code it stays empty.
  if (auto ext = path_extension(path)) url = "stream." + *ext;
  else if (code) url = std::string("stream.") + container_hint(*code);

  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "ignore_editlist", "1", 0);
  int rc = avformat_open_input(&s.fmt, url.c_str(), nullptr, &opts);
  // FFmpeg leaves the options it did not consume in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&opts);
  if (rc < 0) {
    s.fmt = nullptr;  // freed by avformat_open_input on failure
    return IoError::corrupt("audio probe failed: " + av_error_text(rc));
  }
  rc = avformat_find_stream_info(s.fmt, nullptr);
  if (rc < 0) return IoError::corrupt("audio probe failed: " + av_error_text(rc));

  s.stream_index = av_find_best_stream(s.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s.stream_index < 0) return IoError::corrupt("no default audio track in container");
  AVStream* st = s.fmt->streams[s.stream_index];
  const AVCodecParameters* par = st->codecpar;
  d->params_rate_ = par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : 0;
  d->params_channels_ = par->ch_layout.nb_channels > 0 ? static_cast<std::uint16_t>(par->ch_layout.nb_channels) : 0;
  d->time_base_ = av_q2d(st->time_base);
  // Converts ticks to frames: 90000 ticks of 1/90000 s at 48000 Hz give 48000 frames. Without a
  // sample rate the raw ticks are stored instead, and the caller needs time_base_seconds() to turn
  // them into a time.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && par->sample_rate > 0) {
    d->params_frames_ =
        static_cast<std::uint64_t>(av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate}));
  } else if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.num > 0) {
    d->params_frames_ = static_cast<std::uint64_t>(st->duration);
  }
  // Lets the demuxer drop packets of the other streams early; next_packet() still filters by
  // index.
  for (unsigned i = 0; i < s.fmt->nb_streams; ++i)
    if (static_cast<int>(i) != s.stream_index) s.fmt->streams[i]->discard = AVDISCARD_ALL;

  // Without a decoder, codec and frame stay null: packets and metadata can be read, but
  // decode_packet() and flush() must not be called.
  if (with_decoder) {
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return IoError::unsupported("codec unsupported: no decoder for " + std::string(avcodec_get_name(par->codec_id)));
    s.codec = avcodec_alloc_context3(codec);
    if (!s.codec) return IoError::unsupported("codec unsupported: out of memory");
    rc = avcodec_parameters_to_context(s.codec, par);
    if (rc < 0) return IoError::unsupported("codec unsupported: " + av_error_text(rc));
    s.codec->pkt_timebase = st->time_base;
    s.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;  // keep delay and padding samples
    rc = avcodec_open2(s.codec, codec, nullptr);
    if (rc < 0) return IoError::unsupported("codec unsupported: " + av_error_text(rc));
    s.frame = av_frame_alloc();
    if (!s.frame) return IoError::corrupt("decoder error: out of memory");
  }
  // Needed without a decoder as well, since packets can be counted without decoding them.
  s.pkt = av_packet_alloc();
  if (!s.pkt) return IoError::corrupt("container packet read error: out of memory");
  return d;
}

// Leaves the packet in State, where packet_frames() and decode() use it until the next call
// releases it.
IoResult<bool> ContainerDecoder::next_packet() {
  State& s = *s_;
  for (;;) {
    // Inside the loop, so that packets of other streams are released too before the next read.
    av_packet_unref(s.pkt);
    const int rc = av_read_frame(s.fmt, s.pkt);
    if (rc == AVERROR_EOF) return false;
    if (rc < 0) {
      // A read that hits the end of the file mid-packet ends the stream like the end itself.
      if (avio_feof(s.fmt->pb)) return false;
      return IoError::corrupt("container packet read error: " + av_error_text(rc));
    }
    if (s.pkt->stream_index == s.stream_index) return true;
  }
}

// Rescales from the track's time base: 368640 ticks of 1/14112000 s at 44100 Hz are 1152 frames.
std::uint64_t ContainerDecoder::packet_frames() const {
  const State& s = *s_;
  if (s.pkt->duration <= 0) return 0;
  const AVStream* st = s.fmt->streams[s.stream_index];
  if (params_rate_ == 0) return 0;
  return static_cast<std::uint64_t>(
      av_rescale_q(s.pkt->duration, st->time_base, AVRational{1, static_cast<int>(params_rate_)}));
}

IoStatus ContainerDecoder::emit(const Sinks& sinks) {
  State& s = *s_;
  // Rate and channels come from the frame, not from the codec parameters, since the decoder may
  // report others or change them mid-stream.
  const int ch = s.frame->ch_layout.nb_channels;
  const int rate = s.frame->sample_rate;
  // Unlike a damaged packet, an unusable spec fails the whole decode.
  if (rate < 8000 || ch <= 0)
    return IoError::corrupt("invalid decoded audio spec: ch=" + std::to_string(ch < 0 ? 0 : ch) +
                            " sr=" + std::to_string(rate < 0 ? 0 : rate));
  const auto frames = static_cast<std::size_t>(s.frame->nb_samples);
  if (sinks.stereo != nullptr) {
    to_stereo(s.frame, s.left, s.right);
    (*sinks.stereo)(s.left.data(), ch > 1 ? s.right.data() : s.left.data(), frames, static_cast<std::uint32_t>(rate),
                    static_cast<std::uint16_t>(ch));
  } else {
    to_interleaved(s.frame, s.interleaved);
    (*sinks.interleaved)(s.interleaved.data(), frames, static_cast<std::uint32_t>(rate), static_cast<std::uint16_t>(ch));
  }
  av_frame_unref(s.frame);
  return Ok{};
}

// Counts refusals on sending and errors on receiving alike, and keeps only the latest message.
void ContainerDecoder::skip_damaged(int code) {
  ++skipped_packets_;
  last_skip_message_ = av_error_text(code);
}

// One packet may yield no frame or several, so this runs until the decoder wants more input
// (EAGAIN) or is fully drained (EOF).
IoStatus ContainerDecoder::drain(const Sinks& sinks) {
  State& s = *s_;
  for (;;) {
    const int rc = avcodec_receive_frame(s.codec, s.frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return Ok{};
    if (rc == AVERROR(ENOMEM)) return IoError::corrupt("decoder error: " + av_error_text(rc));
    if (rc < 0) {
      // Frames already passed to the sink stay delivered, and decoding goes on with the next
      // packet.
      skip_damaged(rc);
      return Ok{};
    }
    if (auto st = emit(sinks); !st) return st;
  }
}

IoStatus ContainerDecoder::decode(const Sinks& sinks) {
  State& s = *s_;
  int rc = avcodec_send_packet(s.codec, s.pkt);
  // EAGAIN means the decoder did not take the packet because its output is waiting. Once that is
  // drained the same packet is sent again; without the second send its audio would be lost.
  if (rc == AVERROR(EAGAIN)) {
    if (auto st = drain(sinks); !st) return st;
    rc = avcodec_send_packet(s.codec, s.pkt);
  }
  if (rc == AVERROR(ENOMEM)) return IoError::corrupt("decoder error: " + av_error_text(rc));
  if (rc < 0 && rc != AVERROR_EOF) {
    skip_damaged(rc);
    return Ok{};
  }
  return drain(sinks);
}

IoStatus ContainerDecoder::finish_stream(const Sinks& sinks) {
  State& s = *s_;
  // The null packet puts the decoder in draining mode, after which it accepts no more packets.
  // Flushing again gives AVERROR_EOF, which is tolerated.
  const int rc = avcodec_send_packet(s.codec, nullptr);
  if (rc < 0 && rc != AVERROR_EOF) return IoError::corrupt("decoder error: " + av_error_text(rc));
  return drain(sinks);
}

IoStatus ContainerDecoder::decode_packet(const FrameSink& sink) { return decode(Sinks{&sink, nullptr}); }
IoStatus ContainerDecoder::decode_packet(const StereoSink& sink) { return decode(Sinks{nullptr, &sink}); }
IoStatus ContainerDecoder::flush(const FrameSink& sink) { return finish_stream(Sinks{&sink, nullptr}); }
IoStatus ContainerDecoder::flush(const StereoSink& sink) { return finish_stream(Sinks{nullptr, &sink}); }

std::vector<std::vector<ContainerTag>> ContainerDecoder::metadata_revisions() const {
  const State& s = *s_;
  std::vector<std::vector<ContainerTag>> out;
  auto collect = [&out](const AVDictionary* dict) {
    std::vector<ContainerTag> tags;
    const AVDictionaryEntry* e = nullptr;
    // An empty key with the ignore-suffix flag matches every entry, and passing the last entry
    // back continues after it.
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
      tags.push_back({e->key ? e->key : "", e->value ? e->value : ""});
    // An empty dictionary adds nothing, so a single result may belong to either the container or
    // the track.
    if (!tags.empty()) out.push_back(std::move(tags));
  };
  collect(s.fmt->metadata);
  collect(s.fmt->streams[s.stream_index]->metadata);
  return out;
}

}  // namespace kavrel::engine::io
