/*
 * Keeps a tile's label, lit state, colour and theme in four fields and turns them into a face
 * through the callback given to DeckKey. setLook only changes the fields, refits the width when
 * needed and asks for a repaint.
 */
#include "widgets/dock/pad_tile.h"

#include "design/kavrel_design.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_kit.h"

namespace kavrel::widgets {

namespace {
const design::KavrelPalette& tilePaletteFor(bool daylight) {
  return daylight ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
}
}  // namespace

QColor PadTile::plainFill(bool daylight) { return design::tokenColor(tilePaletteFor(daylight).plate); }
QColor PadTile::plainBorder(bool daylight) { return design::tokenColor(tilePaletteFor(daylight).outline); }
QColor PadTile::plainLabel(bool daylight) { return design::tokenColor(tilePaletteFor(daylight).inkDim); }

PadTile::PadTile(const QString& label, bool lit, QColor colour, bool daylight, std::function<void()> onTap,
                 QWidget* parent)
    : DeckKey(parent), label_(label), lit_(lit), colour_(colour), daylight_(daylight) {
  // The callback reads the fields at each call, so it is installed once and follows later setLook
  // calls.
  setFace([this](const design::PressVisual& v) {
    DeckKeyFace f;
    f.text = label_;
    f.font = deckSansFont(10, lit_ ? 700 : 600);
    f.radius = 6;
    f.insetH = 10;
    f.insetV = 5;
    f.borderWidth = 1;
    if (lit_) {
      f.fill = withOpacity(colour_, v.pressed ? 0.35 : 0.25);
      f.border = colour_;
      f.textColour = colour_;
    } else {
      f.fill = v.pressed ? withOpacity(colour_, 0.12) : plainFill(daylight_);
      f.border = plainBorder(daylight_);
      f.textColour = plainLabel(daylight_);
    }
    return f;
  });
  setTap(std::move(onTap));
  refreshSemanticLabel();
  fitDockKey(this, kHeight, kMinWidth);
}

void PadTile::setLook(const QString& label, bool lit, QColor colour, bool daylight) {
  // The lit state counts as a size change because lit text is drawn at weight 700 and unlit at
  // 600, which alters its width. A new colour or theme needs only the repaint.
  const bool resized = label != label_ || lit != lit_;
  label_ = label;
  lit_ = lit;
  colour_ = colour;
  daylight_ = daylight;
  setSemanticLabel(label_);
  if (resized) fitDockKey(this, kHeight, kMinWidth);
  update();
}

}  // namespace kavrel::widgets
