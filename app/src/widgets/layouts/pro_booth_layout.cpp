/*
 * Builds the booth band and places the console's panes by hand, without a Qt layout inside the
 * console. The outer layout makes a new band when one of its four flags changes, and announces it
 * so that holders of the old console pointer can fetch the new one. The console copies the flags
 * it was built for, and its placement pass reads those copies, so the views that exist and the
 * geometry given to them agree. Resizes, pad mode notifications and a new notice inset only place
 * the views again; expanding or restoring the hardware library makes them again.
 */
#include "widgets/layouts/pro_booth_layout.h"

#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "hardware/hardware_controller.h"
#include "performance/routines/routine_pack_service.h"
#include "widgets/deck/deck_strip.h"
#include "widgets/layouts/waveforms_stems_layout.h"
#include "widgets/mixer/mixer_view.h"
#include "widgets/workspace/repaint_region.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

namespace {

using app::ExtendedPadMode;

// The pad modes that raise the deck row's share of the height from 54 to 58 in a low two-deck
// console.
bool needsPadRoom(ExtendedPadMode mode) {
  return mode == ExtendedPadMode::wordPads || mode == ExtendedPadMode::melodyPads ||
         mode == ExtendedPadMode::keyboard || mode == ExtendedPadMode::sampler;
}

int boothPx(double v) { return static_cast<int>(std::lround(v)); }

// Stacks `decks` left to right with equal widths and a 5 px gap inside `box`.
void placeBoothRow(const std::vector<QWidget*>& decks, QRectF box) {
  if (decks.empty()) return;
  const double n = static_cast<double>(decks.size());
  const double w = (box.width() - ProBoothConsole::kGap * (n - 1)) / n;
  for (std::size_t i = 0; i < decks.size(); ++i) {
    const double x = box.x() + static_cast<double>(i) * (w + ProBoothConsole::kGap);
    // The width is the difference of two rounded edges, so rounding errors don't add up along the
    // row. Two decks in 500 px at x 0 are 247.5 wide each: the first covers 0 to 248, the second
    // 253 to 500, and the gap stays 5. A box too narrow for its gaps gives width 0 instead of a
    // negative one.
    decks[i]->setGeometry(boothPx(x), boothPx(box.y()), std::max(0, boothPx(x + w) - boothPx(x)), std::max(0, boothPx(box.height())));
  }
}

}  // namespace

// ---- ProBoothConsole ----

ProBoothConsole::ProBoothConsole(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("pro_booth_console"));
  // The decks, the mixer, the library and the dock follow the hardware and the routines
  // themselves: the console makes its views again only when the library is expanded or put back,
  // and places them again when the pad modes may move the deck row's height. Making every view
  // of the booth again at each notification held the UI thread for longer than a frame (the
  // hardware session's start notifies once the booth is up).
  connect(&controller_.hardware(), &app::HardwareController::changed, this, [this] {
    // The hardware controller notifies for other changes too, so the flag is compared with the one
    // the present views were built for.
    if (controller_.hardware().libraryExpanded() != libraryAlone_) rebuild();
  });
  connect(&app::RoutinePackService::of(controller_), &app::RoutinePackService::changed, this, &ProBoothConsole::place);
  rebuild();
}

// Only decks A and B are asked for their pad mode, as a four-deck console returns before that. At
// a height of 600 the row gets 54 % of 594, rounded to 321 px, or 345 px when one of the two modes
// needs room.
int ProBoothConsole::deckRowFlex(double h) const {
  if (fourDeck_ || h >= kPadRoomBelowHeight) return 54;
  const auto& modes = app::RoutinePackService::of(controller_).padModes;
  const bool room = needsPadRoom(modes[static_cast<std::size_t>(app::deckIndex(app::KavrelDeckId::a))]) ||
                    needsPadRoom(modes[static_cast<std::size_t>(app::deckIndex(app::KavrelDeckId::b))]);
  return room ? 58 : 54;
}

