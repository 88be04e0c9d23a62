#pragma once
// removeItemQuietly lives in the runtime layer so the diagnostics below the backend client
// share it; this header keeps the backend's include working.

#include "runtime/FileUtilities.h"
