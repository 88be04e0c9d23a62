#pragma once
// Every quit the program asks for (a caught signal, the menus' Quit, a relaunch) goes through
// QuitRequest::request(). The loop ends only after the turn that asked, and a window may still
// refuse to close; what must act from the request on (a quitting program takes no later start)
// connects to requested(), which comes before the loop is asked to end.

#include <QObject>

namespace ostrel {

class QuitRequest : public QObject {
    Q_OBJECT
public:
    // Tells the watchers, then asks the application's loop to end. GUI thread only.
    static void request();
    // The one object that says so; it lives as long as the process.
    static QuitRequest& instance();

signals:
    void requested();

private:
    QuitRequest() = default;
};

} // namespace ostrel
