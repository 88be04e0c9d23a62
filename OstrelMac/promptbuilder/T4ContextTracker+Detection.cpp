// The documents, pages and Finder items a prompt capture learns of.

#include "promptbuilder/T4ContextTracker.h"

#include "capture/ScreenCaptureManager.h"
#include "capture/SelectionCaptureCoordinator.h"
#include "platform/Automation.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/AppPaths.h"
#include "runtime/Executor.h"
#include "runtime/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace ostrel {

namespace {

// The last component of a path, a trailing "/" ignored.
QString lastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path == QStringLiteral("/")) return QString();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The path without its last component; empty for a bare name.
QString parentFolder(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return p.left(slash);
}

bool isProjectMarker(const QString& entry) {
    static const QStringList exact =
        textList({".git", "Package.swift", "package.json", "Cargo.toml", "go.mod", ".vscode"});
    return entry.endsWith(QStringLiteral(".xcodeproj")) || entry.endsWith(QStringLiteral(".xcworkspace")) ||
           exact.contains(entry);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

std::optional<AXElement> focusedWindowElement() {
    const auto front = Platform::shared().workspace().frontmostApplication();
    if (!front) return std::nullopt;
    Accessibility& ax = Platform::shared().accessibility();
    const auto window = ax.copyAttributeValue(ax.applicationElement(front->processIdentifier), AXNames::focusedWindow);
    if (!window.ok()) return std::nullopt;
    const auto element = window.value.element();
    if (!element || element->isNull()) return std::nullopt;
    return element;
}

} // namespace

