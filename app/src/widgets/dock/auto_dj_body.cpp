/*
 * Builds the Auto DJ dock body: a transport tray, an optional live bay of key modules, and a row
 * with the on-air panel beside the plan. The widgets are disposable: a controller change discards
 * the content and builds it again from the current state, while a countdown tick replaces just the
 * inside of the on-air panel. Keys call the controller and keep copies of the values they draw, so
 * a new look arrives through a rebuild. The chosen bay section and the export menu belong to the
 * body itself and outlast rebuilds. Replaced widgets are deleted later, because one of them may
 * still be running its tap.
 */
#include "widgets/dock/auto_dj_body.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "theme/console_palette.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_bodies.h"
#include "widgets/dock/dock_chips.h"
#include "widgets/dock/dock_kit.h"
#include "design/menu_text.h"

namespace kavrel::widgets {

using app::KavrelAiActionLevel;
using app::KavrelController;

namespace {

// The height of the five transport plates; the smaller chips in the same tray pass their own
// height of 22.
constexpr int kPlateHeight = 36;
constexpr int kKeyHeight = 20;

// Counts the lit layers for the "n/5" texts: {true, false, true, false, false} gives 2, shown as
// "LIVE BAY 2/5" in the tray and "2/5" on the AI chip.
int layerCount(const std::array<bool, 5>& layers) {
  return static_cast<int>(std::count(layers.begin(), layers.end(), true));
}

// Drawn as vector shapes by paintPlateIcon. The value none also means "takes no width" in
// plateWidth and paintPlate.
enum class PlateIcon { none, play, pause, stop, prev, next, dot, tune, expandMore, expandLess };

// Shapes are laid out around the box centre in units of r, half the box width, so one set of
// factors serves each size; callers pass square boxes. Painter state is saved and restored, so
// pen, brush and antialiasing do not leak into the caller's drawing.
void paintPlateIcon(QPainter& p, const QRectF& box, PlateIcon icon, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = box.center();
  const double r = box.width() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  switch (icon) {
    case PlateIcon::none: break;
    case PlateIcon::play: p.drawPolygon(QPolygonF{c + QPointF(-0.6 * r, -r), c + QPointF(r, 0), c + QPointF(-0.6 * r, r)}); break;
    case PlateIcon::pause:
      p.drawRect(QRectF(c.x() - 0.75 * r, c.y() - 0.85 * r, 0.5 * r, 1.7 * r));
      p.drawRect(QRectF(c.x() + 0.25 * r, c.y() - 0.85 * r, 0.5 * r, 1.7 * r));
      break;
    case PlateIcon::stop: p.drawRoundedRect(QRectF(c.x() - 0.75 * r, c.y() - 0.75 * r, 1.5 * r, 1.5 * r), 1, 1); break;
    case PlateIcon::prev:
      p.drawRect(QRectF(c.x() - r, c.y() - 0.8 * r, 0.28 * r, 1.6 * r));
      p.drawPolygon(QPolygonF{c + QPointF(r, -0.8 * r), c + QPointF(-0.6 * r, 0), c + QPointF(r, 0.8 * r)});
      break;
    case PlateIcon::next:
      p.drawRect(QRectF(c.x() + 0.72 * r, c.y() - 0.8 * r, 0.28 * r, 1.6 * r));
      p.drawPolygon(QPolygonF{c + QPointF(-r, -0.8 * r), c + QPointF(0.6 * r, 0), c + QPointF(-r, 0.8 * r)});
      break;
    case PlateIcon::dot: p.drawEllipse(c, 0.55 * r, 0.55 * r); break;
    case PlateIcon::tune:
      // Three sliders.
      p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap));
      // The knobs are filled without a pen and the lines need one, so the pen is taken off for
      // each knob and put back for the next line. The middle knob sits right of centre (+0.4 r),
      // the outer two left of it.
      for (int i = -1; i <= 1; ++i) {
        const double y = c.y() + i * 0.6 * r;
        p.drawLine(QPointF(c.x() - r, y), QPointF(c.x() + r, y));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(c.x() + (i == 0 ? 0.4 : -0.4) * r, y), 0.25 * r, 0.25 * r);
        p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap));
      }
      break;
    case PlateIcon::expandMore:
    case PlateIcon::expandLess: {
      p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      // The sign of d flips the chevron. Painter y grows downwards, so with r = 10 and d = 3.5 the
      // middle point lies 3.5 below the centre and the ends 3.5 above: an arrow pointing down.
      // With d = -3.5 it points up.
      const double d = icon == PlateIcon::expandMore ? 0.35 * r : -0.35 * r;
      p.drawPolyline(QPolygonF{c + QPointF(-0.7 * r, -d), c + QPointF(0, d), c + QPointF(0.7 * r, -d)});
      break;
    }
  }
  p.restore();
}

// How a transport plate or chip looks: frame, then the icon and the text centred together.
struct PlateLook {
  QString text;
  PlateIcon icon = PlateIcon::none;
  // Puts the icon behind the text, as on the NEXT plate.
  bool iconAfter = false;
  // Colours the text, the trailing arrow and, unless iconColour is valid, the icon. It has no
  // default here, so a look that draws any of these has to set it.
  QColor content;
  QColor fill = Qt::transparent;
  QColor border = Qt::transparent;
  QFont font;
  // The side of the square icon box. It counts towards the width just when icon is not none.
  double iconSize = 10;
  // The icon's own colour when valid, else the content colour.
  QColor iconColour = {};
  // A small arrow at the right edge (the drop-down and expand chips).
  PlateIcon trailing = PlateIcon::none;
};

// Room kept free at the right edge for the trailing arrow. plateWidth adds it and paintPlate takes
// it off again, so both have to use the same value.
constexpr double kTrailingWidth = 12;

// Adds up the same parts that paintPlate lays out, so a key sized by this result holds its
// content. The previous-track plate has an icon of 10, no text and an inset of 10: 20 + 0 + 10 + 0
// + 0 + 2 = 32. With a text 30 wide the gap of 5 comes in as well: 20 + 30 + 10 + 5 + 0 + 2 = 67.
// Rounding up keeps a fractional text width from being cut.
double plateWidth(const PlateLook& look, double insetH) {
  const double text = look.text.isEmpty() ? 0 : QFontMetricsF(look.font).horizontalAdvance(look.text);
  const double icon = look.icon == PlateIcon::none ? 0 : look.iconSize;
  const double gap = text > 0 && icon > 0 ? 5 : 0;
  const double trailing = look.trailing == PlateIcon::none ? 0 : kTrailingWidth;
  return std::ceil(2 * insetH + text + icon + gap + trailing + 2);
}

