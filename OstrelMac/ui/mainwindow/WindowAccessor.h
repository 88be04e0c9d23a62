#pragma once
// Tells a view which window hosts it: one main-queue turn after the view is made, shown,
// hidden or moved to another parent, the hosting top-level window (none while the view is in
// no shown window) is written through `setWindow`, also when it did not change.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace ostrel {

class WindowAccessor : public QObject {
    Q_OBJECT
public:
    // Becomes a child of `view` and watches it.
    WindowAccessor(QWidget* view, std::function<void(QWidget* window)> setWindow);

    // The window hosting `view` now: its top-level when that is shown and not the view itself.
    static QWidget* hostWindow(const QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();

    QPointer<QWidget> view_;
    std::function<void(QWidget*)> setWindow_;
};

} // namespace ostrel
