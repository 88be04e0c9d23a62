#include "ui/settings/LaunchAtLoginRow.h"

#include "foundation/AppLogger.h"
#include "foundation/Loc.h"
#include "platform/Workspace.h"
#include "runtime/UserDefaults.h"
#include "ui/settings/SettingsControls.h"

#include <exception>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

bool registered(const Workspace& workspace) { return workspace.launchAtLoginStatus() == LaunchAtLoginStatus::enabled; }

} // namespace

LaunchAtLoginRow::LaunchAtLoginRow(UserDefaults& defaults, Workspace& workspace, std::function<void()> onSave,
                                   QWidget* parent)
    : ToggleSettingRow(QString(), QString(), registered(workspace), parent), defaults_(defaults), workspace_(workspace),
      onSave_(std::move(onSave)) {
    setObjectName(u"launchAtLogin"_s);
    retranslate();
    connect(this, &ToggleSettingRow::toggled, this, &LaunchAtLoginRow::applyLaunchAtLogin);
}

void LaunchAtLoginRow::retranslate() {
    const Loc& loc = Loc::shared();
    setTexts(loc.t(u"settings.launchAtLogin"_s), loc.t(u"settings.launchAtLoginDesc"_s));
}

void LaunchAtLoginRow::applyLaunchAtLogin(bool v) {
    defaults_.setBool(key, v);
    if (onSave_) onSave_();
    try {
        workspace_.setLaunchAtLogin(v);
    } catch (const std::exception& e) {
        const bool actual = registered(workspace_);
        defaults_.setBool(key, actual);
        setOn(actual);
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::caughtFailure,
                                {{u"where"_s, v ? u"launchAtLogin.register"_s : u"launchAtLogin.unregister"_s},
                                 {u"error"_s, QString::fromUtf8(e.what())}});
    }
}

ShowInDockRow::ShowInDockRow(UserDefaults& defaults, Workspace& workspace, std::function<void()> onSave,
                             QWidget* parent)
    : ToggleSettingRow(QString(), QString(), settingsui::flag(defaults, key, true), parent), defaults_(defaults),
      workspace_(workspace), onSave_(std::move(onSave)) {
    setObjectName(u"showInDock"_s);
    retranslate();
    connect(this, &ToggleSettingRow::toggled, this, &ShowInDockRow::applyShowInDock);
}

void ShowInDockRow::retranslate() {
    const Loc& loc = Loc::shared();
    setTexts(loc.t(u"settings.showInDock"_s), loc.t(u"settings.showInDockDesc"_s));
}

void ShowInDockRow::applyShowInDock(bool v) {
    defaults_.setBool(key, v);
    workspace_.setActivationPolicy(v ? ActivationPolicy::regular : ActivationPolicy::accessory);
    if (onSave_) onSave_();
}

} // namespace ostrel
