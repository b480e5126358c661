#pragma once
// The AI studio stand-in: the now/next strip over a row of the deck strips of decks A and B and the
// performance dock. It rebuilds only its deck row, and only when the decks it shows change.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "state/deck_state.h"
#include "state/value_notifier.h"

class QHBoxLayout;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

using app::KavrelDeckId;

// What a deck row shows: its decks, and the four-deck flag the strips are built for.
struct DeckRowKey {
  std::vector<KavrelDeckId> decks;
  bool fourDeck = false;
  bool operator==(const DeckRowKey&) const = default;
};

// A row of deck strips, with the mixer between the first and the second half when asked.
class DeckRow : public QWidget {
  Q_OBJECT
 public:
  DeckRow(app::KavrelController& controller, std::function<std::vector<KavrelDeckId>()> decks, bool withMixer,
          QWidget* parent = nullptr);
  ~DeckRow() override;
  const std::vector<KavrelDeckId>& decks() const { return shown_; }
  int rebuildCount() const { return rebuilds_; }

 private:
  void rebuild();
  app::KavrelController& controller_;
  bool withMixer_;
  std::unique_ptr<app::SelectedValue<DeckRowKey>> decks_;
  std::vector<KavrelDeckId> shown_;
  QHBoxLayout* row_ = nullptr;
  int rebuilds_ = 0;
};

class AiStudioLayout : public QWidget {
  Q_OBJECT
 public:
  explicit AiStudioLayout(app::KavrelController& controller, QWidget* parent = nullptr);
  DeckRow* deckRow() const { return row_; }

 private:
  DeckRow* row_ = nullptr;
};

}  // namespace kavrel::widgets
