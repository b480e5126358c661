/*
 * Builds the phone-style navigation out of NavKey children whose painters and taps are lambdas
 * given to them here. Taps do not touch the widgets: they call the controller, its changed signal
 * comes back, and the views then repaint from the controller's state. The bottom bar and the
 * section header keep no copy of the selected tab or section, while the hub pushes fresh tile data
 * into its grids and refreshes its profile card. Sizes are written in design units and multiplied
 * by navScale, so a measure used for layout has to match the one used for painting.
 */
#include "widgets/navigation/mobile_navigation.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "theme/kavrel_theme.h"
#include "widgets/navigation/nav_kit.h"
#include "widgets/workspace/workspace_services.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelMobileTab;
using app::KavrelStudioSection;

namespace {

// Design units to whole pixels, rounded to nearest with halves away from zero: 30 units at scale
// 1.25 are 37.5 and become 38.
int px(double units, double scale) { return static_cast<int>(std::lround(units * scale)); }

NavIcon tabIcon(KavrelMobileTab tab) {
  switch (tab) {
    case KavrelMobileTab::decks: return NavIcon::album;
    case KavrelMobileTab::library: return NavIcon::musicLibrary;
    case KavrelMobileTab::autoDj: return NavIcon::autoMode;
    case KavrelMobileTab::aiStudio: return NavIcon::sparkle;
    case KavrelMobileTab::more: return NavIcon::grid;
  }
  // Reached only by a value outside the enumerators, since the switch has no default.
  return NavIcon::grid;
}

// Tabs without a colour of their own fall to deckA, so a new tab gets that tint without a change
// here.
QColor tabColour(KavrelMobileTab tab, const NavColours& c) {
  switch (tab) {
    case KavrelMobileTab::autoDj: return c.accent;
    case KavrelMobileTab::aiStudio: return c.deckC;
    default: return c.deckA;
  }
}

// A text key of the hub: an optional icon and a label on a framed plate.
void paintTextKey(QPainter& p, const QRectF& box, const design::PressVisual& v, const QString& label, NavIcon icon,
                  const QColor& tint, const NavColours& c, double s) {
  // Half a pixel inwards, so that the one-pixel outline, which is centred on the path, stays
  // within the box.
  const QRectF plate = box.adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = tint;
  // Pressed is tested first because a key under a held mouse button can be hovered as well.
  fill.setAlphaF(v.pressed ? 0.22 : v.hovered ? 0.14 : 0.08);
  p.setPen(QPen(tint, 1));
  p.setBrush(fill);
  p.drawRoundedRect(plate, 8 * s, 8 * s);
  const QFont font = navSansFont(12 * s, 600);
  const double iconSide = 15 * s;
  // Icon, gap and label are centred as one group, so the label has to be measured before the icon
  // can be placed.
  const double textW = QFontMetricsF(font).horizontalAdvance(label);
  const double contentW = iconSide + 6 * s + textW;
  double x = plate.center().x() - contentW / 2;
  paintNavIcon(p, icon, QRectF(x, plate.center().y() - iconSide / 2, iconSide, iconSide), tint);
  p.setFont(font);
  p.setPen(c.ink);
  p.drawText(QRectF(x + iconSide + 6 * s, plate.top(), textW + 2, plate.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}

// The width a text key asks for in a layout. It must use the same font, 15-unit icon and 6-unit
// gap as paintTextKey; the other 28 units are the side margins, 14 each. A label measuring 80 at
// scale 1 gives 80 + 49 = 129.
double textKeyWidth(const QString& label, double s) {
  return QFontMetricsF(navSansFont(12 * s, 600)).horizontalAdvance(label) + (15 + 6 + 28) * s;
}

class MoreSectionTitle : public QWidget {
 public:
  MoreSectionTitle(KavrelController& controller, const QString& text, QWidget* parent)
      : QWidget(parent), controller_(controller), text_(text) {
    // The height is taken from the scale at construction, whereas painting reads the scale afresh
    // each time.
    setFixedHeight(px(30, navScale(this)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NavColours c = NavColours::of(controller_);
    const double s = navScale(this);
    QFont f = navSansFont(11 * s, 700);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.0 * s);
    p.setFont(f);
    p.setPen(c.muted);
    // The text sits at the bottom, 4 units above the edge, which leaves the free space above it
    // and ties the heading to the grid below.
    p.drawText(QRectF(2 * s, 0, width(), height() - 4 * s), Qt::AlignLeft | Qt::AlignBottom, text_);
  }

 private:
  KavrelController& controller_;
  QString text_;
};

}  // namespace

// ---- Bottom bar ----

MobileBottomNavBar::MobileBottomNavBar(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("mobile_bottom_nav"));
  setFixedHeight(px(kHeight, navScale(this)));
  std::size_t i = 0;
  // Keys are stored in the order of kMobileTabs but looked up by the tab's enum value. The list
  // must therefore run in enumerator order from zero and hold no more entries than tabs_, or a
  // lookup returns the wrong key.
  for (KavrelMobileTab tab : app::kMobileTabs) {
    auto* key = new NavKey(this);
    key->setObjectName(QStringLiteral("mobile_nav_") + app::mobileTabName(tab));
    key->setSemanticLabel(app::mobileTabLabel(tab));
    key->setPainter([this, tab](QPainter& p, const QRectF& box, const design::PressVisual& v) {
      const NavColours c = NavColours::of(controller_);
      const double s = navScale(this);
      // Asked from the controller at paint time, so the look follows the current state and not a
      // flag kept in the key.
      const bool selected = selectedTab(controller_) == tab;
      const QColor tint = tabColour(tab, c);
      const QColor ink = selected ? tint : (v.hovered ? c.ink : c.muted);
      if (selected) p.fillRect(QRectF(box.left(), box.top(), box.width(), 2 * s), tint);
      const double icon = 20 * s;
      const double labelH = 14 * s;
      // Icon, gap and label are centred as a block: at scale 1 it is 20 + 3 + 14 = 37 high, so in
      // a box of 54 it starts at 27 - 18.5 = 8.5.
      const double top = box.center().y() - (icon + 3 * s + labelH) / 2;
      const QRectF iconBox(box.center().x() - icon / 2, top, icon, icon);
      paintNavIcon(p, tabIcon(tab), iconBox, ink);
      if (tab == KavrelMobileTab::autoDj && controller_.state().autoDjOn) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.accent);
        // Centred on the icon's top right corner, so half of the dot lies outside the icon box.
        p.drawEllipse(QPointF(iconBox.right(), iconBox.top()), 3.5 * s, 3.5 * s);
      }
      p.setFont(navSansFont(10 * s, selected ? 700 : 500));
      p.setPen(ink);
      const QRectF label(box.left() + 2, iconBox.bottom() + 3 * s, box.width() - 4, labelH);
      p.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter,
                 QFontMetricsF(p.font()).elidedText(app::mobileTabLabel(tab), Qt::ElideRight, label.width()));
    });
    // Both calls are needed: outside the perform section selectedTab answers `more` whatever the
    // mobile tab is, so setting the tab alone would not bring its page up. The lambda holds the
    // controller's address, which must outlive the key.
    key->setTap([c = &controller_, tab] {
      c->setActiveSection(KavrelStudioSection::perform);
      c->setMobileTab(tab);
    });
    tabs_[i++] = key;
  }
  // Passes the selection on to the keys and repaints them all, since the auto-DJ dot can change
  // while the selection does not.
  const auto refresh = [this] {
    const KavrelMobileTab selected = selectedTab(controller_);
    for (KavrelMobileTab tab : app::kMobileTabs) {
      NavKey* key = tabs_[static_cast<std::size_t>(tab)];
      key->setSelectedState(tab == selected);
      key->update();
    }
  };
  // With the bar as context object the connection ends when the bar is destroyed, so the captured
  // pointer is not used afterwards.
  connect(&controller_, &KavrelController::changed, this, refresh);
  // The signal reports later changes only; this call brings in the state that holds at
  // construction.
  refresh();
}

