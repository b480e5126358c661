/*
 * Holds the table that ties tab titles to their builders and shapes, and the wrapper that turns an
 * exception from a library tool into a status message.
 */
#include "widgets/pro_suite/pro_suite_tabs.h"

#include <exception>

#include "crates/tools/pro_library_edit_service.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"

namespace kavrel::widgets {

// The message is set before changed() goes out, so listeners read the new text. Exceptions not
// derived from std::exception pass through to the caller.
void runLibraryTool(app::ProLibraryEditService& library, const QString& failure, const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    library.statusMessage = failure + QLatin1Char(' ') + QString::fromUtf8(e.what());
    emit library.changed();
  }
}

const std::array<ProSuiteTab, 8>& proSuiteTabs() {
  // Built on the first call and then shared. A tab's position here is its index, so reordering
  // entries changes which tab a number opens.
  static const std::array<ProSuiteTab, 8> tabs{{
      {QStringLiteral("35 FX & CFX"), buildFxTab, fxTabShape},
      {QStringLiteral("Groove & Sampler"), buildGrooveSamplerTab, grooveSamplerTabShape},
      {QStringLiteral("Mixer / Mic / DVS"), buildMixerMicDvsTab, nullptr},
      {QStringLiteral("Cues & Track Edit"), buildCuesEditsTab, cuesEditsTabShape},
      {QStringLiteral("DMX Lighting"), buildDmxLightingTab, dmxLightingTabShape},
      {QStringLiteral("Video Mixer"), buildVideoMixerTab, nullptr},
      {QStringLiteral("Library & History"), buildLibraryHistoryTab, libraryHistoryTabShape},
      {QStringLiteral("Audio & Pads"), buildAudioPadsTab, audioPadsTabShape},
  }};
  return tabs;
}

}  // namespace kavrel::widgets
