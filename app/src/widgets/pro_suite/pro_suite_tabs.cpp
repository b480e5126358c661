#include "widgets/pro_suite/pro_suite_tabs.h"

#include <QLabel>

#include "widgets/pro_suite/pro_dj_suite_dialog.h"

namespace kavrel::widgets {

namespace {

// A tab whose controls are not built yet: its title on a card.
QWidget* buildPendingTab(ProDjSuiteDialog& suite) {
  const QString title = proSuiteTabs()[static_cast<std::size_t>(suite.tabIndex())].title;
  return suite.column({suite.sectionCard(title.toUpper(), suite.label(QStringLiteral("COMING IN A LATER VERSION")))});
}

}  // namespace

const std::array<ProSuiteTab, 8>& proSuiteTabs() {
  static const std::array<ProSuiteTab, 8> tabs{{
      {QStringLiteral("35 FX & CFX"), buildFxTab, fxTabShape},
      {QStringLiteral("Groove & Sampler"), buildGrooveSamplerTab, grooveSamplerTabShape},
      {QStringLiteral("Mixer / Mic / DVS"), buildMixerMicDvsTab, nullptr},
      {QStringLiteral("Cues & Track Edit"), buildCuesEditsTab, cuesEditsTabShape},
      {QStringLiteral("DMX Lighting"), buildPendingTab, nullptr},
      {QStringLiteral("Video Mixer"), buildPendingTab, nullptr},
      {QStringLiteral("Library & History"), buildPendingTab, nullptr},
      {QStringLiteral("Audio & Pads"), buildPendingTab, nullptr},
  }};
  return tabs;
}

}  // namespace kavrel::widgets
