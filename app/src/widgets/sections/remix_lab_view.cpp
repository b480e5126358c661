/*
 * Builds the remix page once and then keeps it in step with two sources of state: the controller,
 * which holds slots, slices, pad position and stem mutes, and the studio services, which hold
 * groove template, target BPM and bounce status. Keys, pad and strips write to these and never
 * store a result in the view; the new state comes back through change signals. The controller's
 * signal runs the full refresh, while frame ticks and service changes run only refreshProducerBar.
 * Capture block and pad are placed by hand in resizeEvent, so their fixed heights must agree with
 * the height the panel reports to the layout.
 */
#include "widgets/sections/remix_lab_view.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/sections/section_parts.h"
#include "widgets/sections/studio_live_tools.h"
#include "widgets/waveform/layer_waveform_strip.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelDeckId;
using app::KavrelStemRole;

namespace {

// A name is both the text on the key and the value given to and compared with the service's
// template, so changing the wording also changes what is stored. Its position is the key's index
// in templates_.
const QStringList& grooveTemplates() {
  static const QStringList all{QStringLiteral("Peak Tech House"), QStringLiteral("Afro Percussive"),
                               QStringLiteral("Garage 2-Step"), QStringLiteral("Melodic Warehouse")};
  return all;
}


// Uses a decimal point whatever the system locale is, as QString::number does.
QString remixOneDecimal(double v) { return QString::number(v, 'f', 1); }

// The capture slots and the slicer, laid out by hand in the width they get.
class CaptureBlock : public QWidget {
 public:
  // The bottom edge of the slice row: it starts at 92 and is 46 high. PerformPanel reserves this
  // height, so a change to the rows in resizeEvent has to be carried over here.
  static constexpr int kHeight = 138;
  explicit CaptureBlock(QWidget* parent) : QWidget(parent) {}
  // Takes pointers to widgets that are already children of this block; it does not take ownership
  // or move them. They get their places at the next resize event.
  void setParts(SectionText* captureHeading, std::array<DeckKey*, 4> slotKeys, SectionText* slicerHeading,
                std::array<DeckKey*, 8> slices) {
    captureHeading_ = captureHeading;
    slots_ = slotKeys;
    slicerHeading_ = slicerHeading;
    slices_ = slices;
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // A resize can come before setParts. The parts are set together, so testing one of them is
    // enough.
    if (captureHeading_ == nullptr) return;
    const int w = width();
    captureHeading_->setGeometry(0, 0, w, 14);
    // Three gaps of 6 between four slots. At a width of 600 a slot is (600 - 18) / 4 = 145.5 wide
    // and the second starts at 151.5. Working in fractions keeps rounding errors from adding up
    // along the row, and toAlignedRect grows each key outwards to whole units, here from 151 to
    // 297.
    const double slotW = (w - 3 * 6.0) / 4;
    for (int i = 0; i < 4; ++i)
      slots_[static_cast<std::size_t>(i)]->setGeometry(QRectF(i * (slotW + 6), 18, slotW, 48).toAlignedRect());
    slicerHeading_->setGeometry(0, 74, w, 14);
    // The same with seven gaps of 4 between eight slices: (600 - 28) / 8 = 71.5 at a width of 600.
    const double sliceW = (w - 7 * 4.0) / 8;
    for (int i = 0; i < 8; ++i)
      slices_[static_cast<std::size_t>(i)]->setGeometry(QRectF(i * (sliceW + 4), 92, sliceW, 46).toAlignedRect());
  }

