#include "quickanswer/render/FormulaEngineLoader.h"

#include "quickanswer/render/KaTeXFormulaPage.h"
#include "runtime/Bundle.h"
#include "runtime/ServiceRegistry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPluginLoader>

namespace ostrel {

namespace {

Q_LOGGING_CATEGORY(formulaLog, "ostrel.formula")

} // namespace

FormulaEngineLoader& FormulaEngineLoader::shared() {
    return ServiceRegistry::instance().resolve<FormulaEngineLoader>(
        [] { return std::make_shared<FormulaEngineLoader>(defaultPath()); });
}

QString FormulaEngineLoader::defaultPath() {
    return Bundle::main().bundlePath() + QStringLiteral("/plugins/") + QString::fromLatin1(kPluginFileName);
}

void FormulaEngineLoader::prepareApplication() { QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); }

FormulaEngineLoader::FormulaEngineLoader(QString path) : path_(std::move(path)) {}

// The library stays loaded: the engine's profile and pages outlive every view, up to exit.
FormulaEngineLoader::~FormulaEngineLoader() = default;

FormulaEngineFactory* FormulaEngineLoader::factory() {
    if (!tried_) {
        tried_ = true;
        if (!QFileInfo(path_).isFile()) {
            error_ = QStringLiteral("no plugin at %1").arg(path_);
        } else {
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