KavrelMobileTab MobileBottomNavBar::selectedTab(const KavrelController& controller) {
  const app::KavrelControllerState& st = controller.state();
  // The stored mobile tab is ignored in other sections, not overwritten, because those sections
  // are reached through the hub and count as part of it.
  return st.activeSection == KavrelStudioSection::perform ? st.mobileTab : KavrelMobileTab::more;
}

NavKey* MobileBottomNavBar::tab(KavrelMobileTab tab) const { return tabs_[static_cast<std::size_t>(tab)]; }

// Reads the same flag as the key's painter; the two must stay in step for this answer to match the
// screen.
bool MobileBottomNavBar::autoDjDotShown() const { return controller_.state().autoDjOn; }

void MobileBottomNavBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NavColours c = NavColours::of(controller_);
  p.fillRect(rect(), c.surface);
  p.fillRect(QRectF(0, 0, width(), 1 * navScale(this)), c.outline);
}

void MobileBottomNavBar::resizeEvent(QResizeEvent*) {
  const int n = static_cast<int>(tabs_.size());
  for (int i = 0; i < n; ++i) {
    // Both edges come from the same formula, so neighbours share an edge and the last key ends
    // exactly at the bar's width. For 393 pixels and five keys the edges are 0, 78, 157, 235, 314
    // and 393, giving widths of 78, 79, 78, 79 and 79 without a gap.
    const int left = width() * i / n, right = width() * (i + 1) / n;
    tabs_[static_cast<std::size_t>(i)]->setGeometry(left, 0, right - left, height());
  }
}