 private:
  SectionText* captureHeading_ = nullptr;
  std::array<DeckKey*, 4> slots_{};
  SectionText* slicerHeading_ = nullptr;
  std::array<DeckKey*, 8> slices_{};
};

// From 600 units of width a 152-unit row (capture and slicer 62 parts, pad 38 parts, 10 apart);
// narrower, a column with the pad 112 units high below.
class PerformPanel : public QWidget {
 public:
  PerformPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("remix_perform_panel"));
    // The height is fixed for a given width but differs between the two arrangements, so the
    // policy has to announce that it depends on the width.
    QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Fixed);
    p.setHeightForWidth(true);
    setSizePolicy(p);
  }
  // Must be called before the panel is first laid out, because resizeEvent uses both pointers
  // without a test.
  void setParts(QWidget* capture, QWidget* pad) {
    capture_ = capture;
    pad_ = pad;
  }
  // The narrow height is 138 + 10 + 112 = 260. The limit of 600 and these heights must stay the
  // same as in resizeEvent, or the panel would be given a height that its arrangement does not
  // fill or overruns.
  static int heightFor(int width) { return width >= 600 ? 152 : CaptureBlock::kHeight + 10 + 112; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightFor(width); }
  QSize sizeHint() const override { return {600, heightFor(600)}; }
  QSize minimumSizeHint() const override { return {200, heightFor(200)}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int w = width();
    if (w >= 600) {
      const double free = w - 10.0;
      // At a width of 810 there are 800 units to share: the capture block gets 496, and the pad
      // starts at 506 with 304. The pad takes whatever is left, so rounding never leaves a gap at
      // the right edge.
      const int left = static_cast<int>(std::round(free * 62 / 100));
      // The block is 14 units lower than the row, so it sits 7 down to be centred beside the pad.
      capture_->setGeometry(0, (152 - CaptureBlock::kHeight) / 2, left, CaptureBlock::kHeight);
      pad_->setGeometry(left + 10, 0, w - left - 10, 152);
    } else {
      capture_->setGeometry(0, 0, w, CaptureBlock::kHeight);
      pad_->setGeometry(0, CaptureBlock::kHeight + 10, w, 112);
    }
  }

 private:
  QWidget* capture_ = nullptr;
  QWidget* pad_ = nullptr;
};

}  // namespace

// ---- Mastering readout ----

QString masteringReadoutText(const app::KavrelControllerState& s, double gainReductionDb, bool hasTelemetry) {
  // A value that is not finite shows as a dash instead of "nan" or "inf".
  const auto reading = [](double v, const char* unit) {
    return std::isfinite(v) ? remixOneDecimal(v) + QLatin1Char(' ') + QLatin1String(unit) : QStringLiteral("–");
  };
  // Loudness also needs telemetry, whereas true peak and gain reduction depend just on being
  // finite.
  const QString loudness = hasTelemetry ? reading(s.masterLufs, "LUFS") : QStringLiteral("–");
  const double gr = gainReductionDb;
  // The sign is taken off and a minus put in front, so 2.5 and -2.5 both read as "-2.5 dB".
  const QString reduction = std::isfinite(gr) ? QStringLiteral("-") + remixOneDecimal(std::abs(gr)) + QStringLiteral(" dB")
                                              : QStringLiteral("–");
  // With -8.04, -1 and 2.5 this gives "MASTER -8.0 LUFS · TP -1.0 dBTP · GR -2.5 dB".
  return QStringLiteral("MASTER %1 · TP %2 · GR %3").arg(loudness, reading(s.masterTruePeakDb, "dBTP"), reduction);
}

// ---- Stem solo ----

bool isDeckAStemSoloed(const KavrelController& controller, int role) {
  // Solo is not stored anywhere; it is read off the mutes. A stem counts as soloed when it is open
  // and the other three are muted, so mutes of yes, yes, no, yes solo stem 2 and no other. A role
  // outside 0 to 3 is never soloed.
  const auto& muted = controller.deck(KavrelDeckId::a).stemMuted;
  if (role < 0 || role > 3 || muted[static_cast<std::size_t>(role)]) return false;
  for (int k = 0; k < 4; ++k)
    if (k != role && !muted[static_cast<std::size_t>(k)]) return false;
  return true;
}

// Soloing mutes the other three stems and opens this one; a second call opens all four. Earlier
// mutes are not remembered: with just stem 2 muted, soloing stem 2 flips all four, and calling
// again leaves none muted.
void toggleDeckAStemSolo(KavrelController& controller, int role) {
  if (role < 0 || role > 3) return;
  // Decided once before the loop, because the toggles below change the very mutes it is derived
  // from.
  const bool soloed = isDeckAStemSoloed(controller, role);
  for (int k = 0; k < 4; ++k) {
    const bool muted = controller.deck(KavrelDeckId::a).stemMuted[static_cast<std::size_t>(k)];
    const bool wantMuted = soloed ? false : k != role;
    // The controller offers a toggle and not a setter, so a stem that is already as wanted must be
    // left alone or it would flip the wrong way.
    if (muted != wantMuted) controller.toggleStemMute(KavrelDeckId::a, static_cast<KavrelStemRole>(k));
  }
}

