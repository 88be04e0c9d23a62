#pragma once
// The route block and its error live with the providers, whose bridges raise them.
#include "providers/QuickAnswerRouteBlockedError.h"
