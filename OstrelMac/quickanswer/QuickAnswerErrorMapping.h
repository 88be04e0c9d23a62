#pragma once
// Quick Answer's errors are shown by their own surfaces: a blocked route by the routing code, a
// disabled provider by the provider controls. The user-facing error model gives them no mapping.

#include "foundation/UserFacingError.h"

namespace ostrel {

// Adds the mappers; the program does so once when it is assembled.
void registerQuickAnswerErrorMappers(UserFacingErrorMappers& mappers = UserFacingErrorMappers::shared());

} // namespace ostrel
