/*
 * Turns the controller's theme into a small set of colours and builds labels and modal keys from
 * it. Callers take a SteeringLook once and pass it to the factories, which return widgets owned by
 * the given parent and leave placing them to the caller. To rebuild a card, clearSteeringLayout()
 * empties its layout first.
 */
#include "widgets/set_architect/architect_kit.h"

#include <QLabel>
#include <QLayout>

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "theme/kavrel_theme.h"
#include "widgets/navigation/nav_kit.h"

namespace kavrel::widgets {

SteeringLook SteeringLook::of(const app::KavrelController& controller) {
  SteeringLook look;
  look.daylight = controller.state().daylightTheme;
  look.c = ModalColours::of(look.daylight, QColor(0xEFEEEA), QColor(0x22262C));
  look.accent = theme::KavrelTheme::deckColor(2, look.daylight);
  look.accentA = theme::KavrelTheme::deckColor(0, look.daylight);
  return look;
}

QLabel* steeringHeading(QWidget* parent, const QString& text, const SteeringLook& look) {
  return steeringText(parent, {}, text, look.c.secondary, navSansFont(11.5, 700), true);
}

QLabel* steeringText(QWidget* parent, const QString& key, const QString& text, const QColor& colour, const QFont& font,
                     bool wrap) {
  auto* label = new QLabel(text, parent);
  if (!key.isEmpty()) label->setObjectName(key);
  label->setFont(font);
  label->setWordWrap(wrap);
  // QLabel would otherwise guess the format, and a title containing something like "<b>" would be
  // read as markup.
  label->setTextFormat(Qt::PlainText);
  colourModalLabel(label, colour);
  return label;
}

ModalKey* steeringChip(QWidget* parent, const QString& key, const QString& text, bool selected, const SteeringLook& look,
                       std::function<void()> tap) {
  // The tick is added to the visible text alone; the semantic label below keeps the plain text,
  // and the checked state is passed separately.
  auto* chip = new ModalKey(key, selected ? QStringLiteral("✓ ") + text : text, parent);
  ModalKey::Look l;
  l.fill = selected ? modalAlpha(look.accent, 0.18) : Qt::transparent;
  l.pressedFill = modalAlpha(look.accent, 0.28);
  l.border = selected ? look.accent : look.c.line;
  l.text = selected ? look.accent : look.c.text;
  l.radius = 14;
  l.font = navSansFont(11.5, selected ? 700 : 600);
  chip->setLook(l);
  chip->setSelectedState(selected);
  chip->setSemanticLabel(text);
  chip->setTap(std::move(tap));
  // Comes after setLook(), because the bold font of a selected chip can change the size hint.
  chip->resize(chip->sizeHint());
  return chip;
}

ModalKey* steeringButton(QWidget* parent, const QString& key, const QString& text, bool filled, const SteeringLook& look,
                         std::function<void()> tap) {
  auto* button = new ModalKey(key, text, parent);
  ModalKey::Look l;
  l.fill = filled ? look.accent : Qt::transparent;
  l.pressedFill = filled ? look.accent.darker(120) : modalAlpha(look.accent, 0.2);
  l.border = filled ? look.accent : look.c.line;
  l.text = filled ? QColor(0x0B0D10) : look.c.text;
  l.radius = 8;
  l.font = navSansFont(12, 700);
  button->setLook(l);
  button->setSemanticLabel(text);
  button->setTap(std::move(tap));
  button->resize(button->sizeHint());
  return button;
}

ModalKey* steeringCloseKey(QWidget* parent, const QString& key, const SteeringLook& look, std::function<void()> tap) {
  auto* close = new ModalKey(key, QStringLiteral("✕"), parent);
  close->setSemanticLabel(QStringLiteral("Close"));
  ModalKey::Look l;
  l.text = look.c.secondary;
  l.pressedFill = modalAlpha(look.c.line, 0.6);
  l.font = navSansFont(15, 600);
  close->setLook(l);
  close->setTap(std::move(tap));
  return close;
}

void clearSteeringLayout(QLayout* layout, const std::vector<QWidget*>& keep) {
  // takeAt() hands the item to the caller, so each one is deleted at the end of the loop.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // A kept widget loses its layout item but stays with its parent, so the caller has to add it
      // to a layout again. Only widgets held directly by a layout are compared; one inside a
      // discarded container is destroyed with it.
      if (std::find(keep.begin(), keep.end(), w) == keep.end()) {
        // Deletion waits for the event loop, so without hiding, the old widget would still show
        // beside its replacement.
        w->hide();
        w->deleteLater();
      }
    } else if (QLayout* inner = item->layout()) {
      clearSteeringLayout(inner, keep);
    }
    // For a nested layout the item is the layout itself, so it must be emptied before this.
    delete item;
  }
}

}  // namespace kavrel::widgets