void ProBoothConsole::rebuild() {
  // findChildren returns a list of its own, so retiring a view can't upset the walk. The child
  // named "retired_views" is passed over and stays in the console.
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->objectName() != QLatin1String("retired_views")) retireView(w);
  left_.clear();
  right_.clear();
  // The pointers are cleared before the new views are made, because some stay null: mixer and dock
  // while the library stands alone, the library while the auto-DJ workspace is expanded. place()
  // must branch on the same flags before it uses them.
  mixer_ = library_ = dock_ = nullptr;
  const app::KavrelControllerState& s = controller_.state();
  fourDeck_ = s.fourDeck;
  expanded_ = s.autoDjExpandedWorkspace;
  libraryAlone_ = controller_.hardware().libraryExpanded();
  // Each view is made inside its region.
  auto region = [this](const QString& name, auto&& make) {
    auto* r = RepaintRegion::around(name, this, make);
    // No Qt layout manages these children, and a child added to a parent that is already visible
    // stays hidden until it is shown.
    r->show();
    return r;
  };
  auto library = [this](QWidget* parent) { return makeCrateBrowser(controller_, false, parent); };
  if (libraryAlone_) {
    library_ = region(QStringLiteral("library"), library);
  } else {
    using app::KavrelDeckId;
    // The order is left to right, so A and B lie next to the mixer and C and D at the outer edges.
    const std::vector<KavrelDeckId> leftGroup =
        fourDeck_ ? std::vector<KavrelDeckId>{KavrelDeckId::c, KavrelDeckId::a} : std::vector<KavrelDeckId>{KavrelDeckId::a};
    const std::vector<KavrelDeckId> rightGroup =
        fourDeck_ ? std::vector<KavrelDeckId>{KavrelDeckId::b, KavrelDeckId::d} : std::vector<KavrelDeckId>{KavrelDeckId::b};
    auto strip = [&](KavrelDeckId deck) {
      return region(QStringLiteral("deck.") + app::deckLetter(deck),
                    [&](QWidget* parent) { return new DeckStrip(controller_, deck, fourDeck_, parent); });
    };
    for (KavrelDeckId d : leftGroup) left_.push_back(strip(d));
    // When expanded, the right group joins the left column, which then reads C, A, B, D or A, B,
    // and right_ stays empty.
    for (KavrelDeckId d : rightGroup) (expanded_ ? left_ : right_).push_back(strip(d));
    mixer_ = region(QStringLiteral("mixer"), [this](QWidget* parent) { return new MixerView(controller_, parent); });
    if (!expanded_) library_ = region(QStringLiteral("library"), library);
    dock_ = makePerformanceDock(controller_, false, this);
    dock_->show();
  }
  ++rebuilds_;
  place();
}

void ProBoothConsole::resizeEvent(QResizeEvent*) { place(); }

void ProBoothConsole::setNoticeInset(int inset) {
  inset = std::max(inset, 0);
  if (inset == noticeInset_) return;
  noticeInset_ = inset;
  place();
}

// The notice area is the whole box, without the inset, so a new inset alone doesn't emit the
// signal. The area is stored before the signal goes out: a listener that answers with
// setNoticeInset() runs place() again, which finds the same box and stops there. An inset taller
// than the box is cut to its height and leaves the pane with no height.
void ProBoothConsole::placeNoticePane(QWidget* pane, QRect box) {
  const int inset = std::min(noticeInset_, box.height());
  pane->setGeometry(box.adjusted(0, inset, 0, 0));
  if (box == noticeArea_) return;
  noticeArea_ = box;
  emit noticeAreaChanged();
}

