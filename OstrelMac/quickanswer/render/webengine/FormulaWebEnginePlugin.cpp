#include "quickanswer/render/webengine/FormulaWebEnginePlugin.h"

#include "quickanswer/render/webengine/FormulaWebEngine.h"
#include "quickanswer/render/webengine/NonInteractiveFormulaWebView.h"

namespace ostrel {

void FormulaWebEnginePlugin::setResourceFolder(const QUrl& folder) { FormulaWebEngine::setResourceFolder(folder); }

FormulaPage* FormulaWebEnginePlugin::createPage(QObject* heightReceiver, QWidget* parent) {
    return new NonInteractiveFormulaWebView(heightReceiver, parent);
}

bool FormulaWebEnginePlugin::allowsRequest(const QUrl& url) const { return FormulaWebEngine::allowsRequest(url); }

int FormulaWebEnginePlugin::refusedRequestCount() const { return FormulaWebEngine::refusedRequestCount(); }

} // namespace ostrel
