/*
 * Shows quantize as a toggle key, with an optional dropdown key beside it that opens a menu of
 * beat divisions, for one deck or, when the options name none, for the decks together. The control
 * keeps no quantize state: a tap or a menu choice writes to the controller or the deck services,
 * and their change signals lead to `refresh`, which renews the texts and the layout. The key faces
 * are functions that read state and theme when they are called. The menu is drawn by a private
 * style, which must outlive the menu that uses it.
 */
#include "widgets/deck/quantize_control.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "state/transport_session.h"
#include "design/menu_text.h"

namespace kavrel::widgets {

namespace {

// The order here is the order of the menu. The same table decides which item is marked and which
// values chooseDivision accepts, and 0 beats means off. Titles must differ from one another,
// because the menu style finds a division by its title.
constexpr std::array<QuantizeDivision, 8> kDivisions{{
    {0.0625, "1/16", "1/16 Beat (ultra-tight)"},
    {0.125, "1/8", "1/8 Beat (tight)"},
    {0.25, "1/4", "1/4 Beat (fast cues & FX)"},
    {0.5, "1/2", "1/2 Beat"},
    {1.0, "1B", "1 Beat (default DJ standard)"},
    {2.0, "2B", "2 Beats"},
    {4.0, "4B", "4 Beats (1 Bar)"},
    {0.0, "OFF", "Off (free timing)"},
}};

const QString& quantizeHelpText() {
  static const QString text = QStringLiteral(
      "Quantize — keeps setting/triggering hot cues, loops, beat jumps, and Beat FX locked to the track's beatgrid "
      "(even if pressed slightly early or late). Does not auto-beatmatch; relies on an analyzed beatgrid. Shortcut: "
      "Shift+Q");
  return text;
}

// The order matters to activeDivision, where the first fitting deck wins.
constexpr std::array<KavrelDeckId, 4> kAllDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};

constexpr double kMenuItemHeight = 30;
constexpr double kMenuCellWidth = 34;
constexpr double kMenuSideInset = 8;

// A menu item's text: the division's title, its "&" kept as a character.
QString menuItemText(const QuantizeDivision& d) {
  // A bare "&" in a QMenu item marks a shortcut letter, and the title for 0.25 beats has one.
  // Items are made and looked up through this one function, so the texts compare equal.
  return design::menuText(QString::fromUtf8(d.title));
}

// A style is given the item's text but not its action, so the text is the way back to the
// division. Null means the item is none of ours, and the callers then leave it to the base style.
const QuantizeDivision* divisionOfMenuText(const QString& text) {
  for (const QuantizeDivision& d : kDivisions)
    if (menuItemText(d) == text) return &d;
  return nullptr;
}

// Draws the division menu's items: 30 pixels high, the short text in a 34-pixel cell (mono,
// 10.5, heavy; the accent on the marked item) followed by the title (IBM Plex Sans 11.5, bold on
// the marked item). The marked item is the action that is checked.
class QuantizeMenuStyle : public QProxyStyle {
 public:
  // The theme is fixed for the life of the style, so openMenu makes a new one for each menu.
  explicit QuantizeMenuStyle(bool daylight) : daylight_(daylight) {}

