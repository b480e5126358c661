#pragma once
// One audio file split into stem WAV files: the work behind the stem separation export.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "contracts/expected.h"
#include "stems/stem_pipeline.h"

namespace kavrel::engine::stems {

struct StemFileReport {
  std::string track_id;
  std::uint8_t stem_count = 0;  // as requested
  SeparationBackend backend = SeparationBackend::DspHpssFallback;
  std::vector<std::pair<std::string, std::string>> stems;  // role name and written path, in role order
  ReconstructionError error;
};

// Checks the stem count before anything else, decodes the whole file at its own rate, separates
// it and writes "<track id>_<role>.wav" (16-bit stereo) for each stem into `output_dir`, made
// with its missing parents. The track id is the file name without its extension ("track" when
// that is empty or not valid UTF-8). A failure answers the text to show: a pipeline error's
// display text, or the decoder's or the file system's. Files written before a failed write stay.
contracts::Expected<StemFileReport, std::string> separate_file_to_stems(const std::string& input_path,
                                                                        const std::string& output_dir,
                                                                        std::uint8_t stem_count);

}  // namespace kavrel::engine::stems
