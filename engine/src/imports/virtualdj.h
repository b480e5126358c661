#pragma once
// VirtualDJ database files (one Song element per track; no playlists).

#include <string>
#include <string_view>

#include "imports/import_model.h"

namespace kavrel::engine::imports::virtualdj {

IoResult<LibraryImportReport> import_virtualdj_xml_file(const std::string& path);
IoResult<LibraryImportReport> import_virtualdj_xml(std::string_view text);

}  // namespace kavrel::engine::imports::virtualdj
