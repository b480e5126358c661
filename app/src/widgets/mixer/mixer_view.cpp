/*
 * Turns the deck mode, the UI scale and the widget's own size into a MixerLayout, and builds a
 * tree of child widgets from it. A resize, a change of deck mode or a change of the design scope
 * ends in relayout(), which calls build() only when the computed layout differs or a rebuild is
 * forced, and then place() to set the geometry. The tree hangs under host_, which carries its own
 * design scope, so the face can be drawn at a scale other than that of its surroundings.
 */
#include "widgets/mixer/mixer_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/k_control.h"
#include "design/k_layout.h"
#include "design/k_skin.h"
#include "widgets/mixer/channel_meter.h"
#include "widgets/mixer/channel_strip.h"
#include "widgets/mixer/crossfader_section.h"

namespace kavrel::widgets {

namespace {

using design::KavrelDesign;
using design::KavrelDesignData;
using design::tokenColor;

int facePx(double v) { return static_cast<int>(std::lround(v)); }

// A box filled with the palette's surface colour.
class MixerSurface : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), tokenColor(KavrelDesign::of(this).p().surface));
  }
};

// The face shown below the design size: the surface, and the message when it fits.
class MixerTooSmall : public MixerSurface {
 public:
  explicit MixerTooSmall(QWidget* parent) : MixerSurface(parent) {
    setObjectName(QStringLiteral("mixer.tooSmall"));
    message_ = new design::KLabel(QStringLiteral("The mixer needs a larger window"), this);
    message_->setObjectName(QStringLiteral("mixer.tooSmall.message"));
    message_->setAlign(Qt::AlignHCenter);
  }
  bool showsMessage() const { return message_->isVisible(); }

 protected:
  // The style is set before heightForWidth() is asked, because the message's height depends on its
  // font. Below 160 x 60 pixels the message is hidden and only the plain surface remains.
  void resizeEvent(QResizeEvent*) override {
    const KavrelDesignData d = KavrelDesign::of(this);
    message_->setTextStyle(d.text(design::text_tokens::caption, tokenColor(d.p().ink)));
    const bool room = width() >= 160 && height() >= 60;
    message_->setVisible(room);
    if (!room) return;
    const int h = message_->heightForWidth(width());
    message_->setGeometry(0, (height() - h) / 2, width(), h);
  }

 private:
  design::KLabel* message_;
};

}  // namespace

// The scale never drops below 1.0 and never exceeds what the height allows: a UI scale of 1.5 in
// 670 pixels gives min(1.5, 670 / 536) = 1.25.
double MixerView::fitScale(double uiScale, double availableHeight) {
  return std::max(1.0, std::min(uiScale, availableHeight / kDesignHeight));
}

MixerLayout MixerView::layoutFor(bool fourDeck, double uiScale, std::optional<double> width,
                                 std::optional<double> height) {
  MixerLayout l;
  const double H = height.value_or(kDesignHeight);
  const double W = width.value_or(widthFor(fourDeck));
  if (H < kDesignHeight || W < kDesignWidth) {
    l.tooSmall = true;
    return l;
  }
  // Two decks always fit here, since narrower spaces returned above. Four decks between 304 and
  // 360 pixels fall back to the 304 face: four strips of 76 fill it exactly, so no master meter is
  // set.
  const bool fits = widthFor(fourDeck) <= W;
  l.faceWidth = fits ? widthFor(fourDeck) : kDesignWidth;
  l.scale = std::max(1.0, std::min(fitScale(uiScale, H), W / l.faceWidth));
  // The height in design units left after scaling picks the control sizes: 1000 pixels at scale
  // 1.25 give 800, hence large; 1000 at 1.5 give about 667, hence medium.
  const double g = H / l.scale;
  l.sizes = g >= 736 ? MixerSizes::large() : g >= 616 ? MixerSizes::medium() : MixerSizes::small();
  l.stripWidth = fourDeck ? 76 : 120;
  l.decks = fourDeck ? std::vector<app::KavrelDeckId>{app::KavrelDeckId::c, app::KavrelDeckId::a,
                                                      app::KavrelDeckId::b, app::KavrelDeckId::d}
                     : std::vector<app::KavrelDeckId>{app::KavrelDeckId::a, app::KavrelDeckId::b};
  if (fits) l.masterMeterHeight = std::min(kMasterMeterMax, (H - kSectionHeight * l.scale) / l.scale - 29 - 24);
  return l;
}

MixerView::MixerView(app::KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("mixer.view"));
  design::KitSkinScope::install(this, design::KitSkin::pointer);
  const app::Listenable changes = app::Listenable::of(&controller_, &app::KavrelController::changed);
  fourDeck_ = app::select({changes}, [this] { return controller_.state().fourDeck; });
  fusion_ = app::select({changes}, [this] { return controller_.state().crossfaderFusion; });
  connect(fourDeck_.get(), &app::SelectedValueBase::changed, this, [this] { relayout(false); });
  // Key events go to the focused child and not to this view, so the Escape filter sits on the
  // application.
  qApp->installEventFilter(this);
}

MixerView::~MixerView() { qApp->removeEventFilter(this); }

