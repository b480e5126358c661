/*
 * Shows the harmonised track flow as a small table that is thrown away and built again on every
 * change signal from the mashup service. The constructor connects that signal and runs the first
 * pass itself, so the card is filled before any signal arrives. A pass empties the column, takes
 * the current rows from the service and copies their values into labels, so no widget refers back
 * to a row. The static helpers turn a relation, tempo or percentage into a colour or text without
 * touching the widget.
 */
#include "widgets/layouts/studio_harmonize_list_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "theme/camelot_wheel.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/layouts/studio_kit.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

namespace {

using app::TransitionRelationKind;

// A one-line label that cuts its text with an ellipsis to its width; `text()` stays whole.
class StudioElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A zero minimum width lets the layout squeeze the label below the width of its text. With
  // QLabel's own minimum a long title would push the row wider instead of being cut.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // QLabel's own painting is bypassed, so the ink must come from the palette's WindowText role,
  // and an alignment or margin set on the label has no effect here.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

// A positive width fixes the cell so that its column lines up from row to row; 0 leaves the label
// at its natural width.
QLabel* cell(const QString& text, QColor ink, const QFont& font, int width, Qt::Alignment align, QWidget* parent,
             const QString& name) {
  QLabel* l = studioLabel(text, ink, font, parent, name);
  if (width > 0) l->setFixedWidth(width);
  l->setAlignment(align | Qt::AlignVCenter);
  return l;
}

}  // namespace

