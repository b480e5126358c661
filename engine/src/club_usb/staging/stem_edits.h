#pragma once
// Stem edit tracks of a club USB export: for every staged library track an acapella, an
// instrumental and a drums-and-bass version, each a 24-bit stereo WAV under "<album>/Stems" on the
// stick with its own track record, and the playlists that gather them. Decoded library audio waits
// in scratch files of a private temporary folder, so memory holds one track's audio, stems and
// mixes at a time whatever the number of tracks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "club_usb/paths.h"
#include "device_formats/databases.h"
#include "imports/import_model.h"
#include "io/audio_decode.h"
#include "io/io_error.h"
#include "stems/stem_pipeline.h"

namespace kavrel::engine::club_usb {

// A private folder made with mkdtemp in the system's temporary folder, removed with its contents
// when the owner ends.
class ScratchFolder {
 public:
  static io::IoResult<ScratchFolder> create(std::string_view prefix);
  ScratchFolder(ScratchFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ~ScratchFolder();
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// Decoded audio kept in a scratch file: the samples on disk, the rest in memory.
struct ParkedAudio {
  fs::path file;
  io::DecodedAudio shape;  // every member but the samples
  std::size_t left_frames = 0;
  std::size_t right_frames = 0;
};

// Writes the samples to `file` (created new) and releases them from `audio`.
io::IoResult<ParkedAudio> park_decoded_audio(const fs::path& file, io::DecodedAudio&& audio);
io::IoResult<io::DecodedAudio> load_parked_audio(const ParkedAudio& parked);

struct GeneratedStemEdit {
  imports::ImportedTrack track;
  std::string source_track_id;
  std::string stick_path;  // "/Contents/.../Stems/<title> [Acapella].wav"
  // The player waveforms of the mix; the mix itself is released once they are made.
  device_formats::AnlzWaveforms waveforms;
  std::uint64_t bytes = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bitrate_kbps = 0;
  std::uint32_t artwork_id = 0;
  bool already_on_stick = false;
};

struct StemEditsOutcome {
  std::vector<GeneratedStemEdit> edits;
  std::vector<imports::ImportedPlaylist> playlists;
};

// Sum of the present stems among `kinds`, frame by frame below `frames`, non-finite samples
// skipped, every output sample clamped into -1..1.
stems::StemAudio mix_stem_slices(const stems::SeparatedStems& separated, std::initializer_list<stems::StemKind> kinds,
                                 std::size_t frames);

// The decoded audio of staged track `index`, or nothing when it has none.
using DecodedAudioSource = std::function<io::IoResult<std::optional<io::DecodedAudio>>(std::size_t index)>;

// `scratch` is the stem pipeline's work folder (private to this export).
io::IoResult<StemEditsOutcome> generate_stem_edits_staged(const fs::path& staging_root, const fs::path& stick_root,
                                                          const std::vector<device_formats::StagedTrack>& staged,
                                                          const DecodedAudioSource& decoded_of,
                                                          const std::vector<imports::ImportedPlaylist>& playlists,
                                                          UsedRelPaths& used, const fs::path& scratch);

}  // namespace kavrel::engine::club_usb
