#pragma once
// Shared pieces of the widget tests: the installed manual clock and simulated desktop, settings,
// and hosting a view in a shown panel so its layout is real.

#include "foundation/Loc.h"
#include "platform/sim/SimDesktop.h"
#include "runtime/Bundle.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/WrappedText.h"
#include "ui/widgets/WidgetPanel.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>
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

// The texts `root` and its children put on screen or hand to tool tips: labels, buttons, fields,
// wrapped texts (and anything else with a "text" property) and tool tips.
inline QStringList shownTexts(const QWidget* root) {
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>()) widgets << child;
    QStringList out;
    for (const QWidget* widget : widgets) {
        if (const auto* field = qobject_cast<const QLineEdit*>(widget)) out << field->placeholderText();
        if (const auto* wrapped = qobject_cast<const WrappedText*>(widget)) out << wrapped->text();
        const QVariant text = widget->property("text");
        if (text.canConvert<QString>()) out << text.toString();
        out << widget->toolTip() << widget->windowTitle();
    }
    out.removeAll(QString());
    return out;
}

// The first of `texts` that holds a stored hotkey's modifier glyph (⌃ ⌥ ⇧ ⌘), or a null text.
inline QString textWithKeyGlyph(const QStringList& texts) {
    static const QRegularExpression glyph(QStringLiteral("[\u2303\u2325\u21E7\u2318]"));
    for (const QString& text : texts)
        if (text.contains(glyph)) return text;
    return {};
}

} // namespace ostrel::test
