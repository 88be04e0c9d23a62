#pragma once
// The web engine side of formula views, built into the formula engine plugin only: one private,
// in-memory profile shared by every formula page (one engine instance instead of one per
// formula), which lets a page load nothing but the KaTeX files and data it was given, and the
// bridge that gives each page the `window.webkit.messageHandlers.height` handler its script
// posts the measured height to.

#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <atomic>

class QWebEngineProfile;

namespace ostrel {

class FormulaWebEngine {
public:
    // Created on first use on the main thread and kept for the life of the process: pages that
    // outlive their profile crash the engine at exit.
    static QWebEngineProfile* profile();
    // The KaTeX folder the pages load from; none until set, and then no file may load.
    static void setResourceFolder(const QUrl& folder);
    // Whether a page of the profile may load `url`: data, and files inside the KaTeX folder.
    static bool allowsRequest(const QUrl& url);
    // Requests refused since start, for tests and diagnostics.
    static int refusedRequestCount();
    // The engine refuses to start as root with its sandbox; it runs without it then.
    static void prepareEnvironment();
};

// A formula page: accepts only the loads it is given, opens no windows, keeps the console.
class FormulaWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit FormulaWebPage(QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;
};

} // namespace ostrel
