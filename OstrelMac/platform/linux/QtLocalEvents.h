#pragma once
// This program's own key and mouse events, as Qt delivers them to its windows, turned into
// input events for the local monitors: an application-wide event filter that a monitor's
// handler can consume an event in. Main thread.

#include "platform/InputEvents.h"
#include "runtime/Clock.h"

#include <QObject>

#include <functional>
#include <optional>

class QEvent;

namespace ostrel {

class QtLocalEvents : public QObject {
public:
    // `sink` answers true to consume the event. Filters the application's events while it lives.
    QtLocalEvents(Clock& clock, std::function<bool(const InputEvent&)> sink);
    ~QtLocalEvents() override;

    // The input event of a Qt key or mouse event; `flags` is the modifier state before it and
    // is moved on by modifier keys.
    static std::optional<InputEvent> translate(const QEvent& event, quint64& flags);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Clock& clock_;
    std::function<bool(const InputEvent&)> sink_;
    quint64 flags_ = 0;
};

} // namespace ostrel