// Draws the frame, then centres icon, gap and text as one group in what the trailing arrow leaves
// free. A look without text or icons gives just the frame, which is how the AI chip uses it.
void paintPlate(QPainter& p, const QRectF& plate, const PlateLook& look, double radius) {
  DeckKeyFace frame;
  frame.fill = look.fill;
  frame.border = look.border;
  frame.borderWidth = 1;
  frame.radius = radius;
  paintDeckKeyFace(p, plate, frame);
  QRectF box = plate;
  if (look.trailing != PlateIcon::none) {
    // On a plate from 0 to 100 the box now ends at 88, and the 8-wide arrow covers 84 to 92,
    // centred on that edge. Icon and text are centred between 0 and 88.
    box.setRight(plate.right() - kTrailingWidth);
    paintPlateIcon(p, QRectF(box.right() - 4, plate.center().y() - 4, 8, 8), look.trailing, look.content);
  }
  const double textW = look.text.isEmpty() ? 0 : QFontMetricsF(look.font).horizontalAdvance(look.text);
  const double iconW = look.icon == PlateIcon::none ? 0 : look.iconSize;
  // The gap follows the rule in plateWidth: 5 when both text and icon are present, otherwise 0.
  // Change the two together, or the content no longer fits the measured width.
  const double gap = textW > 0 && iconW > 0 ? 5 : 0;
  // The running left edge. The icon lambda and the text step each draw at x and then move it on,
  // so the order of the calls alone decides which part comes first.
  double x = box.center().x() - (textW + iconW + gap) / 2;
  auto icon = [&] {
    if (iconW <= 0) return;
    paintPlateIcon(p, QRectF(x, box.center().y() - iconW / 2, iconW, iconW), look.icon,
                   look.iconColour.isValid() ? look.iconColour : look.content);
    x += iconW + gap;
  };
  if (!look.iconAfter) icon();
  if (textW > 0) {
    p.save();
    p.setFont(look.font);
    p.setPen(look.content);
    // The rectangle is 2 wider than the measured text, so rounding does not clip the last glyph; x
    // still advances by the measured width.
    p.drawText(QRectF(x, box.top(), textW + 2, box.height()), Qt::AlignLeft | Qt::AlignVCenter, look.text);
    p.restore();
    x += textW + gap;
  }
  if (look.iconAfter) icon();
}

// A painted key: its look is taken once, when the body is built.
DeckKey* plateKey(QWidget* parent, const QString& name, const QString& semantic, std::function<PlateLook(bool)> look,
                  int height, double insetH, double radius, std::function<void()> tap) {
  // The key belongs to parent. The caller places it in a layout and may replace the tap
  // afterwards, as the export key does.
  auto* key = new DeckKey(parent);
  key->setObjectName(name);
  key->setTap(std::move(tap));
  key->setSemanticLabel(semantic);
  // The look function runs again at each paint, with hover and press merged into one flag. What it
  // returns otherwise depends on values captured at build time, so a state change needs a new key.
  key->setPainter([look, radius](QPainter& p, const QRectF& box, const design::PressVisual& v) {
    paintPlate(p, box, look(v.hovered || v.pressed), radius);
  });
  // The size is fixed from the look without hover. A look may therefore change colours on hover,
  // but a longer text or an added icon would not fit.
  key->setFixedSize(static_cast<int>(plateWidth(look(false), insetH)), height);
  return key;
}

// A row of keys that scrolls sideways when it does not fit.
struct KeyRow {
  QWidget* row;
  QHBoxLayout* layout;
  // Null when keyRow was asked for no scroller; the caller then has to hand row to a parent
  // itself.
  QWidget* scroller;
};

// The tray scrolls its row itself: it asks for no scroller of its own.
KeyRow keyRow(QWidget* parent, int spacing = 3, bool scroll = true) {
  // Made without a parent, since the scroller, or the tray that receives the row, is what takes it
  // in.
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(spacing);
  QWidget* scroller = scroll ? new HorizontalScroller(row, parent) : nullptr;
  return {row, h, scroller};
}

// A framed panel in the recess colour.
class RecessPanel : public QWidget {
 public:
  // Fill and edge are fixed colours passed in by the caller; content goes into a layout set on the
  // panel from outside.
  RecessPanel(QColor fill, QColor edge, double radius, QWidget* parent)
      : QWidget(parent), fill_(fill), edge_(edge), radius_(radius) {}
  void setEdge(QColor edge) { edge_ = edge; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moving the outline in by half a pixel centres the 1-wide pen on whole pixels, so the edge is
    // sharp and its outer half is not cut off at the widget border.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    p.fillPath(path, fill_);
    p.strokePath(path, QPen(edge_, 1));
  }

 private:
  QColor fill_, edge_;
  double radius_;
};

