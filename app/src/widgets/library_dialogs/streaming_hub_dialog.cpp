/*
 * Draws a dimmed layer over the parent with a panel of provider cards read from the streaming
 * controller. The widget keeps no copy of provider data: the controller's changed signal leads to
 * rebuild(), which reads providers() afresh and swaps the whole panel content. Control goes the
 * other way through Close, which calls closeHub() on the controller and does not hide the widget
 * itself. The controller is held by reference and must outlive the dialog.
 */
#include "widgets/library_dialogs/streaming_hub_dialog.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "design/kavrel_design.h"
#include "state/streaming_controller.h"
#include "widgets/library_dialogs/dialog_kit.h"

namespace kavrel::widgets::library_dialogs {

// Any state other than partnerApprovalPending gets the second text, so an added state needs its
// own case here.
QString StreamingHubDialog::stateText(app::StreamingProviderState state) {
  return state == app::StreamingProviderState::partnerApprovalPending ? QStringLiteral("Partner approval pending")
                                                                       : QStringLiteral("Not available in this build");
}

StreamingHubDialog::StreamingHubDialog(app::StreamingController& streaming, QWidget* parent)
    : QWidget(parent), streaming_(streaming) {
  setObjectName(QStringLiteral("streaming_hub_dialog"));
  // The panel must exist before a resize can arrive, because place() uses panel_ without a check.
  panel_ = new DialogPanel(DialogColours::of(daylight()), this);
  panel_->setObjectName(QStringLiteral("streaming_hub_panel"));
  auto* column = new QVBoxLayout(panel_);
  column->setContentsMargins(0, 0, 0, 0);
  if (parent) setGeometry(parent->rect());
  connect(&streaming_, &app::StreamingController::changed, this, &StreamingHubDialog::rebuild);
  rebuild();
}

bool StreamingHubDialog::daylight() const {
  return design::KavrelDesign::of(parentWidget() ? parentWidget() : this).p().id == design::KavrelThemeId::daylight;
}

void StreamingHubDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // fromRgb() gives an opaque colour, so the alpha set next decides alone how much of the window
  // shows through: a tenth.
  QColor background = QColor::fromRgb(design::KavrelDesign::of(this).p().background);
  background.setAlphaF(0.9f);
  p.fillRect(rect(), background);
}

void StreamingHubDialog::resizeEvent(QResizeEvent*) { place(); }

// The panel sits in no layout of this widget, so its place has to be worked out again on each
// resize.
void StreamingHubDialog::place() {
  panel_->setGeometry(centredPanel(size(), QSize(kMaxWidth, kMaxHeight), 16));
}

void StreamingHubDialog::rebuild() {
  const DialogColours c = DialogColours::of(daylight());
  // Built without a parent and handed to replaceContent() once complete.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(22, 18, 22, 18);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  QLabel* title = makeText(QStringLiteral("Streaming services"), 15, QFont::Bold, c.text, body);
  title->setObjectName(QStringLiteral("streaming_hub_title"));
  // A heading for screen readers.
  title->setAccessibleDescription(QStringLiteral("heading"));
  header->addWidget(title, 1);
  // The close handler captures the controller, not the dialog, so it needs no member of this
  // widget when it runs.
  app::StreamingController* s = &streaming_;
  header->addWidget(makeTextPlate(QStringLiteral("streaming_hub_close_btn"), QStringLiteral("Close"),
                                  QStringLiteral("Close streaming services"), c.muted, false, true,
                                  [s] { s->closeHub(); }, body));
  column->addLayout(header);
  column->addWidget(makeText(QStringLiteral("No streaming service is live in KavrelDJ yet. Your own files work now."),
                             10.5, QFont::Normal, c.muted, body, true));

  auto* cards = new QWidget;
  auto* list = new QVBoxLayout(cards);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(8);
  for (const app::StreamingProviderStatus& status : streaming_.providers()) {
    auto* card = new DialogPanel(c, cards);
    card->setObjectName(app::streamingHubRowKey(status.id));
    auto* lines = new QVBoxLayout(card);
    lines->setContentsMargins(14, 10, 14, 10);
    lines->setSpacing(2);
    lines->addWidget(makeText(app::streamingDisplayName(status.id), 12, QFont::Bold, c.text, card));
    // Text and colour both depend on the same state; change the two together.
    QLabel* state = makeText(stateText(status.state), 10, QFont::DemiBold,
                             status.state == app::StreamingProviderState::partnerApprovalPending ? c.warning : c.muted, card);
    state->setObjectName(app::streamingHubRowKey(status.id) + QStringLiteral("_state"));
    lines->addWidget(state);
    QLabel* reason = makeText(status.message, 10, QFont::Normal, c.muted, card, true);
    reason->setObjectName(app::streamingHubRowKey(status.id) + QStringLiteral("_reason"));
    lines->addWidget(reason);
    list->addWidget(card);
  }
  // Takes up spare height so that a short list keeps its cards at the top.
  list->addStretch(1);
  column->addWidget(makeClearScroll(QStringLiteral("streaming_hub_cards"), cards, body), 1);
  replaceContent(panel_, content_, body);
}

}  // namespace kavrel::widgets::library_dialogs