// ---- Section header ----

CompactSectionHeaderBar::CompactSectionHeaderBar(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("compact_section_header"));
  setFixedHeight(px(kHeight, navScale(this)));
  back_ = new NavKey(this);
  back_->setObjectName(QStringLiteral("mobile_section_back_btn"));
  back_->setSemanticLabel(QStringLiteral("Back"));
  back_->setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual& v) {
    const NavColours c = NavColours::of(controller_);
    const double s = navScale(this);
    if (v.hovered || v.pressed) {
      p.setPen(Qt::NoPen);
      p.setBrush(c.plate);
      p.drawRoundedRect(box.adjusted(1, 3 * s, -1, -3 * s), 6 * s, 6 * s);
    }
    const double icon = 16 * s;
    paintNavIcon(p, NavIcon::backArrow, QRectF(8 * s, box.center().y() - icon / 2, icon, icon), c.deckA);
    p.setFont(navSansFont(13 * s, 600));
    p.setPen(c.deckA);
    // The text starts 30 units in, after margin, icon and gap. The rectangle keeps the full box
    // width and so runs past the key's right edge, which does not move left-aligned text; the word
    // has to fit in what is left of the key.
    p.drawText(QRectF(8 * s + icon + 6 * s, box.top(), box.width(), box.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Back"));
  });
  // Leaves the section and also selects the hub tab; without the second call the user would land
  // on whichever tab was last stored.
  back_->setTap([c = &controller_] {
    c->setActiveSection(KavrelStudioSection::perform);
    c->setMobileTab(KavrelMobileTab::more);
  });
  // The title is read while painting, so a repaint is enough to follow a section change. qOverload
  // picks the update() without arguments among its overloads.
  connect(&controller_, &KavrelController::changed, this, qOverload<>(&QWidget::update));
}

QString CompactSectionHeaderBar::title() const { return app::studioSectionLabel(controller_.state().activeSection); }

void CompactSectionHeaderBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const NavColours c = NavColours::of(controller_);
  const double s = navScale(this);
  p.fillRect(rect(), c.surface);
  p.fillRect(QRectF(0, height() - 1 * s, width(), 1 * s), c.outline);
  const design::KTextStyle style = theme::KavrelTheme::displayStyle(c.ink, 15 * s, 700);
  p.setFont(style.font());
  p.setPen(c.ink);
  // The title begins 10 units after the back key and ends 10 units before the bar's edge. At scale
  // 1 the key spans 4 to 87, so in a bar 393 wide the text starts at 97 and is 286 wide. It
  // depends on the geometry set in resizeEvent, and the lower limit of zero covers a bar narrower
  // than the key.
  const QRectF text(back_->geometry().right() + 10 * s, 0, std::max(0.0, width() - back_->geometry().right() - 20 * s),
                    height() - 1 * s);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(p.font()).elidedText(title(), Qt::ElideRight, text.width()));
}

void CompactSectionHeaderBar::resizeEvent(QResizeEvent*) {
  const double s = navScale(this);
  // Stops short of the bottom by the height of the separator line, so the key's hover plate does
  // not cover it.
  back_->setGeometry(px(4, s), 0, px(84, s), height() - px(1, s));
}

// ---- Tile grid ----

MoreTileGrid::MoreTileGrid(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {}

// The tolerance keeps a width that equals the limit at three columns even when the scaled product
// carries a rounding error. heightFor repeats this test for a width passed in; change both
// together, or the height will not fit the rows laid out.
int MoreTileGrid::columns() const { return width() >= kThreeColumnWidth * navScale(this) - 1e-9 ? 3 : 2; }

int MoreTileGrid::heightFor(int width) const {
  const double s = navScale(this);
  const int cols = width >= kThreeColumnWidth * s - 1e-9 ? 3 : 2;
  // Rounds up, so a part-filled last row counts. Six tiles make 3 rows in two columns, 3 × 58 + 2
  // × 8 = 190 units, but 2 rows in three columns, 124 units.
  const int rows = (static_cast<int>(tiles_.size()) + cols - 1) / cols;
  // Without this an empty grid would count minus one gap and get a negative height.
  if (rows == 0) return 0;
  return static_cast<int>(std::ceil(rows * kTileHeight * s + (rows - 1) * kGap * s));
}

void MoreTileGrid::setTiles(std::vector<MoreActionTile> tiles) {
  bool sameKeys = tiles.size() == tiles_.size();
  // The size test comes first, so the loop does not index past the shorter list. Keys are compared
  // by position: the same tiles in another order count as different.
  for (std::size_t i = 0; sameKeys && i < tiles.size(); ++i) sameKeys = tiles[i].key == tiles_[i].key;
  // Replaced in both cases. Painters and taps look their tile up by index when they run, so kept
  // keys show the new text and run the new action.
  tiles_ = std::move(tiles);
  if (!sameKeys) {
    // The old keys are deleted at once, so a pointer obtained from tileKey before a change of keys
    // must not be used after it.
    qDeleteAll(keys_);
    keys_.clear();
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      auto* key = new NavKey(this);
      key->setObjectName(tiles_[i].key);
      key->setPainter([this, i](QPainter& p, const QRectF& box, const design::PressVisual& v) {
        // The painter holds an index, not a tile, and tiles_ can be replaced separately from the
        // keys.
        if (i >= tiles_.size()) return;
        const MoreActionTile& t = tiles_[i];
        const NavColours c = NavColours::of(controller_);
        const double s = navScale(this);
        const QRectF plate = box.adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(c.outline, 1));
        p.setBrush(v.pressed ? c.plate : v.hovered ? c.plate : c.surface);
        p.drawRoundedRect(plate, 10 * s, 10 * s);
        // A 32-unit square centred on the plate's height; the 7-unit inset below leaves 18 units
        // for the icon.
        const QRectF square(plate.left() + 10 * s, plate.center().y() - 16 * s, 32 * s, 32 * s);
        QColor tint = t.colour;
        tint.setAlphaF(0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(square, 8 * s, 8 * s);
        paintNavIcon(p, t.icon, square.adjusted(7 * s, 7 * s, -7 * s, -7 * s), t.colour);
        const double textLeft = square.right() + 10 * s;
        const double textW = std::max(0.0, plate.right() - textLeft - 8 * s);
        p.setFont(navSansFont(12 * s, 700));
        p.setPen(c.ink);
        // Title and subtitle meet at the plate's middle: this box ends on it and the subtitle's
        // begins one unit beneath.
        const QRectF title(textLeft, plate.center().y() - 17 * s, textW, 17 * s);
        p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(p.font()).elidedText(t.title, Qt::ElideRight, textW));
        p.setFont(navSansFont(10 * s, 400));
        p.setPen(c.muted);
        const QRectF subtitle(textLeft, plate.center().y() + 1 * s, textW, 15 * s);
        p.drawText(subtitle, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(t.subtitle, Qt::ElideRight, textW));
      });
      key->setTap([this, i] {
        if (i >= tiles_.size()) return;
        // A copy: the action may rebuild the grid while it runs.
        const std::function<void()> action = tiles_[i].action;
        if (action) action();
      });
      // A child added to a parent that is already visible stays hidden until it is shown
      // explicitly.
      key->show();
      keys_.push_back(key);
    }
  }
  // Done on each call because a title can change under an unchanged key, as on the four-deck tile.
  for (std::size_t i = 0; i < keys_.size(); ++i) keys_[i]->setSemanticLabel(tiles_[i].title);
  for (NavKey* key : keys_) key->update();
  setFixedHeight(heightFor(width()));
  // Called directly because no resize event follows when the height stays the same, and new keys
  // would then have no geometry.
  layoutTiles();
}