// A line of text centred in whatever width it gets, elided when narrower; it never widens the row.
class CentredHint : public QWidget {
 public:
  CentredHint(const QString& text, QFont font, QColor colour, QWidget* parent)
      : QWidget(parent), text_(text), font_(font), colour_(colour) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  // A hint width of 0 is what keeps a long text from pushing its row wider: the layout gives the
  // space that is left over, and painting elides the text to it.
  QSize sizeHint() const override { return {0, QFontMetrics(font_).height()}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(colour_);
    p.drawText(rect(), Qt::AlignCenter, QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  QFont font_;
  QColor colour_;
};

// Puts its two children side by side (the first at a fixed width) or, when narrow, one above
// the other.
class AutoDjMainRow : public QWidget {
 public:
  // The column gets stretch 1 and so takes the width the panel leaves. Adding both to the layout
  // also makes them children of this row, which is why they may be created without a parent.
  AutoDjMainRow(QWidget* panel, QWidget* column, QWidget* parent) : QWidget(parent), panel_(panel) {
    box_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->addWidget(panel);
    box_->addWidget(column, 1);
    // Starts side by side; the first resize event then picks the arrangement for the real width.
    apply(false);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // A width of exactly kNarrowWidth still counts as wide enough for side by side.
    apply(width() < AutoDjDockBody::kNarrowWidth);
  }

 private:
  void apply(bool narrow) {
    if (narrow) {
      box_->setDirection(QBoxLayout::TopToBottom);
      box_->setSpacing(6);
      // setFixedWidth in the other branch pins both the minimum and the maximum, so both have to
      // be released here, or the stacked panel would keep its side-by-side width.
      panel_->setMinimumWidth(0);
      panel_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
      box_->setDirection(QBoxLayout::LeftToRight);
      box_->setSpacing(8);
      panel_->setFixedWidth(AutoDjDockBody::kOnAirWidth);
    }
  }

  QWidget* panel_;
  QBoxLayout* box_;
};

// The expanded bay: presets and room side by side above the AI module when wide, else stacked.
class ExpandedBay : public QWidget {
 public:
  // The three modules arrive without a parent and are adopted when apply adds them to a layout.
  // They are then moved between arrangements and never rebuilt here.
  ExpandedBay(QWidget* presets, QWidget* live, QWidget* room, QWidget* parent)
      : QWidget(parent), presets_(presets), live_(live), room_(room) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(5);
    apply(false);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    apply(width() >= AutoDjDockBody::kWideBayWidth);
  }

 private:
  // Moves the modules between the stacked column and a column whose first line is the helper
  // widget top_, holding presets and room. The order is: empty the column, rescue the two modules
  // from top_, delete top_, then fill the column again.
  void apply(bool wide) {
    // Without applied_ the first call would return at once, because wide_ starts as false and the
    // constructor asks for false: nothing would be laid out. Later calls with the same answer stop
    // here, so dragging the width does not rearrange the modules at each step.
    if (applied_ && wide == wide_) return;
    applied_ = true;
    wide_ = wide;
    while (column_->count() > 0) delete column_->takeAt(0);
    if (top_) {
      // Presets and room are children of top_ in the wide arrangement, and a Qt parent deletes its
      // children. They have to be taken back before the delete, or they would die with it and
      // leave dangling pointers.
      top_->setParent(nullptr);
      presets_->setParent(this);
      room_->setParent(this);
      delete top_;
      top_ = nullptr;
    }
    if (wide) {
      top_ = new QWidget(this);
      auto* row = new QHBoxLayout(top_);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(6);
      // Stretch factors of 6 and 4 share the width: with 900 to divide, presets get 540 and room
      // 360, as far as their size limits allow.
      row->addWidget(presets_, 6);
      row->addWidget(room_, 4);
      column_->addWidget(top_);
      column_->addWidget(live_);
      top_->show();
    } else {
      column_->addWidget(presets_);
      column_->addWidget(live_);
      column_->addWidget(room_);
    }
    // Changing a widget's parent hides it in Qt, so the modules are shown explicitly after a move.
    presets_->show();
    live_->show();
    room_->show();
  }

  QWidget* presets_;
  QWidget* live_;
  QWidget* room_;
  QVBoxLayout* column_;
  QWidget* top_ = nullptr;
  bool applied_ = false;
  bool wide_ = false;
};

}  // namespace

// Order matters: the colours are set first because every builder reads them, then the export menu
// because the tray's export key takes its pointer, then the first build. The signals are connected
// last. The controller is held by reference and has to outlive this widget.
AutoDjDockBody::AutoDjDockBody(KavrelController& controller, bool daylight, QColor bay, QColor well, QColor edge,
                               QColor ink, QColor muted, QColor deckA, QColor deckB, QColor deckC, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  const theme::ConsolePalette pal = theme::ConsolePalette::of(daylight);
  colours_ = Colours{daylight, bay,        well,      edge,
                     ink,      muted,      deckA,     deckB,
                     deckC,    pal.amber,  pal.onAmber, QColor::fromRgba(theme::kConsoleRecordRed),
                     daylight ? QColor(0xF3, 0xF5, 0xF9) : QColor(0x04, 0x06, 0x0A)};
  setObjectName(QStringLiteral("dock_auto_dj_panel"));
  // The body asks for its natural height and does not stretch vertically, so the dock height
  // follows what build puts in.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildExportMenu();
  build();
  // Any change rebuilds the whole content. This is what lets the builders capture plain values
  // such as playing or paused without watching them.
  connect(&controller_, &KavrelController::changed, this, &AutoDjDockBody::build);
  KavrelController* c = &controller_;
  // Follows the frame ticks but boils them down to the countdown tick, the value that decides
  // whether the on-air panel is out of date.
  countdownTick_ = app::select({controller_.frameTicks().listenable()}, [c] { return autoDjCountdownTick(*c); });
  connect(countdownTick_.get(), &app::SelectedValueBase::changed, this, [this] {
    // buildOnAir stores the tick it has drawn. When a full build already covered this tick, the
    // comparison spares a second rebuild of the panel.
    if (autoDjCountdownTick(controller_) != shownTick_) buildOnAir();
  });
}

AutoDjDockBody::~AutoDjDockBody() = default;

// The section is view state held here and the controller is not told of it, so no change signal
// can be relied on and build is called directly.
void AutoDjDockBody::selectSection(AutoDjBaySection section) {
  section_ = section;
  build();
}

void AutoDjDockBody::buildExportMenu() {
  KavrelController& c = controller_;
  // A child of the body and not of the content, so it survives rebuilds, and an open menu is not
  // destroyed when the state changes beneath it.
  exportMenu_ = new QMenu(this);
  exportMenu_->setObjectName(QStringLiteral("autodj_export_menu"));
  auto item = [&](const char* value, const QString& text, std::function<void()> action) {
    QAction* a = exportMenu_->addAction(design::menuText(text));
    // The short value identifies the action independently of its visible text.
    a->setData(QString::fromLatin1(value));
    connect(a, &QAction::triggered, this, std::move(action));
  };
  item("plan", QStringLiteral("Re-Plan Fresh Set"), [&c] { c.planFreshSet(); });
  item("wav", QStringLiteral("Render Mixdown WAV"), [&c] { c.renderPlannedSetMixdownWav(); });
  // The playlist name is put together when the item is chosen, so it carries the brief as it
  // stands then, not as it was when the menu was built.
  item("save", QStringLiteral("Save Set as Playlist"),
       [&c] { c.saveCurrentSetAsPlaylist(QStringLiteral("Set ") + c.setBriefSummaryLabel()); });
  item("copy", QStringLiteral("Copy Tracklist"), [&c] { c.copyTracklistToClipboard(); });
  item("memory", QStringLiteral("Remember for Crowd Memory"), [&c] {
    // Occasion and venue are likewise read at the moment of the click.
    c.rememberCurrentSetForCrowdMemory(c.state().setBrief.occasionPreset, c.state().crowdMemoryVenue);
  });
  item("usb", QStringLiteral("Prepare Club USB"), [&c] { c.openClubUsbManager(); });
}

void AutoDjDockBody::build() {
  // The AI chip's tap compares this counter before and after a controller call to learn whether
  // that call already led to a rebuild.
  ++builds_;
  // A key may be the one whose tap led here: the old content goes once the tap has returned.
  if (content_) {
    // Deletion waits for the event loop, so until then the old content still exists. Hiding it and
    // taking it out of the layout keeps it from showing or taking up space beside the new one.
    content_->hide();
    layout()->removeWidget(content_);
    content_->deleteLater();
  }
  // The old panel goes with the old content. Clearing the pointer makes buildOnAir do nothing
  // until buildMainRow has created the new panel.
  onAir_ = nullptr;
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("autodj_body_content"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTray(content_));
  const app::KavrelControllerState& s = controller_.state();
  // Either flag opens the bay; buildBay then decides between the tabbed and the expanded form. The
  // tray's LIVE BAY chip uses the same condition, so its arrow matches what is shown.
  if (s.autoDjLiveBay || s.autoDjExpandedWorkspace) {
    column->addSpacing(5);
    column->addWidget(buildBay(content_));
  }
  column->addSpacing(6);
  column->addWidget(buildMainRow(content_));
  layout()->addWidget(content_);
  content_->show();
}

