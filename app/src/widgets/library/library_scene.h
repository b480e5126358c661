#pragma once
// The library pane as screenshot scenes over a central controller on the simulated engine: a
// fixed library of 60 tracks (genres, keys, two versions of one song, a sample, a remix, a
// one-star track, a track on a drive, playlists and a crate), in the form asked for: "normal",
// "full" (the full view with the sidebar and the inline inspector), "samples", "empty" or
// "compact", or the library of a catalog file. The "inspector" scene is the inspector dialog's panel for one track. The scenes
// keep their user data in a home folder of their own.

#include <QString>
#include <QWidget>

#include <functional>

#include "design/kavrel_design.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets::library {

bool isLibrarySceneForm(const QString& form);
// With `catalogPath` the library is that catalog file's (read as at start-up) instead of the fixed one.
QWidget* buildLibraryScene(const design::KavrelPalette& palette, double scale, const QString& form,
                           const QString& catalogPath = {});
QWidget* buildInspectorScene(const design::KavrelPalette& palette, double scale);
// A scene named `name` over a controller on the simulated engine with the fixed library: `make`
// builds its content (which fills the scene) once the library is in place.
QWidget* buildFixtureLibraryScene(const design::KavrelPalette& palette, double scale, const QString& name,
                                  const std::function<QWidget*(app::KavrelController&, QWidget* root)>& make);

}  // namespace kavrel::widgets::library
