#include "quickanswer/render/FormulaEngine.h"
#include "quickanswer/render/FormulaEngineLoader.h"
#include "quickanswer/render/KaTeXFormulaPage.h"
#include "quickanswer/render/KaTeXFormulaWebView.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QOpenGLContext>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cmath>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// The engine plugin of the build tree, beside the test programs.
FormulaEngineFactory& engine() {
    FormulaEngineFactory* factory = FormulaEngineLoader::shared().factory();
    if (!factory) throw std::runtime_error(FormulaEngineLoader::shared().error().toStdString());
    return *factory;
}

} // namespace

TEST(KaTeXFormulaPage, ScriptLiteralCannotLeaveTheScript) {
    const QList<QString> hostile = {
        u8("</script><script>alert(1)</script>"),
        u8("<!--<script>"),
        u8("a\xe2\x80\xa8"
           "b\xe2\x80\xa9"
           "c"),
        u8("x & y > z \\\" ' \\\\ \\frac{1}{2}"),
        u8("</SCRIPT >"),
        u8("]]>"),
        QString(),
    };
    for (const QString& tex : hostile) {
        const QString literal = KaTeXFormulaPage::scriptStringLiteral(tex);
        for (const QChar c : {QChar(u'<'), QChar(u'>'), QChar(u'&'), QChar(0x2028), QChar(0x2029)})
            EXPECT_FALSE(literal.contains(c)) << literal.toStdString();
        // Still the same string when read back.
        const QJsonDocument back = QJsonDocument::fromJson((u'[' + literal + u']').toUtf8());
        ASSERT_TRUE(back.isArray()) << literal.toStdString();
        EXPECT_EQ(back.array().at(0).toString(), tex);
        // The page keeps its two script elements and nothing the formula brought.
        const QString page = KaTeXFormulaPage::htmlDocument(tex, true);
        EXPECT_EQ(page.count(u8("</script>"), Qt::CaseInsensitive), 2);
        EXPECT_EQ(page.count(u8("<script"), Qt::CaseInsensitive), 2);
        EXPECT_EQ(page.count(u8("<!--")), 0);
    }
    const QString page = KaTeXFormulaPage::htmlDocument(u8("x"), false);
    EXPECT_TRUE(page.contains(u8("const tex = \"x\";\n    const displayMode = false;\n")));
    EXPECT_EQ(KaTeXFormulaPage::renderKey(u8("x"), true), u8("display:x"));
    EXPECT_EQ(KaTeXFormulaPage::renderKey(u8("x"), false), u8("inline:x"));
}

TEST(KaTeXFormulaCoordinator, HeightMessagesAreCheckedClampedAndThresholded) {
    struct Case {
        const char* name;
        QVariant body;
        double before;
        double after;
    };
    const QList<Case> cases = {
        {"height", QVariant(100.4), 100, 100},
        {"height", QVariant(100.6), 100, 100.6},
        {"height", QVariant(30), 46, 32},
        {"height", QVariant(5000), 46, 420},
        {"height", QVariant(qlonglong(64)), 46, 64},
        {"height", QVariant(u8("80")), 46, 46},
        {"height", QVariant(true), 46, 46},
        {"height", QVariant(), 46, 46},
        {"height", QVariant(std::nan("")), 46, 46},
        {"size", QVariant(80.0), 46, 46},
    };
    for (const Case& c : cases) {
        double value = c.before;
        KaTeXFormulaCoordinator coordinator({[&] { return value; }, [&](double h) { value = h; }});
        coordinator.didReceiveScriptMessage(u8(c.name), c.body);
        EXPECT_DOUBLE_EQ(value, c.after) << c.name << " " << c.body.toString().toStdString();
    }
}