// ---- Transport tray ----

QWidget* AutoDjDockBody::buildTray(QWidget* parent) {
  KavrelController& c = controller_;
  const Colours& k = colours_;
  const app::KavrelControllerState& s = c.state();
  const bool playing = c.isSetActivelyPlaying();
  const bool resumable = c.canResumeSet();
  // The row has no scroller and no parent yet; the RecessedTray at the end receives it.
  KeyRow r = keyRow(nullptr, 4, false);
  QHBoxLayout* h = r.layout;
  auto sep = [&] { h->addWidget(new TraySep(k.edge, r.row), 0, Qt::AlignVCenter); };
  auto led = [&](const QString& name, const QString& label, bool lit, QColor ledColour, std::function<void()> tap) {
    auto* key = new TrayLedKey(label, lit, ledColour, k.ink, k.muted, std::move(tap), r.row);
    key->setObjectName(name);
    h->addWidget(key, 0, Qt::AlignVCenter);
    return key;
  };

  // 1. The automatic set.
  led(QStringLiteral("autodj_preset_autoset"), playing ? QStringLiteral("ON AIR") : QStringLiteral("AUTO SET"),
      s.autoDjOn || playing, playing ? k.amber : k.deckA, [&c] { c.startFullAiSet(); });
  sep();

  // 3–7. The five plates.
  const QFont plateFont = deckSansFont(9.5, 700);
  auto plate = [&](const QString& name, const QString& semantic, std::function<PlateLook(bool)> look,
                   std::function<void()> tap) {
    // Wraps each transport tap so that the light haptic comes before the action. The chips further
    // on call plateKey directly and go without it.
    h->addWidget(plateKey(r.row, name, semantic, std::move(look), kPlateHeight, 10, 6, [tap] {
                   design::KHaptics::light();
                   tap();
                 }),
                 0, Qt::AlignVCenter);
  };
  // Hover raises the opacity by 0.1: a base of 0.08 becomes 0.18, and 0.22 becomes 0.32.
  auto tinted = [&](QColor colour, bool hover, double base) {
    return withOpacity(colour, hover ? base + 0.1 : base);
  };
  // Playing and resumable sets get the solid amber plate, an idle one just a tint. While playing,
  // the text ON AIR wins over RESUME.
  const bool solid = playing || resumable;
  plate(QStringLiteral("autodj_play_btn"), resumable ? QStringLiteral("Resume Set") : QStringLiteral("Play Set"),
        [=](bool hover) {
          PlateLook l;
          l.font = plateFont;
          if (playing) {
            l.text = QStringLiteral("ON AIR");
            l.icon = PlateIcon::dot;
          } else {
            l.text = resumable ? QStringLiteral("RESUME") : QStringLiteral("PLAY");
            l.icon = PlateIcon::play;
          }
          if (solid) {
            l.fill = hover ? k.amber.lighter(112) : k.amber;
            l.border = k.amber;
            l.content = QColor(0x0E, 0x10, 0x12);
          } else {
            l.fill = tinted(k.amber, hover, 0.1);
            l.border = withOpacity(k.amber, 0.6);
            l.content = k.ink;
          }
          return l;
        },
        [&c] { c.playOrResumeSet(); });
  const bool paused = s.setPaused;
  plate(QStringLiteral("autodj_pause_btn"), QStringLiteral("Pause Set"),
        [=](bool hover) {
          PlateLook l;
          l.font = plateFont;
          l.text = QStringLiteral("PAUSE");
          l.icon = PlateIcon::pause;
          // A paused set tints the plate amber instead of the neutral ink. The tap calls pauseSet
          // in either state and leaves the decision to the controller.
          l.fill = paused ? tinted(k.amber, hover, 0.22) : tinted(k.ink, hover, 0.04);
          l.border = paused ? withOpacity(k.amber, 0.7) : k.edge;
          l.content = paused ? k.amber : k.ink;
          return l;
        },
        [&c] { c.pauseSet(); });
  plate(QStringLiteral("autodj_stop_btn"), QStringLiteral("Stop Set"),
        [=](bool hover) {
          PlateLook l;
          l.font = plateFont;
          l.text = QStringLiteral("STOP");
          l.icon = PlateIcon::stop;
          l.fill = tinted(k.alert, hover, 0.08);
          l.border = withOpacity(k.alert, 0.55);
          l.content = k.alert;
          return l;
        },
        [&c] { c.stopSet(); });
  plate(QStringLiteral("autodj_prev_btn"), QStringLiteral("Previous Track"),
        [=](bool hover) {
          PlateLook l;
          l.icon = PlateIcon::prev;
          l.font = plateFont;
          l.fill = tinted(k.deckA, hover, 0.08);
          l.border = withOpacity(k.deckA, 0.5);
          l.content = k.deckA;
          return l;
        },
        [&c] { c.skipBackSet(); });
  plate(QStringLiteral("autodj_next_btn"), QStringLiteral("Next Track"),
        [=](bool hover) {
          PlateLook l;
          l.text = QStringLiteral("NEXT");
          l.icon = PlateIcon::next;
          l.iconAfter = true;
          l.font = plateFont;
          l.fill = tinted(k.deckB, hover, 0.08);
          l.border = withOpacity(k.deckB, 0.5);
          l.content = k.deckB;
          return l;
        },
        [&c] { c.skipNextSet(); });
  sep();

  // 9. The set brief.
  const QString brief = QStringLiteral("SET · ") + c.setBriefSummaryLabel();
  const bool architectOpen = s.setArchitectOpen;
  const QFont chipFont = deckMonoFont(8.6, 700);
  h->addWidget(plateKey(r.row, QStringLiteral("open_set_architect_btn"), QStringLiteral("Open Set Architect"),
                        [=](bool hover) {
                          PlateLook l;
                          l.text = brief;
                          l.icon = PlateIcon::dot;
                          l.iconSize = 7;
                          l.iconColour = k.deckC;
                          l.font = chipFont;
                          l.fill = hover ? withOpacity(k.deckC, 0.08) : k.recess;
                          l.border = architectOpen ? k.deckC : k.edge;
                          l.content = k.ink;
                          return l;
                        },
                        22, 8, 11, [&c] { c.openSetArchitect(0); }),
               0, Qt::AlignVCenter);

  // 10. The online director.
  led(QStringLiteral("toggle_online_director_btn"),
      s.onlineDirectorOn ? QStringLiteral("DIRECTOR") : QStringLiteral("LOCAL DJ"), s.onlineDirectorOn, k.deckC,
      [&c] { c.toggleOnlineDirector(); });
  // 11. A mix waiting for approval.
  if (s.pendingMixApproval) {
    auto* approve = new TrayKey(QStringLiteral("APPROVE MIX"), true, k.amber, k.ink, [&c] { c.approvePendingMix(); },
                                r.row);
    approve->setObjectName(QStringLiteral("autodj_approve_mix_btn"));
    h->addWidget(approve, 0, Qt::AlignVCenter);
  }
  sep();

  // 13. The live bay switch.
  const bool bayShown = s.autoDjLiveBay || s.autoDjExpandedWorkspace;
  const QString bayText = QStringLiteral("LIVE BAY %1/5").arg(layerCount(s.aiPerformerLayers));
  h->addWidget(plateKey(r.row, QStringLiteral("autodj_controls_drawer_btn"), QStringLiteral("Toggle Live Bay"),
                        [=](bool hover) {
                          PlateLook l;
                          l.text = bayText;
                          l.icon = PlateIcon::tune;
                          l.font = chipFont;
                          l.fill = bayShown ? withOpacity(k.deckC, hover ? 0.26 : 0.18)
                                            : (hover ? withOpacity(k.deckC, 0.08) : Qt::transparent);
                          l.border = bayShown ? withOpacity(k.deckC, 0.65) : k.edge;
                          l.content = bayShown ? k.deckC : k.ink;
                          // Less while the bay shows, more while it is hidden.
                          l.trailing = bayShown ? PlateIcon::expandLess : PlateIcon::expandMore;
                          return l;
                        },
                        22, 8, 5, [&c] { c.toggleAutoDjLiveBayOpen(); }),
               0, Qt::AlignVCenter);

  // 14. The export menu.
  auto* exportKey = plateKey(r.row, QStringLiteral("autodj_export_btn"), QStringLiteral("Set Export & Actions"),
                             [=](bool hover) {
                               PlateLook l;
                               l.text = QStringLiteral("EXPORT");
                               l.trailing = PlateIcon::expandMore;
                               l.font = chipFont;
                               l.fill = hover ? withOpacity(k.ink, 0.06) : Qt::transparent;
                               l.border = k.edge;
                               l.content = k.ink;
                               return l;
                             },
                             22, 8, 5, {});
  exportKey->setToolTip(QStringLiteral("Set Export & Actions"));
  QMenu* menu = exportMenu_;
  // Set after construction because the tap needs the key's own pointer to place the menu at its
  // lower left corner. popup returns at once, so the tap does not stay on the stack while the menu
  // is open. The menu pointer stays good across rebuilds because the body owns it.
  exportKey->setTap([menu, exportKey] { menu->popup(exportKey->mapToGlobal(QPoint(0, exportKey->height()))); });
  h->addWidget(exportKey, 0, Qt::AlignVCenter);
  // Takes up the spare width, so the keys keep to the left.
  h->addStretch(1);

  auto* tray = new RecessedTray(k.bay, k.edge, r.row, parent);
  tray->setObjectName(QStringLiteral("autodj_transport_tray"));
  return tray;
}

