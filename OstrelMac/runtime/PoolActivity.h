#pragma once
// A snapshot of the global pools' work, for a test that moves virtual time only once the work the
// program handed to them has run (a request's body made on a pool before it goes out).

namespace ostrel {

// True when no work of the global pools is queued or running at this moment. Nothing waits.
bool globalPoolsIdle();

} // namespace ostrel
