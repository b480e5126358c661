/*
 * Lays out the drum step grid, the clip looper and their controls, and keeps them in line with
 * three sources: the controller's state, the routine pack's stored step values and the live tools
 * port. Keys hold no copy of that state: their painters read it at paint time, so a change needs
 * only an update() call, while accessibility labels and readout texts must be set again. Taps
 * write to the controller or a service, and the view's slots answer the change signals. The moving
 * playhead has its own, narrower path that repaints cells only when the step or the running flag
 * changes.
 */
#include "widgets/sections/studio_groove_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "performance/routines/routine_pack_service.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/sections/section_parts.h"
#include "widgets/sections/studio_live_tools.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelPatternKit;

namespace {

constexpr double kGridPad = 10;
constexpr double kGridLabelColumn = 52;
constexpr double kGridCellHeight = 20;
constexpr double kGridRowGap = 4;
constexpr double kMinGridWidth = 560;
constexpr int kLooperTileWidth = 78;

// The chips appear in this order, and entry i pairs with kits_[i] in the view, which has room for
// four. A further kit needs a larger kits_ and a case in kitName.
constexpr std::array<KavrelPatternKit, 4> kKits{KavrelPatternKit::tr808, KavrelPatternKit::tr909,
                                                KavrelPatternKit::techHouse, KavrelPatternKit::afroPerc};

// Used as the tail of the chip's object name, so a changed string renames the widget. A value
// outside the four cases gives an empty string.
QString kitName(KavrelPatternKit kit) {
  switch (kit) {
    case KavrelPatternKit::tr808: return QStringLiteral("tr808");
    case KavrelPatternKit::tr909: return QStringLiteral("tr909");
    case KavrelPatternKit::techHouse: return QStringLiteral("techHouse");
    case KavrelPatternKit::afroPerc: return QStringLiteral("afroPerc");
  }
  return {};
}

// The gap before step `s`: wider before each beat but the first.
double gapBefore(int s) { return s == 0 ? 0 : (s % 4 == 0 ? 5.0 : 1.5); }


// Steps are spoken from 1 and values as whole percentages: step 6 with velocity 0.55 and
// probability 1 reads "step 7 vel 55% prob 100%". The shown velocity is used, so a cell set only
// in the matrix reads 92%.
QString stepSemanticLabel(int lane, int step, const StepCellLook& look) {
  return QStringLiteral("%1 step %2 vel %3% prob %4%")
      .arg(app::patternLaneNames().value(lane))
      .arg(step + 1)
      .arg(qRound(look.shownVelocity * 100))
      .arg(qRound(look.probability * 100));
}

}  // namespace

// Merges two separate records of a step, the controller's on/off matrix and the routine pack's
// velocity and probability. Painting, labels and presses all go through here, so they agree on
// what counts as active.
StepCellLook stepCellLook(KavrelController& controller, int lane, int step) {
  const app::RoutinePackService& drums = app::RoutinePackService::of(controller);
  StepCellLook look;
  const auto& matrix = controller.state().patternMatrix;
  // The bounds are tested before the indexing, so a lane or step outside the matrix reads as off.
  look.matrixOn = lane >= 0 && lane < static_cast<int>(matrix.size()) && step >= 0 && step < app::kPatternSteps &&
                  matrix[static_cast<std::size_t>(lane)][static_cast<std::size_t>(step)];
  look.velocity = drums.drumStepVelocity(lane, step);
  look.probability = drums.drumStepProbability(lane, step);
  look.active = look.matrixOn || look.velocity > 0.05;
  // A stored velocity above 0.05 wins. Otherwise a matrix cell shows 0.92 and an unset one 0:
  // matrix on with velocity 0 gives 0.92, matrix on with 0.55 gives 0.55, matrix off with 0.03
  // gives 0 and stays inactive.
  look.shownVelocity = look.velocity > 0.05 ? look.velocity : (look.matrixOn ? 0.92 : 0.0);
  // Depends on the step alone, so the whole column lights across the lanes; a stopped sequencer
  // marks none, whatever step it last held.
  look.playhead = controller.state().studioSequencerOn && controller.state().sequencerStep == step;
  return look;
}

