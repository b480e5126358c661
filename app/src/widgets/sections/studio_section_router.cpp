/*
 * Hosts one child page at a time in a layout without margins. The constructor builds the first
 * page through showSection(); without a fixed section it also connects the controller's change
 * signal to follow(), which calls showSection() again once the active section differs from shown_.
 */
#include "widgets/sections/studio_section_router.h"

#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "widgets/sections/booth_settings_view.h"
#include "widgets/sections/remix_lab_view.h"
#include "widgets/sections/section_parts.h"
#include "widgets/sections/studio_groove_view.h"
#include "widgets/sections/vocal_booth_view.h"

namespace kavrel::widgets {

using app::KavrelStudioSection;

StudioSectionRouter::StudioSectionRouter(app::KavrelController& controller, std::optional<KavrelStudioSection> section,
                                         QWidget* parent)
    : QWidget(parent), controller_(controller), fixed_(section) {
  setObjectName(QStringLiteral("studio_section_router"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  showSection(fixed_.value_or(controller_.state().activeSection));
  if (!fixed_) connect(&controller_, &app::KavrelController::changed, this, &StudioSectionRouter::follow);
}

QWidget* StudioSectionRouter::buildPage(app::KavrelController& controller, KavrelStudioSection section, QWidget* parent) {
  switch (section) {
    case KavrelStudioSection::studio: return new StudioGrooveView(controller, parent);
    case KavrelStudioSection::remixLab: return new RemixLabView(controller, parent);
    case KavrelStudioSection::vocalBooth: return new VocalBoothView(controller, parent);
    case KavrelStudioSection::settings: return new BoothSettingsView(controller, parent);
    // These sections break out to the library pane below. With no default label, the compiler can
    // warn when a new section is not handled.
    case KavrelStudioSection::perform:
    case KavrelStudioSection::library:
    case KavrelStudioSection::aiWing: break;
  }
  return makeSectionLibraryPane(controller, parent);
}

void StudioSectionRouter::follow() {
  const KavrelStudioSection wanted = controller_.state().activeSection;
  // Without this test, a change that leaves the section alone would rebuild the page and lose its
  // widgets' state.
  if (wanted != shown_) showSection(wanted);
}

void StudioSectionRouter::showSection(KavrelStudioSection section) {
  if (page_ != nullptr) {
    page_->hide();
    // The change may come from a key on this very page whose handler is still running, so the page
    // is destroyed later, from the event loop.
    page_->deleteLater();
    layout()->removeWidget(page_);
  }
  shown_ = section;
  page_ = buildPage(controller_, section, this);
  layout()->addWidget(page_);
}

}  // namespace kavrel::widgets