// ---- X/Y pad ----

QPointF XyFxPadPainter::puckCentre(QSizeF size) const {
  // The finite test has to come first, since clamping a NaN returns NaN. The limits keep the dot 5
  // percent away from the edges, which affects the drawing and not the stored values.
  const double cx = std::clamp(std::isfinite(x) ? x : 0.5, 0.05, 0.95);
  const double cy = std::clamp(std::isfinite(y) ? y : 0.5, 0.05, 0.95);
  // y grows upwards in the controller and downwards on screen. On a pad of 300 by 152, x = 1 and y
  // = 0 end up at (285, 144.4), near the bottom right corner.
  return {cx * size.width(), (1 - cy) * size.height()};
}

void XyFxPadPainter::paint(QPainter& p, QSizeF size) const {
  const double w = size.width(), h = size.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(withOpacity(border, 0.4), 0.8));
  // Three lines each way, at a quarter, a half and three quarters; the outer edges belong to the
  // frame drawn by the surface.
  for (int i = 1; i < 4; ++i) {
    p.drawLine(QPointF(w * i / 4, 0), QPointF(w * i / 4, h));
    p.drawLine(QPointF(0, h * i / 4), QPointF(w, h * i / 4));
  }
  const QPointF c = puckCentre(size);
  const QColor cross = active ? deckC : deckA;
  p.setPen(QPen(withOpacity(cross, 0.55), 1));
  p.drawLine(QPointF(c.x(), 0), QPointF(c.x(), h));
  p.drawLine(QPointF(0, c.y()), QPointF(w, c.y()));
  p.setPen(Qt::NoPen);
  p.setBrush(cross);
  p.drawEllipse(c, 6, 6);
  p.setBrush(Qt::white);
  p.drawEllipse(c, 2.5, 2.5);
  p.setPen(deckA);
  p.setFont(deckMonoFont(10, 700));
  const QFontMetricsF fm(p.font());
  // drawText takes the baseline, so the ascent is added to put the top of the text 6 units below
  // the edge.
  p.drawText(QPointF(8, 6 + fm.ascent()), label);
  p.restore();
}

XyFxPadSurface::XyFxPadSurface(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("xy_fx_pad_surface"));
  setAccessibleName(QStringLiteral("X/Y PRO FX PAD"));
  setMouseTracking(false);
  // Gives refresh a real picture to compare with, so that the first call does not repaint without
  // a difference.
  last_ = painter();
}

// Collects what the drawing depends on into one value. refresh compares two of these and
// paintEvent draws from a fresh one, so something new to be drawn has to be added here to show up.
XyFxPadPainter XyFxPadSurface::painter() const {
  const SectionColours c = sectionColoursOf(controller_);
  const app::KavrelControllerState& s = controller_.state();
  XyFxPadPainter p;
  p.x = s.xyFxPadX;
  p.y = s.xyFxPadY;
  p.active = s.xyFxPadActive;
  p.label = QStringLiteral("SPACE") + QStringLiteral(" · X/Y PRO FX PAD");
  p.deckA = c.deckA;
  p.deckB = c.deckB;
  p.deckC = c.deckC;
  p.border = c.edge;
  return p;
}

// The controller reports changes of many kinds, and this passes on just those that alter the pad.
// last_ is replaced only when a repaint is asked for, and repaints_ counts these requests.
void XyFxPadSurface::refresh() {
  const XyFxPadPainter next = painter();
  if (!next.shouldRepaint(last_)) return;
  last_ = next;
  ++repaints_;
  update();
}