// The stage isn't stored but worked out from the current look, so the values written must land in
// the next branch. Off writes 0.95 at 1.0, which passes the > 0.7 test and becomes 0.55; that
// fails the test but still has probability above 0.85, so it becomes 0.85 at 0.5; the low
// probability then leads to the last branch. A matrix-only cell at full probability shows 0.92 and
// so joins at the 95 % stage.
void pressStepCell(KavrelController& controller, int lane, int step) {
  app::RoutinePackService& drums = app::RoutinePackService::of(controller);
  const StepCellLook look = stepCellLook(controller, lane, step);
  if (!look.active) {
    if (!look.matrixOn) controller.togglePatternMatrixCell(lane, step);
    drums.setDrumStep(lane, step, 0.95, 1.0);
  } else if (look.shownVelocity > 0.7 && look.probability > 0.85) {
    drums.setDrumStep(lane, step, 0.55, 1.0);
  } else if (look.probability > 0.85) {
    drums.setDrumStep(lane, step, 0.85, 0.5);
  } else {
    // The call flips the bit, so it is made only when the bit is on. If the bit stayed set, the
    // cell would still be active at the 0.92 fallback after its velocity was cleared.
    if (look.matrixOn) controller.togglePatternMatrixCell(lane, step);
    drums.setDrumStep(lane, step, 0.0, 1.0);
  }
}

// ---- The step grid ----

class StepGridPanel : public SectionPanel {
 public:
  StepGridPanel(KavrelController& controller, QWidget* parent)
      : SectionPanel(QStringLiteral("studio_step_grid"), parent), controller_(controller) {
    setMinimumWidth(static_cast<int>(kMinGridWidth));
    // Two pads, eight rows and seven gaps: 20 + 160 + 28 = 208 px. The view reads this back
    // through minimumHeight() to size the scroll area around the grid.
    const int h = static_cast<int>(std::ceil(2 * kGridPad + 8 * kGridCellHeight + 7 * kGridRowGap));
    setFixedHeight(h);
    for (int lane = 0; lane < app::kPatternLanes; ++lane)
      for (int step = 0; step < app::kPatternSteps; ++step) {
        auto* key = new DeckKey(this);
        key->setObjectName(QStringLiteral("pattern_cell_%1_%2").arg(lane).arg(step));
        // setGeometry won't go below a widget's minimum size, so the minimum is kept tiny to let
        // resizeEvent decide the cell width.
        key->setMinimumSize(1, 1);
        key->setPainter([this, lane, step](QPainter& p, const QRectF& box, const design::PressVisual& v) {
          paintCell(p, box, v, lane, step);
        });
        // Only changes state; the repaint and the new label come from the view's slots on the
        // change signals.
        key->setTap([this, lane, step] { pressStepCell(controller_, lane, step); });
        // Row by row, 16 to a lane: lane 3, step 9 is entry 57. The 128 entries and the literal 8
        // and 16 in the layout and paint loops rely on kPatternLanes being 8 and kPatternSteps 16.
        cells_[static_cast<std::size_t>(lane * 16 + step)] = key;
      }
    refreshLabels();
  }

  DeckKey* cell(int lane, int step) const { return cells_[static_cast<std::size_t>(lane * 16 + step)]; }

  // Repainting leaves the labels as they are, so this has to run whenever a velocity, probability
  // or matrix bit may have changed.
  void refreshLabels() {
    for (int lane = 0; lane < app::kPatternLanes; ++lane)
      for (int step = 0; step < app::kPatternSteps; ++step)
        cell(lane, step)->setSemanticLabel(stepSemanticLabel(lane, step, stepCellLook(controller_, lane, step)));
  }

  void repaintCells() {
    for (DeckKey* key : cells_) key->update();
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The gaps of one row add up to 33 px: three of 5 before steps 4, 8 and 12, and twelve of 1.5.
    double fixed = 0;
    for (int s = 0; s < 16; ++s) fixed += gapBefore(s);
    // What is left after pads, label column and gaps is split into 16: at the 560 px minimum
    // width, (560 - 20 - 52 - 33) / 16 = 28.4 px. The floor of 4 keeps the width positive on a
    // very narrow panel.
    const double cellW = std::max(4.0, (width() - 2 * kGridPad - kGridLabelColumn - fixed) / 16);
    for (int lane = 0; lane < 8; ++lane) {
      double x = kGridPad + kGridLabelColumn;
      const double y = kGridPad + lane * (kGridCellHeight + kGridRowGap);
      for (int step = 0; step < 16; ++step) {
        x += gapBefore(step);
        const QRectF r(x, y, cellW, kGridCellHeight);
        // x stays fractional and each rectangle is rounded outward on its own, so rounding errors
        // don't add up along the row.
        cell(lane, step)->setGeometry(r.toAlignedRect());
        x += cellW;
      }
    }
  }

