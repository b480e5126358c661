#pragma once
// The library pane as screenshot scenes over a central controller on the simulated engine: a
// fixed library of 60 tracks (genres, keys, two versions of one song, a sample, a remix, a
// one-star track, a track on a drive, playlists and a crate), in the form asked for: "normal",
// "full" (the full view with the sidebar and the inline inspector), "samples", "empty" or
// "compact", or the library of a catalog file. The "inspector" scene is the inspector dialog's panel for one track. The scenes
// keep their user data in a home folder of their own.

#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>

#include "design/kavrel_design.h"

namespace kavrel::app {
class KavrelController;
}  // namespace kavrel::app

namespace kavrel::widgets::library {

// A scene's top widget with its controller on the simulated engine (its own services,
// no ticker, no discovery at start) and its user data in a home folder of its own. With
// `catalogPath` the controller's own catalog reads that file. `overlay` (a dialog over `content`)
// goes first, then `content`, then the controller.
class LibrarySceneRoot : public QWidget {
 public:
  explicit LibrarySceneRoot(const QString& catalogPath = {});
  ~LibrarySceneRoot() override;
  app::KavrelController& controller() { return *controller_; }
  QTemporaryDir home;
  QWidget* content = nullptr;
  QWidget* overlay = nullptr;

 private:
  std::unique_ptr<app::KavrelController> controller_;
};

// The scenes' fixed library: 60 tracks, two playlists, ratings, a note and the crate "Sunset Set".
void fillSceneLibrary(app::KavrelController& controller);

bool isLibrarySceneForm(const QString& form);
// With `catalogPath` the library is that catalog file's (read as at start-up) instead of the fixed one.
QWidget* buildLibraryScene(const design::KavrelPalette& palette, double scale, const QString& form,
                           const QString& catalogPath = {});
QWidget* buildInspectorScene(const design::KavrelPalette& palette, double scale);
// A scene named `name` over a controller on the simulated engine with the fixed library: `make`
// builds its content (which fills the scene) once the library is in place.
QWidget* buildFixtureLibraryScene(const design::KavrelPalette& palette, double scale, const QString& name,
                                  const std::function<QWidget*(app::KavrelController&, LibrarySceneRoot* root)>& make);

}  // namespace kavrel::widgets::library
