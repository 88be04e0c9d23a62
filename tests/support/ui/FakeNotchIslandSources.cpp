#include "support/ui/FakeNotchIslandSources.h"