  void paintEvent(QPaintEvent* e) override {
    const SectionColours c = sectionColoursOf(controller_);
    // Set before the base class paints, so the panel's ground follows the current theme without a
    // separate theme hook.
    setLook(c.well.darker(c.daylight ? 102 : 112), c.edge, 1);
    SectionPanel::paintEvent(e);
    QPainter p(this);
    p.setFont(deckMonoFont(9.5, 700));
    for (int lane = 0; lane < 8; ++lane) {
      p.setPen(c.stem(lane));
      // Uses the same row formula as resizeEvent (lane 3 starts at 10 + 3 * 24 = 82); change both
      // together or the names drift from their cells.
      const QRectF r(kGridPad, kGridPad + lane * (kGridCellHeight + kGridRowGap), kGridLabelColumn - 4, kGridCellHeight);
      p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, app::patternLaneNames().value(lane));
    }
  }

 private:
  void paintCell(QPainter& p, const QRectF& box, const design::PressVisual& v, int lane, int step) {
    const SectionColours c = sectionColoursOf(controller_);
    const StepCellLook look = stepCellLook(controller_, lane, step);
    const QColor laneColour = c.stem(lane);
    p.setRenderHint(QPainter::Antialiasing);
    // Louder steps are more opaque: 0.95 gives 0.14 + 0.228 = 0.368 and 0.55 gives 0.272.
    QColor fill = look.active ? withOpacity(laneColour, 0.14 + 0.24 * look.shownVelocity) : c.well;
    if (v.pressed) fill = fill.lighter(125);
    const double bw = look.playhead ? 1.8 : 0.9;
    const QColor border = look.playhead ? c.deckC : (look.active ? laneColour : c.edge);
    // The pen straddles the outline, so insetting by half its width keeps the thicker playhead
    // border inside the cell.
    const QRectF plate = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    p.setPen(QPen(border, bw));
    p.setBrush(fill);
    p.drawRoundedRect(plate, 3, 3);
    // The centre bar tells the stages apart by shape: narrower for a reduced chance, thinner for a
    // low velocity. 95 % draws 10 by 3, 55 % draws 10 by 2, and 85 % at half chance draws 6 by 3.
    const double barW = look.active && look.probability < 0.9 ? 6 : 10;
    const double barH = look.active && look.shownVelocity < 0.7 ? 2 : 3;
    p.setPen(Qt::NoPen);
    p.setBrush(look.active ? laneColour : withOpacity(c.edge, 0.4));
    p.drawRect(QRectF(box.center().x() - barW / 2, box.center().y() - barH / 2, barW, barH));
  }

  KavrelController& controller_;
  // Not owned here: the keys are Qt children of the panel and are deleted with it.
  std::array<DeckKey*, 128> cells_{};
};

// ---- The clip looper ----