StudioHarmonizeListCard::StudioHarmonizeListCard(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("StudioHarmonizeListCard"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  connect(&app::StudioMashupService::of(controller_), &app::StudioMashupService::changed, this,
          &StudioHarmonizeListCard::rebuild);
  rebuild();
}

// The switch has no default, so a compiler can warn when a new kind is left out; the return after
// it serves a value outside the enumerators. The caller picks the colours, and the clash red alone
// is fixed.
QColor StudioHarmonizeListCard::relationColor(TransitionRelationKind kind, QColor accent, QColor deck, QColor secondAccent) {
  switch (kind) {
    case TransitionRelationKind::exactMatch:
    case TransitionRelationKind::harmonicLift:
    case TransitionRelationKind::harmonicDrop: return accent;
    case TransitionRelationKind::energyBoost: return secondAccent;
    case TransitionRelationKind::moodChange:
    case TransitionRelationKind::neutral: return deck;
    case TransitionRelationKind::keyClash: return QColor(0xE5, 0x48, 0x4D);
  }
  return deck;
}

// Infinities and NaN are spelled out before rounding. Halves round away from zero, so 127.5 gives
// "128".
QString StudioHarmonizeListCard::bpmText(double bpm) {
  if (std::isnan(bpm)) return QStringLiteral("NaN");
  if (std::isinf(bpm)) return bpm > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  return QString::number(std::round(bpm), 'f', 0);
}

// A change that is not finite shows the same dash as the first row. Only the plus is added by
// hand, since the number brings its own minus: 6.5 gives "+7%".
QString StudioHarmonizeListCard::changeText(double pct, bool first) {
  if (first) return QStringLiteral("—");
  if (!std::isfinite(pct)) return QStringLiteral("—");
  return (pct >= 0 ? QStringLiteral("+") : QString()) + QString::number(std::round(pct), 'f', 0) + QStringLiteral("%");
}

// Keeps the decimal that the change column rounds off: 12.34 reads 12.3 here and "+12%" in the
// row.
QString StudioHarmonizeListCard::jumpWarningText(double pct) {
  return QStringLiteral("Large tempo jump (") + QString::number(pct, 'f', 1) + QStringLiteral("%)");
}

void StudioHarmonizeListCard::rebuild() {
  // takeAt hands over the layout item, which must be deleted here. Deleting it does not delete its
  // widget, so the widget goes to retireView first.
  while (QLayoutItem* item = column_->takeAt(0)) {
    retireView(item->widget());
    delete item;
  }
  const std::vector<app::HarmonizedTrackRow> rows = app::StudioMashupService::of(controller_).harmonizedRows();
  // Counts the rows beyond kShownRows too: with seven rows the header says 7 while four lines are
  // built.
  rowCount_ = static_cast<int>(rows.size());
  // Without rows the card takes no room.
  setVisible(!rows.empty());
  if (rows.empty()) return;

  const bool daylight = controller_.state().daylightTheme;
  const StudioColours c = StudioColours::of(daylight);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("studio_harmonize_list_card"));
  // The selector names the panel because QLabel is itself a QFrame; a bare QFrame rule would put a
  // border around each label inside.
  panel->setStyleSheet(QStringLiteral("QFrame#studio_harmonize_list_card { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(c.well.name(QColor::HexArgb), c.border.name(QColor::HexArgb)));
  column_->addWidget(panel);
  auto* lines = new QVBoxLayout(panel);
  lines->setContentsMargins(8, 6, 8, 6);
  lines->setSpacing(3);

  const QFont mono = studioMono(8, QFont::Bold);
  auto* header = new QHBoxLayout;
  header->addWidget(cell(QStringLiteral("HARMONIZED FLOW (%1 TRACKS)").arg(rows.size()), c.amber, studioMono(8.5, QFont::ExtraBold),
                         0, Qt::AlignLeft, panel, QStringLiteral("harmonize_header")));
  header->addStretch(1);
  header->addWidget(cell(QStringLiteral("KEY · EN · TRANS · BPM · Δ%"), c.muted, studioMono(7, QFont::DemiBold), 0,
                         Qt::AlignRight, panel, QStringLiteral("harmonize_legend")));
  lines->addLayout(header);

  for (std::size_t i = 0; i < rows.size() && i < static_cast<std::size_t>(kShownRows); ++i) {
    const app::HarmonizedTrackRow& row = rows[i];
    auto* line = new QWidget(panel);
    line->setObjectName(QStringLiteral("harmonize_row_%1").arg(i));
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    // Positions count from zero and are shown from one. The stretch given to the title below makes
    // it absorb whatever width the other cells leave.
    auto* title = new StudioElidedLabel(QString::number(row.position + 1) + QStringLiteral(". ") + row.track.title, line);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(studioMono(8.5, QFont::DemiBold));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, c.text);
    title->setPalette(pal);
    h->addWidget(title, 1);

    const QString key = row.track.camelotKey;
    const QColor keyColour = theme::CamelotWheel::colorFor(key, daylight);
    auto* badge = new StudioBadge(theme::CamelotWheel::displayCode(key), keyColour, withOpacity(keyColour, daylight ? 0.14 : 0.22),
                                  withOpacity(keyColour, daylight ? 0.5 : 0.62), 0.7, line);
    badge->setObjectName(QStringLiteral("key"));
    badge->setFont(mono);
    badge->setAlignment(Qt::AlignCenter);
    badge->setContentsMargins(4, 1, 4, 1);
    h->addWidget(badge);

    h->addWidget(cell(QString::number(row.energy), c.muted, mono, 16, Qt::AlignHCenter, line, QStringLiteral("energy")));

    // Amber is passed for both accents, so an energy boost looks like a key match in this table;
    // mood changes and neutral relations take the deck A colour.
    const QColor rel = relationColor(row.relation, c.amber, c.deckA, c.amber);
    auto* relation = new StudioBadge(app::transitionRelationBadge(row.relation), rel, withOpacity(rel, 0.18), rel, 0.8, line);
    relation->setObjectName(QStringLiteral("relation"));
    relation->setFont(mono);
    relation->setAlignment(Qt::AlignCenter);
    relation->setFixedWidth(22);
    relation->setToolTip(row.label);
    h->addWidget(relation);

    h->addWidget(cell(bpmText(row.bpm), c.muted, mono, 30, Qt::AlignRight, line, QStringLiteral("bpm")));
    QFont changeFont = studioMono(8, row.bigTempoJump ? QFont::ExtraBold : QFont::DemiBold);
    // The first row has no track before it to compare with, hence the dash whatever its percentage
    // is.
    h->addWidget(cell(changeText(row.bpmDeltaPct, i == 0), row.bigTempoJump ? c.amber : c.muted, changeFont, 34,
                      Qt::AlignRight, line, QStringLiteral("change")));
    // Only a row with a large jump gets this extra cell, and its title gives up the room for it.
    if (row.bigTempoJump) {
      QLabel* warning = cell(QStringLiteral("⚠"), c.amber, mono, 0, Qt::AlignCenter, line, QStringLiteral("warning"));
      warning->setToolTip(jumpWarningText(row.bpmDeltaPct));
      h->addWidget(warning);
    }
    lines->addWidget(line);
  }
}

}  // namespace kavrel::widgets
