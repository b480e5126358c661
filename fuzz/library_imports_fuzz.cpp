// Fuzzes the importers of other DJ programs' libraries over bytes held in memory; the first byte
// picks the reader: rekordbox XML, Traktor NML, Apple Music library XML, M3U/M3U8 (and its tracks
// as a report), Serato crate, Ableton Live set XML (and its clips as a report), VirtualDJ
// database, or an Ableton .als file (gzip) read from a temporary file. Every refusal must carry a
// message; a report never counts more accepted tracks than it holds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "imports/ableton.h"
#include "imports/apple_music.h"
#include "imports/library_file.h"
#include "imports/playlists.h"
#include "imports/rekordbox.h"
#include "imports/serato.h"
#include "imports/traktor.h"
#include "imports/virtualdj.h"

using namespace kavrel::engine;

namespace {

void check_report(const imports::LibraryImportReport& report) {
  if (report.imported_valid_count > report.tracks.size()) std::abort();
}

template <class Result>
void check(const Result& result) {
  if (!result.ok()) {
    if (result.error().message.empty()) std::abort();
    return;
  }
  if constexpr (std::is_same_v<std::decay_t<decltype(result.value())>, imports::LibraryImportReport>)
    check_report(result.value());
}

// The .als reader takes a path: the bytes go to a temporary file first.
void read_als(std::string_view bytes) {
  char name[] = "/tmp/kavrel-als-fuzz-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return;
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (written) {
    const auto set = imports::ableton::import_ableton_als(name);
    check(set);
    if (set.ok()) check_report(imports::report_from_ableton(set.value(), name));
  }
  unlink(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0:
      check(imports::rekordbox::import_rekordbox_xml(text));
      break;
    case 1:
      check(imports::traktor::import_traktor_nml(text));
      break;
    case 2:
      check(imports::apple_music::import_apple_music_xml(text));
      break;
    case 3: {
      const auto entries = imports::playlists::import_m3u8(text);
      check(entries);
      if (entries.ok()) check_report(imports::report_from_m3u(entries.value(), "/music/lists/set.m3u8"));
      break;
    }
    case 4:
      check(imports::serato::import_serato_crate(std::span<const std::uint8_t>(data + 1, size - 1)));
      break;
    case 5: {
      const auto set = imports::ableton::parse_ableton_xml(text);
      check(set);
      if (set.ok()) check_report(imports::report_from_ableton(set.value(), "/music/sets/Live Set.als"));
      break;
    }
    case 6:
      check(imports::virtualdj::import_virtualdj_xml(text));
      break;
    default:
      read_als(text);
      break;
  }
  return 0;
}
