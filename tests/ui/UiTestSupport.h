#pragma once
// Shared pieces of the widget tests: the installed manual clock and simulated desktop, settings,
// and hosting a view in a shown panel so its layout is real.

#include "foundation/Loc.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/widgets/WidgetPanel.h"

#include <QApplication>
#include <QImage>
#include <memory>

namespace ostrel::test {

inline ManualClock& manualClock() { return dynamic_cast<ManualClock&>(Clock::shared()); }
inline void advanceSeconds(double s) { manualClock().advance(Clock::fromSeconds(s)); }
inline SimDesktop& simDesktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

inline void setFlag(const QString& key, std::optional<bool> value) {
    if (value)
        UserDefaults::standard().setBool(key, *value);
    else
        UserDefaults::standard().removeObject(key);
}

inline const QString progressUIKey = QStringLiteral("settings.beta.dictalineProgressUI");
inline const QString enhancedVoiceKey = QStringLiteral("settings.beta.enhancedVoiceInput");
inline const QString qaBadgeKey = QStringLiteral("settings.beta.qaCaptureBadge");

// A shown transient panel of `size` hosting `view`; deleted with the holder.
struct HostedView {
    std::unique_ptr<WidgetPanel> panel;

    HostedView(QWidget* view, QSize size)
        : panel(WidgetPanel::makeHosting(view, WidgetPanel::ChromeStyle::transient, size)) {
        panel->show();
        QApplication::processEvents();
    }
};

// Whether a child is shown within its view (not hidden itself or by a parent below the view).
inline bool shown(const QWidget* child, const QWidget* view) { return child && child->isVisibleTo(view); }

} // namespace ostrel::test
