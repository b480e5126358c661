#pragma once
// The stacked waveform stage with two or four playing decks over made-up waveforms, in a 900 px
// workspace; used by the screenshot tool and its tests.

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::app {

struct StageSceneOptions {
  int decks = 2;      // 2 or 4
  int height = 162;   // the stage's height: its fraction of the 900 px workspace
};

StageSceneOptions& stageSceneOptions();

// A top-level widget holding its own controller and the stage; the stage is named
// "stacked_waveform_stage".
QWidget* buildStageScene(const design::KavrelPalette& palette, double scale);

}  // namespace kavrel::app
