#include "quickanswer/render/FormulaEngineLoader.h"

#include "quickanswer/render/KaTeXFormulaPage.h"
#include "runtime/Bundle.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPluginLoader>

// Qt's setter and getter of the context every GL context of the process shares with: exported by
// Qt GUI, though not in its public headers.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace ostrel {

namespace {

Q_LOGGING_CATEGORY(formulaLog, "ostrel.formula")

// What the engine needs of the application before it loads: GL contexts shared with one context
// of the process. The application makes that context at its start when asked to; made here, the
// GL driver it loads (50 MB of a software one) is held only once a formula is shown.
void shareGLContexts() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qt_gl_global_share_context()) return; // the application made it at its start
    // The engine reads the context even when the platform has no GL and creating it failed; it
    // lives as long as the plugin.
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) qCInfo(formulaLog, "no GL context to share; the formula engine draws in software");
    qt_gl_set_global_share_context(context);
}

} // namespace

FormulaEngineLoader& FormulaEngineLoader::shared() {
    return ServiceRegistry::instance().resolve<FormulaEngineLoader>(
        [] { return std::make_shared<FormulaEngineLoader>(defaultPath()); });
}

QString FormulaEngineLoader::defaultPath() {
    return Bundle::main().bundlePath() + QStringLiteral("/plugins/") + QString::fromLatin1(kPluginFileName);
}

FormulaEngineLoader::FormulaEngineLoader(QString path) : path_(std::move(path)) {}

// The library stays loaded: the engine's profile and pages outlive every view, up to exit.
FormulaEngineLoader::~FormulaEngineLoader() = default;

FormulaEngineFactory* FormulaEngineLoader::factory() {
    if (!tried_) {
        tried_ = true;
        if (!QFileInfo(path_).isFile()) {
            error_ = QStringLiteral("no plugin at %1").arg(path_);
        } else {
            shareGLContexts();
            plugin_ = std::make_unique<QPluginLoader>(path_);
            // Qt would unload it at exit, after the application object; the engine's threads
            // and its profile must never see their code go.
            plugin_->setLoadHints(QLibrary::PreventUnloadHint);
            QObject* root = plugin_->instance();
            factory_ = qobject_cast<FormulaEngineFactory*>(root);
            if (!root)
                error_ = plugin_->errorString();
            else if (!factory_)
                error_ = QStringLiteral("%1 is no formula engine").arg(path_);
        }
        if (!factory_) qCWarning(formulaLog, "formulas show their source text: %s", qUtf8Printable(error_));
    }
    if (factory_) factory_->setResourceFolder(KaTeXFormulaPage::resourceBaseURL().value_or(QUrl()));
    return factory_;
}

} // namespace ostrel
