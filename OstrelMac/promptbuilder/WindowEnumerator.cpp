#include "promptbuilder/WindowEnumerator.h"

#include "foundation/Loc.h"
#include "platform/Accessibility.h"
#include "platform/AppIdentity.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"
#include "runtime/Bundle.h"
#include "runtime/Text.h"

#include <QCollator>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace ostrel {

namespace {

void console(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

const QSet<QString>& WindowEnumerator::terminalBundleIDs() {
    static const QSet<QString> ids =
        textSet({"com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable", "io.alacritty", "org.tabby",
                 "com.mitchellh.ghostty", "net.kovidgoyal.kitty", "com.github.wez.wezterm"});
    return ids;
}

QList<WindowEnumerator::WindowInfo> WindowEnumerator::listWindows() {
    const auto list = Platform::shared().windowServer().windowList(WindowListOption::excludeDesktopElements);
    if (!list) return {};
    const QString own = Bundle::main().bundleIdentifier();
    const Workspace& workspace = Platform::shared().workspace();
    QList<WindowInfo> out;
    for (const ::ostrel::WindowInfo& w : *list) {
        if (w.layer != 0 || !w.title || w.number == 0) continue;
        if (w.bounds.width() < 100 || w.bounds.height() < 50) continue;
        const auto app = workspace.runningApplication(w.ownerProcessIdentifier);
        // Linux programs are known by their desktop-file id or window class; the tables by the
        // identifiers those stand for.
        const QString bundleID = AppIdentity::bundleIdentifier(app ? app->bundleIdentifier : w.ownerName);
        if (!own.isEmpty() && bundleID == own) continue;
        out << WindowInfo{w.number, qint32(w.ownerProcessIdentifier), w.ownerName, *w.title, bundleID, w.bounds};
    }
    return out;
}

QList<WindowEnumerator::WindowInfo> WindowEnumerator::filterWindows(const QList<WindowInfo>& windows,
                                                                    const QSet<QString>& bundleIDs) {
    QList<WindowInfo> out;
    for (const WindowInfo& w : windows)
        if (bundleIDs.contains(w.bundleID)) out << w;
    return out;
}

QStringList WindowEnumerator::displayNames(const QList<WindowInfo>& windows) {
    static const QRegularExpression size(QStringLiteral(" \u2014 \\d+\u00D7\\d+$"));
    QStringList out;
    for (const WindowInfo& w : windows) {
        QString title = w.windowName;
        const auto match = size.match(title);
        if (match.hasMatch()) title.truncate(match.capturedStart());
        out << (title.isEmpty() ? w.ownerName : w.ownerName + QStringLiteral(": ") + title);
    }
    return out;
}

std::optional<QImage> WindowEnumerator::thumbnail(quint32 windowID, int maxWidth, int maxHeight) {
    const auto image = Platform::shared().windowServer().windowImage(windowID);
    if (!image || image->isNull()) return std::nullopt;
    const double scale = std::min({double(maxWidth) / image->width(), double(maxHeight) / image->height(), 1.0});
    const int width = std::max(1, int(scale * image->width()));
    const int height = std::max(1, int(scale * image->height()));
    if (width == image->width() && height == image->height()) return image;
    return image->scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString WindowEnumerator::positionDescription(const CGRect& frame) {
    const QList<Screen> screens = Platform::shared().windowServer().screens();
    if (screens.isEmpty()) return Loc::shared().t(QStringLiteral("windowPos.center"));
    const CGPoint centre{frame.midX(), frame.midY()};
    qsizetype index = 0;
    for (qsizetype i = 0; i < screens.size(); ++i)
        if (screens[i].frame.contains(centre)) {
            index = i;
            break;
        }
    const CGRect& s = screens[index].frame;
    const double relativeX = s.width() > 0 ? (centre.x - s.minX()) / s.width() : 0.5;
    // Screens are y-down here; 1 is the top.
    const double relativeY = s.height() > 0 ? 1.0 - (centre.y - s.minY()) / s.height() : 0.5;
    const int row = relativeY > 0.66 ? 0 : relativeY < 0.33 ? 2 : 1;
    const int column = relativeX < 0.33 ? 0 : relativeX > 0.66 ? 2 : 1;
    static const char* keys[3][3] = {{"windowPos.topLeft", "windowPos.top", "windowPos.topRight"},
                                     {"windowPos.left", "windowPos.center", "windowPos.right"},
                                     {"windowPos.bottomLeft", "windowPos.bottom", "windowPos.bottomRight"}};
    const QString position = Loc::shared().t(QString::fromLatin1(keys[row][column]));
    if (screens.size() < 2) return position;
    QString label;
    if (index == 0)
        label = Loc::shared().t(QStringLiteral("windowPos.mainScreen"));
    else if (screens.size() == 2)
        label = Loc::shared().t(QStringLiteral("windowPos.secondScreen"));
    else
        label = Loc::shared().t(QStringLiteral("windowPos.screenN")) + QLatin1Char(' ') + QString::number(index + 1);
    return label + QLatin1Char(' ') + position;
}

TargetInstance WindowEnumerator::makeTargetInstance(const WindowInfo& window, const QString& displayName,
                                                    bool showPosition) {
    TargetInstance t;
    t.id = QString::number(window.windowID);
    t.displayName = showPosition
                        ? displayName + QStringLiteral(" (") + positionDescription(window.bounds) + QLatin1Char(')')
                        : displayName;
    const auto front = Platform::shared().workspace().frontmostApplication();
    t.isActive = front && front->processIdentifier == window.pid;
    t.pid = window.pid;
    t.windowID = window.windowID;
    t.bundleID = window.bundleID;
    t.thumbnail = thumbnail(window.windowID, 320, 200);
    return t;
}

bool WindowEnumerator::isOrderedBefore(const TargetInstance& a, const TargetInstance& b, const QString& keyword) {
    const bool aHas = a.displayName.toLower().contains(keyword);
    const bool bHas = b.displayName.toLower().contains(keyword);
    if (aHas != bHas) return aHas;
    if (a.isActive != b.isActive) return a.isActive;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator.compare(a.displayName, b.displayName) < 0;
}

QList<TargetInstance> WindowEnumerator::terminalInstances(const QString& keyword) {
    const QList<WindowInfo> terminals = filterWindows(listWindows(), terminalBundleIDs());
    const QStringList names = displayNames(terminals);
    QList<TargetInstance> out;
    for (qsizetype i = 0; i < terminals.size(); ++i)
        out << makeTargetInstance(terminals[i], names[i], terminals.size() >= 2);
    const QString lower = keyword.toLower();
    std::stable_sort(out.begin(), out.end(), [&lower](const TargetInstance& a, const TargetInstance& b) {
        return isOrderedBefore(a, b, lower);
    });
    return out;
}

void WindowEnumerator::raiseWindow(qint32 pid, quint32 windowID, const QString& logPrefix) {
    Accessibility& ax = Platform::shared().accessibility();
    const auto windows = ax.copyAttributeValue(ax.applicationElement(pid), AXNames::windows);
    const std::vector<AXValue>* list = windows.ok() ? windows.value.array() : nullptr;
    if (!list) {
        console(logPrefix + QStringLiteral(" AX: failed to get windows for PID ") + QString::number(pid));
        return;
    }
    std::optional<AXElement> found;
    for (const AXValue& value : *list) {
        const auto element = value.element();
        if (!element) continue;
        const auto number = ax.windowNumber(*element);
        if (number.ok() && number.value == windowID) {
            found = element;
            break;
        }
    }
    if (!found) {
        console(logPrefix + QStringLiteral(" AX: window ") + QString::number(windowID) +
                QStringLiteral(" not found among ") + QString::number(list->size()) + QStringLiteral(" windows"));
        return;
    }
    const auto minimized = ax.copyAttributeValue(*found, QStringLiteral("AXMinimized"));
    if (minimized.ok() && minimized.value.boolean() == true) {
        ax.setAttributeValue(*found, QStringLiteral("AXMinimized"), AXValue(false));
        console(logPrefix + QStringLiteral(" AX: un-minimized window ") + QString::number(windowID));
    }
    ax.performAction(*found, AXNames::raiseAction);
    console(logPrefix + QStringLiteral(" AX: raised window ") + QString::number(windowID));
}

} // namespace ostrel