void MoreTileGrid::layoutTiles() {
  const double s = navScale(this);
  const int cols = columns();
  const double gap = kGap * s;
  // The gaps are taken off before dividing: 360 pixels in two columns at scale 1 give (360 - 8) /
  // 2 = 176, so the second tile starts at 184.
  const double tileW = (width() - (cols - 1) * gap) / cols;
  const double tileH = kTileHeight * s;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const int row = static_cast<int>(i) / cols, col = static_cast<int>(i) % cols;
    const QRectF box(col * (tileW + gap), row * (tileH + gap), tileW, tileH);
    // toAlignedRect grows a fractional box to whole pixels, which could push the last column past
    // the grid; the intersection cuts it back to the width. At the bottom one extra pixel is
    // allowed.
    keys_[i]->setGeometry(box.toAlignedRect().intersected(QRect(0, 0, width(), height() + 1)));
  }
}

void MoreTileGrid::resizeEvent(QResizeEvent*) {
  const int h = heightFor(width());
  // Setting the height brings another resize event. It ends there, because the wanted height
  // depends on the width and not on the present height.
  if (h != height()) setFixedHeight(h);
  layoutTiles();
}

// ---- Profile card ----

class MoreProfileCard : public QWidget {
 public:
  MoreProfileCard(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("more_profile_card"));
    // The order of these calls is the order on screen, since makeKey appends to the list that
    // layoutKeys walks.
    wizard_ = makeKey(QStringLiteral("more_launch_wizard_btn"), QStringLiteral("Setup Wizard"), NavIcon::wizard, false,
                      [c = &controller_] { c->openOnboardingWizard(); });
    account_ = makeKey(QStringLiteral("more_account_profile_btn"), QStringLiteral("Account & Profile"), NavIcon::person,
                       false, [c = &controller_] { c->openOnboarding(); });
    signOut_ = makeKey(QStringLiteral("more_signout_btn"), QStringLiteral("Sign Out"), NavIcon::logout, true,
                       [c = &controller_] { c->signOutAccount(); });
  }

  // The stored stage name; the setting's default until one is stored.
  QString stageName() const {
    const QString name = controller_.stageName();
    return name.isEmpty() ? QStringLiteral("Resident DJ") : name;
  }
  QString accountLine() const {
    const std::optional<QString>& email = controller_.accountEmail();
    // Signed in means that the optional holds a value, the same test that decides whether the
    // sign-out key is shown.
    return email ? *email : QStringLiteral("Offline Session");
  }

  void refresh() {
    // Visibility has to be settled before the layout, which skips hidden keys and sizes the card
    // from those that remain. The card does not listen to the controller itself; the hub calls
    // this from rebuild.
    signOut_->setVisible(controller_.accountEmail().has_value());
    layoutKeys(width());
    update();
    for (NavKey* key : {wizard_, account_, signOut_}) key->update();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { layoutKeys(width()); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const NavColours c = NavColours::of(controller_);
    const double s = navScale(this);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.outline, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(card, 14 * s, 14 * s);
    const QRectF avatar(14 * s, 14 * s, 44 * s, 44 * s);
    QColor tint = c.deckA;
    tint.setAlphaF(0.16);
    p.setPen(QPen(c.deckA, 1));
    p.setBrush(tint);
    p.drawEllipse(avatar);
    paintNavIcon(p, NavIcon::headphones, avatar.adjusted(10 * s, 10 * s, -10 * s, -10 * s), c.deckA);
    const double textLeft = avatar.right() + 12 * s;
    // Zero when the card is narrower than avatar and margins, so the elided text never gets a
    // negative width.
    const double textW = std::max(0.0, width() - textLeft - 14 * s);
    p.setFont(theme::KavrelTheme::displayStyle(c.ink, 17 * s, 700).font());
    p.setPen(c.ink);
    p.drawText(QRectF(textLeft, 14 * s, textW, 24 * s), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(stageName(), Qt::ElideRight, textW));
    p.setFont(navMonoFont(11 * s, 500));
    p.setPen(c.muted);
    p.drawText(QRectF(textLeft, 38 * s, textW, 18 * s), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(accountLine(), Qt::ElideRight, textW));
  }

 private:
  NavKey* makeKey(const QString& key, const QString& label, NavIcon icon, bool danger, std::function<void()> action) {
    auto* k = new NavKey(this);
    k->setObjectName(key);
    k->setSemanticLabel(label);
    k->setPainter([this, label, icon, danger](QPainter& p, const QRectF& box, const design::PressVisual& v) {
      const NavColours c = NavColours::of(controller_);
      paintTextKey(p, box, v, label, icon, danger ? c.danger : c.deckA, c, navScale(this));
    });
    k->setTap(std::move(action));
    // The label is kept beside the key because layoutKeys needs it to measure the key's width.
    labels_.push_back({k, label});
    return k;
  }

  // Wraps the keys under the name and address; the card's height follows.
  void layoutKeys(int width) {
    const double s = navScale(this);
    const int left = px(14, s), gap = px(8, s), keyH = px(34, s);
    // Rows start below the avatar, which ends at 14 + 44 = 58 units, with 12 units between.
    int x = left, y = px(70, s);
    for (const auto& [key, label] : labels_) {
      // isHidden tells only whether the key itself was hidden. isVisible would also be false while
      // the hub is not on screen, and the card would then be laid out without any keys.
      if (key->isHidden()) continue;
      const int w = std::min(static_cast<int>(std::ceil(textKeyWidth(label, s))), std::max(0, width - 2 * left));
      // Wraps a key that would cross the right margin, but not the first in a row, which would
      // only leave an empty row. At scale 1 in a card 300 wide, keys of 120 and 145 sit at x = 14
      // and 142; 142 + 145 = 287 passes 286, so the second moves to y = 70 + 42 = 112 and the card
      // becomes 112 + 34 + 14 = 160 high.
      if (x > left && x + w > width - left) {
        x = left;
        y += keyH + gap;
      }
      key->setGeometry(x, y, w, keyH);
      x += w + gap;
    }
    const int h = y + keyH + px(14, s);
    // The check ends the recursion, as a new height sends a resize event that lands here again.
    if (height() != h) setFixedHeight(h);
  }

  KavrelController& controller_;
  NavKey* wizard_ = nullptr;
  NavKey* account_ = nullptr;
  NavKey* signOut_ = nullptr;
  std::vector<std::pair<NavKey*, QString>> labels_;
};

