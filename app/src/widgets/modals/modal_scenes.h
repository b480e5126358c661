#pragma once
// The deck tool overlays as screenshot scenes over a central controller on the simulated engine
// with deck A loaded: "grid" (the grid editor on deck A) and "scratch" (the scratch pads with a
// captured loop on deck A; `decks` 2 or 4).

#include <QWidget>

#include <memory>

#include "design/kavrel_design.h"

namespace kavrel::app {
class KavrelController;
}  // namespace kavrel::app

namespace kavrel::widgets {

// The root of a deck tool scene: a central controller with its own director (an isolated matrix
// file) and deck FX service on the simulated engine, in the palette's theme, deck A loaded with the
// scenes' demo track; the background colour behind its children. Subclasses delete their views
// before the controller goes.
class DeckToolsSceneRoot : public QWidget {
 public:
  DeckToolsSceneRoot(const QString& name, const design::KavrelPalette& palette, double scale);
  ~DeckToolsSceneRoot() override;

  std::unique_ptr<app::KavrelController> controller;

 protected:
  void paintEvent(QPaintEvent*) override;
};

QWidget* buildGridScene(const design::KavrelPalette& palette, double scale);
QWidget* buildScratchScene(const design::KavrelPalette& palette, double scale, int decks);

}  // namespace kavrel::widgets