  // The width is 8 + 34 + 6 + title + 16, so a title 150.2 pixels wide asks for 214.2, rounded up
  // to 215. The base style's width is kept if it is larger.
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !item) return s;
    const QuantizeDivision* d = divisionOfMenuText(item->text);
    if (!d) return s;
    // Measured in bold even for unmarked items, so the marked title, which is drawn in bold, also
    // fits.
    const double titleW = QFontMetricsF(deckSansFont(11.5, 700)).horizontalAdvance(QString::fromUtf8(d->title));
    const int w = static_cast<int>(std::ceil(kMenuSideInset + kMenuCellWidth + 6 + titleW + 2 * kMenuSideInset));
    return {std::max(s.width(), w), static_cast<int>(kMenuItemHeight)};
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const QuantizeDivision* d = element == CE_MenuItem && item ? divisionOfMenuText(item->text) : nullptr;
    if (!d) return QProxyStyle::drawControl(element, option, painter, widget);
    const design::KavrelPalette& pal = daylight_ ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
    const QColor accent = design::tokenColor(pal.accent), ink = design::tokenColor(pal.ink);
    const bool marked = item->checked;
    const QRectF r = item->rect;
    // The painter is shared with the menu's other items, so font and pen are put back at the end.
    painter->save();
    painter->fillRect(r, design::tokenColor(pal.surface));
    // The highlight is a thin layer of accent over the surface just filled, and a disabled item
    // gets none.
    if ((item->state & State_Selected) && (item->state & State_Enabled)) painter->fillRect(r, withOpacity(accent, 0.12));
    const QRectF cell(r.left() + kMenuSideInset, r.top(), kMenuCellWidth, r.height());
    painter->setFont(deckMonoFont(10.5, 800));
    painter->setPen(marked ? accent : ink);
    painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(d->shortText));
    // Starts 48 pixels in and stops 8 short of the right edge. The max keeps the width from going
    // negative in a very narrow item.
    const QRectF title(cell.right() + 6, r.top(), std::max(0.0, r.right() - cell.right() - 6 - kMenuSideInset), r.height());
    const QFont titleFont = deckSansFont(11.5, marked ? 700 : 400);
    painter->setFont(titleFont);
    painter->setPen(ink);
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetricsF(titleFont).elidedText(QString::fromUtf8(d->title), Qt::ElideRight, title.width()));
    painter->restore();
  }

 private:
  bool daylight_;
};

}  // namespace

const std::array<QuantizeDivision, 8>& quantizeDivisions() { return kDivisions; }

QuantizeControl::QuantizeControl(app::KavrelController& controller, QuantizeControlOptions options, QWidget* parent)
    : QWidget(parent), controller_(controller), options_(std::move(options)) {
  toggle_ = new DeckKey(this);
  if (!options_.toggleKey.isEmpty()) toggle_->setObjectName(options_.toggleKey);
  // The tap does not change the key itself. The new state comes back through the signals connected
  // further down.
  toggle_->setTap([this] {
    if (options_.deck) controller_.toggleQuantizeDeck(*options_.deck);
    else deckServicesOf(controller_).toggleGlobalQuantize();
  });
  // The theme is read on each call, so a repaint is enough to follow a theme change. The colours
  // are those of index 0, whichever deck the control serves.
  toggle_->setFace([this](const design::PressVisual& v) {
    const DeckColours c = DeckColours::of(0, controller_.state().daylightTheme);
    const QColor base = QColor::fromRgba(c.daylight ? 0xFFE4E8F0 : 0xFF070A0F);
    const bool on = isOn();
    DeckKeyFace f;
    f.fill = on ? c.accent : v.hovered ? withOpacity(c.accent, 0.16) : base;
    f.border = on ? c.accent : v.hovered ? withOpacity(c.accent, 0.55) : c.outline;
    f.borderWidth = 1;
    f.radius = 5;
    // The menu key is made after this function is set, but the pointer is read when the face is
    // asked for, so the corners still come out right.
    f.leftCornersOnly = menuKey_ != nullptr;
    f.insetH = options_.compact ? 5.5 : 6.5;
    f.insetV = 2.5;
    f.text = toggleText();
    f.font = deckMonoFont(options_.compact ? 9 : 9.4, 800);
    f.textColour = on ? c.onAccent : c.inkDim;
    f.icon = DeckKeyIcon::dot;
    f.iconSize = 5;
    f.iconGap = 4;
    f.iconColour = on ? c.onAccent : withOpacity(c.inkDim, 0.45);
    return f;
  });
  if (options_.divisionMenu) {
    menuKey_ = new DeckKey(this);
    if (!options_.menuKey.isEmpty()) menuKey_->setObjectName(options_.menuKey);
    menuKey_->setSemanticLabel(QStringLiteral("Choose Quantize beatgrid division"));
    menuKey_->setToolTip(QStringLiteral("Choose Quantize beatgrid division (1/16 to 4 Beats)"));
    menuKey_->setTap([this] { openMenu(); });
    menuKey_->setFace([this](const design::PressVisual& v) {
      const DeckColours c = DeckColours::of(0, controller_.state().daylightTheme);
      const QColor base = QColor::fromRgba(c.daylight ? 0xFFE4E8F0 : 0xFF070A0F);
      const bool on = isOn();
      DeckKeyFace f;
      f.fill = on ? withOpacity(c.accent, v.hovered ? 0.34 : 0.22) : v.hovered ? withOpacity(c.accent, 0.14) : base;
      f.border = on ? c.accent : c.outline;
      f.borderWidth = 1;
      f.radius = 5;
      // Rounded on the right and open on the left, to join the toggle's square right side into one
      // key.
      f.rightCornersOnly = true;
      f.openLeft = true;
      f.insetH = 4;
      f.insetV = 2.5;
      f.icon = DeckKeyIcon::dropdown;
      f.iconSize = 13;
      f.iconColour = on ? c.accent : c.inkDim;
      return f;
    });
  }
  const DeckServicesPort& services = deckServicesOf(controller_);
  const app::Listenable changes = const_cast<DeckServicesPort&>(services).changes();
  // The signal comes as a QMetaMethod, so the slot has to be one too and is found by its text.
  // Renaming `refresh`, or no longer declaring it a slot, would still compile, but the connection
  // would fail at run time.
  connect(changes.object, changes.signal, this, metaObject()->method(metaObject()->indexOfSlot("refresh()")));
  // A deck control follows its deck's transport controls; a global one decks A and B only.
  std::vector<KavrelDeckId> watched;
  if (options_.deck) watched = {*options_.deck};
  else watched = {KavrelDeckId::a, KavrelDeckId::b};
  for (KavrelDeckId d : watched) {
    auto w = app::selectDeckTransportControls(controller_, controller_.deck(d));
    connect(w.get(), &app::SelectedValueBase::changed, this, &QuantizeControl::refresh);
    // The watch must be kept, or it would be destroyed at the end of this pass and its signal with
    // it. Moving the pointer leaves the connected object where it is.
    watches_.push_back(std::move(w));
  }
  refresh();
}

