#pragma once
// The performance layouts the workspace routes to besides the pro booth and the stage: the AI
// studio and the touch layout. Each is given the controller and rebuilds only its deck row, and
// only when the decks it shows change.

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

// `desktop`: every visible deck around the mixer; otherwise the compact decks tab (the focused
// deck, or A and B in the dual-deck view) with the embedded dock below.
class TouchLayout : public QWidget {
  Q_OBJECT
 public:
  TouchLayout(app::KavrelController& controller, bool desktop, QWidget* parent = nullptr);
  bool desktop() const { return desktop_; }
  DeckRow* deckRow() const { return row_; }

 private:
  bool desktop_;
  DeckRow* row_ = nullptr;
};

}  // namespace kavrel::widgets
