/*
 * Draws a dimmed layer with a wheel of 24 key sectors and turns presses on it into the library's
 * key filter. The view state owns the chosen key, while the layer keeps its own copy of the exact
 * or harmonic mode. A press on the wheel is mapped from a point to a code, written to the view
 * state, and followed by a rebuild of the whole box from that state. Painting and hit testing work
 * out the sector geometry separately, so their ring fractions and angles have to be changed
 * together. Rebuilds are queued, because they delete the widget whose press asked for them.
 */
#include "widgets/copilot/camelot_wheel_filter_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

#include "controller/kavrel_controller.h"
#include "library/view/library_view_state.h"
#include "theme/camelot_wheel.h"
#include "widgets/library/library_kit.h"

namespace kavrel::widgets {

using library::LibraryColours;
using theme::CamelotWheel;

namespace {

constexpr double kPi = std::numbers::pi;

// Pads the number so that key 8 in A gives "08A". The wheel looks codes up as plain text, so an
// unpadded "8A" would not be found in the set of active keys.
QString twoDigit(const theme::CamelotKey& k) { return QStringLiteral("%1%2").arg(k.number, 2, 10, QChar('0')).arg(k.letter); }

// Paints one fixed snapshot of the filter and the deck keys. Nothing here is updated later: a
// change reaches the screen when the dialog's build() replaces the face with a new one. A press is
// passed to the dialog in the face's own coordinates, which is what codeAt() expects.
class WheelFace final : public QWidget {
 public:
  WheelFace(CamelotWheelFilterDialog* dialog, bool daylight, std::optional<QString> selected, bool harmonic,
            std::set<QString> active, QColor background, QWidget* parent)
      : QWidget(parent), dialog_(dialog), daylight_(daylight), selected_(std::move(selected)), harmonic_(harmonic),
        active_(std::move(active)), background_(background) {
    setObjectName(QStringLiteral("camelot_wheel"));
    setFixedSize(CamelotWheelFilterDialog::kWheelSide, CamelotWheelFilterDialog::kWheelSide);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    dialog_->handleTap(e->position());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const QPointF c(w / 2, w / 2);
    const double R = 0.48 * w;
    const QColor text = daylight_ ? QColor(0x141619) : QColor(0xF2F1EC);
    // The mono face has tabular figures throughout.
    const QFont font = library::monoFont(8.6, QFont::Black);
    for (int n = 1; n <= 12; ++n) {
      // Screen degrees with 0 to the right and growing clockwise, so -90 is straight up. Sector 1
      // runs from -105 to -75 and is centred at the top; sector 4 is centred at 0, on the right.
      // codeAt() has to agree with this.
      const double start = (n - 1) * 30.0 - 105.0;
      const double mid = (n - 1) * 30.0 - 90.0;
      for (QChar letter : {QChar('A'), QChar('B')}) {
        const double inner = letter == 'A' ? 0.26 * R : 0.63 * R;
        const double outer = letter == 'A' ? 0.63 * R : R;
        const QString code = QStringLiteral("%1%2").arg(n, 2, 10, QChar('0')).arg(letter);
        const bool isSelected = selected_ && *selected_ == code;
        // Screen angles grow clockwise; Qt's arcs grow counter-clockwise.
        QPainterPath path;
        const QRectF outerBox(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
        const QRectF innerBox(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner);
        // The outline runs along the outer arc and back along the inner one. For sector 1 that is
        // from Qt angle 105 to 75 outside, then from 75 to 105 inside. The second sweep needs the
        // opposite sign, or the sides of the sector would cross.
        path.arcMoveTo(outerBox, -start);
        path.arcTo(outerBox, -start, -30);
        path.arcTo(innerBox, -(start + 30), 30);
        path.closeSubpath();
        QColor fill = CamelotWheel::vividColorFor(code, daylight_);
        fill.setAlphaF(float(CamelotWheelFilterDialog::sectorOpacity(code, selected_, harmonic_)));
        p.setBrush(fill);
        p.setPen(isSelected ? QPen(Qt::white, 2.0) : QPen(background_, 1.2));
        p.drawPath(path);
        const double rad = mid * kPi / 180;
        const double labelR = (inner + outer) / 2;
        const QPointF at(c.x() + labelR * std::cos(rad), c.y() + labelR * std::sin(rad));
        p.setFont(font);
        p.setPen(isSelected ? QColor(0x101010) : text);
        p.drawText(QRectF(at.x() - 18, at.y() - 8, 36, 16), Qt::AlignCenter, QStringLiteral("%1%2").arg(n).arg(letter));
        // The dot sits 5 px inside the outer edge of its own ring, on the sector's middle line, so
        // a dot for an A key stays in the inner ring and clear of the label.
        if (active_.count(code)) {
          const double dotR = outer - 5;
          p.setPen(Qt::NoPen);
          p.setBrush(Qt::white);
          p.drawEllipse(QPointF(c.x() + dotR * std::cos(rad), c.y() + dotR * std::sin(rad)), 3.2, 3.2);
        }
      }
    }
  }

 private:
  CamelotWheelFilterDialog* dialog_;
  bool daylight_;
  std::optional<QString> selected_;
  bool harmonic_;
  std::set<QString> active_;
  QColor background_;
};

// Makes a plate whose look is fixed when it is made: `on` is copied into the painter, and a mode
// change shows through the rebuild that follows. The hint leaves 8 px on both sides of the
// measured text.
library::PaintedPlate* modeButton(const QString& key, const QString& text, const QString& semantic, bool on, QColor accent,
                                  QColor muted, std::function<void()> press, QWidget* parent) {
  auto* p = new library::PaintedPlate(key, semantic, std::move(press), parent);
  const QFont font = library::monoFont(8.5, QFont::Bold);
  p->setHint(QSize(QFontMetrics(font).horizontalAdvance(text) + 16, 24));
  p->setSelectedState(on);
  p->setPainter([text, on, accent, muted, font](QPainter& painter, const QRectF& r, const design::PressVisual&) {
    library::paintTintedPlate(painter, r.adjusted(0.5, 0.5, -0.5, -0.5), on ? accent : muted, on ? 0.2 : 0.0, 0.6, 5, font,
                              text);
  });
  return p;
}

}  // namespace

// The inverse of the face's geometry. The angle is turned by 90 + 15 degrees so that sector 1
// starts at zero: straight up is -90 + 105 = 15 degrees, which floors to 0 and gives number 1; a
// point to the right gives 105 degrees, index 3, number 4. The hole in the middle and the corners
// outside the rings give no code.
std::optional<QString> CamelotWheelFilterDialog::codeAt(QPointF pos, double side) {
  // Exact fractions: the ring edges of the 276 box are 34.4448, 83.4624 and 132.48.
  const double R = side * 12 / 25;
  const double dx = pos.x() - side / 2;
  const double dy = pos.y() - side / 2;
  const double r = std::sqrt(dx * dx + dy * dy);
  // A point on an edge belongs to the ring inside it, whatever the last bit of its coordinates.
  constexpr double kEdge = 1e-9;
  if (r < R * 13 / 50 - kEdge || r > R + kEdge) return std::nullopt;
  double theta = std::atan2(dy, dx) + kPi / 2 + kPi / 12;
  while (theta < 0) theta += 2 * kPi;
  // The remainder covers a tiny negative angle that rounds to a full turn once 2 * kPi is added:
  // index 12 becomes 0, so the number stays within 1 to 12.
  const int number = int(std::floor(theta / (2 * kPi) * 12)) % 12 + 1;
  const QChar letter = r >= R * 63 / 100 - kEdge ? QChar('B') : QChar('A');
  return QStringLiteral("%1%2").arg(number, 2, 10, QChar('0')).arg(letter);
}

// The order of the tests matters: the chosen key would otherwise be drawn as one of its own
// harmonic matches. With no key chosen the harmonic flag has no effect, and the two rings differ
// only by their resting opacity. The chosen key is compared as text, so it has to be in the
// two-digit form.
double CamelotWheelFilterDialog::sectorOpacity(const QString& code, const std::optional<QString>& selected, bool harmonic) {
  if (selected && *selected == code) return 0.92;
  if (harmonic && selected && CamelotWheel::isHarmonicMatch(*selected, code)) return 0.62;
  if (!selected) return code.endsWith(QChar('B')) ? 0.36 : 0.52;
  return 0.22;
}

// Takes the track's own key if it is not blank, else the deck's key text, and moves it by the
// deck's key shift before parsing. Decks without a readable key are left out, and two decks in the
// same key give one entry.
std::set<QString> CamelotWheelFilterDialog::activeKeys(const app::KavrelController& controller) {
  std::set<QString> out;
  for (const app::KavrelDeckState& deck : controller.decks()) {
    if (!deck.isLoaded) continue;
    QString key = (deck.track && !deck.track->camelotKey.trimmed().isEmpty()) ? deck.track->camelotKey : deck.keyText;
    key = key.trimmed();
    if (key.isEmpty()) continue;
    if (const auto parsed = CamelotWheel::parse(CamelotWheel::shiftBySemitones(key, deck.keyShiftSemitones)))
      out.insert(twoDigit(*parsed));
  }
  return out;
}

// The window owns the layer, and closing deletes it, so a caller must not use the returned pointer
// after the close. raise() puts it above the window's other children.
CamelotWheelFilterDialog* CamelotWheelFilterDialog::open(QWidget* from, app::KavrelController& controller,
                                                         app::LibraryViewState& view) {
  QWidget* window = from->window();
  auto* dialog = new CamelotWheelFilterDialog(controller, view, window);
  dialog->setGeometry(window->rect());
  dialog->show();
  dialog->raise();
  return dialog;
}

CamelotWheelFilterDialog::CamelotWheelFilterDialog(app::KavrelController& controller, app::LibraryViewState& view,
                                                   QWidget* parent)
    : QWidget(parent), controller_(controller), view_(view) {
  setObjectName(QStringLiteral("camelot_wheel_filter_dialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  // Has to come before build(), which draws the mode buttons and the sector opacities from this
  // copy.
  harmonic_ = view_.harmonicNeighborhood();
  build();
}

void CamelotWheelFilterDialog::build() {
  const bool daylight = controller_.state().daylightTheme;
  const LibraryColours c = LibraryColours::of(daylight);
  // Deletes the old wheel and buttons at once, along with the handlers they hold. That is why
  // build() must not be called directly from one of their presses.
  if (box_) delete box_;
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("camelot_wheel_box"));
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet(QStringLiteral("#camelot_wheel_box{background:%1;border:1px solid %2;border-radius:12px;}")
                          .arg(c.surface.name(), c.border.name()));
  box_->setFixedWidth(kBoxWidth);
  auto* v = new QVBoxLayout(box_);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(8);
  const std::optional<QString> selected = view_.selectedCamelotKeyFilter();

  auto* title = new QWidget(box_);
  auto* th = new QHBoxLayout(title);
  th->setContentsMargins(0, 0, 0, 0);
  th->addWidget(library::makeLabel(QStringLiteral("CAMELOT HARMONIC WHEEL"), library::monoFont(10, QFont::Black), c.text, title));
  th->addStretch(1);
  if (selected) {
    th->addWidget(modeButton(QStringLiteral("camelot_clear_btn"), QStringLiteral("CLEAR"), QStringLiteral("Clear key filter"),
                             false, c.accent, c.muted, [this] {
                               // Clears the key and the stored flag but leaves harmonic_ alone, so
                               // the next key tapped is again filtered in the mode the buttons
                               // show.
                               view_.setSelectedCamelotKeyFilterWithMode(std::nullopt, false);
                               scheduleBuild();
                             }, title));
  }
  v->addWidget(title);

  auto* modes = new QWidget(box_);
  auto* mh = new QHBoxLayout(modes);
  mh->setContentsMargins(0, 0, 0, 0);
  mh->addStretch(1);
  mh->addWidget(modeButton(QStringLiteral("camelot_mode_exact"), QStringLiteral("EXACT KEY"),
                           QStringLiteral("Exact key filter mode"), !harmonic_, c.accent, c.muted,
                           [this] { setMode(false); }, modes));
  mh->addWidget(modeButton(QStringLiteral("camelot_mode_harmonic"), QStringLiteral("HARMONIC (±1 + REL)"),
                           QStringLiteral("Harmonic neighborhood filter mode"), harmonic_, c.accent, c.muted,
                           [this] { setMode(true); }, modes));
  mh->addStretch(1);
  v->addWidget(modes);

  wheel_ = new WheelFace(this, daylight, selected, harmonic_, activeKeys(controller_), c.surface, box_);
  v->addWidget(wheel_, 0, Qt::AlignHCenter);
  auto* legend = library::makeLabel(QStringLiteral("Inner ring = Minor (A) · Outer ring = Major (B) · Dots = Active Decks"),
                                    library::sansFont(8.5), c.muted, box_);
  legend->setWordWrap(true);
  legend->setAlignment(Qt::AlignCenter);
  v->addWidget(legend);
  box_->adjustSize();
  // A child added to a parent that is already visible stays hidden until it is shown, which is the
  // case on later builds. The direct call below then centres the new box; the handler does not
  // read its event, so null will do.
  box_->show();
  resizeEvent(nullptr);
}

// With no key chosen the view state is left untouched and the mode is just remembered here, to be
// stored with the next tapped key.
void CamelotWheelFilterDialog::setMode(bool harmonic) {
  harmonic_ = harmonic;
  if (const std::optional<QString> key = view_.selectedCamelotKeyFilter())
    view_.setSelectedCamelotKeyFilterWithMode(key, harmonic_);
  scheduleBuild();
}

void CamelotWheelFilterDialog::handleTap(QPointF pos) {
  const std::optional<QString> code = codeAt(pos);
  if (!code) return;
  const std::optional<QString> current = view_.selectedCamelotKeyFilter();
  // Tapping "08A" while "08A" is the filter gives no key, which clears it; another code replaces
  // it.
  const std::optional<QString> next = current && *current == *code ? std::nullopt : code;
  // Without a key the neighbourhood flag means nothing and is stored off.
  view_.setSelectedCamelotKeyFilterWithMode(next, next && harmonic_);
  scheduleBuild();
}

// With `this` as the timer's context, a build still waiting when the dialog is destroyed is
// dropped.
void CamelotWheelFilterDialog::scheduleBuild() {
  // The press that asked for it is still running in a part the build replaces.
  QTimer::singleShot(0, this, [this] { build(); });
}

void CamelotWheelFilterDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 140));
}

// A press on a bare part of the box travels up to this handler, hence the test against the box.
// Accepting the event keeps it from going on to the window underneath.
void CamelotWheelFilterDialog::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (!box_->geometry().contains(e->position().toPoint())) close();
}

// Centres the box at its preferred height. The lower limit of 0 keeps the title visible in a low
// window: a 400 px box in 300 px of height starts at 0, not at -50. A resize that comes before the
// first build finds no box.
void CamelotWheelFilterDialog::resizeEvent(QResizeEvent*) {
  if (!box_) return;
  const QSize s = box_->sizeHint().expandedTo(QSize(kBoxWidth, 0));
  box_->setGeometry(QRect(QPoint((width() - kBoxWidth) / 2, std::max(0, (height() - s.height()) / 2)),
                          QSize(kBoxWidth, s.height())));
}

}  // namespace kavrel::widgets
