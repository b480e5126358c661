#pragma once
// The mapping engine behind a handle of the single-handle C family, for in-process callers that
// hold one (tests).

#include "engine/engine.h"
#include "kavrel/hardware.h"

struct KavrelHardwareHandle {
  kavrel::hw::HardwareEngine engine;
};