std::optional<QString> T4ContextTracker::focusedWindowTitle() const {
    const auto window = focusedWindowElement();
    if (!window) return std::nullopt;
    const auto title = Platform::shared().accessibility().copyAttributeValue(*window, AXNames::title);
    const auto text = title.ok() ? title.value.string() : std::nullopt;
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> T4ContextTracker::focusedDocumentPath() const {
    const auto window = focusedWindowElement();
    if (!window) return std::nullopt;
    const auto document = Platform::shared().accessibility().copyAttributeValue(*window, AXNames::document);
    const auto text = document.ok() ? document.value.string() : std::nullopt;
    if (!text || text->isEmpty()) return std::nullopt;
    if (text->startsWith(QStringLiteral("file://"))) {
        const QUrl url(*text, QUrl::StrictMode);
        if (!url.isValid()) return std::nullopt;
        const QString path = url.path(QUrl::FullyDecoded);
        if (path.isEmpty() || path == QStringLiteral("/") || lastComponent(path).isEmpty()) return std::nullopt;
        return path;
    }
    if (text->startsWith(QLatin1Char('/'))) {
        if (lastComponent(*text).isEmpty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::optional<QString> T4ContextTracker::officeDocumentPath(const QString& bundleID) const {
    if (!bundleID.toLower().contains(QStringLiteral("com.microsoft.excel"))) return std::nullopt;
    const AutomationResult result = Platform::shared().automation().run(
        AutomationScript{AutomationPurpose::spreadsheetWorkbook, spreadsheetScript, bundleID}, spreadsheetQueryTimeout);
    if (!result.succeeded()) return std::nullopt;
    const QString text = trimmedWhitespaceAndNewlines(result.output);
    if (text.isEmpty()) return std::nullopt;
    if (text.startsWith(QLatin1Char('/'))) return text;
    if (!text.startsWith(QStringLiteral("http"))) return std::nullopt;
    // A workbook in the cloud is looked for by its name among the user's own folders; a name
    // that would lead elsewhere once decoded is refused.
    const QString raw = lastComponent(text);
    const QString decoded = QUrl::fromPercentEncoding(raw.toUtf8());
    const QString name = decoded.isEmpty() ? raw : decoded;
    if (!AppPaths::isBareName(name) || name.startsWith(QLatin1Char('.')) || name.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString home = AppPaths::shared().home();
    for (const char* folder : {"/Desktop", "/Downloads", "/Documents"}) {
        const QString path = home + QLatin1String(folder) + QLatin1Char('/') + name;
        if (QFileInfo::exists(path)) return path;
    }
    return std::nullopt;
}

void T4ContextTracker::detectDocument(double t, const QString& windowKey, const QString& processName,
                                      const QString& bundleID) {
    std::optional<QString> path = focusedDocumentPath();
    if (!path) {
        if (triedOfficeFallbackWindows_.contains(windowKey)) return;
        triedOfficeFallbackWindows_.insert(windowKey);
        path = officeDocumentPath(bundleID);
        if (!path) return;
    }
    if (documentDetections_.contains(*path)) return;
    const QString fileName = lastComponent(*path);
    documentDetections_.insert(*path, DocumentDetection{*path, fileName, processName, t});
    appendEvent(t, QStringLiteral("document_detection"),
                QStringLiteral("document_detection: ") + fileName + QStringLiteral(" (via ") + processName +
                    QLatin1Char(')'));
}

QString T4ContextTracker::pageKey(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || address.isEmpty()) return address;
    const QString key = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    return key.isEmpty() ? address : key;
}

void T4ContextTracker::detectBrowserPage(double t, const QString& processName, const QString& bundleID, qint32 pid,
                                         quint32 windowID) {
    const auto address = ScreenCaptureManager::shared().browserURL(
        bundleID.isEmpty() ? std::nullopt : std::optional(bundleID), pid, windowID);
    if (!address) return;
    const QString key = pageKey(*address);
    if (browserURLDetections_.contains(key)) return;
    browserURLDetections_.insert(key, BrowserURLDetection{*address, processName, t});
    appendEvent(t, QStringLiteral("browser_url"), QStringLiteral("browser_url: ") + *address);
}

void T4ContextTracker::queryFinderSelection(double t) {
    QPointer<T4ContextTracker> self(this);
    const quint64 generation = generation_;
    Platform::shared().automation().runScript(
        AutomationScript{AutomationPurpose::finderSelection, finderSelectionScript, finderBundleID},
        [self, generation, t](std::optional<QString> output) {
            const QString text = trimmedWhitespaceAndNewlines(output);
            if (text.isEmpty()) return;
            // The script's list comes joined by ", "; a desktop that reads the file manager's
            // elements answers one path a line.
            QStringList pieces;
            for (const QString& line : text.split(QLatin1Char('\n'))) pieces << line.split(QStringLiteral(", "));
            QStringList paths;
            for (const QString& piece : pieces) {
                QString path = piece;
                while (!path.isEmpty() && (path.front() == QLatin1Char(' ') || path.front() == QLatin1Char('\t')))
                    path.remove(0, 1);
                while (!path.isEmpty() && (path.back() == QLatin1Char(' ') || path.back() == QLatin1Char('\t')))
                    path.chop(1);
                paths << path;
            }
            const auto main = Executor::main();
            if (!main) return;
            main->post([self, generation, paths, t] {
                // An answer to an earlier capture belongs to none.
                if (self && self->generation_ == generation) self->handleFinderSelection(paths, t);
            });
        });
}

void T4ContextTracker::handleFinderSelection(const QStringList& paths, double t) {
    if (!startUptime_) return;
    for (const QString& path : paths) {
        if (path.isEmpty() || finderFileSelections_.contains(path)) continue;
        const QString name = lastComponent(path);
        const bool folder = QFileInfo(path).isDir();
        finderFileSelections_.insert(path, FinderFileSelection{path, name, t});
        if (folder)
            appendEvent(t, QStringLiteral("folder_selection"),
                        QStringLiteral("folder_selection: ") + name + QStringLiteral("/ (Finder)"));
        else
            appendEvent(t, QStringLiteral("finder_selection"), QStringLiteral("finder_selection: ") + name);
    }
}

void T4ContextTracker::resolveSidebarSelections() {
    if (!startUptime_ || !startTime_) return;
    const QStringList folders = candidateDirectories();
    for (const SelectionCaptureCoordinator::SidebarItem& item : coordinator().sidebarItems()) {
        const double t = double(startTime_->msecsTo(item.timestamp)) / 1000.0;
        const auto path = resolveSidebarItem(item.name, folders);
        if (!path) {
            appendEvent(t, QStringLiteral("sidebar_selection"),
                        QStringLiteral("sidebar_selection: ") + item.name + QStringLiteral(" (in ") + item.windowKey +
                            QLatin1Char(')'));
            continue;
        }
        if (QFileInfo(*path).isDir()) {
            if (finderFileSelections_.contains(*path)) continue;
            finderFileSelections_.insert(*path, FinderFileSelection{*path, item.name, t});
            appendEvent(t, QStringLiteral("folder_selection"),
                        QStringLiteral("folder_selection: ") + item.name + QStringLiteral("/ (sidebar, resolved: ") +
                            *path + QLatin1Char(')'));
            continue;
        }
        if (documentDetections_.contains(*path)) continue;
        const qsizetype dash = item.windowKey.indexOf(QStringLiteral(" \u2014 "));
        const QString appName = dash < 0 ? item.windowKey : item.windowKey.left(dash);
        documentDetections_.insert(*path, DocumentDetection{*path, item.name, appName, t});
        appendEvent(t, QStringLiteral("sidebar_selection"),
                    QStringLiteral("sidebar_selection: ") + item.name + QStringLiteral(" (resolved: ") + *path +
                        QLatin1Char(')'));
    }
}

QStringList T4ContextTracker::candidateDirectories() const {
    QStringList folders; // in the order found, so the first document's project wins a tie
    auto add = [&folders](const QString& folder) {
        if (!folders.contains(folder)) folders << folder;
    };
    for (const DocumentDetection& document : documentDetections_) {
        const QString own = parentFolder(document.filePath);
        QString folder = own;
        int examined = 0;
        while (!folder.isEmpty() && folder != QStringLiteral("/")) {
            const QStringList list = entries(folder);
            if (std::any_of(list.cbegin(), list.cend(), isProjectMarker)) {
                add(folder);
                const QString parent = parentFolder(folder);
                if (!parent.isEmpty() && parent != QStringLiteral("/")) add(parent);
                break;
            }
            folder = parentFolder(folder);
            if (++examined >= maxProjectSearchFolders) break;
        }
        if (!own.isEmpty() && own != QStringLiteral("/")) add(own);
    }
    return folders;
}

std::optional<QString> T4ContextTracker::resolveSidebarItem(const QString& name, const QStringList& folders) {
    const QString trimmed = trimmedWhitespaceAndNewlines(name);
    if (trimmed.isEmpty() || name.contains(QLatin1Char('/')) || trimmed.startsWith(QLatin1Char('.')))
        return std::nullopt;
    for (const QString& folder : folders) {
        const QString direct = folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(direct)) return direct;
        const QDir dir(folder);
        if (!dir.exists()) continue;
        for (const QString& entry : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString nested = folder + QLatin1Char('/') + entry + QLatin1Char('/') + name;
            if (QFileInfo::exists(nested)) return nested;
        }
    }
    return std::nullopt;
}

} // namespace ostrel
