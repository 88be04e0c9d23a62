#include "quickanswer/render/webengine/FormulaWebEngine.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <unistd.h>

namespace ostrel {

namespace {

std::atomic<int> refused{0};

// Set and read on the main thread, where the engine also calls its request interceptor.
QUrl& resourceFolder() {
    static QUrl folder;
    return folder;
}

class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (FormulaWebEngine::allowsRequest(info.requestUrl())) return;
        refused.fetch_add(1);
        info.block(true);
    }
};

// Stands in for the message handler the page script posts to, over the web channel.
QString messageHandlerScript() {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source = channel.open(QIODevice::ReadOnly) ? QString::fromUtf8(channel.readAll()) : QString();
    source += QStringLiteral(R"js(
(function () {
    var pending = [];
    var target = null;
    window.webkit = { messageHandlers: { height: { postMessage: function (value) {
        if (target) { target.postMessage(value); } else { pending.push(value); }
    } } } };
    if (typeof QWebChannel === "undefined" || typeof qt === "undefined") { return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
        target = channel.objects.height;
        pending.forEach(function (value) { target.postMessage(value); });
        pending = [];
    });
})();
)js");
    return source;
}

} // namespace

void FormulaWebEngine::prepareEnvironment() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Every formula page has an origin of its own, which would cost a renderer process each
    // (about 90 MB apiece); the pages hold nothing but trusted local files and one escaped
    // formula, so one renderer serves them all.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--renderer-process-limit")) {
        if (!flags.isEmpty()) flags += ' ';
        flags += "--renderer-process-limit=1";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
}

QWebEngineProfile* FormulaWebEngine::profile() {
    static QWebEngineProfile* const shared = [] {
        prepareEnvironment();
        // No storage name: nothing is written to disk.
        auto* p = new QWebEngineProfile;
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        p->setUrlRequestInterceptor(new LocalOnlyInterceptor);
        QWebEngineSettings* s = p->settings();
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        QWebEngineScript handler;
        handler.setName(QStringLiteral("formula-height-handler"));
        handler.setSourceCode(messageHandlerScript());
        handler.setInjectionPoint(QWebEngineScript::DocumentCreation);
        handler.setWorldId(QWebEngineScript::MainWorld);
        handler.setRunsOnSubFrames(false);
        p->scripts()->insert(handler);
        return p;
    }();
    return shared;
}

bool FormulaWebEngine::allowsRequest(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == u"data") return true;
    if (scheme != u"file") return false;
    const QUrl& base = resourceFolder();
    if (!base.isLocalFile()) return false;
    const QString folder = QDir::cleanPath(base.toLocalFile());
    const QString path = QDir::cleanPath(url.toLocalFile());
    return url.host().isEmpty() && (path == folder || path.startsWith(folder + u'/'));
}

void FormulaWebEngine::setResourceFolder(const QUrl& folder) { resourceFolder() = folder; }

int FormulaWebEngine::refusedRequestCount() { return refused.load(); }

FormulaWebPage::FormulaWebPage(QObject* parent) : QWebEnginePage(FormulaWebEngine::profile(), parent) {
    setBackgroundColor(QColor(Qt::transparent));
}

bool FormulaWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // The page is set from our own HTML; a link or script may not take it elsewhere.
    return isMainFrame && type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted &&
           (url.scheme() == u"data" || FormulaWebEngine::allowsRequest(url) || url.isEmpty());
}

QWebEnginePage* FormulaWebPage::createWindow(WebWindowType) { return nullptr; }

void FormulaWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

} // namespace ostrel