// ---- More hub ----

MobileMoreHub::MobileMoreHub(KavrelController& controller, QWidget* parent) : QScrollArea(parent), controller_(controller) {
  setObjectName(QStringLiteral("mobile_more_hub"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content follows the viewport's width. With the horizontal bar off, anything wider could
  // not be reached.
  setWidgetResizable(true);
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("mobile_more_hub_content"));
  auto* layout = new QVBoxLayout(content);
  const double s = navScale(this);
  const int pad = px(16, s);
  layout->setContentsMargins(pad, pad, pad, pad);
  layout->setSpacing(px(8, s));
  card_ = new MoreProfileCard(controller_, content);
  layout->addWidget(card_);
  const QString headings[] = {QStringLiteral("MUSIC & STREAMING"), QStringLiteral("STUDIO WINGS & DECK MODES"),
                              QStringLiteral("BOOTH TOOLS & SETTINGS")};
  for (std::size_t i = 0; i < 3; ++i) {
    auto* title = new MoreSectionTitle(controller_, headings[i], content);
    titles_.push_back(title);
    layout->addWidget(title);
    grids_[i] = new MoreTileGrid(controller_, content);
    layout->addWidget(grids_[i]);
  }
  // Takes up spare height, so the grids stay at the top of a tall window.
  layout->addStretch(1);
  // The scroll area becomes the owner of the content, which was created without a parent.
  setWidget(content);
  connect(&controller_, &KavrelController::changed, this, &MobileMoreHub::rebuild);
  // Must come last: it uses the card, the three grids and the content widget set above.
  rebuild();
}

QString MobileMoreHub::stageNameText() const { return card_->stageName(); }
QString MobileMoreHub::accountLine() const { return card_->accountLine(); }

// Runs on every change the controller reports, so it renews texts, colours and actions but leaves
// existing widgets in place where it can.
void MobileMoreHub::rebuild() {
  KavrelController* c = &controller_;
  const app::KavrelControllerState& st = c->state();
  const NavColours colours = NavColours::of(*c);
  const QColor deckB = theme::KavrelTheme::deckColor(1, colours.daylight);
  const QColor deckD = theme::KavrelTheme::deckColor(3, colours.daylight);
  // Without a library the tile reports zero tracks.
  const std::size_t trackCount = c->neighbours().library ? c->neighbours().library->tracks().size() : 0;
  // Makes a tap action that opens a section. The inner lambda copies both the controller's address
  // and the section, so it stays valid after this function returns.
  auto section = [c](KavrelStudioSection s) { return [c, s] { c->setActiveSection(s); }; };

  grids_[0]->setTiles({
      {QStringLiteral("more_auto_discover_tile"), NavIcon::radar, QStringLiteral("Auto-Discover Music"),
       QStringLiteral("%1 tracks indexed").arg(trackCount), colours.deckA, [c] { c->openMusicDiscoveryDialog(); }},
      {QStringLiteral("more_add_folder_tile"), NavIcon::folder, QStringLiteral("Pick Music Folder"),
       QStringLiteral("macOS Files picker"), deckB, [c] { (void)c->pickLocalAudioViaNativeDialog(true); }},
      {QStringLiteral("more_add_files_tile"), NavIcon::audioFile, QStringLiteral("Import Audio Files"),
       QStringLiteral("MP3, WAV, FLAC, M4A, AIFF"), colours.deckC, [c] { (void)c->pickLocalAudioViaNativeDialog(false); }},
      {QStringLiteral("more_streaming_hub_tile"), NavIcon::stream, QStringLiteral("Streaming services"),
       QStringLiteral("Not live yet"), colours.accent, [c] { c->streaming().openHub(); }},
  });
  const bool four = st.fourDeck;
  // The four-deck tile changes its wording but not its key. That matters while its own tap runs:
  // if toggling triggers a rebuild at once, setTiles keeps the NavKey whose handler is still on
  // the stack instead of deleting it.
  grids_[1]->setTiles({
      {QStringLiteral("more_pattern_studio_tile"), NavIcon::drum, QStringLiteral("Pattern Studio"),
       QStringLiteral("4-Voice × 16-Step Drum Synth"), colours.accent, section(KavrelStudioSection::studio)},
      {QStringLiteral("more_remix_lab_tile"), NavIcon::layers, QStringLiteral("Remix Lab & X/Y FX"),
       QStringLiteral("4-Slot Capture + Stem Strips"), colours.deckC, section(KavrelStudioSection::remixLab)},
      {QStringLiteral("more_vocal_booth_tile"), NavIcon::microphone, QStringLiteral("Vocal Booth & Karaoke"),
       QStringLiteral("1-Click Vocal Mute + DMX"), deckB, section(KavrelStudioSection::vocalBooth)},
      {QStringLiteral("more_four_deck_tile"), NavIcon::grid, four ? QStringLiteral("4-Deck Active") : QStringLiteral("Enable 4-Deck"),
       four ? QStringLiteral("Decks C / A / B / D") : QStringLiteral("Switch from 2-Deck to 4-Deck"), colours.deckA,
       [c] {
         c->toggleFourDeck();
         // Moves to the decks after switching, in either direction, so the result of the tap can
         // be seen.
         c->setMobileTab(KavrelMobileTab::decks);
       }},
  });
  grids_[2]->setTiles({
      {QStringLiteral("more_club_usb_tile"), NavIcon::usb, QStringLiteral("Club USB Export"), QStringLiteral("CDJ-3000 & Engine DJ"),
       deckD, [c] { c->openClubUsbManager(); }},
      {QStringLiteral("more_midi_learn_tile"), NavIcon::piano, QStringLiteral("MIDI Learn"), QStringLiteral("Controller mapping"),
       colours.deckA, [c] { c->openMidiLearn(); }},
      {QStringLiteral("more_scratch_pads_tile"), NavIcon::disc, QStringLiteral("Scratch & DVS Pads"),
       QStringLiteral("4.0s Capture + Sticker Lock"), deckB, [c] { c->toggleScratchPopover(); }},
      {QStringLiteral("more_dual_screen_tile"), NavIcon::screen, QStringLiteral("External Visualizer"),
       QStringLiteral("Club Visuals & Karaoke Out"), colours.deckC, [c] { c->toggleDualScreen(); }},
      {QStringLiteral("more_command_palette_tile"), NavIcon::search, QStringLiteral("Quick Search / Cmd+K"),
       QStringLiteral("Jump to any track or tool"), colours.accent, [c] { c->toggleCommandPalette(); }},
      {QStringLiteral("more_settings_tile"), NavIcon::tune, QStringLiteral("Audio & Booth Settings"),
       app::audioRoutingLabel(st.audioRouting), colours.muted, section(KavrelStudioSection::settings)},
  });
  card_->refresh();
  for (QWidget* title : titles_) title->update();
  const QColor bg = colours.background;
  const QString sheet = QStringLiteral("#mobile_more_hub_content { background: %1; }").arg(bg.name());
  // Setting a style sheet makes Qt restyle the widget and its children, so it is skipped while the
  // text is unchanged. The scroll bar's sheet is renewed in the same branch and thus follows the
  // background colour. The id selector keeps the background from being applied to the child
  // widgets.
  if (widget()->styleSheet() != sheet) {
    widget()->setStyleSheet(sheet);
    verticalScrollBar()->setStyleSheet(navScrollSheet(colours, navScale(this)));
  }
}

}  // namespace kavrel::widgets
