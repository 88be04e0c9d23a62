#pragma once
// The floating widgets of a turn: the short hint toast, the error hint and the transient recording
// or processing surface. For now it keeps what is shown (its panels come with the widgets
// themselves); every operation runs on the GUI thread.

#include "foundation/UserFacingError.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "ui/WidgetPanel.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class WidgetWindowManager : public ObservableObject {
    Q_OBJECT
public:
    enum class TransientWidgetKind { wave, processing };

    // How a hosted result view closes its own panel without keeping it alive: made empty
    // before the view, filled with the panel right after the panel is made.
    struct WeakPanelRef {
        QPointer<WidgetPanel> value;
    };

    explicit WidgetWindowManager(QObject* parent = nullptr);
    ~WidgetWindowManager() override;
    static WidgetWindowManager& shared();

    // A short toast, closed after `duration` seconds.
    void showHint(const QString& text, double duration);
    const std::optional<QString>& hintText() const { return hintText_; }

    // Replaces any error hint shown.
    void showErrorHint(ErrorPresentation presentation);
    void hideErrorHint();
    const std::optional<ErrorPresentation>& errorHint() const { return errorHint_; }

    // The transient surface and the session it belongs to.
    void showTransientWidget(TransientWidgetKind kind, std::optional<QString> sessionID);
    void hideTransientWidget();
    void closeTransientWindow();
    std::optional<TransientWidgetKind> transientWidgetKind() const { return transientKind_; }
    const std::optional<QString>& transientSessionID() const { return transientSessionID_; }

    // Runs fn at once on the GUI thread, else posts it there.
    static void runOnMainActor(std::function<void()> fn);

private:
    std::optional<QString> hintText_;
    TimerHandle hintTimer_;
    std::optional<ErrorPresentation> errorHint_;
    std::optional<TransientWidgetKind> transientKind_;
    std::optional<QString> transientSessionID_;
};

} // namespace ostrel
