#pragma once
// Routes what the lower layers report on their own into the application log: failures the runtime
// logs and goes on from (logFailure, invokeGuarded) and Qt's own messages (qDebug … qFatal), which
// still reach the usual output as well, each distinct text once there (the log keeps every copy).
// The program's entry starts it once the logger exists and stops it before the logger goes.

namespace ostrel {

class AppLogger;

// `logger` must outlive the routing. Starting again replaces the target.
void routeDiagnosticsTo(AppLogger& logger);
// Restores the runtime's and Qt's default output; waits for a message being logged right now.
void stopRoutingDiagnostics();

} // namespace ostrel
