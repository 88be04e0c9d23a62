#pragma once
// The windows of other programs a prompt can be pasted into: the window server's list of
// ordinary windows (minimised ones and those of other workspaces too, never this program's),
// the terminal windows among them as picker entries with a name, a 320 × 200 preview and
// their place on screen, the likely agent window first, and the raising of the chosen one.
// Keeps no state; any thread.

#include "promptbuilder/DeliveryAdapter.h"
#include "runtime/Geometry.h"

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

class WindowEnumerator {
public:
    struct WindowInfo {
        quint32 windowID = 0;
        qint32 pid = 0;
        QString ownerName;
        QString windowName;
        QString bundleID;
        CGRect bounds;
        friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
    };

    WindowEnumerator() = delete;

    static const QSet<QString>& terminalBundleIDs();
    static QList<WindowInfo> listWindows();
    static QList<WindowInfo> filterWindows(const QList<WindowInfo>& windows, const QSet<QString>& bundleIDs);
    // "<owner>: <title>" without a terminal's "— 80×24" size, or the owner alone.
    static QStringList displayNames(const QList<WindowInfo>& windows);
    static TargetInstance makeTargetInstance(const WindowInfo& window, const QString& displayName, bool showPosition);
    static std::optional<QImage> thumbnail(quint32 windowID, int maxWidth, int maxHeight);
    // "Top-Left", or with two or more screens the screen first ("2nd Screen Top-Left").
    static QString positionDescription(const CGRect& frame);
    static bool isOrderedBefore(const TargetInstance& a, const TargetInstance& b, const QString& keyword);
    static QList<TargetInstance> terminalInstances(const QString& keyword);
    // Restores a minimised window and raises it; prints what it did after `logPrefix`.
    static void raiseWindow(qint32 pid, quint32 windowID, const QString& logPrefix);
};

} // namespace ostrel
