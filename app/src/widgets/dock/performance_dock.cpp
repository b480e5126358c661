/*
 * Builds the dock's frame: a header of keys, a slot for the board strip and a column holding the
 * body of the active tab. A tab tap only writes to the controller; its changed signal runs
 * refresh, which compares the wanted tab and theme with those last built, rebuilds the body if
 * either differs and restyles the header every time. The board strip is switched by the dock
 * itself, outside the controller. The embedded form has no body scroll area and no BOARD or FULL
 * VIEW key.
 */
#include "widgets/dock/performance_dock.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "theme/console_palette.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/dock/dock_bodies.h"
#include "widgets/dock/dock_chips.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/dock/quick_record_strip.h"
#include "widgets/dock/sampler_broadcast_body.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelDockTab;

namespace {

enum class HeaderIcon { sparkle, openFull, collapse };

// paintIconKey draws with these sizes and restyleHeader adds the same 10 + 4 = 14 px to the key's
// width, so icon and label fit together.
constexpr double kIconSize = 10;
constexpr double kIconGap = 4;

void paintHeaderIcon(QPainter& p, HeaderIcon icon, const QRectF& box, const QColor& colour) {
  // Saved and restored because paintIconKey goes on drawing with the same painter afterwards.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = box.center();
  // The shapes are fractions of this half width, so they scale with the box. The 10 px box gives
  // 5, and the large star's points then reach 4.25 px and the small one's 1.75 px.
  const double r = box.width() / 2;
  switch (icon) {
    case HeaderIcon::sparkle: {
      // A four-pointed star with a small one beside it.
      auto star = [&](QPointF at, double s) {
        QPainterPath path;
        path.moveTo(at + QPointF(0, -s));
        // With the star's centre as the control point, each side bends inwards between two points,
        // which gives the narrow arms.
        path.quadTo(at, at + QPointF(s, 0));
        path.quadTo(at, at + QPointF(0, s));
        path.quadTo(at, at + QPointF(-s, 0));
        path.quadTo(at, at + QPointF(0, -s));
        p.fillPath(path, colour);
      };
      star(c + QPointF(-0.1 * r, 0.1 * r), 0.85 * r);
      star(c + QPointF(0.65 * r, -0.65 * r), 0.35 * r);
      break;
    }
    case HeaderIcon::openFull:
    case HeaderIcon::collapse: {
      p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      const double a = 0.85 * r, b = 0.35 * r;
      if (icon == HeaderIcon::openFull) {
        // Corners pointing out: top right and bottom left.
        p.drawPolyline(QPolygonF{c + QPointF(b, -a), c + QPointF(a, -a), c + QPointF(a, -b)});
        p.drawPolyline(QPolygonF{c + QPointF(-b, a), c + QPointF(-a, a), c + QPointF(-a, b)});
        p.drawLine(c + QPointF(a, -a), c + QPointF(0.15 * r, -0.15 * r));
        p.drawLine(c + QPointF(-a, a), c + QPointF(-0.15 * r, 0.15 * r));
      } else {
        // Corners pointing in.
        p.drawPolyline(QPolygonF{c + QPointF(0.1 * r, -a), c + QPointF(0.1 * r, -0.1 * r), c + QPointF(a, -0.1 * r)});
        p.drawPolyline(QPolygonF{c + QPointF(-0.1 * r, a), c + QPointF(-0.1 * r, 0.1 * r), c + QPointF(-a, 0.1 * r)});
      }
      break;
    }
  }
  p.restore();
}

// Plate from the face, then icon and label centred together.
void paintIconKey(QPainter& p, const QRectF& box, DeckKeyFace face, HeaderIcon icon, const QColor& iconColour) {
  // The text is kept aside and cleared in this by-value copy, so paintDeckKeyFace draws the plate
  // without a label and the key's own face is untouched.
  const QString text = face.text;
  face.text.clear();
  face.icon = DeckKeyIcon::none;
  paintDeckKeyFace(p, box, face);
  const QFontMetricsF fm(face.font);
  const double textW = fm.horizontalAdvance(text);
  const double contentW = kIconSize + kIconGap + textW;
  // For a 40 px label in a box centred at x 50, the content is 10 + 4 + 40 = 54 px wide: the icon
  // starts at 23 and the label at 37.
  double x = box.center().x() - contentW / 2;
  paintHeaderIcon(p, icon, QRectF(x, box.center().y() - kIconSize / 2, kIconSize, kIconSize), iconColour);
  x += kIconSize + kIconGap;
  p.save();
  p.setFont(face.font);
  p.setPen(face.textColour);
  p.drawText(QRectF(x, box.top(), textW + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
  p.restore();
}

// Natural width and the height its padding gives.
void fitHeaderKey(DeckKey* key, double extraWidth = 0) {
  // Measured from the present face, so it has to run again after a change of text, font or insets.
  // A font height of 12 with insets of 3.5 and a border of 1 gives 12 + 7 + 2 = 21 px. extraWidth
  // makes room for an icon that a custom painter adds.
  const DeckKeyFace f = key->face();
  const QFontMetricsF fm(f.font);
  const int h = static_cast<int>(std::ceil(fm.height() + 2 * f.insetV + 2 * f.borderWidth));
  key->setFixedSize(static_cast<int>(std::ceil(key->naturalWidth() + extraWidth)), h);
}

// The tab bay: bay fill and an edge border behind the tab keys.
class DockTabBay : public QWidget {
 public:
  DockTabBay(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // Read at each paint, so the bay needs only a repaint when the theme changes.
    const theme::ConsolePalette pal = theme::ConsolePalette::of(controller_.state().daylightTheme);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    p.fillPath(path, pal.bay);
    p.strokePath(path, QPen(pal.edge, 1));
  }

 private:
  KavrelController& controller_;
};

}  // namespace

QString PerformanceDock::tabLabel(KavrelDockTab tab) {
  switch (tab) {
    case KavrelDockTab::autoDj:
    // crate has no tab of its own; it shares the label, and through effectiveTab the body, of
    // autoDj.
    case KavrelDockTab::crate: return QStringLiteral("AUTO DJ");
    case KavrelDockTab::next: return QStringLiteral("NEXT");
    case KavrelDockTab::timeline: return QStringLiteral("TIMELINE");
    case KavrelDockTab::sampler: return QStringLiteral("SAMPLER");
    case KavrelDockTab::mic: return QStringLiteral("MIC");
  }
  return {};
}

// Comparisons of tabs go through this mapping. Without it, a move between autoDj and crate would
// rebuild the same body, and with crate active no tab key would be lit.
KavrelDockTab PerformanceDock::effectiveTab(KavrelDockTab tab) {
  return tab == KavrelDockTab::crate ? KavrelDockTab::autoDj : tab;
}

KavrelDockTab PerformanceDock::effectiveTab() const { return effectiveTab(controller_.state().activeDockTab); }

bool PerformanceDock::daylight() const { return controller_.state().daylightTheme; }

PerformanceDock::PerformanceDock(KavrelController& controller, bool embedded, QWidget* parent)
    : QWidget(parent), controller_(controller), embedded_(embedded) {
  setObjectName(QStringLiteral("performance_dock"));
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(7, 7, 7, 7);
  outer_->setSpacing(0);
  // The header comes first because restyleHeader, called further down, uses its keys without
  // checking most of them.
  buildHeader();
  outer_->addWidget(new HorizontalScroller(headerRow_, this));

  // The slot stays in the layout for good and holds the strip's place between header and body.
  // While hidden it takes no room.
  boardSlot_ = new QWidget(this);
  auto* slotLayout = new QVBoxLayout(boardSlot_);
  slotLayout->setContentsMargins(0, 4, 0, 0);
  slotLayout->setSpacing(0);
  boardSlot_->hide();
  outer_->addWidget(boardSlot_);
  outer_->addSpacing(4);

  // An embedded dock takes its height from its content and leaves scrolling to whatever surrounds
  // it. Otherwise the body scrolls inside the dock and takes the spare height.
  if (embedded_) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  } else {
    bodyScroll_ = new QScrollArea(this);
    bodyScroll_->setObjectName(QStringLiteral("dock_body_scroll"));
    bodyScroll_->setFrameShape(QFrame::NoFrame);
    bodyScroll_->setWidgetResizable(true);
    bodyScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    makeDockScrollTransparent(bodyScroll_);
    bodyScroll_->viewport()->setAutoFillBackground(false);
    outer_->addWidget(bodyScroll_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  // Recorded before the first build so that the first notification does not look like a theme
  // change and build the body twice.
  builtDaylight_ = daylight();
  rebuildBody();
  restyleHeader();
  connect(&controller_, &KavrelController::changed, this, &PerformanceDock::refresh);
}

void PerformanceDock::buildHeader() {
  KavrelController& c = controller_;
  // Made without a parent; the constructor hands it to a HorizontalScroller right after this
  // method returns.
  headerRow_ = new QWidget;
  headerRow_->setObjectName(QStringLiteral("dock_header"));
  auto* row = new QHBoxLayout(headerRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);

  auto* bay = new DockTabBay(c, headerRow_);
  auto* bayRow = new QHBoxLayout(bay);
  bayRow->setContentsMargins(2, 2, 2, 2);
  bayRow->setSpacing(2);
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    const KavrelDockTab tab = kTabs[i];
    DeckKey* key = makeDockKey(
        bay, QStringLiteral("dock_tab_") + app::dockTabName(tab),
        [this, tab](const design::PressVisual& v) {
          const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight());
          // Faces read the controller's state and the theme when asked, so the header keys are
          // built once and later only refitted and repainted.
          const bool lit = effectiveTab() == tab;
          DeckKeyFace f;
          f.text = tabLabel(tab);
          f.font = deckMonoFont(9, 700);
          f.radius = 5;
          f.insetH = 9;
          f.insetV = 3.5;
          f.borderWidth = 1;
          f.fill = lit ? withOpacity(pal.deckA, 0.18) : (v.pressed ? withOpacity(pal.deckA, 0.08) : Qt::transparent);
          // An unlit tab keeps its border width and only makes the colour transparent, so the key
          // does not change size when it is selected.
          f.border = lit ? withOpacity(pal.deckA, 0.6) : QColor(Qt::transparent);
          f.textColour = lit ? pal.deckA : pal.muted;
          return f;
        },
        [&c, tab] { c.setActiveDockTab(tab); });
    key->setExclusiveGroup(true);
    // The index must match kTabs, because restyleHeader pairs the two arrays by position.
    tabKeys_[i] = key;
    bayRow->addWidget(key);
  }
  // 6 px after the bay: one here and the row's 5.
  auto* bayHolder = new QWidget(headerRow_);
  auto* holderRow = new QHBoxLayout(bayHolder);
  holderRow->setContentsMargins(0, 0, 1, 0);
  holderRow->addWidget(bay);
  row->addWidget(bayHolder);

  aiSetKey_ = makeDockKey(
      headerRow_, QStringLiteral("dock_build_ai_set_btn"),
      [this](const design::PressVisual& v) {
        const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight());
        DeckKeyFace f;
        f.text = QStringLiteral("AI SET");
        f.font = deckSansFont(9.5, 700);
        f.radius = 6;
        f.insetH = 8;
        f.insetV = 3.5;
        f.borderWidth = 1;
        // The fill, border and icon use one fixed amber in both themes, while the text follows the
        // palette.
        f.fill = withOpacity(QColor::fromRgba(theme::kConsoleFixedAmber), v.pressed ? 0.28 : 0.18);
        f.border = withOpacity(QColor::fromRgba(theme::kConsoleFixedAmber), 0.8);
        f.textColour = pal.ink;
        return f;
      },
      [&c] { c.openSetArchitect(); });
  aiSetKey_->setSemanticLabel(QStringLiteral("Build AI Set or Playlist"));
  // The key is reached through the member when painting happens, by which time it has been
  // assigned.
  aiSetKey_->setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual&) {
    paintIconKey(p, box, aiSetKey_->face(), HeaderIcon::sparkle, QColor::fromRgba(theme::kConsoleFixedAmber));
  });
  row->addWidget(aiSetKey_);

  quick64Key_ = makeDockKey(
      headerRow_, QStringLiteral("dock_quick_64pad"),
      [this](const design::PressVisual& v) {
        const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight());
        DeckKeyFace f;
        f.text = QStringLiteral("64 Pad");
        f.font = deckSansFont(9.5, 700);
        f.radius = 6;
        f.insetH = 8;
        f.insetV = 3.5;
        f.borderWidth = 1;
        f.fill = v.pressed ? withOpacity(pal.deckC, 0.14) : pal.bay;
        f.border = pal.edge;
        f.textColour = pal.deckC;
        return f;
      },
      [&c] {
        // The bank mode is set before the tab, so that the sampler body built in answer to the tab
        // change already finds the 64-pad mode.
        c.setSamplerBankMode(app::KavrelSamplerBankMode::pads64);
        c.setActiveDockTab(KavrelDockTab::sampler);
      });
  row->addWidget(quick64Key_);

  // An embedded dock leaves these two keys out, which is why restyleHeader tests both pointers
  // before using them.
  if (!embedded_) {
    boardKey_ = makeDockKey(
        headerRow_, QStringLiteral("dock_toggle_board_strip_btn"),
        [this](const design::PressVisual& v) {
          const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight());
          DeckKeyFace f;
          f.text = QStringLiteral("BOARD");
          f.font = deckMonoFont(9, 700);
          f.radius = 6;
          f.insetH = 8;
          f.insetV = 3.5;
          f.borderWidth = 1;
          // The lit look follows the dock's own flag and not controller state, so toggleBoardStrip
          // has to restyle the header itself.
          if (showBoardStrip_) {
            f.fill = withOpacity(pal.deckA, v.pressed ? 0.28 : 0.18);
            f.border = withOpacity(pal.deckA, 0.6);
            f.textColour = pal.deckA;
          } else {
            f.fill = v.pressed ? withOpacity(pal.deckA, 0.1) : pal.bay;
            f.border = pal.edge;
            f.textColour = pal.muted;
          }
          return f;
        },
        [this] { toggleBoardStrip(); });
    boardKey_->setSemanticLabel(QStringLiteral("Toggle Board Level and FX Strip"));
    row->addWidget(boardKey_);

    fullViewKey_ = makeDockKey(
        headerRow_, QStringLiteral("toggle_expand_autodj_btn"),
        [this](const design::PressVisual& v) {
          const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight());
          DeckKeyFace f;
          f.font = deckMonoFont(9, 700);
          f.radius = 6;
          // The two states differ in text, insets and border, and so in size: with a font height
          // of 12 the active key needs 12 + 9 + 2.4, rounded up to 24 px, against 21 px for the
          // inactive one. restyleHeader therefore refits it each time.
          if (controller_.state().autoDjExpandedWorkspace) {
            f.text = QStringLiteral("EXIT FULL VIEW · ESC");
            f.insetH = 9;
            f.insetV = 4.5;
            f.borderWidth = 1.2;
            f.fill = pal.amber;
            f.border = pal.amber;
            f.textColour = pal.onAmber;
          } else {
            f.text = QStringLiteral("FULL VIEW");
            f.insetH = 7;
            f.insetV = 3.5;
            f.borderWidth = 1;
            f.fill = v.pressed ? withOpacity(pal.deckC, 0.14) : pal.bay;
            f.border = pal.edge;
            f.textColour = pal.muted;
          }
          return f;
        },
        [&c] { c.toggleAutoDjExpandedWorkspace(); });
    fullViewKey_->setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual&) {
      const bool on = controller_.state().autoDjExpandedWorkspace;
      const DeckKeyFace f = fullViewKey_->face();
      paintIconKey(p, box, f, on ? HeaderIcon::collapse : HeaderIcon::openFull, f.textColour);
    });
    row->addWidget(fullViewKey_);
  }
  row->addStretch(1);
}

