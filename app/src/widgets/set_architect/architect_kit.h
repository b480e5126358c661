#pragma once
// The pieces the set steering overlays (the set architect, the sly booth and the director log)
// build their cards from: the colours of the controller's theme with the deck accents, headings,
// plain and wrapping texts, chips and buttons painted as modal keys, and clearing a layout whose
// old widgets may still be running the handler that asked for the rebuild.

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

#include "widgets/modals/modal_kit.h"

class QLabel;
class QLayout;
class QWidget;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

struct SteeringLook {
  ModalColours c;
  bool daylight = false;
  // Deck C and deck A.
  QColor accent, accentA;
  QColor amber{0xF5, 0x9E, 0x0B};
  static SteeringLook of(const app::KavrelController& controller);
};

QLabel* steeringHeading(QWidget* parent, const QString& text, const SteeringLook& look);
// A label named `key` (unnamed when empty) in `colour`; it wraps when `wrap`.
QLabel* steeringText(QWidget* parent, const QString& key, const QString& text, const QColor& colour, const QFont& font,
                     bool wrap = true);
// A choice chip: tinted with the accent and checked while selected.
ModalKey* steeringChip(QWidget* parent, const QString& key, const QString& text, bool selected, const SteeringLook& look,
                       std::function<void()> tap);
// An outlined or a filled button.
ModalKey* steeringButton(QWidget* parent, const QString& key, const QString& text, bool filled, const SteeringLook& look,
                         std::function<void()> tap);
// The header's close key ("✕").
ModalKey* steeringCloseKey(QWidget* parent, const QString& key, const SteeringLook& look, std::function<void()> tap);
// Takes every item out of `layout`; widgets not in `keep` are hidden and deleted from the event loop.
void clearSteeringLayout(QLayout* layout, const std::vector<QWidget*>& keep = {});

}  // namespace kavrel::widgets
