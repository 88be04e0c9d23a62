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

private:
    SimDesktop& desktop_;
    QList<SystemSettingsPane> openedPanes_;
};

} // namespace ostrel
