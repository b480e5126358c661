#pragma once
// How KavrelDJ builds its central controller: the factories of every service around it (the AI
// action director, routine packs, deck performance, library tools, crates, performance pads and
// the planned set) and the platform's folders and pickers. The screenshot scenes build their
// neighbours the same way.

#include "controller/kavrel_controller.h"

namespace kavrel::app {

ControllerNeighbours applicationNeighbours();

// The application's neighbours for a screenshot scene: the AI action director keeps its matrix
// file apart (AiActionDirector::isolatedOptions), and the planned set is built only with
// `plannedSet` (without it the scene's queue stays empty).
ControllerNeighbours sceneNeighbours(bool plannedSet);

// The options KavrelDJ builds its controller with (`smokeMode` for a smoke run).
KavrelControllerOptions applicationControllerOptions(bool smokeMode);

// The catalog that controller reads and saves: "library_catalog.json" in the data folder (made
// when missing); empty when there is no data folder.
QString applicationCatalogPath();

}  // namespace kavrel::app