// The open menu goes first: it draws with the style this control owns.
QuantizeControl::~QuantizeControl() { delete menu_.data(); }

// Without a deck, one deck with quantize on is enough.
bool QuantizeControl::isOn() const {
  DeckServicesPort& s = deckServicesOf(controller_);
  if (options_.deck) return s.isDeckQuantizeOn(*options_.deck);
  return std::any_of(kAllDecks.begin(), kAllDecks.end(), [&s](KavrelDeckId d) { return s.isDeckQuantizeOn(d); });
}

// Without a deck, gives the division of the first deck that is on with a positive value: with A
// off, B at 0.5 and C at 2, the answer is 0.5. 0 means that none was found.
double QuantizeControl::activeDivision() const {
  DeckServicesPort& s = deckServicesOf(controller_);
  if (options_.deck) return s.activeQuantizeBeatsFor(*options_.deck);
  for (KavrelDeckId d : kAllDecks)
    if (s.isDeckQuantizeOn(d) && s.activeQuantizeBeatsFor(d) > 0) return s.activeQuantizeBeatsFor(d);
  return 0;
}

// The value the menu marks. Off gives 0, which is the table's OFF entry.
double QuantizeControl::currentDivision() const { return isOn() ? std::max(0.0, activeDivision()) : 0.0; }

// Unlike currentDivision, this still gives a division while quantize is off: the deck's last one
// if positive, else the global last one. While on, an active value that is not positive is shown
// as 1 beat.
double QuantizeControl::shownDivision() const {
  DeckServicesPort& s = deckServicesOf(controller_);
  if (isOn()) {
    const double a = activeDivision();
    return a > 0 ? a : 1.0;
  }
  if (options_.deck && s.lastPositiveQuantizeBeats(*options_.deck) > 0) return s.lastPositiveQuantizeBeats(*options_.deck);
  return s.lastPositiveGlobalQuantizeBeats();
}

QString QuantizeControl::label() const { return formatQuantizeLabel(shownDivision()); }

// The text is longer when on than when off, which is why `refresh` also redoes the layout.
QString QuantizeControl::toggleText() const {
  const QString word = options_.fullLabel ? QStringLiteral("QUANTIZE") : QStringLiteral("Q");
  return isOn() ? word + QLatin1Char(' ') + label() : word;
}

QString QuantizeControl::accessibilityLabel() const {
  return isOn() ? QStringLiteral("Quantize on (%1)").arg(label()) : QStringLiteral("Quantize off");
}