// Brings the keys in line with the present state. Sizes are taken from the faces, which read live
// state, so this must run after the controller state or showBoardStrip_ has changed.
void PerformanceDock::restyleHeader() {
  const KavrelDockTab tab = effectiveTab();
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    DeckKey* key = tabKeys_[i];
    key->setSelectedState(kTabs[i] == tab);
    key->refreshSemanticLabel();
    fitHeaderKey(key);
    key->update();
  }
  fitHeaderKey(aiSetKey_, kIconSize + kIconGap);
  aiSetKey_->update();
  // The 64 Pad key is a shortcut into the sampler tab, so it is hidden while that tab is open.
  quick64Key_->setVisible(tab != KavrelDockTab::sampler);
  quick64Key_->refreshSemanticLabel();
  fitHeaderKey(quick64Key_);
  quick64Key_->update();
  if (boardKey_) {
    boardKey_->setToggled(showBoardStrip_);
    fitHeaderKey(boardKey_);
    boardKey_->update();
  }
  if (fullViewKey_) {
    const bool on = controller_.state().autoDjExpandedWorkspace;
    fullViewKey_->setToggled(on);
    fullViewKey_->setSemanticLabel(on ? QStringLiteral("Exit Full View") : QStringLiteral("Open Full View"));
    fitHeaderKey(fullViewKey_, kIconSize + kIconGap);
    fullViewKey_->update();
  }
}

