#include "platform/AccessibilityAutomation.h"

#include "platform/Accessibility.h"
#include "platform/AppIdentity.h"
#include "platform/Workspace.h"
#include "runtime/AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <deque>

namespace ostrel {

namespace {

using Status = AutomationResult::Status;

AutomationResult answered(const QString& output) { return {Status::succeeded, output, {}}; }
AutomationResult unavailable(const QString& why) { return {Status::notAvailable, std::nullopt, why}; }
AutomationResult nothing(const QString& why) { return {Status::failed, std::nullopt, why}; }

bool pastDeadline(Clock::Duration deadline) { return Clock::shared().uptime() >= deadline; }

// A window's text with only the placeholders of embedded objects (a page's paragraphs and
// links) says nothing by itself.
bool isReadableText(const QString& text) {
    for (const QChar c : text)
        if (c != QChar(0xFFFC) && !c.isSpace()) return true;
    return false;
}

// The folder a location entry or a title names: an absolute path, "~/…" or a file URL.
std::optional<QString> folderOf(const QString& text) {
    const QString trimmed = text.trimmed();
    QString path;
    if (trimmed.startsWith(QLatin1String("file://")))
        path = QUrl(trimmed).toLocalFile();
    else if (trimmed == QLatin1String("~") || trimmed.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + trimmed.mid(1);
    else if (trimmed.startsWith(QLatin1Char('/')))
        path = trimmed;
    if (path.isEmpty() || !QFileInfo(path).isDir()) return std::nullopt;
    return QDir::cleanPath(path);
}

} // namespace

AccessibilityAutomation::AccessibilityAutomation(std::shared_ptr<Automation> scripts,
                                                 std::shared_ptr<Accessibility> accessibility,
                                                 std::shared_ptr<Workspace> workspace)
    : scripts_(std::move(scripts)), accessibility_(std::move(accessibility)), workspace_(std::move(workspace)) {}

AutomationResult AccessibilityAutomation::run(const AutomationScript& script, Clock::Duration timeout) {
    const Clock::Duration deadline = Clock::shared().uptime() + timeout;
    switch (script.purpose) {
    case AutomationPurpose::browserTabURL:
        return tabURL(script, deadline);
    case AutomationPurpose::browserSelection:
        return pageSelection(script, deadline);
    case AutomationPurpose::finderSelection:
        return fileSelection(script, deadline);
    default:
        return scripts_->run(script, timeout);
    }
}

namespace {

// The running instance of the script's target, the frontmost one first.
std::optional<RunningApplication> targetApplication(const Workspace& workspace, const QString& bundleIdentifier) {
    if (bundleIdentifier.isEmpty()) return std::nullopt;
    if (const auto front = workspace.frontmostApplication();
        front && AppIdentity::sameApplication(front->bundleIdentifier, bundleIdentifier))
        return front;
    for (const RunningApplication& app : workspace.runningApplications())
        if (AppIdentity::sameApplication(app.bundleIdentifier, bundleIdentifier)) return app;
    return std::nullopt;
}

struct Window {
    AXElement application;
    AXElement window;
};

std::optional<Window> frontWindow(Accessibility& ax, qint64 processIdentifier) {
    const AXElement app = ax.applicationElement(processIdentifier);
    if (app.isNull()) return std::nullopt;
    for (const QString& attribute : {AXNames::focusedWindow, AXNames::mainWindow}) {
        const auto r = ax.copyAttributeValue(app, attribute);
        if (const auto w = r.ok() ? r.value.element() : std::nullopt) return Window{app, *w};
    }
    const auto windows = ax.copyAttributeValue(app, AXNames::windows);
    if (const auto* list = windows.ok() ? windows.value.array() : nullptr)
        for (const AXValue& v : *list)
            if (const auto w = v.element()) return Window{app, *w};
    return std::nullopt;
}

// The front window of the script's target on the accessibility bus, else why there is none.
std::optional<Window> targetWindow(Accessibility& ax, const Workspace& workspace, const QString& bundleIdentifier,
                                   const QString& program, AutomationResult* why) {
    const auto app = targetApplication(workspace, bundleIdentifier);
    if (!app) {
        *why = unavailable(program + QStringLiteral(" is not running"));
        return std::nullopt;
    }
    if (!ax.isProcessTrusted()) {
        *why = unavailable(QStringLiteral("the accessibility bus is off"));
        return std::nullopt;
    }
    auto window = frontWindow(ax, app->processIdentifier);
    if (!window) *why = unavailable(program + QStringLiteral(" shows no window on the accessibility bus"));
    return window;
}

std::optional<QString> stringOf(Accessibility& ax, const AXElement& e, const QString& attribute) {
    const auto r = ax.copyAttributeValue(e, attribute);
    if (!r.ok()) return std::nullopt;
    return r.value.string();
}

// Breadth first under `root` until `visit` answers true, the budget is spent or time is up.
void search(Accessibility& ax, const AXElement& root, Clock::Duration deadline,
            const std::function<bool(const AXElement&)>& visit) {
    std::deque<AXElement> queue{root};
    for (int seen = 0; !queue.empty() && seen < AccessibilityAutomation::searchBudget; ++seen) {
        if (pastDeadline(deadline)) return;
        const AXElement e = queue.front();
        queue.pop_front();
        if (visit(e)) return;
        const auto children = ax.copyAttributeValue(e, AXNames::children);
        if (const auto* list = children.ok() ? children.value.array() : nullptr)
            for (const AXValue& c : *list)
                if (const auto child = c.element()) queue.push_back(*child);
    }
}

} // namespace

AutomationResult AccessibilityAutomation::tabURL(const AutomationScript& script, Clock::Duration deadline) {
    const auto app = targetApplication(*workspace_, script.targetBundleIdentifier);
    if (!app) return unavailable(QStringLiteral("the browser is not running"));
    Accessibility& ax = *accessibility_;
    const auto window = ax.isProcessTrusted() ? frontWindow(ax, app->processIdentifier) : std::nullopt;
    const auto title = window ? stringOf(ax, window->window, AXNames::title) : std::nullopt;
    if (const auto source = browserTabSource()) {
        // Half the time at most: the elements still get their turn when the extension is slow.
        const Clock::Duration left = (deadline - Clock::shared().uptime()) / 2;
        if (left > Clock::Duration::zero())
            if (auto url = source->activeTabURL(script.targetBundleIdentifier, title, left); url && !url->isEmpty())
                return answered(*url);
    }
    if (!window) return unavailable(QStringLiteral("the browser shows no window on the accessibility bus"));
    const auto url = stringOf(ax, window->window, AXNames::document);
    if (!url || url->isEmpty()) return nothing(QStringLiteral("the window names no document"));
    return answered(*url);
}

AutomationResult AccessibilityAutomation::pageSelection(const AutomationScript& script, Clock::Duration deadline) {
    Accessibility& ax = *accessibility_;
    AutomationResult why;
    const auto window =
        targetWindow(ax, *workspace_, script.targetBundleIdentifier, QStringLiteral("the browser"), &why);
    if (!window) return why;
    // The focused element holds the selection most often; else the element of the page that has one.
    const auto focused = ax.copyAttributeValue(window->application, AXNames::focusedUIElement);
    if (const auto element = focused.ok() ? focused.value.element() : std::nullopt)
        if (const auto text = stringOf(ax, *element, AXNames::selectedText); text && isReadableText(*text))
            return answered(*text);
    std::optional<QString> found;
    search(ax, window->window, deadline, [&](const AXElement& e) {
        if (auto text = stringOf(ax, e, AXNames::selectedText); text && isReadableText(*text)) found = text;
        return found.has_value();
    });
    if (!found) return nothing(QStringLiteral("nothing is selected"));
    return answered(*found);
}

AutomationResult AccessibilityAutomation::fileSelection(const AutomationScript& script, Clock::Duration deadline) {
    Accessibility& ax = *accessibility_;
    AutomationResult why;
    const auto window =
        targetWindow(ax, *workspace_, script.targetBundleIdentifier, QStringLiteral("the file manager"), &why);
    if (!window) return why;
    // The selected items of the window's item view, and the folder its location entry (or,
    // where it shows the whole path, its title) names.
    QStringList names;
    bool hasSelectionView = false;
    std::optional<QString> folder;
    search(ax, window->window, deadline, [&](const AXElement& e) {
        const auto selected = ax.copyAttributeValue(e, AXNames::selectedChildren);
        if (const auto* list = selected.ok() ? selected.value.array() : nullptr) {
            hasSelectionView = true;
            for (const AXValue& v : *list)
                if (const auto item = v.element())
                    if (const auto name = stringOf(ax, *item, AXNames::title); name && !name->isEmpty()) names << *name;
        }
        if (!folder)
            if (const auto value = stringOf(ax, e, AXNames::value)) folder = folderOf(*value);
        return hasSelectionView && folder;
    });
    if (!folder)
        if (const auto title = stringOf(ax, window->window, AXNames::title)) folder = folderOf(*title);
    if (!hasSelectionView) return unavailable(QStringLiteral("the file manager shows no selection"));
    if (!folder) return unavailable(QStringLiteral("the file manager does not show which folder it is in"));
    QStringList paths;
    for (const QString& name : names) {
        if (!AppPaths::isBareName(name)) continue; // never a path out of the folder
        const QString path = QDir(*folder).filePath(name);
        if (QFileInfo::exists(path)) paths << path;
    }
    if (paths.isEmpty()) return nothing(QStringLiteral("nothing is selected"));
    return answered(paths.join(QLatin1Char('\n')));
}

} // namespace ostrel