QString QuantizeControl::tooltipText() const {
  return (isOn() ? QStringLiteral("Quantize ON (%1) · ").arg(label()) : QStringLiteral("Quantize OFF · ")) +
         quantizeHelpText();
}

void QuantizeControl::refresh() {
  toggle_->setSemanticLabel(accessibilityLabel());
  toggle_->setToolTip(tooltipText());
  toggle_->update();
  if (menuKey_) menuKey_->update();
  updateGeometry();
  // Qt sends no resize event when the size stays the same, yet the split between the keys may have
  // changed with the text. The handler does not use its argument, so null will do.
  resizeEvent(nullptr);
}

QSize QuantizeControl::sizeHint() const {
  const double w = toggle_->naturalWidth() + (menuKey_ ? menuKey_->naturalWidth() : 0);
  // The 5 is twice the face's vertical inset of 2.5, and the 2 is its two 1-pixel borders. The
  // font must stay the same as the toggle's face uses.
  const double h = QFontMetricsF(deckMonoFont(options_.compact ? 9 : 9.4, 800)).height() + 5 + 2;
  return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

// The menu key takes its natural width and the toggle the rest: 80 wide with a 22 wide menu key
// leaves 58. If the control is narrower than the menu key, the toggle shrinks to 0.
void QuantizeControl::resizeEvent(QResizeEvent*) {
  const int menuW = menuKey_ ? static_cast<int>(std::ceil(menuKey_->naturalWidth())) : 0;
  toggle_->setGeometry(0, 0, std::max(0, width() - menuW), height());
  if (menuKey_) menuKey_->setGeometry(width() - menuW, 0, menuW, height());
}

// Returns null if there is no menu key or it has no area yet. The popup does not block, and the
// menu deletes itself on closing, so a caller must not hold on to the pointer.
QMenu* QuantizeControl::openMenu() {
  if (!menuKey_ || menuKey_->width() <= 0 || menuKey_->height() <= 0) return nullptr;
  // Must come before the style is replaced below, since an open menu still draws with the old one.
  // A menu that has already closed leaves null here, which is harmless to delete.
  delete menu_.data();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("quantize_division_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool daylight = controller_.state().daylightTheme;
  menuStyle_ = std::make_unique<QuantizeMenuStyle>(daylight);
  // setStyle does not take ownership, so the member keeps the style alive.
  menu->setStyle(menuStyle_.get());
  const design::KavrelPalette& pal = daylight ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
  QPalette colours = menu->palette();
  colours.setColor(QPalette::Window, design::tokenColor(pal.surface));
  colours.setColor(QPalette::WindowText, design::tokenColor(pal.ink));
  colours.setColor(QPalette::Text, design::tokenColor(pal.ink));
  menu->setPalette(colours);
  const double current = currentDivision();
  QAction* markedAction = nullptr;
  for (const QuantizeDivision& d : kDivisions) {
    // The table's values lie at least 0.0625 apart, so at most one item is marked. A current value
    // of 3 marks none, and the popup then gets a null action.
    const bool marked = std::abs(d.beats - current) < 1e-4;
    QAction* a = menu->addAction(menuItemText(d));
    a->setCheckable(true);
    a->setChecked(marked);
    a->setData(d.beats);
    if (marked) {
      menu->setActiveAction(a);
      markedAction = a;
    }
    connect(a, &QAction::triggered, this, [this, beats = d.beats] { chooseDivision(beats); });
  }
  menu_ = menu;
  // Over the key, the marked item where the key is.
  menu->popup(menuKey_->mapToGlobal(QPoint(0, 0)), markedAction);
  return menu;
}

// Takes only values from the table: 0.5 passes, 0.3 is ignored, and 0 passes as off.
void QuantizeControl::chooseDivision(double beats) {
  const bool allowed = std::any_of(kDivisions.begin(), kDivisions.end(),
                                   [beats](const QuantizeDivision& d) { return std::abs(d.beats - beats) < 1e-9; });
  if (!allowed) return;
  DeckServicesPort& s = deckServicesOf(controller_);
  if (options_.deck) s.setQuantizeBeats(*options_.deck, beats);
  else s.setGlobalQuantizeBeats(beats);
}

}  // namespace kavrel::widgets