class ClipLooperPanel : public SectionPanel {
 public:
  ClipLooperPanel(KavrelController& controller, StudioLiveToolsPort& services, QWidget* parent)
      : SectionPanel(QStringLiteral("studio_clip_looper_grid"), parent), controller_(controller), services_(services) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);
    auto* head = new QHBoxLayout;
    heading_ = new SectionText(QStringLiteral("studio_clip_looper_heading"), this);
    heading_->setText(QStringLiteral("QUANTIZED CLIP LOOPER (16 SLOTS · LIVE CAPTURE)"));
    head->addWidget(heading_, 1);
    capture_ = makeSectionKey(
        this, QStringLiteral("studio_clip_capture_btn"), QStringLiteral("Capture Deck A Loop to Next Clip Slot"),
        [this](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, QStringLiteral("+ CAPTURE DECK A"), true, c.deckA, v, 9.5);
        },
        [this] {
          // Slots are read at the tap, so the choice reflects their present state. The first one
          // without a clip is taken; when all are full, or the list is empty, the target stays 0
          // and the capture goes to slot 0.
          const std::vector<StudioClipSlot> clipList = services_.clipSlots();
          int target = 0;
          for (const StudioClipSlot& s : clipList)
            if (!s.hasClip) {
              target = s.index;
              break;
            }
          services_.captureDeckLoopToClipSlot(target);
        });
    head->addWidget(capture_);
    layout->addLayout(head);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("studio_clip_looper_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* strip = new QWidget(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Sixteen tiles of 78 px and fifteen gaps of 6 make a strip 1338 px wide; a narrower view
    // scrolls, and in a wider one the stretch after the tiles keeps them to the left.
    for (int i = 0; i < 16; ++i) {
      DeckKey* tile = makeSectionKey(
          strip, QStringLiteral("studio_clip_slot_%1").arg(i), QString(),
          [this, i](const design::PressVisual& v) { return tileFace(i, v); }, [this, i] { services_.toggleClipSlot(i); });
      tile->setFixedSize(kLooperTileWidth, 40);
      tiles_[static_cast<std::size_t>(i)] = tile;
      row->addWidget(tile);
    }
    row->addStretch(1);
    scroll->setWidget(strip);
    // QScrollArea::setWidget turns this property on, so it has to be cleared afterwards for the
    // panel's ground to show through. The same order is kept for the grid and the upper area.
    strip->setAutoFillBackground(false);
    // Leaves room for the scroll bar below the 40 px tiles, so it doesn't cover them when it
    // appears.
    scroll->setFixedHeight(40 + scroll->horizontalScrollBar()->sizeHint().height() + 2);
    layout->addWidget(scroll);
    refresh();
  }

  // Tile faces are worked out again at paint time, so only the panel's look, the heading and the
  // labels are set here. A tile beyond the end of the list gets an empty label.
  void refresh() {
    const SectionColours c = sectionColoursOf(controller_);
    setLook(c.well.darker(c.daylight ? 102 : 112), c.edge, 1);
    heading_->setStyle(c.muted, deckMonoFont(9.5, 700));
    const std::vector<StudioClipSlot> clipList = services_.clipSlots();
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      tiles_[i]->setSemanticLabel(i < clipList.size() ? QStringLiteral("Clip ") + clipList[i].label : QString());
      tiles_[i]->update();
    }
    capture_->update();
  }

 private:
  DeckKeyFace tileFace(int i, const design::PressVisual& v) {
    const SectionColours c = sectionColoursOf(controller_);
    const std::vector<StudioClipSlot> clipList = services_.clipSlots();
    // With a list shorter than sixteen the tile draws a default slot: no label, not playing.
    const StudioClipSlot slot = i < static_cast<int>(clipList.size()) ? clipList[static_cast<std::size_t>(i)] : StudioClipSlot{};
    // The four colours repeat along the strip, so slots 1, 5, 9 and 13 share one.
    const QColor colour = c.stem(i % 4);
    DeckKeyFace f;
    f.fill = slot.isPlaying ? withOpacity(colour, v.pressed ? 0.4 : 0.28) : (v.pressed ? c.edge : c.well);
    f.border = slot.isPlaying ? colour : withOpacity(colour, 0.55);
    f.borderWidth = slot.isPlaying ? 1.4 : 1.0;
    f.radius = 6;
    f.insetH = 6;
    f.insetV = 4;
    f.font = deckSansFont(9, 700);
    f.textColour = slot.isPlaying ? colour : c.ink;
    const QString text = (slot.isPlaying ? QStringLiteral("▶ ") : QString()) + slot.label;
    // The text may take 78 - 12 - 2 = 64 px. The play mark is put in front before shortening, so a
    // long label loses its end and not the mark.
    f.text = QFontMetricsF(f.font).elidedText(text, Qt::ElideRight, kLooperTileWidth - 2 * f.insetH - 2);
    return f;
  }

  KavrelController& controller_;
  StudioLiveToolsPort& services_;
  SectionText* heading_ = nullptr;
  DeckKey* capture_ = nullptr;
  std::array<DeckKey*, 16> tiles_{};
};

// ---- The view ----