void XyFxPadSurface::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const SectionColours c = sectionColoursOf(controller_);
  const XyFxPadPainter pad = painter();
  // A pen is centred on its path, so the frame is moved in by half the pen's width to keep the
  // border whole: 0.75 while active, 0.5 otherwise.
  const double bw = pad.active ? 1.5 : 1.0;
  const QRectF frame = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  p.setPen(QPen(pad.active ? pad.deckC : pad.border, bw));
  p.setBrush(c.well.darker(c.daylight ? 102 : 115));
  p.drawRoundedRect(frame, 8, 8);
  p.setClipRect(rect());
  pad.paint(p, size());
}

void XyFxPadSurface::send(QPointF at) {
  // The lower bound of 1 avoids a division by zero on a pad without size. The y axis is turned
  // round here, and puckCentre turns it back for drawing.
  const double w = std::max(1, width()), h = std::max(1, height());
  controller_.updateXyFxPad(true, at.x() / w, 1 - at.y() / h);
}

void XyFxPadSurface::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  // Pressing already moves the puck to the pointer; no drag is needed.
  dragging_ = true;
  send(e->position());
}

void XyFxPadSurface::mouseMoveEvent(QMouseEvent* e) {
  // Moves also arrive while another button is held, so the flag set by a left press decides.
  if (dragging_) send(e->position());
}

void XyFxPadSurface::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  dragging_ = false;
  // Letting go switches the effect off but sends back the position the controller already has, so
  // the puck stays where the last move put it.
  const app::KavrelControllerState& s = controller_.state();
  controller_.updateXyFxPad(false, s.xyFxPadX, s.xyFxPadY);
}

// ---- The view ----

