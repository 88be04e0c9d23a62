#include "promptbuilder/T4ResourceBuilder.h"

#include "foundation/Loc.h"
#include "runtime/AppPaths.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Text.h"

#include <QDir>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel {

namespace {

QString numbered(int n) { return QString::number(n).rightJustified(3, QLatin1Char('0')); }

QString evidenceLine(double t, const QString& text) {
    return QLatin1Char('[') + formatCaptureSeconds(t) + QStringLiteral("s] ") + text;
}

// A case-sensitive substring test in which an empty text is never found.
bool contains(const QString& text, const QString& part) { return !part.isEmpty() && text.contains(part); }

QString stem(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

bool fileNameFitsTitle(const QString& fileName, const QString& title) {
    if (contains(title, fileName) || contains(fileName, title)) return true;
    const QString s = stem(fileName);
    return !s.isEmpty() && (contains(title, s) || contains(s, title));
}

std::optional<QUrl> parsedURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty()) return std::nullopt;
    return url;
}

// The last `count` characters (grapheme clusters) of the text.
QString graphemeSuffix(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype taken = 0;
    while (taken < count && finder.toPreviousBoundary() >= 0) ++taken;
    const qsizetype at = finder.position();
    return text.mid(at < 0 ? 0 : at);
}

template <typename Record>
QList<Record> byFirstSeen(const QMap<QString, Record>& map) {
    QList<Record> records = map.values(); // in key order, which breaks ties
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.firstSeenAt < b.firstSeenAt; });
    return records;
}

T4LocalArtifact artifact(const QString& resourceID, int number, T4ArtifactType type, const QString& label) {
    T4LocalArtifact a;
    a.id = resourceID + QStringLiteral("_art_") + numbered(number);
    a.type = type;
    a.label = label;
    a.selected = true;
    return a;
}

T4LocalArtifact textArtifact(const QString& resourceID, int number, const QString& text) {
    T4LocalArtifact a = artifact(resourceID, number, T4ArtifactType::textSnippet, QStringLiteral("选中文本"));
    a.textContent = text;
    a.inlineCandidate = true;
    return a;
}

std::optional<QString> writeScreenshot(const QString& folder, const QString& resourceID, const QString& processName,
                                       const QByteArray& jpeg) {
    AppPaths::ensureDirectory(folder); // a failure shows as a failing write
    const QString name = AppPaths::safeComponent(resourceID + QStringLiteral("_window_") +
                                                 QString(processName).replace(QLatin1Char('/'), QLatin1Char('_')) +
                                                 QStringLiteral(".jpg"));
    const QString path = folder + QLatin1Char('/') + name;
    if (AtomicFileWriter::tryWrite(path, jpeg)) return std::nullopt;
    return path;
}

// The host a page candidate names: its name's host as an address, else what precedes its
// first "/".
QString detectionHost(const QString& sourceName) {
    if (const auto url = parsedURL(sourceName); url && !url->host().isEmpty()) return url->host();
    const qsizetype slash = sourceName.indexOf(QLatin1Char('/'));
    return slash < 0 ? sourceName : sourceName.left(slash);
}

// The path of a page candidate: its address piece's path, else what follows the host in its name.
QString detectionPath(const T4LocalResourceCandidate& d) {
    for (const T4LocalArtifact& a : d.artifacts)
        if (a.type == T4ArtifactType::url)
            if (const auto url = parsedURL(a.label); url && !url->host().isEmpty()) return url->path();
    const qsizetype slash = d.sourceName.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : d.sourceName.mid(slash);
}

} // namespace

QString T4ResourceBuilder::screenshotFolder(const QString& captureSessionId) {
    QString folder = AppPaths::shared().temporary() + QStringLiteral("/ostrel_captures");
    if (!captureSessionId.isEmpty()) folder += QLatin1Char('/') + AppPaths::safeComponent(captureSessionId);
    return folder;
}

bool T4ResourceBuilder::isBrowserBundleID(const QString& bundleID) {
    static const QStringList browsers =
        textList({"com.google.chrome", "com.apple.safari", "com.microsoft.edgemac", "com.brave.browser",
                  "company.thebrowser.browser", "org.mozilla.firefox"});
    const QString lower = bundleID.toLower();
    for (const QString& b : browsers)
        if (lower == b || lower.startsWith(b + QLatin1Char('.'))) return true;
    return false;
}

