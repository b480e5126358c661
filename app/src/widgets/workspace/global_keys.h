#pragma once
// The workspace's keyboard shortcuts, seen before any focused view: an application event filter
// that the workspace installs while it lives. Command (Control or Meta) + K toggles the command
// palette, Command + P opens the pro DJ suite, Shift + Q toggles global quantize, the laptop keys
// drive decks A and B while no text field has focus and the pro DJ suite is closed, and Escape
// closes the topmost open overlay (a modal dialog first, then the suite).
// Only key presses count: auto-repeats and releases pass through untouched.

#include <QObject>
#include <QPointer>

#include <optional>

#include "state/deck_state.h"

class QKeyEvent;
class QWidget;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// Whether the controller closes the grid editor through openGridEditor with no deck (the set
// transport's controller block carries that form).
template <class C>
constexpr bool kCanCloseGridEditor = requires(C& c) { c.openGridEditor(std::optional<app::KavrelDeckId>{}); };

class GlobalKeyFilter : public QObject {
  Q_OBJECT
 public:
  // `context` is the workspace: the pro DJ suite opens over it while it lives.
  GlobalKeyFilter(app::KavrelController& controller, QWidget* context, QObject* parent = nullptr);
  ~GlobalKeyFilter() override;

  // Answers whether the key event was consumed.
  bool handleKey(const QKeyEvent& event);
  // Whether the view holding the focus is, or lies inside, an editable text field.
  static bool textEntryActive();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool closeTopOverlay();

  app::KavrelController& controller_;
  QPointer<QWidget> context_;
};

}  // namespace kavrel::widgets