TEST(KaTeXFormulaWebView, LoadsOncePerRenderKey) {
    double height = 46;
    const KaTeXFormulaWebView::HeightBinding binding{[&] { return height; }, [&](double h) { height = h; }};
    KaTeXFormulaWebView view(u8("x^2"), true, binding);
    EXPECT_EQ(view.loadCount(), 1);
    view.update(u8("x^2"), true, binding);
    EXPECT_EQ(view.loadCount(), 1);
    view.update(u8("x^2"), false, binding);
    EXPECT_EQ(view.loadCount(), 2);
    view.update(u8("x^3"), false, binding);
    EXPECT_EQ(view.loadCount(), 3);
    EXPECT_EQ(view.coordinator().renderKey, std::optional<QString>(u8("inline:x^3")));
    // Never shown, so no engine was started for it.
    EXPECT_EQ(view.page(), nullptr);
    EXPECT_EQ(view.sourceLabel(), nullptr);
}

TEST(FormulaWebEngine, OnlyTheKaTeXFolderAndDataMayLoad) {
    const std::optional<QUrl> base = KaTeXFormulaPage::resourceBaseURL();
    ASSERT_TRUE(base);
    struct Case {
        QUrl url;
        bool allowed;
    };
    const QList<Case> cases = {
        {base->resolved(QUrl(u8("katex.min.js"))), true},
        {base->resolved(QUrl(u8("fonts/KaTeX_Main-Regular.woff2"))), true},
        {base->resolved(QUrl(u8("../Info.json"))), false},
        {QUrl(u8("file:///etc/passwd")), false},
        {QUrl(u8("data:text/html,hi")), true},
        {QUrl(u8("http://127.0.0.1/x")), false},
        {QUrl(u8("https://example.com/katex.min.js")), false},
        {QUrl(u8("ws://127.0.0.1:1/")), false},
        {QUrl(u8("qrc:///x")), false},
    };
    for (const Case& c : cases) EXPECT_EQ(engine().allowsRequest(c.url), c.allowed) << c.url.toString().toStdString();
}