StudioGrooveView::StudioGrooveView(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller), services_(studioLiveToolsOf(controller)) {
  setObjectName(QStringLiteral("studio_section_view"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 10, 12, 10);
  root->setSpacing(8);

  // Header: titles on the left, kit chips, Link chip and play key on the right; wraps when narrow.
  auto* header = new QWidget(this);
  auto* headerFlow = new FlowLayout(header, 16, 6);
  auto* titles = new QWidget(header);
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(2);
  title_ = new SectionText(QStringLiteral("studio_title"), titles);
  title_->setText(QStringLiteral("Production Studio · 8-Lane Drum Machine & 16-Slot Clip Looper"));
  subtitle_ = new SectionText(QStringLiteral("studio_subtitle"), titles);
  subtitle_->setText(
      QStringLiteral("8-lane probability sequencer (TR-808/909/Tech/Afro) · Quantized Clip Grid · Ableton Link Ready"));
  titleColumn->addWidget(title_);
  titleColumn->addWidget(subtitle_);
  headerFlow->addWidget(titles);

  auto* controls = new QWidget(header);
  auto* controlRow = new FlowLayout(controls, 6, 6);
  for (std::size_t i = 0; i < kKits.size(); ++i) {
    const KavrelPatternKit kit = kKits[i];
    kits_[i] = makeSectionKey(
        controls, QStringLiteral("studio_kit_") + kitName(kit), app::patternKitLabel(kit),
        [this, kit](const design::PressVisual& v) {
          const SectionColours c = sectionColoursOf(controller_);
          return sectionChipFace(c, app::patternKitLabel(kit), controller_.state().patternKit == kit, c.deckA, v);
        },
        [this, kit] { controller_.setPatternKit(kit); });
    kits_[i]->setMinimumWidth(kits_[i]->minimumWidth() + 4);
    controlRow->addWidget(kits_[i]);
  }
  link_ = makeSectionKey(
      controls, QStringLiteral("studio_ableton_link_chip"), QStringLiteral("ABLETON LINK"),
      [this](const design::PressVisual& v) {
        return sectionChipFace(sectionColoursOf(controller_), QStringLiteral("ABLETON LINK"), false, QColor(), v, 9.5);
      },
      [this] { controller_.toggleAbletonLink(); });
  controlRow->addWidget(link_);
  // The label is left empty because it depends on the running state; refresh sets it.
  play_ = makeSectionKey(
      controls, QStringLiteral("studio_play_pattern_btn"), QString(),
      [this](const design::PressVisual& v) {
        const SectionColours c = sectionColoursOf(controller_);
        const bool running = controller_.state().studioSequencerOn;
        DeckKeyFace f = sectionFilledFace(running ? QStringLiteral("Stop Pattern") : QStringLiteral("Play Pattern"),
                                          running ? c.deckB : c.deckA, c.onAmber, v);
        f.icon = running ? DeckKeyIcon::none : DeckKeyIcon::play;
        f.iconSize = 10;
        f.iconColour = c.onAmber;
        // The stop mark is a character in the text, not an icon, which is why the icon is switched
        // off while running.
        if (running) f.text = QStringLiteral("■  Stop Pattern");
        return f;
      },
      [this] { controller_.toggleStudioSequencer(); });
  play_->setMinimumWidth(130);
  controlRow->addWidget(play_);
  headerFlow->addWidget(controls);
  root->addWidget(header);

  // Upper area: grid, swing and tempo, clip looper; scrolls vertically.
  auto* upper = new QScrollArea(this);
  upper->setObjectName(QStringLiteral("studio_upper_scroll"));
  upper->setFrameShape(QFrame::NoFrame);
  upper->setWidgetResizable(true);
  upper->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  upper->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(upper);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  gridScroll_ = new QScrollArea(content);
  gridScroll_->setObjectName(QStringLiteral("studio_step_grid_scroll"));
  gridScroll_->setFrameShape(QFrame::NoFrame);
  gridScroll_->setWidgetResizable(true);
  gridScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  gridScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  gridScroll_->viewport()->setAutoFillBackground(false);
  grid_ = new StepGridPanel(controller_, gridScroll_);
  gridScroll_->setWidget(grid_);
  grid_->setAutoFillBackground(false);
  // Grid height plus the horizontal bar's height, so the bar doesn't hide the last lane when the
  // view is narrower than 560 px.
  gridScroll_->setFixedHeight(grid_->minimumHeight() + gridScroll_->horizontalScrollBar()->sizeHint().height());
  column->addWidget(gridScroll_);

  auto* swingRow = new QHBoxLayout;
  swingRow->setSpacing(10);
  swingText_ = new SectionText(QStringLiteral("studio_swing_readout"), content);
  swingRow->addWidget(swingText_);
  // The slider works in fractions up to 0.35, while the readout shows percent: 0.18 reads "SWING
  // 18%".
  swing_ = new SectionSlider(QStringLiteral("studio_swing_slider"), 0, 0.35, 130,
                             [this](double v) { controller_.setPatternSwing(v); }, content);
  swingRow->addWidget(swing_);
  swingRow->addStretch(1);
  tempoText_ = new SectionText(QStringLiteral("studio_master_tempo_readout"), content);
  swingRow->addWidget(tempoText_);
  column->addLayout(swingRow);

  looper_ = new ClipLooperPanel(controller_, services_, content);
  column->addWidget(looper_);
  column->addStretch(1);
  upper->setWidget(content);
  content->setAutoFillBackground(false);
  root->addWidget(upper, 58);

  root->addWidget(makeSectionLibraryPane(controller_, this), 42);

  connect(&controller_, &KavrelController::changed, this, &StudioGrooveView::refresh);
  const app::Listenable changes = services_.changes();
  // The signal comes as a QMetaMethod, so the slot must be one too and is looked up by its text.
  // Renaming servicesChanged, or taking it out of the slots section, still compiles but leaves
  // this connection unmade.
  connect(changes.object, changes.signal, this, metaObject()->method(metaObject()->indexOfSlot("servicesChanged()")));
  connect(&app::RoutinePackService::of(controller_), &app::RoutinePackService::changed, this,
          &StudioGrooveView::servicesChanged);
  // The playhead follows the frame ticks; only a new step (or start and stop) repaints the grid.
  playhead_ = app::select({controller_.frameTicks().listenable()}, [this] {
    return std::pair<bool, int>(controller_.state().studioSequencerOn, controller_.state().sequencerStep);
  });
  connect(playhead_.get(), &app::SelectedValueBase::changed, this, [this] {
    ++playheadRepaints_;
    // Labels are left alone here, since they don't mention the playhead.
    grid_->repaintCells();
  });
  // Has to come last: it uses the widgets created above and gives the texts and colours their
  // first values.
  refresh();
}

StudioGrooveView::~StudioGrooveView() = default;

// Runs on each controller change and sets fonts and colours again along with the values, so a
// theme switch takes the same path as a tempo or kit change.
void StudioGrooveView::refresh() {
  const SectionColours c = sectionColoursOf(controller_);
  title_->setStyle(c.ink, deckSansFont(16, 700));
  subtitle_->setStyle(c.muted, deckSansFont(11, 500));
  const app::KavrelControllerState& s = controller_.state();
  swingText_->setText(QStringLiteral("SWING %1%").arg(qRound(s.patternSwing * 100)));
  swingText_->setStyle(c.ink, deckMonoFont(11, 700));
  swing_->setValueQuietly(s.patternSwing);
  tempoText_->setText(QStringLiteral("MASTER %1 BPM").arg(QString::number(s.masterBpm, 'f', 2)));
  tempoText_->setStyle(c.deckA, deckMonoFont(13, 700));
  for (DeckKey* k : kits_) k->update();
  link_->update();
  play_->update();
  play_->setSemanticLabel(s.studioSequencerOn ? QStringLiteral("Stop Pattern") : QStringLiteral("Play Pattern"));
  grid_->refreshLabels();
  grid_->repaintCells();
  // The lane names and the ground belong to the panel itself, not to its cells, so the panel is
  // asked to repaint as well.
  grid_->update();
  looper_->refresh();
}

// Covers just the parts that show service data, the step values and the clip slots; the header,
// swing and tempo come from the controller's state and are left to refresh.
void StudioGrooveView::servicesChanged() {
  grid_->refreshLabels();
  grid_->repaintCells();
  looper_->refresh();
}

}  // namespace kavrel::widgets
