/*
 * Lays out rows of deck strips, with the mixer in the middle when asked, and stacks such a row
 * over the performance dock. A row watches the controller through a selection of its deck list and
 * the four-deck flag, and a change of that selection empties the row and fills it again. The touch
 * layout only decides which function supplies the deck list, so the choice between the desktop and
 * the compact form is fixed at construction, while the decks inside it follow the controller.
 */
#include "widgets/layouts/performance_layouts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controller/kavrel_controller.h"
#include "widgets/deck/deck_strip.h"
#include "widgets/mixer/mixer_view.h"
#include "widgets/workspace/workspace_parts.h"

namespace kavrel::widgets {

namespace {

QVBoxLayout* layoutColumn(QWidget* w) {
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(7, 5, 7, 5);
  column->setSpacing(5);
  return column;
}

}  // namespace

// ---- DeckRow ----

DeckRow::DeckRow(app::KavrelController& controller, std::function<std::vector<KavrelDeckId>()> decks, bool withMixer,
                 QWidget* parent)
    : QWidget(parent), controller_(controller), withMixer_(withMixer) {
  setObjectName(QStringLiteral("deck_row"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(5);
  // The strips take the four-deck flag at construction, so it is part of what the row follows.
  decks_ = app::select({app::Listenable::of(&controller, &app::KavrelController::changed)},
                       [&controller, decks = std::move(decks)] {
                         // Runs again for later selections, so it captures the controller by
                         // reference and owns the deck function. The controller must outlive the
                         // row.
                         return DeckRowKey{decks(), controller.state().fourDeck};
                       });
  connect(decks_.get(), &app::SelectedValueBase::changed, this, &DeckRow::rebuild);
  rebuild();
}

DeckRow::~DeckRow() = default;

// The mixer goes in before index half, which is the count divided by two and rounded up: before
// the second of two strips, before the third of three or four. With one deck or none the loop
// never reaches that index, so the check after the loop appends the mixer instead.
void DeckRow::rebuild() {
  const DeckRowKey key = decks_->value();
  const std::vector<KavrelDeckId>& decks = key.decks;
  const bool fourDeck = key.fourDeck;
  // takeAt gives the item to the caller but leaves its widget alone, so the view is retired and
  // the item deleted separately.
  while (QLayoutItem* item = row_->takeAt(0)) {
    retireView(item->widget());
    delete item;
  }
  const std::size_t half = (decks.size() + 1) / 2;
  for (std::size_t i = 0; i < decks.size(); ++i) {
    if (withMixer_ && i == half) row_->addWidget(new MixerView(controller_, this), 0);
    row_->addWidget(new DeckStrip(controller_, decks[i], fourDeck, this), 1);
  }
  if (withMixer_ && decks.size() <= half) row_->addWidget(new MixerView(controller_, this), 0);
  shown_ = decks;
  ++rebuilds_;
}

// ---- TouchLayout ----

TouchLayout::TouchLayout(app::KavrelController& controller, bool desktop, QWidget* parent)
    : QWidget(parent), desktop_(desktop) {
  setObjectName(QStringLiteral("TouchLayout"));
  QVBoxLayout* column = layoutColumn(this);
  if (desktop) {
    row_ = new DeckRow(controller, [&controller] { return controller.visibleDecks(); }, true, this);
  } else {
    row_ = new DeckRow(controller,
                       [&controller] {
                         // The state is read at each call, so a change of the focused deck or of
                         // the dual view gives a new list and the row follows it.
                         const app::KavrelControllerState& s = controller.state();
                         if (s.mobileDualDeckView) return std::vector<KavrelDeckId>{KavrelDeckId::a, KavrelDeckId::b};
                         return std::vector<KavrelDeckId>{s.mobileFocusedDeck};
                       },
                       false, this);
  }
  column->addWidget(row_, 1);
  // Both forms get the dock, and the stretch factors give the spare height to the deck row.
  column->addWidget(makePerformanceDock(controller, true, this), 0);
}

}  // namespace kavrel::widgets