// Reads the scope around the view and not the one on host_, which already holds the fitted scale.
double MixerView::uiScale() const {
  return parentWidget() ? KavrelDesign::of(parentWidget()).scale : KavrelDesign::applicationDefault().scale;
}

QSize MixerView::sizeHint() const {
  const double s = fitScale(uiScale(), kDesignHeight);
  return {facePx(widthFor(controller_.state().fourDeck) * s), facePx(kDesignHeight * s)};
}

void MixerView::resizeEvent(QResizeEvent*) { relayout(false); }

bool MixerView::event(QEvent* e) {
  // A change of the surrounding scope (theme or UI scale) builds the face again, once the change
  // has reached every widget of the old face.
  if (e->type() == KavrelDesign::changeEventType() && !building_ && !rebuildQueued_) {
    // Several change events before the queued call runs lead to one rebuild. Events that arrive
    // while build() is running are ignored through building_.
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          rebuildQueued_ = false;
          relayout(true);
        },
        Qt::QueuedConnection);
  }
  return QWidget::event(e);
}

bool MixerView::eventFilter(QObject* watched, QEvent* event) {
  // Escape (key-down) while a control of the mixer has keyboard focus drops that focus.
  if (event->type() == QEvent::KeyPress && face_) {
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* focused = QApplication::focusWidget();
    // The application filter can see one key press for several objects; matching the focused
    // widget acts on its own delivery only.
    if (key->key() == Qt::Key_Escape && !key->isAutoRepeat() && focused && watched == focused &&
        face_->isAncestorOf(focused)) {
      focused->clearFocus();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MixerView::relayout(bool force) {
  const design::KFrameScope frame;
  const MixerLayout next = layoutFor(controller_.state().fourDeck, uiScale(), width(), height());
  if (force || !built_ || !(next == layout_)) {
    layout_ = next;
    build();
  }
  place();
}

void MixerView::build() {
  building_ = true;
  built_ = true;
  // These pointers refer to descendants of host_, which die with it, so they are cleared before
  // the delete.
  strips_.clear();
  master_ = nullptr;
  section_ = nullptr;
  face_ = nullptr;
  tooSmall_ = nullptr;
  delete host_;
  const KavrelDesignData outer = parentWidget() ? KavrelDesign::of(parentWidget()) : KavrelDesign::applicationDefault();
  host_ = new QWidget(this);
  host_->setObjectName(QStringLiteral("mixer.host"));
  if (layout_.tooSmall) {
    // A too-small layout keeps the default scale of 1.0, so the message takes the surrounding
    // scale instead.
    KavrelDesign::install(host_, outer.p(), outer.scale);
    tooSmall_ = new MixerTooSmall(host_);
    host_->show();
    building_ = false;
    return;
  }
  KavrelDesign::install(host_, outer.p(), layout_.scale);
  face_ = new MixerSurface(host_);
  face_->setObjectName(QStringLiteral("mixer.face"));
  QList<QWidget*> chain;
  for (app::KavrelDeckId deck : layout_.decks) {
    auto* strip = new ChannelStrip(controller_.mixer(), controller_.telemetryHub(), deck, controller_.deck(deck),
                                   app::Listenable::of(&controller_, &app::KavrelController::changed),
                                   layout_.stripWidth, layout_.sizes, face_);
    strips_.push_back(strip);
    chain << strip->focusChain();
  }
  if (layout_.masterMeterHeight) master_ = new MasterMeter(controller_.telemetryHub(), *layout_.masterMeterHeight, face_);
  section_ = new CrossfaderSection(
      controller_.mixer(), *fusion_,
      [this](app::KavrelCrossfaderFusion mode) { controller_.setCrossfaderFusion(mode); }, face_);
  chain << section_->focusChain();
  // Links each control to the next, so Tab runs through the strips in layout order and then the
  // crossfader section.
  for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  // A child created under a parent that is already visible stays hidden until it is shown
  // explicitly.
  host_->show();
  building_ = false;
}

void MixerView::place() {
  if (!host_) return;
  host_->setGeometry(rect());
  if (tooSmall_) {
    tooSmall_->setGeometry(host_->rect());
    return;
  }
  if (!face_) return;
  const double s = layout_.scale;
  const double H = height();
  const double faceW = layout_.faceWidth * s;
  face_->setGeometry(facePx((width() - faceW) / 2), 0, facePx(faceW), facePx(H));
  const double rowH = H - kSectionHeight * s;
  // x stays unrounded so that rounding errors do not add up: strips of 76 at scale 1.1 start at 0,
  // 83.6, 167.2 and 250.8, drawn at 0, 84, 167 and 251.
  double x = 0;
  for (ChannelStrip* strip : strips_) {
    strip->setGeometry(facePx(x), 0, facePx(layout_.stripWidth * s), facePx(rowH));
    x += layout_.stripWidth * s;
  }
  if (master_) {
    const QSize m = master_->sizeHint();
    master_->setGeometry(facePx(x + (faceW - x - m.width()) / 2), facePx((rowH - m.height()) / 2), m.width(),
                         m.height());
  }
  // The height is a difference of two rounded values, so the section ends exactly at the bottom
  // edge of the face.
  section_->setGeometry(0, facePx(rowH), facePx(faceW), facePx(H) - facePx(rowH));
}

}  // namespace kavrel::widgets
