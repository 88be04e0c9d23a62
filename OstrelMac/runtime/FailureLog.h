#pragma once
// "Log and go on": where an error must not escape (a Qt slot, a callback, a best-effort step whose
// failure changes nothing for the caller), it is logged here and the work goes on.
//
//   try {
//       co_await client->signOut();
//   } catch (...) {
//       logFailure("supabase sign-out"); // the exception in flight
//   }
//
// A CancellationError is how work ends on purpose: it is not logged. The runtime sits below the
// application log, so the log installs itself as the sink at start-up; until then (and in tools
// without it) failures go to Qt's warning output.

#include <QString>

#include <exception>
#include <functional>

namespace ostrel {

// Logs `error` (by default the exception being handled) as a failure at `where`, a short fixed
// text naming the step. Thread-safe.
void logFailure(const char* where, std::exception_ptr error = std::current_exception());

// Runs fn, logging instead of propagating what it throws.
void invokeGuarded(const std::function<void()>& fn, const char* where);

// Receives every logged failure: `where` and the error's one-line description. Installed once
// at start-up (an empty function restores the default); called on the failing thread, so it
// must be thread-safe.
using FailureSink = std::function<void(const char* where, const QString& description)>;
void setFailureSink(FailureSink sink);

} // namespace ostrel