// ---- Live bay ----

QWidget* AutoDjDockBody::buildBay(QWidget* parent) {
  // In expanded mode all three modules show together and the tabs are left out; otherwise a row of
  // tabs picks one module by section_.
  const Colours& k = colours_;
  auto* bay = new RecessPanel(k.recess, k.edge, 7, parent);
  bay->setObjectName(QStringLiteral("autodj_hardware_bay"));
  auto* column = new QVBoxLayout(bay);
  column->setContentsMargins(5, 5, 5, 5);
  column->setSpacing(5);
  if (controller_.state().autoDjExpandedWorkspace) {
    // The modules are made without a parent, and ExpandedBay adopts them through its layouts.
    column->addWidget(new ExpandedBay(buildPresetsModule(nullptr, true), buildLiveModule(nullptr, true),
                                      buildRoomModule(nullptr, true), bay));
    return bay;
  }
  auto* tabs = new QWidget(bay);
  auto* row = new QHBoxLayout(tabs);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  struct Tab {
    AutoDjBaySection section;
    const char* name;
    QString label;
    QColor accent;
  };
  const std::array<Tab, 3> list{Tab{AutoDjBaySection::presets, "presets", QStringLiteral("PRESETS & DIRECTOR"), k.deckA},
                                Tab{AutoDjBaySection::live, "live", QStringLiteral("AI LIVE & FX"), k.deckC},
                                Tab{AutoDjBaySection::room, "room", QStringLiteral("ROOM STEER & REC"), k.amber}};
  for (const Tab& t : list) {
    // Copied out of the loop because the tap runs long after list is gone. The tap rebuilds the
    // body, this tab included, which is fine because build defers the deletion.
    const AutoDjBaySection section = t.section;
    auto* tab = new BayModeTab(t.label, section_ == section, t.accent, k.muted, k.edge,
                               [this, section] { selectSection(section); }, tabs);
    tab->setObjectName(QStringLiteral("autodj_bay_tab_") + QLatin1String(t.name));
    row->addWidget(tab);
  }
  row->addStretch(1);
  column->addWidget(tabs);
  // Just the selected module is built; the other two do not exist until their tab is chosen.
  switch (section_) {
    case AutoDjBaySection::presets: column->addWidget(buildPresetsModule(bay, false)); break;
    case AutoDjBaySection::live: column->addWidget(buildLiveModule(bay, false)); break;
    case AutoDjBaySection::room: column->addWidget(buildRoomModule(bay, false)); break;
  }
  return bay;
}

