#pragma once
// Privacy panes in the simulated desktop: each request is recorded, and the pane's address is
// handed to the desktop like any other URL, so it shows among the desktop's effects.

#include "platform/SystemSettings.h"

#include <QList>

namespace ostrel {

class SimDesktop;

class SimSystemSettings : public SystemSettings {
public:
    explicit SimSystemSettings(SimDesktop& desktop) : desktop_(desktop) {}

    bool openPrivacyPane(SystemSettingsPane pane) override;
    const QList<SystemSettingsPane>& openedPanes() const { return openedPanes_; }
    // Every permission is asked for unless a test says this desktop does not ask for it.
    bool asksForPermission(SystemSettingsPane pane) const override { return !notAsked_.contains(pane); }
    void setAsksForPermission(SystemSettingsPane pane, bool asks) {
        notAsked_.removeAll(pane);
        if (!asks) notAsked_ << pane;
    }

private:
    SimDesktop& desktop_;
    QList<SystemSettingsPane> openedPanes_;
    QList<SystemSettingsPane> notAsked_;
};

} // namespace ostrel