RemixLabView::RemixLabView(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), services_(studioLiveToolsOf(controller)) {
  setObjectName(QStringLiteral("remix_lab_view"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 10, 12, 10);
  root->setSpacing(8);
  title_ = new SectionText(QStringLiteral("remix_lab_title"), this);
  title_->setText(QStringLiteral("Remix Lab · 1-Click Stem House Remix, Live Capture & Mastering Meter"));
  root->addWidget(title_);

  // Producer bar.
  producer_ = new SectionPanel(QStringLiteral("remix_house_producer_bar"), this);
  auto* flow = new FlowLayout(producer_, 6, 6);
  flow->setContentsMargins(10, 8, 10, 8);
  for (int i = 0; i < grooveTemplates().size(); ++i) {
    const QString name = grooveTemplates()[i];
    // The object name is the template in lower case with underscores for spaces, so "Garage
    // 2-Step" becomes remix_tpl_garage_2-step. Renaming a template renames its key too.
    templates_[static_cast<std::size_t>(i)] = makeSectionKey(
        producer_, QStringLiteral("remix_tpl_") + name.toLower().replace(QLatin1Char(' '), QLatin1Char('_')), name,
        [this, name](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, name, services_.remixGrooveTemplate() == name, c.deckA, v, 9.5);
        },
        [this, name] { services_.setRemixGrooveTemplate(name); });
    templates_[static_cast<std::size_t>(i)]->setMinimumWidth(templates_[static_cast<std::size_t>(i)]->minimumWidth() + 6);
    flow->addWidget(templates_[static_cast<std::size_t>(i)]);
  }
  // Makes the face for the two BPM keys, which have no selected state and so pass false and no
  // tint.
  const auto plainKey = [this](const QString& text) {
    return [this, text](const design::PressVisual& v) {
      return sectionChipFace(sectionColoursOf(controller_), text, false, QColor(), v, 11);
    };
  };
  // The step starts from the value held by the service, not from the readout, which shows a
  // rounded number.
  bpmDown_ = makeSectionKey(producer_, QStringLiteral("remix_bpm_down_btn"), QStringLiteral("Decrease Remix BPM"),
                            plainKey(QStringLiteral("-")),
                            [this] { services_.setRemixTargetBpm(services_.remixTargetBpm() - 2); });
  bpmDown_->setMinimumWidth(30);
  flow->addWidget(bpmDown_);
  bpmText_ = new SectionText(QStringLiteral("remix_target_bpm_readout"), producer_);
  flow->addWidget(bpmText_);
  bpmUp_ = makeSectionKey(producer_, QStringLiteral("remix_bpm_up_btn"), QStringLiteral("Increase Remix BPM"),
                          plainKey(QStringLiteral("+")),
                          [this] { services_.setRemixTargetBpm(services_.remixTargetBpm() + 2); });
  bpmUp_->setMinimumWidth(30);
  flow->addWidget(bpmUp_);
  bounce_ = makeSectionKey(
      producer_, QStringLiteral("remix_bounce_vault_btn"), QStringLiteral("Bounce Stem House Remix to Mashup Vault"),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        return sectionFilledFace(QStringLiteral("1-Click Bounce → Vault"), c.deckA, c.onAmber, v, 10);
      },
      [this] { services_.startStemHouseRemixBounce(); });
  flow->addWidget(bounce_);
  mastering_ = new SectionText(QStringLiteral("remix_mastering_meter_readout"), producer_);
  flow->addWidget(mastering_);
  status_ = new SectionText(QStringLiteral("remix_bounce_status"), producer_);
  flow->addWidget(status_);
  // The bar wraps its keys into further rows when narrow, so its height depends on its width.
  QSizePolicy barPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  barPolicy.setHeightForWidth(true);
  producer_->setSizePolicy(barPolicy);
  root->addWidget(producer_);

  // Capture slots, slicer and pad.
  auto* perform = new PerformPanel(this);
  // PerformPanel and CaptureBlock are local to this source file, so the typed pointers are kept in
  // local variables for the setParts calls further down.
  perform_ = perform;
  auto* capture = new CaptureBlock(perform);
  captureBlock_ = capture;
  captureBlock_->setObjectName(QStringLiteral("remix_capture_block"));
  captureHeading_ = new SectionText(QStringLiteral("remix_capture_heading"), captureBlock_);
  captureHeading_->setText(QStringLiteral("LIVE REMIX CAPTURE SLOTS (BEAT-SYNCED LOOP / STEM STASH)"));
  slicerHeading_ = new SectionText(QStringLiteral("remix_slicer_heading"), captureBlock_);
  slicerHeading_->setText(QStringLiteral("8-BAR PHRASE SLICER"));
  for (int i = 0; i < 4; ++i) {
    // The face function settles the colours alone and leaves the text empty, because the painter
    // set below writes two lines that a single face text could not hold.
    slots_[static_cast<std::size_t>(i)] = makeSectionKey(
        captureBlock_, QStringLiteral("live_remix_slot_%1").arg(i), QString(),
        [this, i](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          const app::KavrelControllerState& s = controller_.state();
          const bool on = s.liveRemixSlots[static_cast<std::size_t>(i)];
          DeckKeyFace f = sectionChipFace(c, QString(), on, c.stem(i), v, 9);
          f.text.clear();
          return f;
        },
        [this, i] { controller_.toggleLiveRemixSlot(i); });
    // The painter captures the key it is installed on, so that it can draw that key's current face
    // first.
    DeckKey* key = slots_[static_cast<std::size_t>(i)];
    // Two lines: the slot number and state, then its name.
    key->setPainter([this, i, key](QPainter& p, const QRectF& box, const design::PressVisual& v) {
      const SectionColours c = sectionColoursOf(controller_);
      const app::KavrelControllerState& s = controller_.state();
      const bool on = s.liveRemixSlots[static_cast<std::size_t>(i)];
      // Background and border go down before the text, which would otherwise be covered.
      paintDeckKeyFace(p, box, key->face());
      const QColor ink = on ? c.stem(i) : c.ink;
      p.setPen(ink);
      p.setFont(deckMonoFont(9.5, 700));
      // The padded box is split in half: state above, name below.
      const QRectF inner = box.adjusted(8, 5, -8, -5);
      p.drawText(QRectF(inner.left(), inner.top(), inner.width(), inner.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
                 QStringLiteral("SLOT %1 · %2").arg(i + 1).arg(on ? QStringLiteral("PLAY") : QStringLiteral("CAP")));
      p.setPen(on ? ink : c.muted);
      p.setFont(deckSansFont(10, 600));
      // value returns an empty string when the list is shorter than the slot number, so a missing
      // label leaves the line blank.
      const QString name = s.liveRemixSlotLabels.value(i);
      p.drawText(QRectF(inner.left(), inner.center().y(), inner.width(), inner.height() / 2),
                 Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(p.font()).elidedText(name, Qt::ElideRight, inner.width()));
      (void)v;
    });
  }
  for (int i = 0; i < 8; ++i) {
    // Slice i is labelled 2i + 1, so the eight keys run B1, B3 and so on up to B15. The key name
    // and the painted text use the same formula and must be changed together.
    slices_[static_cast<std::size_t>(i)] = makeSectionKey(
        captureBlock_, QStringLiteral("remix_slice_%1").arg(i), QStringLiteral("B%1").arg(2 * i + 1),
        [this, i](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          const bool muted = controller_.state().remixSliceMuted[static_cast<std::size_t>(i)];
          // The opposite of the capture slots: a slice is lit when its flag is not set. Six stem
          // colours are used in turn, so slices 6 and 7 repeat those of 0 and 1.
          DeckKeyFace f = sectionChipFace(c, QString(), !muted, c.stem(i % 6), v, 9);
          return f;
        },
        [this, i] { controller_.toggleRemixSliceMute(i); });
    DeckKey* key = slices_[static_cast<std::size_t>(i)];
    key->setPainter([this, i, key](QPainter& p, const QRectF& box, const design::PressVisual&) {
      const SectionColours c = sectionColoursOf(controller_);
      const bool muted = controller_.state().remixSliceMuted[static_cast<std::size_t>(i)];
      paintDeckKeyFace(p, box, key->face());
      // Picks the same colour as the face above, or a faded one when muted, so text and border
      // agree.
      const QColor ink = muted ? withOpacity(c.muted, 0.6) : c.stem(i % 6);
      p.setPen(ink);
      p.setFont(deckMonoFont(10, 700));
      p.drawText(QRectF(box.left(), box.top() + 4, box.width(), box.height() / 2 - 2), Qt::AlignCenter,
                 QStringLiteral("B%1").arg(2 * i + 1));
      p.setFont(deckMonoFont(9, 600));
      p.drawText(QRectF(box.left(), box.center().y(), box.width(), box.height() / 2 - 4), Qt::AlignCenter,
                 muted ? QStringLiteral("M") : QStringLiteral("ON"));
    });
  }
  // The arrays are passed by value, so this must come after both loops; called earlier, the block
  // would keep null pointers and use them at its first resize.
  capture->setParts(captureHeading_, slots_, slicerHeading_, slices_);
  pad_ = new XyFxPadSurface(controller_, perform);
  perform->setParts(captureBlock_, pad_);
  root->addWidget(perform);

  // Deck A's stem strips.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("remix_stem_strips"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget(scroll);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The spec gets its fixed parts here: role, label, deck, sizes and callbacks. Gain, mute, solo
  // and theme are filled in by refresh.
  for (int role = 0; role < 4; ++role) {
    app::LayerStripSpec spec;
    spec.role = static_cast<KavrelStemRole>(role);
    spec.label = QStringLiteral("Deck A · ") + app::stemRoleLabel(spec.role);
    spec.deck = KavrelDeckId::a;
    spec.height = 44;
    spec.bottomGap = 4;
    // The callbacks hold the role by value, since they are called long after the loop has ended.
    spec.onGain = [this, role](double g) { controller_.setStemGain(KavrelDeckId::a, static_cast<KavrelStemRole>(role), g); };
    spec.onMute = [this, role] { controller_.toggleStemMute(KavrelDeckId::a, static_cast<KavrelStemRole>(role)); };
    spec.onSolo = [this, role] { toggleDeckAStemSolo(controller_, role); };
    auto* strip = new app::LayerWaveformStrip(controller_, spec, list);
    strip->setObjectName(QStringLiteral("remix_stem_strip_") + QString::number(role));
    strips_[static_cast<std::size_t>(role)] = strip;
    column->addWidget(strip);
  }
  column->addStretch(1);
  // setWidget turns background filling on for the list, so the next line has to follow it.
  scroll->setWidget(list);
  list->setAutoFillBackground(false);
  root->addWidget(scroll, 1);

  connect(&controller_, &KavrelController::changed, this, &RemixLabView::refresh);
  // Meter readings move without a change of controller state, so each frame tick updates the bar.
  // Slots, slices, pad and strips are left out to keep that work small.
  connect(&controller_.frameTicks(), &app::ValueNotifierBase::changed, this, &RemixLabView::refreshProducerBar);
  // The signal is given as a meta method, which requires the slot in the same form. The text must
  // match the slot's signature for the lookup to find it.
  const app::Listenable changes = services_.changes();
  connect(changes.object, changes.signal, this, metaObject()->method(metaObject()->indexOfSlot("refreshProducerBar()")));
  // Sets the first colours, texts and strip values, which the constructor has left open until now.
  refresh();
}