QWidget* AutoDjDockBody::buildPresetsModule(QWidget* parent, bool expanded) {
  KavrelController& c = controller_;
  const Colours& k = colours_;
  const app::KavrelControllerState& s = c.state();
  // The row sits in a sideways scroller that has no parent until the HardwareSubModule receives it
  // at the end.
  KeyRow r = keyRow(nullptr);
  // Returns the key so that the blend loop can add a spoken name and a toggled state.
  auto key = [&](const QString& name, const QString& label, bool lit, QColor accent, std::function<void()> tap) {
    auto* t = new TrayKey(label, lit, accent, k.ink, std::move(tap), r.row);
    if (!name.isEmpty()) t->setObjectName(name);
    r.layout->addWidget(t, 0, Qt::AlignVCenter);
    return t;
  };
  const QString preset = s.selectedSetBrief;
  // The comparison uses the brief's full stored name, not the key's label. The star is outside
  // Latin-1, hence QStringLiteral here where the next key can use QLatin1String.
  key(QStringLiteral("autodj_preset_peak5"), QStringLiteral("PEAK 5★"), preset == QStringLiteral("PEAK 5★ CRATE"),
      k.deckA, [&c] { c.startPeakFavoritesSet(); });
  key(QStringLiteral("autodj_preset_rave3h"), QStringLiteral("3H RAVE ARC"), preset == QLatin1String("3H CLUB RAVE"),
      k.deckA, [&c] { c.startClubRaveArcSet(); });
  key(QStringLiteral("autodj_plan_btn"), QStringLiteral("RE-PLAN"), false, k.deckA, [&c] { c.planFreshSet(); });
  key(QStringLiteral("autodj_render_wav_btn"), QStringLiteral("WAV"), false, k.deckA,
      [&c] { c.renderPlannedSetMixdownWav(); });
  r.layout->addWidget(new TraySep(k.edge, r.row), 0, Qt::AlignVCenter);
  key(QStringLiteral("open_director_log_btn"),
      QStringLiteral("LOG (%1)").arg(c.directorActivityLog().size()), s.onlineDirectorDialogOpen, k.deckC,
      [&c] { c.openOnlineDirectorDialog(); });
  const QString authority = s.mixAuthority;
  key(QStringLiteral("autodj_authority_btn"), QStringLiteral("AUTH: ") + authority,
      authority == QLatin1String("APPROVE"), k.amber, [&c, authority] {
        // The next value is worked out from the one shown: AUTO becomes APPROVE, and anything else
        // becomes AUTO. The key is lit for APPROVE alone.
        c.setMixAuthority(authority == QLatin1String("AUTO") ? QStringLiteral("APPROVE") : QStringLiteral("AUTO"));
      });
  r.layout->addWidget(new TraySep(k.edge, r.row), 0, Qt::AlignVCenter);
  // The caption is dropped in the expanded bay; the AUTO and bar keys follow in both forms.
  if (!expanded) r.layout->addWidget(new DockText(QStringLiteral("BLEND"), deckMonoFont(7.5, 700), k.muted, r.row), 0,
                                     Qt::AlignVCenter);
  // 0 stands for automatic length. The same number gives the object name, the label, the lit state
  // and the value sent: 8 makes autodj_blend_8, "8B" and setBlendLengthBars(8).
  for (int bars : {0, 4, 8, 16, 32}) {
    TrayKey* blend = key(QStringLiteral("autodj_blend_%1").arg(bars),
                         bars == 0 ? QStringLiteral("AUTO") : QStringLiteral("%1B").arg(bars), s.blendLengthBars == bars,
                         k.deckB, [&c, bars] { c.setBlendLengthBars(bars); });
    // "4B" alone is also a deck's loop key: the spoken name says which length it sets.
    blend->setSemanticLabel(bars == 0 ? QStringLiteral("Blend length: automatic")
                                      : QStringLiteral("Blend length: %1 bars").arg(bars));
    // The toggled state repeats what the lit colour shows, so the selection does not rest on
    // colour alone.
    blend->setToggled(s.blendLengthBars == bars);
  }
  r.layout->addStretch(1);
  auto* module = new HardwareSubModule(QStringLiteral("SET PRESETS & DIRECTOR"), k.deckA, k.bay, k.edge, r.scroller,
                                       parent);
  module->setObjectName(QStringLiteral("autodj_module_presets"));
  return module;
}

// Holds three groups: the action levels, the five performer layers and the one-shot moves. The
// expanded flag changes just the title.
QWidget* AutoDjDockBody::buildLiveModule(QWidget* parent, bool expanded) {
  KavrelController& c = controller_;
  const Colours& k = colours_;
  const app::KavrelControllerState& s = c.state();
  KeyRow r = keyRow(nullptr);
  auto key = [&](const QString& name, const QString& label, bool lit, QColor accent, std::function<void()> tap) {
    auto* t = new TrayKey(label, lit, accent, k.ink, std::move(tap), r.row);
    t->setObjectName(name);
    r.layout->addWidget(t, 0, Qt::AlignVCenter);
  };
  for (KavrelAiActionLevel level : app::kAiActionLevels)
    key(QStringLiteral("autodj_level_") + app::aiActionLevelName(level), app::aiActionLevelLabel(level), s.aiActionLevel == level,
        k.deckC, [&c, level] { c.setAiActionLevel(level); });
  // Lit from the action level itself, not from a flag of its own, so choosing the wild level by
  // another route lights it too. The tap applies a preset and does not merely set the level.
  key(QStringLiteral("autodj_wild_plus_btn"), QStringLiteral("WILD+"), s.aiActionLevel == KavrelAiActionLevel::wild,
      k.amber, [&c] { c.applyWildPerformerPreset(); });
  r.layout->addWidget(new TraySep(k.edge, r.row), 0, Qt::AlignVCenter);
  const design::KavrelPalette& theme = k.daylight ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
  // The position in this list is the layer index used for the state lookup, the toggle call and
  // the object name. Reordering the words would attach them to other layers.
  static const std::array<const char*, 5> kLayers{"BEATS", "BASS", "SOUNDS", "MASHUPS", "FX"};
  for (int i = 0; i < static_cast<int>(kLayers.size()); ++i) {
    // The index runs from 0 to 4, so i % 6 equals i here; it would wrap only from a seventh layer
    // on.
    const QColor colour = design::tokenColor(theme.waveform.stemColors[static_cast<std::size_t>(i % 6)]);
    auto* led = new TrayLedKey(QString::fromUtf8(kLayers[static_cast<std::size_t>(i)]),
                               s.aiPerformerLayers[static_cast<std::size_t>(i)], colour, k.ink, k.muted,
                               [&c, i] { c.toggleAiPerformerLayer(i); }, r.row);
    led->setObjectName(QStringLiteral("autodj_layer_%1").arg(i));
    r.layout->addWidget(led, 0, Qt::AlignVCenter);
  }
  r.layout->addWidget(new TraySep(k.edge, r.row), 0, Qt::AlignVCenter);
  // Each word is label, object name suffix and command in one, so rewording a label also changes
  // what is sent. These keys trigger a move and hold no state, hence never lit.
  for (const char* word : {"LOOP", "REMIX", "DROP", "FADE", "THROW"}) {
    const QString w = QString::fromLatin1(word);
    key(QStringLiteral("autodj_move_") + w, w, false, k.deckC, [&c, w] { c.triggerInstantLiveMove(w); });
  }
  r.layout->addStretch(1);
  auto* module = new HardwareSubModule(expanded ? QStringLiteral("AI LIVE ORCHESTRA & MOVES")
                                                : QStringLiteral("AI LIVE ORCHESTRA & INSTANT MOVES"),
                                       k.deckC, k.bay, k.edge, r.scroller, parent);
  module->setObjectName(QStringLiteral("autodj_module_live"));
  return module;
}

