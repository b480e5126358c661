#include "crates/tools/library_tools_port.h"

#include "crates/tools/pro_library_edit_service.h"

namespace kavrel::app {

LibraryToolsFactory ProLibraryEditToolsPort::factory() {
  return [](KavrelController& controller) -> std::shared_ptr<LibraryToolsPort> {
    return std::make_shared<ProLibraryEditToolsPort>(ProLibraryEditService::of(controller));
  };
}

void ProLibraryEditToolsPort::recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) {
  service_.recordHistoryPlay(deck, track);
}

}  // namespace kavrel::app
