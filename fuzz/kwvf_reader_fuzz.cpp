// The UI's KWVF readers on arbitrary bytes: the full parse must either throw its format error or
// answer views inside the buffer whose sizes agree with the header, and the head-only overview
// reader must never throw, on the bytes and on a file holding them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "waveform/kwvf_reader.h"

using kavrel::app::KwvfData;
using kavrel::app::KwvfFormatException;
using kavrel::app::KwvfReader;

namespace {

bool inside(std::span<const std::uint8_t> view, const std::uint8_t* data, std::size_t size) {
  return view.data() >= data && view.data() + view.size() <= data + size;
}

const std::string& scratchFile() {
  static const std::string path = "/tmp/kwvf_reader_fuzz." + std::to_string(::getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const KwvfData parsed = KwvfReader::parse(bytes);
    if (parsed.overview.size() != 13200 || !inside(parsed.overview, data, size) ||
        !inside(parsed.detail75Hz, data, size) || !inside(parsed.detail150Hz, data, size) ||
        !inside(parsed.detail300Hz, data, size) || parsed.header.durationMs == 0 ||
        parsed.detail75Hz.size() > parsed.detail150Hz.size() || parsed.detail150Hz.size() > parsed.detail300Hz.size())
      std::abort();
    for (double v : parsed.overviewRms())
      if (!(v >= 0 && v <= 1)) std::abort();
  } catch (const KwvfFormatException&) {
  }
  const std::size_t bins = size > 0 ? data[0] * 40u : 0;
  for (double v : KwvfReader::extractOverviewRmsFromBytes(bytes, bins))
    if (!(v >= 0 && v <= 1)) std::abort();

  if (FILE* f = std::fopen(scratchFile().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const auto curve = KwvfReader::readOverviewRmsSync(scratchFile());
    if (curve && curve->size() != 256) std::abort();
    std::remove(scratchFile().c_str());
  }
  return 0;
}
