#pragma once
// The canonical window key lives with the selection snapshot, below this layer.

#include "backend/SelectionSnapshot.h"
