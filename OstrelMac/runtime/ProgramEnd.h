#pragma once
// Whether the program's end has begun: from the application's aboutToQuit on, the GUI thread's
// loop still serves events while the writes finish, but the user has quit. From then on no turn
// starts and nothing goes into another program (no paste, no typed key); what a turn must write
// still is. One-way; tests start with it not begun (it lives in the service registry). GUI thread.

namespace ostrel {

class ProgramEnd {
public:
    static void begin();
    // True as well once the services have ended.
    static bool hasBegun();

private:
    bool begun_ = false;
};

} // namespace ostrel