TEST(FormulaWebEngine, FormulaTypesetsFromLocalFilesAndReportsItsHeight) {
    if (test::underSanitizer()) GTEST_SKIP() << "the web engine is not built for sanitizers";
    MathFormulaView view(u8("\\sum_{i=1}^{n} \\frac{i^2}{\\sqrt{i+1}}"), 46);
    view.resize(420, 80);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.formulaHeight() != 46; }, std::chrono::seconds(60)))
        << "no height reported";
    EXPECT_GE(view.formulaHeight(), 32);
    EXPECT_LE(view.formulaHeight(), 420);
    EXPECT_EQ(view.height(), int(std::ceil(view.formulaHeight())) + 24);
    EXPECT_EQ(view.formulaWebView()->loadCount(), 1);
    // Clicks and the wheel go to what is behind the formula.
    EXPECT_TRUE(view.formulaWebView()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(view.childAt(view.width() / 2, view.height() / 2), nullptr);
    // KaTeX itself drew it (the fallback shows the source in a class of its own).
    std::optional<bool> typeset;
    ASSERT_NE(view.formulaWebView()->page(), nullptr);
    view.formulaWebView()->page()->runJavaScript(
        u8("document.querySelector('#formula .katex') !== null && !document.querySelector('.formula-error')"),
        [&](const QVariant& v) { typeset = v.toBool(); });
    ASSERT_TRUE(test::waitUntil([&] { return typeset.has_value(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(*typeset);
}

TEST(FormulaWebEngine, PageNeverReachesTheNetwork) {
    if (test::underSanitizer()) GTEST_SKIP() << "the web engine is not built for sanitizers";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        ++connections;
        delete server.nextPendingConnection();
    });
    const QString address = u8("http://127.0.0.1:") + QString::number(server.serverPort());
    const int refusedBefore = engine().refusedRequestCount();
    QWidget parent;
    FormulaPage* page = engine().createPage(nullptr, &parent);
    auto* view = qobject_cast<QWebEngineView*>(page->widget());
    ASSERT_NE(view, nullptr);
    // The request filter alone must stop them, even with the engine's rule for local pages off.
    view->page()->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    bool loaded = false;
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&] { loaded = true; });
    page->setHtml(u8("<img src=\"") + address + u8("/a.png\"><link rel=stylesheet href=\"") + address +
                      u8("/b.css\"><script src=\"") + address + u8("/c.js\"></script>"),
                  KaTeXFormulaPage::resourceBaseURL().value_or(QUrl()));
    ASSERT_TRUE(test::waitUntil([&] { return loaded; }, std::chrono::seconds(60)));
    EXPECT_TRUE(
        test::waitUntil([&] { return engine().refusedRequestCount() >= refusedBefore + 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(connections, 0);
}

TEST(FormulaEngineLoader, LoadsThePluginBesideTheProgramsOnce) {
    FormulaEngineLoader& loader = FormulaEngineLoader::shared();
    EXPECT_EQ(loader.path(), QCoreApplication::applicationDirPath() + u8("/plugins/libostrel_formula_webengine.so"));
    FormulaEngineFactory* factory = loader.factory();
    ASSERT_NE(factory, nullptr) << loader.error().toStdString();
    EXPECT_TRUE(loader.error().isEmpty());
    // The application made no shared GL context at its start: the loader made the one the engine
    // reads (without it the engine crashes), whether or not the platform has GL.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_EQ(loader.factory(), factory);
    // A second loader (a fresh registry) gets the same engine, whose pages keep the same folder.
    FormulaEngineLoader again(loader.path());
    EXPECT_EQ(again.factory(), factory);
    EXPECT_TRUE(factory->allowsRequest(KaTeXFormulaPage::resourceBaseURL()->resolved(QUrl(u8("katex.min.js")))));
}

TEST(FormulaEngineLoader, WithoutThePluginFormulasShowTheirSource) {
    const QString tex = u8("\\frac{a}{b} < c");
    struct Case {
        const char* name;
        QString path;
        const char* error;
    };
    QTemporaryDir dir;
    QFile notAPlugin(dir.filePath(u8("libostrel_formula_webengine.so")));
    ASSERT_TRUE(notAPlugin.open(QIODevice::WriteOnly));
    notAPlugin.write("not a library");
    notAPlugin.close();
    const QList<Case> cases = {
        {"missing", dir.filePath(u8("plugins/libostrel_formula_webengine.so")), "no plugin at"},
        {"not a library", notAPlugin.fileName(), ""},
    };
    static QStringList warnings;
    struct Restore {
        QtMessageHandler previous;
        ~Restore() { qInstallMessageHandler(previous); }
    } restore{qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (context.category && QByteArray(context.category) == "ostrel.formula") warnings.append(message);
    })};
    for (const Case& c : cases) {
        auto loader = std::make_shared<FormulaEngineLoader>(c.path);
        ServiceRegistry::instance().install<FormulaEngineLoader>(loader);
        EXPECT_EQ(loader->factory(), nullptr) << c.name;
        EXPECT_FALSE(loader->error().isEmpty()) << c.name;
        EXPECT_TRUE(loader->error().contains(QString::fromUtf8(c.error)))
            << c.name << ": " << loader->error().toStdString();
        MathFormulaView view(tex, 46);
        view.resize(420, 80);
        view.show();
        KaTeXFormulaWebView* formula = view.formulaWebView();
        EXPECT_EQ(formula->page(), nullptr) << c.name;
        ASSERT_NE(formula->sourceLabel(), nullptr) << c.name;
        EXPECT_EQ(formula->sourceLabel()->text(), tex);
        EXPECT_EQ(formula->sourceLabel()->textFormat(), Qt::PlainText);
        // The height follows the text, within the bounds a page's would keep to.
        EXPECT_GE(view.formulaHeight(), 32) << c.name;
        EXPECT_LE(view.formulaHeight(), 420) << c.name;
        view.setTex(u8("x^2"));
        EXPECT_EQ(formula->sourceLabel()->text(), u8("x^2"));
        EXPECT_EQ(loader->factory(), nullptr);
        EXPECT_EQ(warnings.size(), 1) << c.name << ": one warning per loader, however often it is asked";
        if (!warnings.isEmpty()) {
            EXPECT_TRUE(warnings.first().contains(loader->error())) << warnings.first().toStdString();
        }
        warnings.clear();
    }
}