QString T4ResourceBuilder::displayName(const QString& address) {
    const auto url = parsedURL(address);
    if (!url) return address;
    // An address without a host (a blank page) reads best as itself.
    const QString base = url->host();
    if (base.isEmpty()) return address;
    QString path = url->path();
    if (path.isEmpty() || path == QStringLiteral("/")) return base;
    if (graphemeCount(path) >= 41) path = QStringLiteral("...") + graphemeSuffix(path, 37);
    return base + path;
}

QString T4ResourceBuilder::selectionSourceName(const T4ResourceBuildInput& input) {
    if (input.lastWindowKey)
        for (const WindowResource& w : input.windowResources)
            if (w.key() == *input.lastWindowKey) return QStringLiteral("Selection from ") + w.processName;
    return QStringLiteral("Selection");
}

QList<T4LocalResourceCandidate> T4ResourceBuilder::buildCandidates(const T4ResourceBuildInput& input) {
    QList<T4LocalResourceCandidate> list;
    int counter = 1;
    auto nextID = [&counter] { return QStringLiteral("res_") + numbered(counter++); };
    QSet<QString> coveredDocumentPaths;
    QSet<QString> windowTexts;
    const QString folder = screenshotFolder(input.captureSessionId);

    // 1. Windows.
    for (const WindowResource& w : byFirstSeen(input.windowResources)) {
        T4LocalResourceCandidate c;
        c.id = nextID();
        int nextArtifact = 1;
        std::optional<QString> screenshotPath;
        if (w.screenshotBase64)
            if (const auto jpeg = decodeBase64Strict(*w.screenshotBase64)) {
                screenshotPath = writeScreenshot(folder, c.id, w.processName, *jpeg);
                T4LocalArtifact shot = artifact(c.id, nextArtifact++, T4ArtifactType::windowCapture,
                                                w.processName + QStringLiteral(" 窗口截图"));
                shot.localPath = screenshotPath;
                c.artifacts << shot;
            }
        QList<QString> texts = w.selectedText;
        if (texts.isEmpty() && input.lastWindowKey == w.key() && input.capturedSelectedText)
            texts = {*input.capturedSelectedText};
        for (const QString& text : std::as_const(texts)) c.artifacts << textArtifact(c.id, nextArtifact++, text);

        std::optional<DocumentDetection> fitted;
        if (w.bundleID && isBrowserBundleID(*w.bundleID)) {
            c.sourceType = T4SourceType::url;
            std::optional<BrowserURLDetection> nearest;
            for (const BrowserURLDetection& page : input.browserURLDetections) {
                if (page.browserName != w.processName) continue;
                if (!nearest ||
                    std::abs(page.firstSeenAt - w.firstSeenAt) < std::abs(nearest->firstSeenAt - w.firstSeenAt))
                    nearest = page;
            }
            if (nearest) c.openURL = nearest->url;
        } else {
            for (const DocumentDetection& d : input.documentDetections)
                if (d.appName == w.processName && fileNameFitsTitle(d.fileName, w.windowTitle)) {
                    fitted = d;
                    break;
                }
            c.sourceType = fitted ? T4SourceType::file : T4SourceType::window;
            if (fitted) coveredDocumentPaths.insert(fitted->filePath);
        }
        c.sourceName = fitted ? input.documentDetections.value(fitted->filePath, *fitted).fileName : w.key();
        c.localPath = fitted ? std::optional(fitted->filePath) : screenshotPath;
        c.bundleID = w.bundleID;
        c.previewImagePath = screenshotPath;
        c.evidence = w.evidence;
        c.confidence = 0.8;
        list << c;
    }
    for (const T4LocalResourceCandidate& c : std::as_const(list))
        if (c.sourceType == T4SourceType::window || c.sourceType == T4SourceType::url)
            for (const T4LocalArtifact& a : c.artifacts)
                if (a.type == T4ArtifactType::textSnippet && a.textContent) windowTexts.insert(*a.textContent);

    auto fileCandidate = [&](const QString& path, const QString& name, const QString& evidence, double confidence) {
        T4LocalResourceCandidate c;
        c.id = nextID();
        c.sourceName = name;
        c.sourceType = T4SourceType::file;
        T4LocalArtifact a = artifact(c.id, 1, T4ArtifactType::file, name);
        a.localPath = path;
        c.artifacts << a;
        c.localPath = path;
        c.evidence = {evidence};
        c.confidence = confidence;
        list << c;
    };

    // 2. Finder selections.
    for (const FinderFileSelection& s : byFirstSeen(input.finderFileSelections)) {
        if (coveredDocumentPaths.contains(s.filePath)) continue;
        fileCandidate(s.filePath, s.fileName, evidenceLine(s.firstSeenAt, QStringLiteral("Finder 选中文件")), 0.7);
    }
    // 3. Documents.
    for (const DocumentDetection& d : byFirstSeen(input.documentDetections)) {
        if (input.finderFileSelections.contains(d.filePath) || coveredDocumentPaths.contains(d.filePath)) continue;
        fileCandidate(d.filePath, d.fileName,
                      evidenceLine(d.firstSeenAt, d.appName + QStringLiteral(" 打开的文件 (AXDocument)")), 0.75);
    }
    // 4. Pages.
    for (const BrowserURLDetection& p : byFirstSeen(input.browserURLDetections)) {
        T4LocalResourceCandidate c;
        c.id = nextID();
        c.sourceName = displayName(p.url);
        c.sourceType = T4SourceType::url;
        c.artifacts << artifact(c.id, 1, T4ArtifactType::url, p.url);
        c.evidence = {evidenceLine(p.firstSeenAt, p.browserName + QStringLiteral(" 打开的页面"))};
        c.confidence = 0.7;
        list << c;
    }
    // 5. Region screenshots.
    const QString screenshotWord = Loc::shared().t(QStringLiteral("widget.screenshot"));
    for (qsizetype i = 0; i < input.roiCaptures.size(); ++i) {
        const ROICapture& r = input.roiCaptures[i];
        T4LocalResourceCandidate c;
        c.id = nextID();
        c.sourceName =
            screenshotWord + QLatin1Char(' ') + r.capturedDate.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        c.sourceType = T4SourceType::screenRegion;
        T4LocalArtifact a =
            artifact(c.id, 1, T4ArtifactType::regionCapture, QStringLiteral("区域截图 #") + QString::number(i + 1));
        a.localPath = r.filePath;
        c.artifacts << a;
        c.localPath = r.filePath;
        c.evidence = {evidenceLine(r.capturedAt, QStringLiteral("用户框选区域截图"))};
        c.confidence = 0.9;
        list << c;
    }
    // 6. The selection read at the end, unless a window carries it already.
    if (input.capturedSelectedText && !windowTexts.contains(*input.capturedSelectedText)) {
        T4LocalResourceCandidate c;
        c.id = nextID();
        c.sourceName = selectionSourceName(input);
        c.sourceType = T4SourceType::selection;
        c.artifacts << textArtifact(c.id, 1, *input.capturedSelectedText);
        c.evidence = {QStringLiteral("用户选中的文本")};
        c.confidence = 0.85;
        list << c;
    }

    // Pages of a browser window's site join that window.
    std::vector<bool> removed(std::size_t(list.size()), false);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (removed[std::size_t(i)] || list[i].sourceType != T4SourceType::url || !list[i].openURL) continue;
        const auto url = parsedURL(*list[i].openURL);
        const QString host = url ? url->host() : QString();
        const QString path = url ? url->path() : QString();
        for (qsizetype j = 0; j < list.size(); ++j) {
            if (j == i || removed[std::size_t(j)]) continue;
            const T4LocalResourceCandidate& d = list[j];
            if (d.sourceType != T4SourceType::url || d.openURL) continue;
            const bool hostFits = detectionHost(d.sourceName) == host || d.sourceName.startsWith(host);
            if (!hostFits) continue;
            if (!path.isEmpty() && path != QStringLiteral("/")) {
                const QString dPath = detectionPath(d);
                if (!dPath.isEmpty() && !dPath.startsWith(path)) continue;
            }
            list[i].artifacts << d.artifacts;
            removed[std::size_t(j)] = true;
        }
    }
    QList<T4LocalResourceCandidate> result;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (!removed[std::size_t(i)]) result << list[i];
    return result;
}

QList<QString> T4ResourceBuilder::buildTimeline(const QList<T4TrackEvent>& events) {
    QList<T4TrackEvent> sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const T4TrackEvent& a, const T4TrackEvent& b) { return a.t < b.t; });
    QList<QString> lines;
    lines.reserve(sorted.size());
    for (const T4TrackEvent& e : std::as_const(sorted)) lines << evidenceLine(e.t, e.description);
    return lines;
}

} // namespace ostrel
