#pragma once
// What the user is shown for the backend clients' errors (BackendError, T4Error): a server
// failure by its context, a bad audio encoding as an unavailable microphone, anything else as
// unexpected with a local support ID (and the endpoint text of an invalid URL).

#include "foundation/UserFacingError.h"

namespace ostrel {

// Adds the mappers; the program does so once when it is assembled.
void registerBackendErrorMappers(UserFacingErrorMappers& mappers = UserFacingErrorMappers::shared());

} // namespace ostrel
