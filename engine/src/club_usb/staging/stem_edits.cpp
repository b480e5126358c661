/*
 * Makes acapella, instrumental and drums-and-bass versions of tracks and provides the scratch
 * storage for their audio. park_decoded_audio writes samples to disk and load_parked_audio brings
 * them back, so long tracks need not all sit in memory. generate_stem_edits_staged takes one track
 * at a time, separates it, mixes each version with mix_stem_slices, and writes it as a WAV file
 * under a name that is free both on the stick and in staging. It then builds playlists that mirror
 * the given ones. The set of used paths must already hold the library audio, so that names do not
 * collide.
 */
#include "club_usb/staging/stem_edits.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>

#include "club_usb/stick_files.h"
#include "io/audio_writers.h"

namespace kavrel::engine::club_usb {

namespace {

using stems::StemKind;

// name goes into the track id, and suffix into the title and the file name. stems lists what is
// summed.
struct StemEditKind {
  std::string_view name;
  std::string_view suffix;
  std::initializer_list<StemKind> stems;
};

// The order here is also the order of the edits in the playlists. A stem that the separation did
// not return is skipped in the mix, so an entry may list more stems than are produced.
const StemEditKind kStemEditKinds[] = {
    {"acapella", "[Acapella]", {StemKind::Vocals}},
    {"instrumental", "[Instrumental]",
     {StemKind::Drums, StemKind::Bass, StemKind::Melody, StemKind::Guitar, StemKind::Keys}},
    {"drums_bass", "[Drums+Bass]", {StemKind::Drums, StemKind::Bass}},
};

// Reads from the current file position, so two calls in a row fetch the left and then the right
// channel. A short file is an error and never yields a partly filled channel.
io::IoStatus read_exact_floats(int fd, std::vector<float>& out, std::size_t count) {
  out.resize(count);
  const std::size_t bytes = count * sizeof(float);
  auto got = read_up_to(fd, reinterpret_cast<char*>(out.data()), bytes);
  if (!got) return got.take_error();
  if (got.value() != bytes) return io::IoError::corrupt("scratch audio file ended early");
  return io::Ok{};
}

// The first try gives "Song [Acapella].wav" and the second "Song_2 [Acapella].wav". For n = 2 the
// marker takes 2 of the 56 units, which leaves 54 for the title. The 56 matches the title limit
// set in generate_stem_edits_staged.
std::string stem_edit_file_name(std::string_view title, std::string_view suffix, unsigned n) {
  if (n == 1) return std::string(title) + " " + std::string(suffix) + ".wav";
  const std::string marker = "_" + std::to_string(n);
  const std::size_t keep = marker.size() < 56 ? std::max<std::size_t>(56 - marker.size(), 1) : 1;
  return std::string(title_cut_for_suffix(title, keep)) + marker + " " + std::string(suffix) + ".wav";
}

// Uses lstat, so a symbolic link counts as occupying the name even if its target is gone.
bool stands_no_follow(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

}  // namespace

io::IoResult<ScratchFolder> ScratchFolder::create(std::string_view prefix) {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  // It creates the folder for the current user only.
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return os_error(errno);
  return ScratchFolder(fs::path(tmpl));
}

ScratchFolder::~ScratchFolder() {
  // An empty path means that there is no folder to remove. Errors during removal are ignored, as a
  // destructor has no way to report them.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Writes the raw floats of the left channel and then the right, with no header. The frame counts
// in ParkedAudio are the only record of where one ends: with 3 left frames, the right channel
// starts at byte 12.
io::IoResult<ParkedAudio> park_decoded_audio(const fs::path& file, io::DecodedAudio&& audio) {
  ParkedAudio parked;
  parked.file = file;
  parked.left_frames = audio.left.size();
  parked.right_frames = audio.right.size();
  std::string_view left(reinterpret_cast<const char*>(audio.left.data()), audio.left.size() * sizeof(float));
  std::string_view right(reinterpret_cast<const char*>(audio.right.data()), audio.right.size() * sizeof(float));
  auto fd = create_new_with_bytes(file, left);
  if (!fd) return fd.take_error();
  if (auto w = write_all(fd.value().get(), right); !w) return w.take_error();
  // Swapping with an empty vector releases the memory, which clear() would keep reserved. What is
  // left in audio is the description without samples, stored as shape.
  std::vector<float>().swap(audio.left);
  std::vector<float>().swap(audio.right);
  parked.shape = std::move(audio);
  return parked;
}

io::IoResult<io::DecodedAudio> load_parked_audio(const ParkedAudio& parked) {
  OwnedFd fd(::open(parked.file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  // shape is copied, so the same parked track can be loaded more than once.
  io::DecodedAudio out = parked.shape;
  if (auto r = read_exact_floats(fd.get(), out.left, parked.left_frames); !r) return r.take_error();
  if (auto r = read_exact_floats(fd.get(), out.right, parked.right_frames); !r) return r.take_error();
  return out;
}

// Sums the chosen stems into a stereo mix of exactly frames samples. Shorter stems leave silence
// at the end.
stems::StemAudio mix_stem_slices(const stems::SeparatedStems& separated, std::initializer_list<StemKind> kinds,
                                 std::size_t frames) {
  stems::StemAudio out;
  out.left.assign(frames, 0.0f);
  out.right.assign(frames, 0.0f);
  for (StemKind kind : kinds) {
    const auto it = separated.stems.find(kind);
    if (it == separated.stems.end()) continue;
    const auto& s = it->second;
    const std::size_t n = std::min({frames, s.left.size(), s.right.size()});
    for (std::size_t i = 0; i < n; ++i) {
      // One NaN or infinity would spoil the sum for that sample, so such values are left out.
      if (std::isfinite(s.left[i])) out.left[i] += s.left[i];
      if (std::isfinite(s.right[i])) out.right[i] += s.right[i];
    }
  }
  // Limits only the finished sum. Stems of 0.8, 0.7 and -0.6 give 0.9, whereas limiting after each
  // addition would give 0.4.
  for (auto* ch : {&out.left, &out.right})
    for (float& x : *ch) x = std::clamp(x, -1.0f, 1.0f);
  return out;
}

io::IoResult<StemEditsOutcome> generate_stem_edits_staged(const fs::path& staging_root, const fs::path& stick_root,
                                                          const std::vector<device_formats::StagedTrack>& staged,
                                                          const DecodedAudioSource& decoded_of,
                                                          const std::vector<imports::ImportedPlaylist>& playlists,
                                                          UsedRelPaths& used, const fs::path& scratch) {
  stems::AiPipelineConfig config;
  config.stem_count = 4;
  config.beam_width = 8;
  config.live_layer_max_phase_error_ms = 10.0;
  config.max_candidates = 6;
  config.prefer_accelerator = false;
  auto pipeline = stems::StemPipeline::create(config, scratch.string());
  if (!pipeline) return io::IoError::os({}, "stem pipeline init failed: " + pipeline.error().display());

  StemEditsOutcome out;
  std::map<std::string, std::vector<std::string>> edits_of;
  for (std::size_t index = 0; index < staged.size(); ++index) {
    const auto& source = staged[index];
    auto got = decoded_of(index);
    if (!got) return got.take_error();
    // A track without audio gets no edits and therefore no entry in edits_of.
    if (!got.value()) continue;
    const io::DecodedAudio& audio = *got.value();
    if (audio.left.empty() || audio.right.empty()) continue;
    // Both channels are cut to the shorter one, so that the separation and the mixes work on equal
    // lengths.
    const std::size_t frames = std::min(audio.left.size(), audio.right.size());
    auto separated = pipeline.value().separate_stems(source.track.id(), std::span(audio.left).first(frames),
                                                     std::span(audio.right).first(frames), audio.sample_rate);
    if (!separated) return io::IoError::os({}, "stem separation failed: " + separated.error().display());

    const auto& sum = source.track.record.summary;
    const std::string artist = sanitize_fat32_component(sum.artist, "Unknown Artist", 64);
    const std::string album = sanitize_fat32_component(source.track.album.value_or("Singles"), "Singles", 64);
    const std::string title = sanitize_fat32_component(sum.title, "Track", 56);
    const std::string folder = "/Contents/" + artist + "/" + album + "/Stems";
    const fs::path staged_folder = rel_to_path(staging_root, folder.substr(1));
    const fs::path stick_folder = rel_to_path(stick_root, folder.substr(1));
    std::error_code ec;
    fs::create_directories(staged_folder, ec);
    if (ec) return io::IoError::os(ec);

    const std::uint32_t rate = separated.value().sample_rate;
    // A rate of 0 gives a duration of 0 instead of a division by zero.
    const double duration = rate ? static_cast<double>(frames) / rate : 0.0;
    for (const auto& kind : kStemEditKinds) {
      io::DecodedAudio mix;
      {
        auto mixed = mix_stem_slices(separated.value(), kind.stems, frames);
        mix.left = std::move(mixed.left);
        mix.right = std::move(mixed.right);
      }
      mix.duration_s = duration;
      mix.source_sample_rate = rate;
      mix.sample_rate = rate;
      mix.integrated_lufs = audio.integrated_lufs;
      mix.loudness_gain = 1.0f;
      mix.source_channels = 2;

      // The audio goes to a temporary name first, because the final name depends on comparing its
      // hash with files already on the stick.
      const fs::path part = staged_folder / (title + " " + std::string(kind.suffix) + ".kavrel-part");
      if (auto w = io::write_wav_16_or_24(part.string(), rate, mix.left, mix.right, 24); !w) return w.take_error();
      auto digest = hash_file(part);
      if (!digest) return digest.take_error();

      GeneratedStemEdit edit;
      // Tries numbered names until one is free or the stick already holds the identical file. Each
      // name tried stays in used, even if it is then rejected.
      for (unsigned n = 1;; ++n) {
        const std::string name = stem_edit_file_name(title, kind.suffix, n);
        const std::string stick_path = folder + "/" + name;
        // Lower case is used because FAT32 treats names that differ only in case as the same file.
        if (!used.insert(ascii_lower(stick_path)).second) continue;
        struct stat st {};
        if (stands_no_follow(stick_folder / name, st)) {
          // The size is compared first, so a file on the stick is hashed only if it could be
          // identical. A different file is left alone and the next number is tried.
          if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == digest.value().size) {
            auto there = hash_file(stick_folder / name);
            if (!there) return there.take_error();
            if (there.value().sha256 == digest.value().sha256) {
              // The part file is no longer needed and must not stay behind in the staged tree.
              if (::unlink(part.c_str()) != 0) return os_error(errno);
              edit.stick_path = stick_path;
              edit.already_on_stick = true;
              break;
            }
          }
          continue;
        }
        if (stands_no_follow(staged_folder / name, st)) continue;
        if (auto m = rename_no_replace(staging_root, part, staged_folder / name); !m) return m.take_error();
        if (auto s = sync_existing_file(staged_folder / name); !s) return s.take_error();
        edit.stick_path = stick_path;
        break;
      }

      const std::string edit_id = source.track.id() + "__" + std::string(kind.name);
      // The copy keeps the cues, loops and beat grid, which still fit because the mix has the same
      // timeline as its source. The id changes, for example to "42__acapella", and the grid's
      // track_id has to change with it.
      edit.track = source.track.clone();
      edit.track.record.summary.id = edit_id;
      if (edit.track.beat_grid) edit.track.beat_grid->track_id = edit_id;
      edit.track.record.summary.uri = edit.stick_path;
      edit.track.record.summary.title = sum.title + " " + std::string(kind.suffix);
      edit.track.record.summary.sample_rate = rate;
      edit.track.record.summary.has_stems = false;
      edit.source_track_id = source.track.id();
      edit.waveforms = device_formats::compute_anlz_waveforms(&mix);
      edit.bytes = digest.value().size;
      edit.sample_rate = rate;
      // Two channels of 24 bits make 48 bits per frame, so 44100 Hz gives 2116 kbit/s, rounded
      // down. The product is computed in 64 bits so that it cannot overflow.
      edit.bitrate_kbps = static_cast<std::uint32_t>(std::uint64_t{rate} * 48 / 1000);
      edit.artwork_id = source.artwork_id;
      edits_of[source.track.id()].push_back(edit_id);
      out.edits.push_back(std::move(edit));
    }
  }

  // Each playlist gets a twin in which every track is replaced by its edits, in the same order and
  // with repeats kept. If A has three edits and B has none, A, B, A becomes six entries. Twins
  // without entries are dropped.
  for (const auto& p : playlists) {
    imports::ImportedPlaylist stem_list{p.id + "__stem_edits", p.name + " [Stem Edits]", {}};
    for (const auto& id : p.track_ids) {
      const auto it = edits_of.find(id);
      if (it != edits_of.end()) stem_list.track_ids.insert(stem_list.track_ids.end(), it->second.begin(), it->second.end());
    }
    if (!stem_list.track_ids.empty()) out.playlists.push_back(std::move(stem_list));
  }
  // When no given playlist contains a track with edits, one list collects them all so that they
  // can still be found on the player.
  if (out.playlists.empty() && !out.edits.empty()) {
    imports::ImportedPlaylist all{"kavrel_stem_edits", "Stem Edits", {}};
    for (const auto& e : out.edits) all.track_ids.push_back(e.track.id());
    out.playlists.push_back(std::move(all));
  }
  return out;
}

}  // namespace kavrel::engine::club_usb
