#pragma once
// The central controller moved to the controller folder; kept for code that includes it here.
#include "controller/kavrel_controller.h"