QWidget* AutoDjDockBody::buildRoomModule(QWidget* parent, bool expanded) {
  KavrelController& c = controller_;
  const Colours& k = colours_;
  const app::KavrelControllerState& s = c.state();
  KeyRow r = keyRow(nullptr);
  // Keeps the command word apart from the label, because labels such as "LIFT ↑" carry an arrow
  // that must not reach steerRoom or the object name.
  struct Steer {
    const char* word;
    QString label;
  };
  for (const Steer& steer : {Steer{"LIFT", QStringLiteral("LIFT ↑")}, Steer{"HOLD", QStringLiteral("HOLD")},
                             Steer{"DEEPER", QStringLiteral("DEEPER ↓")}, Steer{"RESCUE", QStringLiteral("RESCUE")},
                             Steer{"CLOSE", QStringLiteral("CLOSE")}}) {
    const QString word = QString::fromLatin1(steer.word);
    // HOLD is the one steer word with a lasting state; the others act on a tap and stay unlit.
    const bool lit = word == QLatin1String("HOLD") && s.roomHoldActive;
    auto* t = new TrayKey(steer.label, lit, word == QLatin1String("RESCUE") ? k.alert : k.amber, k.ink,
                          [&c, word] { c.steerRoom(word); }, r.row);
    t->setObjectName(QStringLiteral("steer_room_") + word);
    r.layout->addWidget(t, 0, Qt::AlignVCenter);
  }
  r.layout->addWidget(new TraySep(k.edge, r.row), 0, Qt::AlignVCenter);
  const bool armed = s.recordSetArmed;
  // The dot in the text shows that recording is armed, while the light covers armed or running. A
  // recording that runs without being armed shows a lit "REC" without the dot.
  auto* rec = new TrayKey(armed ? QStringLiteral("● REC") : QStringLiteral("REC"), armed || c.isRecording(), k.alert,
                          k.ink, [&c] { c.toggleRecordSetArmed(); }, r.row);
  rec->setObjectName(QStringLiteral("autodj_rec_set_btn"));
  r.layout->addWidget(rec, 0, Qt::AlignVCenter);
  r.layout->addStretch(1);
  auto* module = new HardwareSubModule(expanded ? QStringLiteral("LIVE ROOM STEER & REC")
                                                : QStringLiteral("LIVE ROOM STEERING & REC"),
                                       k.amber, k.bay, k.edge, r.scroller, parent);
  module->setObjectName(QStringLiteral("autodj_module_room"));
  return module;
}

// ---- Main row ----

QWidget* AutoDjDockBody::buildMainRow(QWidget* parent) {
  KavrelController& c = controller_;
  const Colours& k = colours_;
  // Created without a parent and adopted by AutoDjMainRow at the end. The edge colour is chosen
  // here and not in buildOnAir, so a countdown tick leaves it alone and a full build renews it.
  onAir_ = new RecessPanel(k.recess, c.isSetActivelyPlaying() ? withOpacity(k.amber, 0.65) : k.edge, 7, nullptr);
  onAir_->setObjectName(QStringLiteral("autodj_on_air_panel"));
  auto* onAirLayout = new QVBoxLayout(onAir_);
  onAirLayout->setContentsMargins(7, 6, 7, 6);
  onAirLayout->setSpacing(0);
  // Has to come after the layout is set on the panel, since buildOnAir fills onAir_->layout().
  buildOnAir();

  auto* right = new QWidget;
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  // The arc strip.
  const std::vector<app::KavrelPlannedSlot> queue = c.plannedSetQueue();
  auto* arc = new RecessPanel(k.recess, k.edge, 6, right);
  arc->setObjectName(QStringLiteral("autodj_arc_strip"));
  arc->setFixedHeight(22);
  auto* arcRow = new QHBoxLayout(arc);
  arcRow->setContentsMargins(8, 2, 8, 2);
  arcRow->setSpacing(8);
  arcRow->addWidget(new DockText(QStringLiteral("ARC"), deckMonoFont(7.5, 700), k.muted, arc));
  auto* spark = new SetEnergySpark(SetEnergySparkPainter(queue, k.deckA, k.deckC), arc);
  spark->setObjectName(QStringLiteral("autodj_energy_spark"));
  arcRow->addWidget(spark, 1);
  auto* upNext = new DockText(QStringLiteral("%1 UP NEXT").arg(queue.size()), deckMonoFont(7.5, 700), k.muted, arc);
  upNext->setObjectName(QStringLiteral("autodj_up_next_count"));
  arcRow->addWidget(upNext);
  column->addWidget(arc);

  // The plan cards, or the hint while nothing is planned.
  auto* cards = new QWidget(right);
  // The height is the same with and without a plan, so planning a set does not make the dock jump.
  // The margins of 2 above and below leave 84 for the cards or the hint.
  cards->setFixedHeight(88);
  auto* cardsLayout = new QVBoxLayout(cards);
  cardsLayout->setContentsMargins(0, 2, 0, 2);
  if (queue.empty()) {
    auto* hint = new CentredHint(QStringLiteral("Tap AUTO SET or OPEN ARCHITECT to generate your harmonic timeline."),
                                 deckSansFont(9.5, 500), k.muted, cards);
    hint->setObjectName(QStringLiteral("autodj_plan_hint"));
    cardsLayout->addWidget(hint);
  } else {
    const PlanCardTheme theme{k.daylight, k.bay,   k.edge,  k.ink,   k.muted,
                              k.deckA,    k.deckB, k.deckC, k.amber, k.alert};
    cardsLayout->addWidget(new PlanCardStrip(c, queue, theme, cards));
  }
  column->addWidget(cards);
  return new AutoDjMainRow(onAir_, right, parent);
}