// Needs the views of the latest rebuild(). With a width of 1200 and a mixer 300 wide, each side
// column gets (1200 - 300 - 10) / 2 = 445, the mixer starts at 450 and the right column at 755,
// ending at 1200.
void ProBoothConsole::place() {
  const double W = width(), H = height();
  if (libraryAlone_) {
    placeNoticePane(library_, rect());
    return;
  }
  const double mixerW = std::round(MixerView::widthFor(fourDeck_) *
                                   MixerView::fitScale(design::KavrelDesign::of(this).scale, H));
  const double rowH = std::round(std::max(0.0, H - kPaneGap) * deckRowFlex(H) / 100.0);
  // The left column's pane holds the notices.
  auto column = [&](double x, double w, const std::vector<QWidget*>& decks, QWidget* pane) {
    placeBoothRow(decks, QRectF(x, 0, w, rowH));
    const QRect box(boothPx(x), boothPx(rowH + kPaneGap), std::max(0, boothPx(w)), std::max(0, boothPx(H - rowH - kPaneGap)));
    // Only the left column is passed a literal 0; the right one starts after two gaps and the
    // mixer.
    if (x == 0)
      placeNoticePane(pane, box);
    else
      pane->setGeometry(box);
  };
  if (expanded_) {
    const double colW = std::max(0.0, W - kGap - mixerW);
    column(0, colW, left_, dock_);
    mixer_->setGeometry(boothPx(colW + kGap), 0, boothPx(mixerW), boothPx(H));
    return;
  }
  const double colW = std::max(0.0, (W - mixerW - 2 * kGap) / 2);
  column(0, colW, left_, library_);
  mixer_->setGeometry(boothPx(colW + kGap), 0, boothPx(mixerW), boothPx(H));
  column(colW + kGap + mixerW + kGap, colW, right_, dock_);
}

// ---- ProBoothLayout ----

bool ProBoothLayout::fits(QSizeF size, bool fourDeck, bool separateStems) {
  if (size.height() < minHeight) return false;
  if (separateStems) return true;
  // Solved for the width, two decks need the mixer's width plus 312 (14 + 2 × 149), and four need
  // it plus 610 (14 + 4 × 149).
  const int decks = fourDeck ? 4 : 2;
  const double column = (size.width() - kSideMargins - MixerView::widthFor(fourDeck) - kColumnGap * decks) / decks;
  return column >= kMinDeckColumn;
}

ProBoothLayout::ProBoothLayout(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("ProBoothLayout"));
  band_ = new QVBoxLayout(this);
  band_->setContentsMargins(7, 6, 7, 6);
  band_->setSpacing(6);
  // rebuild() itself reads only the stems flag. The console takes the four-deck and auto-DJ flags
  // only while it builds, so it relies on this selection to be replaced when they change.
  flags_ = app::select({app::Listenable::of(&controller_, &app::KavrelController::changed)}, [this] {
    const app::KavrelControllerState& s = controller_.state();
    return ProBoothLayoutFlags{s.separateStemsMode, s.fourDeck, s.autoDjExpandedWorkspace, s.daylightTheme};
  });
  connect(flags_.get(), &app::SelectedValueBase::changed, this, &ProBoothLayout::rebuild);
  rebuild();
}

ProBoothLayout::~ProBoothLayout() = default;

void ProBoothLayout::rebuild() {
  while (QLayoutItem* item = band_->takeAt(0)) {
    retireView(item->widget());
    delete item;
  }
  // The old console has just been retired, and in stems mode no other takes its place.
  console_ = nullptr;
  band_->addWidget(makeNowNextStrip(controller_, this), 0);
  if (controller_.state().separateStemsMode) {
    band_->addWidget(new WaveformsStemsLayout(controller_, this), 1);
  } else {
    console_ = new ProBoothConsole(controller_, this);
    band_->addWidget(console_, 1);
  }
  ++rebuilds_;
  // Sent last, when console() already returns the new pointer. The first build runs in the
  // constructor, before an owner can connect, so the owner must read console() once by itself.
  emit consoleReplaced();
}

}  // namespace kavrel::widgets
