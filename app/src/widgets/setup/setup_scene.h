#pragma once
// The first-run wizard and the setup dialogs as screenshot scenes, each over a controller of its
// own (its own services, the engine's simulated back end): the wizard at a step, the Bluetooth
// dialog over the booth without a bridge or over a runner that reports three peripherals, the MIDI learn overlay idle, learning
// or in a conflict, and the dual-screen panel in a mode (with or without the party TV overlay,
// with or without its shader). The dual-screen scene can also dump its shader's frames.

#include <QString>
#include <QTextStream>
#include <QWidget>

#include "controller/controller_state.h"
#include "design/kavrel_design.h"

namespace kavrel::widgets {

struct SetupSceneOptions {
  int step = 0;
  // "none" or "devices" (bluetooth); "idle", "learning" or "conflict" (midilearn).
  QString form;
  app::KavrelDualScreenMode mode = app::KavrelDualScreenMode::visualizer;
  int sceneIndex = 0;
  bool partyTv = false;
  bool noShader = false;
};
SetupSceneOptions& setupSceneOptions();

QWidget* buildWizardScene(const design::KavrelPalette& palette, double scale);
QWidget* buildBluetoothScene(const design::KavrelPalette& palette, double scale);
QWidget* buildMidiLearnScene(const design::KavrelPalette& palette, double scale);
QWidget* buildDualScreenScene(const design::KavrelPalette& palette, double scale);
// Runs the frame counter until the shader has had its turn to load and paint.
void settleDualScreenScene(QWidget* root);
// Renders `frames` frames of the shader at clock steps of 1/60 s with the beat of `bpm` and full
// levels, appending each as RGBA bytes to `path`; prints "frames W H N". 3 when no shader runs.
int dumpVisualizerFrames(QWidget* root, const QString& path, int frames, double bpm, QTextStream& out);

}  // namespace kavrel::widgets
