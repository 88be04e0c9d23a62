#pragma once
// The gesture token is shared with the selection capture below this layer.

#include "backend/SelectionSnapshot.h"
