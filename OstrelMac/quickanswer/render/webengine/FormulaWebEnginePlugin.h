#pragma once
// The root object of the formula engine plugin: makes formula pages in Qt WebEngine.

#include "quickanswer/render/FormulaEngine.h"

#include <QObject>

namespace ostrel {

class FormulaWebEnginePlugin : public QObject, public FormulaEngineFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OSTREL_FORMULA_ENGINE_IID)
    Q_INTERFACES(ostrel::FormulaEngineFactory)
public:
    void setResourceFolder(const QUrl& folder) override;
    FormulaPage* createPage(QObject* heightReceiver, QWidget* parent) override;
    bool allowsRequest(const QUrl& url) const override;
    int refusedRequestCount() const override;
};

} // namespace ostrel
