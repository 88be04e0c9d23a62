#pragma once
// The frame record lives with the other dictation request records, where the history's memory
// mirror can read it too.

#include "backend/DictalineFrame.h"