// Runs within a full build and alone on a countdown tick. It empties the panel's layout and fills
// it with one new content widget; the panel itself and its edge stay.
void AutoDjDockBody::buildOnAir() {
  if (!onAir_) return;
  ++onAirBuilds_;
  KavrelController& c = controller_;
  const Colours& k = colours_;
  const app::KavrelControllerState& s = c.state();
  // Stored before anything is drawn, so the tick handler can tell that this value is already on
  // screen.
  shownTick_ = autoDjCountdownTick(c);
  QLayout* layout = onAir_->layout();
  // takeAt passes ownership of the layout item but not of its widget, so each is disposed of
  // separately. The widget is hidden and deleted later, because the polish key or the AI chip
  // inside it may be in the middle of a tap that led here.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  auto* content = new QWidget(onAir_);
  content->setObjectName(QStringLiteral("autodj_on_air_content"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);

  // 1. The ring and its two lines.
  const bool mixing = s.autoMixInProgress;
  const bool playing = c.isSetActivelyPlaying();
  // The ring has two meanings: the progress of a running mix, or else the playhead of the on-air
  // deck. Its colour changes with the meaning, and the countdown text uses the same colour.
  const double progress = mixing ? s.mixProgress : c.normalizedPlayhead(s.onAirDeck);
  const QColor ringColour = mixing ? k.deckC : k.amber;
  QString first;
  if (mixing)
    first = QStringLiteral("MIXING %1%").arg(std::lround(std::clamp(s.mixProgress, 0.0, 1.0) * 100));
  else if (playing)
    first = QStringLiteral("NEXT IN ") + autoDjCountdownText(c.secondsUntilNextMix());
  else
    first = QStringLiteral("SET READY");
  const std::optional<app::KavrelTrack>& track = c.deck(s.onAirDeck).track;
  const QString title = track ? track->title : QStringLiteral("Empty Deck");

  auto* ringRow = new QWidget(content);
  auto* row = new QHBoxLayout(ringRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  auto* ring = new AutoDjProgressRing(progress, ringColour, k.edge, ringRow);
  ring->setObjectName(QStringLiteral("autodj_on_air_ring"));
  row->addWidget(ring);
  auto* lines = new QWidget(ringRow);
  auto* linesLayout = new QVBoxLayout(lines);
  linesLayout->setContentsMargins(0, 0, 0, 0);
  linesLayout->setSpacing(1);
  auto* countdown = new DockText(first, deckMonoFont(9.5, 700), ringColour, lines);
  countdown->setObjectName(QStringLiteral("autodj_countdown"));
  linesLayout->addWidget(countdown);
  auto* titleText = new DockText(title, deckSansFont(9, 600), k.ink, lines);
  titleText->setObjectName(QStringLiteral("autodj_on_air_title"));
  titleText->setMinimumWidth(0);
  // With Ignored the layout disregards the width of the title, so a long track name cannot widen
  // the on-air panel, which has a fixed width when side by side.
  titleText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  linesLayout->addWidget(titleText);
  row->addWidget(lines, 1);
  column->addWidget(ringRow);

  // 2. Key health and the polish key.
  auto* wrap = new DockWrap(4, 4, content);
  const QString health = QStringLiteral("%1% KEY").arg(c.harmonicHealthPercent());
  const theme::ConsolePalette pal = theme::ConsolePalette::of(k.daylight);
  DeckKey* badge = makeDockKey(
      wrap, QStringLiteral("autodj_key_health"),
      [health, colour = k.deckC, pal](const design::PressVisual&) {
        return dockChipFace(health, DockChipLook::highlighted, colour, pal, false, 8.5);
      },
      {});
  fitDockKey(badge, 18);
  wrap->addWidget(badge);
  auto* polish = new TrayKey(QStringLiteral("POLISH"), false, k.deckC, k.ink, [&c] { c.polishWeakHarmonicLinks(); },
                             wrap);
  polish->setObjectName(QStringLiteral("autodj_polish_keys_btn"));
  wrap->addWidget(polish);
  column->addWidget(wrap);

  // 3. The AI chip.
  const std::optional<QString> signature = c.activeTransitionSignatureLabel();
  QString detail;
  // A transition signature is shown just while mixing or in automatic mode. Otherwise the chip
  // names the blend length: 0 gives "AUTO" and 8 gives "8B".
  if (signature && (mixing || s.autoDjOn))
    detail = *signature;
  else
    detail = s.blendLengthBars == 0 ? QStringLiteral("AUTO") : QStringLiteral("%1B").arg(s.blendLengthBars);
  const QString chipText = QStringLiteral("AI ") + app::aiActionLevelLabel(s.aiActionLevel).toUpper() + QStringLiteral(" · ") + detail;
  const QString layers = QStringLiteral("%1/5").arg(layerCount(s.aiPerformerLayers));
  auto* chip = new DeckKey(content);
  chip->setObjectName(QStringLiteral("autodj_ai_chip"));
  // The painted text may be elided, so the spoken label carries it in full.
  chip->setSemanticLabel(chipText);
  chip->setTap([this, &c] {
    // Set before the controller call, so that a rebuild caused by that call already opens the live
    // section.
    section_ = AutoDjBaySection::live;
    const int before = builds_;
    c.setAutoDjLiveBayOpen(true);
    // An open bay notifies nobody: the section change shows by itself.
    if (builds_ == before) build();
  });
  const QFont chipFont = deckMonoFont(8, 700);
  chip->setPainter([=](QPainter& p, const QRectF& box, const design::PressVisual& v) {
    PlateLook frame;
    frame.fill = v.hovered || v.pressed ? withOpacity(k.deckC, 0.12) : withOpacity(k.deckC, 0.06);
    frame.border = withOpacity(k.deckC, 0.45);
    // The look has neither text nor icon, so this paints just the frame; dot, text and count
    // follow at fixed distances from the edges.
    paintPlate(p, box, frame, 5);
    paintPlateIcon(p, QRectF(box.left() + 6, box.center().y() - 3, 6, 6), PlateIcon::dot, k.deckC);
    p.setFont(chipFont);
    const QFontMetricsF fm(chipFont);
    const double layersW = fm.horizontalAdvance(layers);
    p.setPen(k.muted);
    p.drawText(QRectF(box.right() - 6 - layersW, box.top(), layersW + 1, box.height()), Qt::AlignRight | Qt::AlignVCenter,
               layers);
    // The text starts at 17: 6 margin, 6 dot, 5 gap. In a box 160 wide with a count 20 wide it
    // gets 160 - 6 - 6 - 5 - 20 - 12 = 111 and ends at 128, while the count starts at 134, which
    // leaves 6 between them. The lower bound of 0 covers a box too narrow for any text.
    const double textW = std::max(0.0, box.width() - 6 - 6 - 5 - layersW - 12);
    p.setPen(k.ink);
    p.drawText(QRectF(box.left() + 17, box.top(), textW, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(chipText, Qt::ElideRight, textW));
  });
  chip->setFixedHeight(20);
  // The chip fills the panel's width and, unlike the plates, is not measured from its text; this
  // is why its painter elides.
  chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(chip);
  layout->addWidget(content);
}

// Lets callers create the body as a plain QWidget. The new widget belongs to parent; without one,
// the caller owns it.
QWidget* makeAutoDjDockBody(KavrelController& controller, bool daylight, QColor bay, QColor well, QColor edge,
                            QColor ink, QColor muted, QColor deckA, QColor deckB, QColor deckC, QWidget* parent) {
  return new AutoDjDockBody(controller, daylight, bay, well, edge, ink, muted, deckA, deckB, deckC, parent);
}

}  // namespace kavrel::widgets