// Replaces the whole column under the header. Colours are handed to the bodies as values here,
// which is why a theme change needs a rebuild and not just a repaint.
void PerformanceDock::rebuildBody() {
  ++bodyBuilds_;
  // refresh compares against this to decide whether a notification calls for another build.
  builtTab_ = effectiveTab();
  const bool day = daylight();
  const theme::ConsolePalette pal = theme::ConsolePalette::of(day);
  KavrelController& c = controller_;

  // The key whose tap led here may sit in the old column: it goes once the tap has returned.
  QWidget* old = bodyScroll_ ? bodyScroll_->takeWidget() : column_;
  // takeWidget hands the old column over to this method; left in the scroll area, it would be
  // deleted at once by setWidget below. On the first build there is no old column.
  if (old) {
    // Hidden right away, since deleteLater leaves it alive until control is back in the event loop
    // and it would otherwise show beside the new one.
    old->hide();
    if (!bodyScroll_) outer_->removeWidget(old);
    old->deleteLater();
  }

  column_ = new QWidget;
  column_->setObjectName(QStringLiteral("dock_body_column"));
  column_->setAutoFillBackground(false);
  auto* col = new QVBoxLayout(column_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  switch (builtTab_) {
    case KavrelDockTab::autoDj:
    // builtTab_ comes from effectiveTab and so is not crate; the case is listed to keep the switch
    // complete.
    case KavrelDockTab::crate:
      body_ = makeAutoDjDockBody(c, day, pal.bay, pal.well, pal.edge, pal.ink, pal.muted, pal.deckA, pal.deckB,
                                 pal.deckC, column_);
      break;
    case KavrelDockTab::next:
      body_ = makeNextPicksDockBody(c, day, pal.well, pal.edge, pal.ink, pal.muted, pal.deckA, pal.deckB, column_);
      break;
    case KavrelDockTab::timeline:
      body_ = makeTimelineTransitionEditorBody(c, day, pal.edge, pal.ink, pal.muted, pal.deckA, pal.deckB, pal.deckC,
                                               column_);
      break;
    case KavrelDockTab::mic: body_ = makeMicTalkoverDockBody(c, day, pal.deckB, column_); break;
    case KavrelDockTab::sampler: body_ = new SamplerBroadcastBody(c, day, column_); break;
  }
  col->addWidget(body_);
  // Cleared first, so on the sampler tab, which gets no strip, the pointer does not keep the
  // address of the strip that goes with the old column.
  recordStrip_ = nullptr;
  if (builtTab_ != KavrelDockTab::sampler) {
    col->addSpacing(5);
    recordStrip_ = new QuickRecordBroadcastStrip(c, day, pal.bay, pal.edge, pal.ink, pal.muted, pal.deckA, pal.deckB,
                                                 column_);
    col->addWidget(recordStrip_);
  }
  if (bodyScroll_) {
    // The stretch takes up spare height, which keeps a short body at the top of the scroll area
    // instead of spreading it out.
    col->addStretch(1);
    bodyScroll_->setWidget(column_);
  } else {
    outer_->addWidget(column_);
  }
  // A widget added to a parent that is already on screen stays hidden until it is shown
  // explicitly.
  column_->show();
}

// Makes the strip agree with showBoardStrip_. Without rebuild it creates a missing strip or drops
// an unwanted one; with rebuild it also replaces an existing strip, so that a new one picks up the
// present colours. If the strip is switched off, a rebuild creates nothing.
void PerformanceDock::syncBoardStrip(bool rebuild) {
  if (boardStrip_ && (rebuild || !showBoardStrip_)) {
    boardStrip_->hide();
    boardSlot_->layout()->removeWidget(boardStrip_);
    boardStrip_->deleteLater();
    // Set to null so that the next block sees the strip as missing and builds its replacement in
    // the same call.
    boardStrip_ = nullptr;
  }
  if (showBoardStrip_ && !boardStrip_) {
    const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight());
    boardStrip_ = makeBoothBoardSyncStrip(controller_, pal.bay, pal.edge, pal.ink, pal.muted, pal.deckA, pal.deckB,
                                          pal.deckC, boardSlot_);
    boardSlot_->layout()->addWidget(boardStrip_);
  }
  boardSlot_->setVisible(showBoardStrip_);
}