void RemixLabView::refreshProducerBar() {
  const SectionColours c = sectionColoursOf(controller_);
  producer_->setLook(c.well.darker(c.daylight ? 102 : 112), c.edge, 1);
  // The chosen template lives in the service, so the keys are redrawn here and not just in
  // refresh.
  for (DeckKey* k : templates_) k->update();
  // Rounded for display alone, so 125.5 reads as 126 BPM while the service keeps its exact value.
  bpmText_->setText(QStringLiteral("%1 BPM").arg(qRound(services_.remixTargetBpm())));
  bpmText_->setStyle(c.deckA, deckMonoFont(12, 700));
  mastering_->setText(masteringReadoutText(controller_.state(), app::KavrelPhase12ControllerExt::limiterGainReductionDb(controller_),
                                           controller_.engineSession().hasTelemetry()));
  mastering_->setStyle(c.ink, deckMonoFont(10.5, 600));
  const QString status = services_.remixStatusText();
  status_->setText(status);
  status_->setStyle(c.muted, deckSansFont(10, 500));
  // An empty status is hidden instead of being kept as a blank item in the bar.
  status_->setVisible(!status.isEmpty());
}

void RemixLabView::refresh() {
  const SectionColours c = sectionColoursOf(controller_);
  title_->setStyle(c.ink, deckSansFont(16, 700));
  captureHeading_->setStyle(c.muted, deckMonoFont(9.5, 700));
  slicerHeading_->setStyle(c.muted, deckMonoFont(9.5, 700));
  // Called here too, because a theme change arrives through the controller and the bar's colours
  // have to follow it.
  refreshProducerBar();
  const app::KavrelControllerState& s = controller_.state();
  for (int i = 0; i < 4; ++i) {
    DeckKey* k = slots_[static_cast<std::size_t>(i)];
    // The slot text is drawn by a painter, so the same words are set as the label for assistive
    // tools. Slot index 1 while playing gives "SLOT 2 · PLAY" followed by its name.
    k->setSemanticLabel(QStringLiteral("SLOT %1 · %2 %3")
                            .arg(i + 1)
                            .arg(s.liveRemixSlots[static_cast<std::size_t>(i)] ? QStringLiteral("PLAY") : QStringLiteral("CAP"),
                                 s.liveRemixSlotLabels.value(i)));
    k->update();
  }
  for (DeckKey* k : slices_) k->update();
  pad_->refresh();
  const app::KavrelDeckState& a = controller_.deck(KavrelDeckId::a);
  for (int role = 0; role < 4; ++role) {
    app::LayerWaveformStrip* strip = strips_[static_cast<std::size_t>(role)];
    // Starting from the strip's own spec keeps the label, sizes and callbacks set in the
    // constructor.
    app::LayerStripSpec spec = strip->spec();
    const double gain = a.stemGains[static_cast<std::size_t>(role)];
    const bool muted = a.stemMuted[static_cast<std::size_t>(role)];
    // Depends on the mutes of the other stems as well: with stems 0 and 1 muted, muting stem 3
    // also turns on the solo mark of stem 2. So each strip is checked, not just the one that was
    // touched.
    const bool solo = isDeckAStemSoloed(controller_, role);
    // Comparing the gains exactly is fine because the stored value is a plain copy of the state. A
    // strip with nothing new is skipped and gets no new spec. A further field taken from the state
    // must be added to this test, or its changes would be missed.
    if (spec.gain == gain && spec.muted == muted && spec.solo == solo && spec.daylight == c.daylight) continue;
    spec.gain = gain;
    spec.muted = muted;
    spec.solo = solo;
    spec.daylight = c.daylight;
    strip->setSpec(std::move(spec));
  }
}

}  // namespace kavrel::widgets
