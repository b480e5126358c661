/*
 * Converts float stereo to integer PCM and writes it as a WAV or a FLAC file through AtomicFile,
 * with the commit as the last step. WAV samples go to the file in blocks behind a provisional
 * header, whereas the FLAC stream is built whole in memory, through callbacks given to libFLAC,
 * and goes to the file once encoding has succeeded. Both writers refuse rates below 8000 Hz and
 * write as many frames as the shorter channel has.
 */
#include "io/audio_writers.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "io/atomic_file.h"

namespace kavrel::engine::io {

namespace {

constexpr std::uint32_t kFlacBlockFrames = 4096;

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<std::uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Gives 44 bytes for 16 bits and 68 (12 + 8 + 40 + 8) for 24 bits, which uses the extensible
// layout. The length does not depend on `data_bytes`, so write_wav_16_or_24 can replace its first
// header in place.
std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t data_bytes) {
  const bool extensible = bits == 24;
  const std::uint16_t block_align = static_cast<std::uint16_t>(2 * bits / 8);
  const std::uint32_t fmt_len = extensible ? 40 : 16;
  std::vector<std::uint8_t> h;
  h.reserve(68);
  put_tag(h, "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 600 data bytes at 24 bits give 4 + 8 +
  // 40 + 8 + 600 = 660.
  put32(h, 4 + 8 + fmt_len + 8 + data_bytes);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, fmt_len);
  put16(h, extensible ? 0xFFFE : 1);
  put16(h, 2);
  put32(h, rate);
  put32(h, rate * block_align);
  put16(h, block_align);
  put16(h, bits);
  if (extensible) {
    put16(h, 22);    // extension size
    put16(h, bits);  // valid bits
    put32(h, 0x3);   // front left | front right
    static constexpr std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (std::uint8_t g : kPcmGuid) h.push_back(g);
  }
  put_tag(h, "data");
  put32(h, data_bytes);
  return h;
}

IoError wav_error(std::error_code ec) { return IoError::wav(ec.message()); }

// Stands in for a seekable output file during FLAC encoding. After a seek, `pos` can lie before
// the end of `bytes`.
struct MemoryStream {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
};

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void* client) {
  auto* s = static_cast<MemoryStream*>(client);
  // An exception must not travel through libFLAC's C code, so a failed allocation is reported as a
  // fatal write status.
  try {
    // Grows only when the write passes the end. When the encoder seeks back to complete its stream
    // header, the old bytes are overwritten and the length stays.
    if (s->pos + bytes > s->bytes.size()) s->bytes.resize(s->pos + bytes);
    std::memcpy(s->bytes.data() + s->pos, buffer, bytes);
    s->pos += bytes;
  } catch (...) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  auto* s = static_cast<MemoryStream*>(client);
  // An offset equal to the size is accepted, being the position for appending.
  if (offset > s->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  s->pos = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  *offset = static_cast<const MemoryStream*>(client)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

std::string flac_state_text(FLAC__StreamEncoder* enc) {
  return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(enc)];
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

}  // namespace

// NaN and both infinities become silence, not full scale. Scaling by 32767 keeps the result
// symmetric, from -32767 to 32767: 0.5 gives 16383.5, which rounds away from zero to 16384.
std::int32_t float_to_pcm16(float x) {
  if (!std::isfinite(x)) x = 0.0f;
  const float v = std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
  return std::clamp(static_cast<std::int32_t>(v), -32768, 32767);
}

// 8388607 is exact in a float, so full scale gives exactly that value and no second clamp is
// needed.
std::int32_t float_to_pcm24(float x) {
  if (!std::isfinite(x)) x = 0.0f;
  return static_cast<std::int32_t>(std::round(std::clamp(x, -1.0f, 1.0f) * 8388607.0f));
}

IoStatus write_wav_16_or_24(const std::string& path, std::uint32_t rate, std::span<const float> left,
                            std::span<const float> right, std::uint16_t bits) {
  if (bits != 16 && bits != 24)
    return IoError::unsupported("WAV export supports 16 or 24 bits per sample, got " + std::to_string(bits));
  if (rate < 8000) return IoError::corrupt("invalid WAV sample rate " + std::to_string(rate));
  if (auto ec = create_parent_folders(path)) return IoError::os(ec);

  const std::size_t frames = std::min(left.size(), right.size());
  const std::uint32_t bytes = bits / 8u;
  const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames) * 2u * bytes;
  // WAV sizes are 32-bit fields; the 80 bytes leave room for the header. At 24 bits the limit is
  // 715827869 frames, about 4.5 hours at 44100 Hz. The later cast of `data_bytes` relies on this
  // check.
  if (data_bytes + 80 > 0xFFFFFFFFull) return IoError::wav("too much audio for one WAV file");

  AtomicFile file;
  if (auto ec = file.open(path)) return wav_error(ec);
  // The header goes first with sizes left at zero and is rewritten once the data is complete.
  const auto placeholder = wav_header(rate, bits, 0);
  if (auto ec = file.write(placeholder.data(), placeholder.size())) return wav_error(ec);

  std::vector<std::uint8_t> buf;
  buf.reserve(65536 + 8);
  for (std::size_t i = 0; i < frames; ++i) {
    for (float x : {left[i], right[i]}) {
      const std::int32_t v = bits == 16 ? float_to_pcm16(x) : float_to_pcm24(x);
      // Lowest byte first, as WAV requires: -2 at 16 bits becomes FE FF.
      for (std::uint32_t b = 0; b < bytes; ++b) buf.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    // Checked after each whole frame of at most 6 bytes, so the buffer stays within its reserved
    // 65544 bytes and is not reallocated.
    if (buf.size() >= 65536) {
      if (auto ec = file.write(buf.data(), buf.size())) return wav_error(ec);
      buf.clear();
    }
  }
  if (auto ec = file.write(buf.data(), buf.size())) return wav_error(ec);
  const auto header = wav_header(rate, bits, static_cast<std::uint32_t>(data_bytes));
  if (auto ec = file.pwrite(header.data(), header.size(), 0)) return wav_error(ec);
  if (auto ec = file.commit()) return wav_error(ec);
  return Ok{};
}

IoStatus write_flac_24bit_stereo(const std::string& path, std::uint32_t rate, std::span<const float> left,
                                 std::span<const float> right) {
  if (rate < 8000) return IoError::corrupt("invalid FLAC sample rate " + std::to_string(rate));
  const std::size_t frames = std::min(left.size(), right.size());
  // Unlike the WAV writer, which turns empty input into a file with a header and no samples.
  if (frames == 0) return IoError::corrupt("cannot encode 0-frame FLAC stream");
  if (auto ec = create_parent_folders(path)) return IoError::os(ec);

  std::vector<FLAC__int32> pcm(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    pcm[2 * i] = float_to_pcm24(left[i]);
    pcm[2 * i + 1] = float_to_pcm24(right[i]);
  }

  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
  if (!enc) return IoError::corrupt("FLAC configuration failed: out of memory");
  FLAC__StreamEncoder* e = enc.get();
  // The level comes first because it sets a whole group of parameters, among them the LPC order,
  // coefficient precision and apodization; called later, it would undo the choices below. The
  // chain stops at the first setting refused.
  bool ok = FLAC__stream_encoder_set_compression_level(e, 5);
  ok = ok && FLAC__stream_encoder_set_channels(e, 2);
  ok = ok && FLAC__stream_encoder_set_bits_per_sample(e, 24);
  ok = ok && FLAC__stream_encoder_set_sample_rate(e, rate);
  ok = ok && FLAC__stream_encoder_set_blocksize(e, kFlacBlockFrames);
  ok = ok && FLAC__stream_encoder_set_max_lpc_order(e, 10);
  ok = ok && FLAC__stream_encoder_set_qlp_coeff_precision(e, 15);
  ok = ok && FLAC__stream_encoder_set_apodization(e, "tukey(0.4)");
  ok = ok && FLAC__stream_encoder_set_total_samples_estimate(e, frames);
  if (!ok) return IoError::corrupt("FLAC configuration failed: " + flac_state_text(e));

  // The callbacks keep a pointer to this object, which is destroyed before the encoder because it
  // is declared after it. Each return after a successful init therefore follows a call to finish.
  MemoryStream stream;
  const auto init = FLAC__stream_encoder_init_stream(e, flac_write, flac_seek, flac_tell, nullptr, &stream);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return IoError::corrupt(std::string("FLAC configuration failed: ") + FLAC__StreamEncoderInitStatusString[init]);
  constexpr std::size_t kChunk = 65536;
  // Counts frames, while `pcm` holds two values per frame, hence the doubled offset. 100000 frames
  // go in as 65536 and then 34464.
  for (std::size_t start = 0; start < frames; start += kChunk) {
    const std::size_t n = std::min(kChunk, frames - start);
    if (!FLAC__stream_encoder_process_interleaved(e, pcm.data() + 2 * start, static_cast<uint32_t>(n))) {
      // Taken before finish, which resets the encoder state and would lose the reason.
      const std::string text = flac_state_text(e);
      FLAC__stream_encoder_finish(e);
      return IoError::corrupt("FLAC encoding failed: " + text);
    }
  }
  if (!FLAC__stream_encoder_finish(e)) return IoError::corrupt("FLAC writing failed: " + flac_state_text(e));

  auto& b = stream.bytes;
  // 42 bytes are the marker, a 4-byte block header and the 34 bytes of STREAMINFO. The copy puts
  // the maximum block size (bytes 10 and 11) over the minimum (bytes 8 and 9), so that both fields
  // state the same size.
  if (b.size() >= 42 && std::memcmp(b.data(), "fLaC", 4) == 0) {
    b[8] = b[10];
    b[9] = b[11];
  }
  AtomicFile file;
  if (auto ec = file.open(path)) return IoError::os(ec);
  if (auto ec = file.write(b.data(), b.size())) return IoError::os(ec);
  if (auto ec = file.commit()) return IoError::os(ec);
  return Ok{};
}

}  // namespace kavrel::engine::io