void PerformanceDock::toggleBoardStrip() {
  // Flipped first, because both syncBoardStrip and the BOARD key's face read the flag.
  showBoardStrip_ = !showBoardStrip_;
  syncBoardStrip(false);
  restyleHeader();
  update();
}

void PerformanceDock::refresh() {
  const bool day = daylight();
  const bool themeChanged = day != builtDaylight_;
  // Stored before the rebuild, so each theme change is acted on once.
  builtDaylight_ = day;
  if (themeChanged || effectiveTab() != builtTab_) rebuildBody();
  // The strip received its colours when it was built, so it too must be made again for the new
  // theme. A change of tab leaves it in place.
  if (themeChanged) syncBoardStrip(true);
  // Runs on each notification, since the full-view state can change without a change of tab or
  // theme.
  restyleHeader();
  update();
}

void PerformanceDock::paintEvent(QPaintEvent*) {
  const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1 px edge line on the pixels and keeps it inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 10, 10);
  QLinearGradient g(box.topLeft(), box.bottomLeft());
  g.setColorAt(0, theme::dockGradient(pal.daylight).top);
  g.setColorAt(1, theme::dockGradient(pal.daylight).bottom);
  p.fillPath(path, g);
  p.strokePath(path, QPen(pal.edge, 1));
}

}  // namespace kavrel::widgets
