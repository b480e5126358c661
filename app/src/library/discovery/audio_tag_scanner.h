#pragma once
// The application's own reader of audio headers and tags: WAV, AIFF/AIFC, FLAC, MP4/M4A, Ogg
// Vorbis and MPEG audio with ID3 tags. It reads a few bounded parts of a file (never the audio
// itself), keeps no state and never throws: whatever goes wrong gives the empty result.

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace kavrel::app {

// What a file's header and tags say; every field is optional. Texts never hold NUL characters,
// are trimmed and never empty.
struct AudioHeaderProbeResult {
  std::optional<double> durationS;  // finite, 0 < d <= 86400
  std::optional<QString> title;
  std::optional<QString> artist;
  std::optional<QString> album;
  std::optional<QString> genre;  // as cleanGenreTag gives it
  std::optional<double> bpm;     // 40..240
  std::optional<QString> musicalKey;  // as written in the tag
  std::optional<int> rating;          // 1..5 stars

  bool operator==(const AudioHeaderProbeResult&) const = default;
  bool empty() const { return *this == AudioHeaderProbeResult{}; }
};

struct MpegFrameHeader {
  int bitRate = 0;          // bits per second
  int frameLength = 0;      // bytes, padding included
  int sampleRate = 0;       // Hz
  int samplesPerFrame = 0;  // 384, 576 or 1152
  int sideInfoSize = 0;     // bytes between the frame header and a Xing/Info tag
};

class AudioTagScanner {
 public:
  using Bytes = std::span<const std::uint8_t>;

  // Synchronous and safe from several threads at once; the file is closed before it returns.
  static AudioHeaderProbeResult probeFile(const QString& path);
  // A raw genre tag ("(17)", "17", "Techno\0House", ...) as the stored genre, several joined
  // with " | "; none for nothing usable. "Other" is never returned.
  static std::optional<QString> cleanGenreTag(const std::optional<QString>& text);
  // The name at an index of the ID3v1 genre list with its extensions (0..147), none outside it
  // and for "Other".
  static std::optional<QString> genreName(long long index);

  // The parts below are the readers' building blocks; they are public so that the tag rules can
  // be checked on bytes in memory.
  static AudioHeaderProbeResult _parseId3v2Bytes(Bytes bytes);
  static AudioHeaderProbeResult _parseVorbisComments(Bytes bytes, std::size_t at);
  static std::optional<MpegFrameHeader> _parseMpegHeader(Bytes bytes, std::size_t offset);
  static std::optional<double> _validDuration(std::optional<double> seconds);
  static std::optional<int> _parseRatingValue(const QString& text);
  static std::optional<std::pair<QString, QString>> _decodeId3Txxx(Bytes bytes, std::size_t offset, std::size_t size);
  static QString _decodeEncodedBytes(int encoding, Bytes bytes);
  static QString _decodeLatin1OrUtf8(Bytes bytes);
  static double _readFloat80Be(Bytes comm);

 private:
  class File;
  static AudioHeaderProbeResult _probeWav(File& file, std::uint64_t length);
  static AudioHeaderProbeResult _probeAiff(File& file, std::uint64_t length);
  static AudioHeaderProbeResult _probeFlac(File& file, std::uint64_t length);
  static AudioHeaderProbeResult _probeMp4(File& file, std::uint64_t length);
  static AudioHeaderProbeResult _probeOgg(File& file, std::uint64_t length);
  static AudioHeaderProbeResult _probeMp3(File& file, std::uint64_t length);
  struct Mp4Accumulator;
  static void _walkAtoms(File& file, std::uint64_t start, std::uint64_t end, int depth, Mp4Accumulator& acc);
  struct Mp4Item;
  static std::optional<Mp4Item> _readMp4IlstAtom(File& file, std::uint64_t start, std::uint64_t end);
};

}  // namespace kavrel::app
