/*
 * Carries one audio file through decoding, separation and WAV export, each step feeding the next
 * and the first failure ending the run with its text. The channels are decoded once and used
 * twice: as input to the split and as the reference for the error measured at the end.
 */
#include "stems/stem_files.h"

#include <filesystem>
#include <system_error>

#include "contracts/text_util.h"
#include "io/audio_decode.h"
#include "io/audio_writers.h"

namespace kavrel::engine::stems {

namespace fs = std::filesystem;

contracts::Expected<StemFileReport, std::string> separate_file_to_stems(const std::string& input_path,
                                                                        const std::string& output_dir,
                                                                        std::uint8_t stem_count) {
  using contracts::unexpected;
  AiPipelineConfig config;
  config.stem_count = stem_count;
  if (auto failure = config.validate()) return unexpected(failure->display());

  auto decoded = io::decode_audio_file(input_path, 0);
  if (!decoded) return unexpected(decoded.error().display());
  // This refers into `decoded`, which must stay alive until the reconstruction error has been
  // computed.
  const io::DecodedAudio& audio = decoded.value();

  auto provider = stem_pipeline::negotiate_execution_provider();
  if (!provider) return unexpected(provider.error().display());
  auto pipeline = StemPipeline::create(config, output_dir);
  if (!pipeline) return unexpected(pipeline.error().display());

  StemFileReport report;
  report.stem_count = stem_count;
  report.track_id = fs::path(input_path).stem().string();
  // The id becomes part of each output file name, and a changed lossy copy shows that the name
  // held invalid UTF-8.
  if (report.track_id.empty() || contracts::utf8_lossy(report.track_id) != report.track_id) {
    report.track_id = "track";
  }
  auto separated = pipeline->separate_stems(report.track_id, audio.left, audio.right, audio.sample_rate);
  if (!separated) return unexpected(separated.error().display());
  report.backend = separated->backend;

  // The folder is made only after the separation succeeded, so a rejected input leaves no new
  // folder behind.
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return unexpected(ec.message());
  for (const auto& [kind, stem] : separated->stems) {
    const std::string role(stem_kind_name(kind));
    const std::string path = (fs::path(output_dir) / (report.track_id + "_" + role + ".wav")).string();
    auto written = io::write_wav_16_or_24(path, separated->sample_rate, stem.left, stem.right, 16);
    if (!written) return unexpected(written.error().display());
    report.stems.emplace_back(role, path);
  }
  // Measured on the float stems in memory, so rounding to 16 bits is not included.
  report.error = separated->reconstruction_error(audio.left, audio.right);
  return report;
}

}  // namespace kavrel::engine::stems
