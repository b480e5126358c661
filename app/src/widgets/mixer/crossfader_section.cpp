/*
 * Builds the mixer's bottom band and keeps it in step with the controller. Input on the
 * crossfader, reverse key and contour keys goes straight to the mixer controller, and its state
 * comes back through the crossfader notifier into apply(). Fusion takes another path: the selector
 * reads a value it does not own and reports a pick through a callback, so its face changes only
 * when that value signals a change. The open mode list is a child of the window rather than of the
 * selector, so the selector has to reposition it, watch for presses outside it and delete it.
 */
#include "widgets/mixer/crossfader_section.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "controller/neighbour_ports.h"
#include "design/k_buttons.h"
#include "design/k_fader.h"
#include "design/k_segmented.h"
#include "design/k_skin.h"
#include "design/k_tooltip.h"
#include "state/mixer_controller.h"
#include "widgets/mixer/mixer_ai_outline.h"

namespace kavrel::widgets {

namespace {

using app::KavrelCrossfaderFusion;
using design::KavrelDesign;
using design::KavrelDesignData;
using design::tokenColor;

// Row order of the mode list: row(0) is off and row(5) is drumCut. A mode left out here gets no
// row and cannot be picked from the list.
constexpr KavrelCrossfaderFusion kFusionModes[] = {KavrelCrossfaderFusion::off,     KavrelCrossfaderFusion::riser,
                                                   KavrelCrossfaderFusion::vocalSwap, KavrelCrossfaderFusion::echoOut,
                                                   KavrelCrossfaderFusion::bassDrop,  KavrelCrossfaderFusion::drumCut};

// lround rounds halves away from zero: the band height of 86 at scale 1.25 is 107.5 and becomes
// 108, where a bare cast would cut it to 107.
int sectionPx(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

QString crossfaderFusionName(KavrelCrossfaderFusion mode) {
  switch (mode) {
    case KavrelCrossfaderFusion::off: return QStringLiteral("off");
    case KavrelCrossfaderFusion::riser: return QStringLiteral("riser");
    case KavrelCrossfaderFusion::vocalSwap: return QStringLiteral("vocalSwap");
    case KavrelCrossfaderFusion::echoOut: return QStringLiteral("echoOut");
    case KavrelCrossfaderFusion::bassDrop: return QStringLiteral("bassDrop");
    case KavrelCrossfaderFusion::drumCut: return QStringLiteral("drumCut");
  }
  // Reached when the value matches no case; the result is then a null string.
  return {};
}

// ---- mode list -------------------------------------------------------------------------------

FusionModeList::FusionModeList(FusionSelector* selector, QWidget* overlay) : QWidget(overlay), selector_(selector) {
  setObjectName(QStringLiteral("mixer.fusion.list"));
  const KavrelDesignData d = KavrelDesign::of(selector);
  // The overlay lies outside the mixer's design scope: the list takes the selector's.
  KavrelDesign::install(this, d.p(), d.scale);
  auto* column = new QVBoxLayout(this);
  const int margin = sectionPx(4 * d.scale);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(0);
  const KavrelCrossfaderFusion current = selector->mode();
  for (KavrelCrossfaderFusion mode : kFusionModes) {
    auto* row = new design::KListRow(app::crossfaderFusionLabel(mode), mode == current, this);
    row->setObjectName(QStringLiteral("xfader_fusion_") + crossfaderFusionName(mode));
    // The row holds the selector weakly because a closed list lives on until its deferred
    // deletion, and the selector may be destroyed before that.
    row->setOnPressed([sel = QPointer<FusionSelector>(selector), mode] {
      if (sel) sel->choose(mode);
    });
    if (mode == current) {
      current_ = row;
    } else {
      // Click-only focus keeps Tab from stopping at the rows that are not current.
      row->setFocusPolicy(Qt::ClickFocus);
    }
    column->addWidget(row);
    rows_.append(row);
  }
  // The width is fixed before the height is computed, and follow() needs both to place the list.
  // show() is explicit because Qt does not show a child that is added to an already visible
  // parent.
  setFixedWidth(sectionPx(200 * d.scale));
  adjustSize();
  follow();
  show();
  raise();
}

void FusionModeList::follow() {
  if (!selector_ || !parentWidget()) return;
  const KavrelDesignData d = KavrelDesign::of(selector_);
  // mapTo() needs the parent to be an ancestor of the selector, which holds because toggle()
  // passes the selector's own window. With the button's top-right corner at (500, 400), scale 1
  // and a list of 200 by 150, the list moves to (300, 246).
  const QPoint topRight = selector_->mapTo(parentWidget(), QPoint(selector_->width(), 0));
  adjustSize();
  move(topRight.x() - width(), topRight.y() - sectionPx(4 * d.scale) - height());
}

void FusionModeList::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && selector_) {
    // Accepting the key keeps Escape from travelling on to the parent widgets, where it could
    // trigger something else.
    e->accept();
    selector_->close(true);
    return;
  }
  QWidget::keyPressEvent(e);
}

void FusionModeList::paintEvent(QPaintEvent*) {
  const KavrelDesignData d = KavrelDesign::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double hl = d.p().hairline;
  // A pen is centred on its path, so the box is inset by half the hairline; otherwise the outer
  // half of the border would be clipped at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(hl / 2, hl / 2, -hl / 2, -hl / 2);
  painter.setPen(QPen(tokenColor(d.p().edge), hl));
  painter.setBrush(tokenColor(d.p().surface));
  painter.drawRoundedRect(box, 6 * d.scale, 6 * d.scale);
}

// ---- selector button -------------------------------------------------------------------------

FusionSelector::FusionSelector(FusionValue& fusion, std::function<void(KavrelCrossfaderFusion)> onFusion,
                               QWidget* parent)
    : KPressable(parent), fusion_(fusion), onFusion_(std::move(onFusion)) {
  setObjectName(QStringLiteral("mixer.fusion"));
  setSemanticLabel(QStringLiteral("Crossfader Fusion"));
  plate_ = new design::KKeyPlate();
  face_ = new design::KLabel(QString());
  face_->setAlign(Qt::AlignHCenter);
  face_->setElide(true);
  plate_->setContent(face_);
  setPlate(plate_);
  frame_ = new design::KFocusFrame(plate_, false, false, this);
  setOnPressed([this] { toggle(); });
  connect(&fusion_, &app::SelectedValueBase::changed, this, &FusionSelector::refresh);
  // Has to come after frame_ is set: until then visualChanged() returns early, and the plate would
  // stay without its style.
  refresh();
}

// The list belongs to the window and would outlive the button while still pointing at it, so it is
// deleted here. If the window has deleted it already, the QPointer reads null and nothing is
// deleted twice.
FusionSelector::~FusionSelector() {
  qApp->removeEventFilter(this);
  if (list_) delete list_.data();
}

QString FusionSelector::faceText() const { return QStringLiteral("FUSION ") + app::crossfaderFusionLabel(mode()); }

void FusionSelector::refresh() {
  setSemanticValue(app::crossfaderFusionLabel(mode()));
  face_->setText(faceText());
  // The plate style depends on the mode as well as on the press state, so a mode change has to
  // restyle the plate even though nothing was pressed.
  visualChanged(visual());
}

void FusionSelector::visualChanged(const design::PressVisual& v) {
  if (!frame_) return;  // still being built
  const KavrelDesignData d = KavrelDesign::of(this);
  // The last argument is true for every mode except off, so an active fusion shows on the closed
  // button. The style also supplies the label colour used for the text below.
  const design::KPlateStyle style =
      design::plateStyleFor(d.p(), v, design::KKeyKind::key, mode() != KavrelCrossfaderFusion::off);
  design::KTextStyle text = d.text(design::text_tokens::micro, style.label);
  text.letterSpacing = 0.0;
  face_->setTextStyle(text);
  plate_->setPlateStyle(style);
  frame_->setFocused(v.focused);
}

void FusionSelector::toggle() {
  if (list_) {
    close(true);
    return;
  }
  // Child widgets are clipped to their parent, so the list is parented to the window to be able to
  // reach beyond the mixer band.
  QWidget* overlay = window();
  list_ = new FusionModeList(this, overlay);
  // The application-wide filter is installed only while the list is open; close() and the
  // destructor take it off again.
  qApp->installEventFilter(this);
  // Focus moves on a later turn of the event loop, once the current event has been handled. The
  // list may be closed by then, hence the second check, and the context object cancels the call if
  // the selector is destroyed first.
  QTimer::singleShot(0, this, [this] {
    if (list_ && list_->currentRow()) list_->currentRow()->setFocus(Qt::OtherFocusReason);
  });
}

void FusionSelector::close(bool refocus) {
  if (!list_) return;
  qApp->removeEventFilter(this);
  FusionModeList* list = list_;
  // Cleared before hide(), so that events raised by hiding find no open list and a nested close()
  // returns at once.
  list_ = nullptr;
  list->hide();
  // Deletion is deferred because close() can be running inside a row's press callback or the
  // list's own key handler; deleting at once would destroy an object whose code is still on the
  // stack.
  list->deleteLater();
  if (refocus) setFocus(Qt::OtherFocusReason);
}

void FusionSelector::choose(KavrelCrossfaderFusion mode) {
  // The pick is only reported here. The button's text follows when fusion_ signals its change, so
  // a pick the owner does not take up leaves the face as it was.
  if (onFusion_) onFusion_(mode);
  close(true);
}

bool FusionSelector::eventFilter(QObject* watched, QEvent* event) {
  // A press anywhere outside the button and the list closes the list without moving focus; a
  // press on the button goes to its toggle.
  if (list_ && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
    // The watched widget can be any in the application, so the press is compared in global
    // coordinates.
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    const auto covers = [&global](const QWidget* w) {
      return w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(global);
    };
    // A press on the button is left out on purpose: closing here would clear list_, and the
    // toggle() that follows would open the list again.
    if (!covers(this) && !covers(list_)) close(false);
  }
  // The event is never consumed, so the press that closes the list still reaches the widget under
  // it.
  return false;
}

void FusionSelector::moveEvent(QMoveEvent* e) {
  KPressable::moveEvent(e);
  // place() sets the button's geometry again when the section is resized, and this carries an open
  // list along. resizeEvent() does the same because the list hangs on the button's right edge.
  if (list_) list_->follow();
}

void FusionSelector::resizeEvent(QResizeEvent* e) {
  KPressable::resizeEvent(e);
  if (list_) list_->follow();
}

// ---- section ---------------------------------------------------------------------------------

CrossfaderSection::CrossfaderSection(app::MixerController& mixer, FusionValue& fusion,
                                     std::function<void(KavrelCrossfaderFusion)> onFusion, QWidget* parent)
    : QWidget(parent), mixer_(mixer) {
  setObjectName(QStringLiteral("mixer.crossfaderSection"));
  const KavrelDesignData d = KavrelDesign::of(this);
  const app::MixerCrossfaderState& x = mixer_.crossfader().value();
  // shownPosition wins when it holds a value; position is the fallback. apply() makes the same
  // choice, so the first paint and later updates agree.
  const double shown = x.shownPosition.hasValue() ? x.shownPosition.value() : x.position;
  crossfader_ = new design::KCrossfader(
      shown, [this](double v) { mixer_.setCrossfader(v); }, 160, QStringLiteral("A"), QStringLiteral("B"),
      tokenColor(d.p().inkDim), tokenColor(d.p().inkDim), QStringLiteral("Crossfader"),
      [this] { mixer_.beginGesture(app::MixerControl::crossfader); },
      mixer_.gestureEndReport(app::MixerControl::crossfader), this);
  crossfader_->setObjectName(QStringLiteral("mixer.crossfader"));
  outline_ = new MixerAiOutline(crossfader_, false, 1.4, 3);
  reverse_ = new design::KToggle(QStringLiteral("REV"), x.reverse, [this](bool on) { mixer_.setCrossfaderReverse(on); },
                                 this);
  reverse_->setObjectName(QStringLiteral("mixer.reverse"));
  // The curves travel as ints inside a QVariant. apply() has to wrap them the same way for the
  // selection to match a segment, and the callback casts the int back.
  contour_ = new design::KSegmented(
      {{QVariant::fromValue(static_cast<int>(app::KavrelCrossfaderCurve::smooth)), QStringLiteral("Smooth")},
       {QVariant::fromValue(static_cast<int>(app::KavrelCrossfaderCurve::club)), QStringLiteral("Club")},
       {QVariant::fromValue(static_cast<int>(app::KavrelCrossfaderCurve::cut)), QStringLiteral("Cut")}},
      QVariant::fromValue(static_cast<int>(x.contour)),
      [this](const QVariant& v) { mixer_.setCrossfaderContour(static_cast<app::KavrelCrossfaderCurve>(v.toInt())); },
      Qt::Horizontal, this);
  contour_->setObjectName(QStringLiteral("mixer.contour"));
  fusion_ = new FusionSelector(fusion, std::move(onFusion), this);

  if (app::DirectorPort* director = app::DirectorPort::maybeForMixer(&mixer_)) {
    aiHeld_ = app::select({director->holdChanges()}, [this] { return crossfaderAiHeld(); });
    connect(aiHeld_.get(), &app::SelectedValueBase::changed, this,
            [this] { outline_->setShown(aiHeld_->value()); });
    // The signal reports only later changes, so the state at construction is applied by hand.
    // Without a director aiHeld_ stays empty and the outline stays hidden.
    outline_->setShown(aiHeld_->value());
  }
  connect(&mixer_.crossfader(), &app::ValueNotifierBase::changed, this, &CrossfaderSection::apply);

  const QList<QWidget*> chain = focusChain();
  // setTabOrder() links one pair at a time, so the chain is walked in neighbouring pairs from the
  // crossfader to the fusion button.
  for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  apply();
  place();
}

bool CrossfaderSection::crossfaderAiHeld() const {
  app::DirectorPort* director = app::DirectorPort::maybeForMixer(&mixer_);
  return director && director->isControlAiActive(std::nullopt, app::AiControlTarget::crossfader);
}

QList<QWidget*> CrossfaderSection::focusChain() const {
  QList<QWidget*> chain{crossfader_->control(), reverse_};
  for (int i = 0; i < contour_->count(); ++i) chain.append(contour_->segment(i));
  chain.append(fusion_);
  return chain;
}

void CrossfaderSection::apply() {
  const app::MixerCrossfaderState& x = mixer_.crossfader().value();
  crossfader_->setValue(x.shownPosition.hasValue() ? x.shownPosition.value() : x.position);
  reverse_->setValue(x.reverse);
  contour_->setSelected(QVariant::fromValue(static_cast<int>(x.contour)));
}

QSize CrossfaderSection::sizeHint() const {
  const double s = KavrelDesign::of(this).scale;
  return {sectionPx(304 * s), sectionPx(kHeight * s)};
}

bool CrossfaderSection::event(QEvent* e) {
  // A design change can alter the scale without resizing this widget, so the children are laid out
  // again here as well as in resizeEvent().
  if (e->type() == KavrelDesign::changeEventType()) place();
  return QWidget::event(e);
}

void CrossfaderSection::resizeEvent(QResizeEvent*) { place(); }

void CrossfaderSection::paintEvent(QPaintEvent*) {
  const KavrelDesignData d = KavrelDesign::of(this);
  QPainter painter(this);
  // The line is kept at least 1 pixel thick, so a thinner hairline does not fade through partial
  // coverage.
  painter.fillRect(QRectF(0, 0, width(), std::max(1.0, d.p().hairline)), tokenColor(d.p().edge));
}

void CrossfaderSection::place() {
  const KavrelDesignData d = KavrelDesign::of(this);
  const double s = d.scale;
  const double minHit = design::KitSkinScope::minHitAt(this);
  const double pad = 4 * s;
  const double inner = width() - 2 * pad;
  const QSize xf = crossfader_->sizeHint();
  const QSize rev(sectionPx(72 * s), sectionPx(minHit));
  const QSize con = contour_->sizeHint();
  const QSize fus(sectionPx(128 * s), sectionPx(minHit));
  const double row1H = std::max<double>(xf.height(), rev.height());
  const double row2H = std::max<double>(con.height(), fus.height());
  const double total = row1H + 4 * s + row2H;
  // Centres the two rows vertically. At scale 1 and height 86, rows of 40 and 32 give a total of
  // 76, so top is 4 + (86 - 8 - 76) / 2 = 5 and the second row starts at 49. When the rows do not
  // fit, the zero floor keeps the top padding and the overflow goes to the bottom.
  const double top = pad + std::max(0.0, (height() - 2 * pad - total) / 2);
  crossfader_->setGeometry(sectionPx(pad), sectionPx(top + (row1H - xf.height()) / 2), xf.width(), xf.height());
  // Right-aligned: at width 304 and scale 1 the key starts at 4 + 296 - 72 = 228.
  reverse_->setGeometry(sectionPx(pad + inner - rev.width()), sectionPx(top + (row1H - rev.height()) / 2),
                        rev.width(), rev.height());
  const double y2 = top + row1H + 4 * s;
  contour_->setGeometry(sectionPx(pad), sectionPx(y2 + (row2H - con.height()) / 2), con.width(), con.height());
  fusion_->setGeometry(sectionPx(pad + inner - fus.width()), sectionPx(y2 + (row2H - fus.height()) / 2), fus.width(),
                       fus.height());
}

}  // namespace kavrel::widgets
