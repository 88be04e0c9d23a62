#pragma once
// What the program asks of the formula engine: the KaTeX pages run in a web engine that lives in
// a plugin (libostrel_formula_webengine.so), loaded the first time a formula is shown, so a
// program that shows none never maps the engine. Both sides see only this header: plain
// interfaces, no Qt meta-objects of ours crossing the boundary.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtPlugin>
#include <functional>

class QWidget;

namespace ostrel {

// One formula page inside a formula view. Owned by its widget, which the parent given at
// creation owns.
class FormulaPage {
public:
    virtual ~FormulaPage() = default;
    virtual QWidget* widget() = 0;
    virtual void setHtml(const QString& html, const QUrl& baseUrl) = 0;
    // Runs `script` in the page; `done` gets its result on the main thread.
    virtual void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

// The plugin's root object implements this.
class FormulaEngineFactory {
public:
    virtual ~FormulaEngineFactory() = default;
    // Pages may load data and the files below this folder, nothing else.
    virtual void setResourceFolder(const QUrl& folder) = 0;
    // A page that takes no mouse input and whose script posts each height it measures to
    // `heightReceiver`'s invokable `postMessage(QVariant)`.
    virtual FormulaPage* createPage(QObject* heightReceiver, QWidget* parent) = 0;
    // Whether a page may load `url`.
    virtual bool allowsRequest(const QUrl& url) const = 0;
    // Requests refused since start, for tests and diagnostics.
    virtual int refusedRequestCount() const = 0;
};

} // namespace ostrel

#define OSTREL_FORMULA_ENGINE_IID "com.ostrel.FormulaEngineFactory/1"
Q_DECLARE_INTERFACE(ostrel::FormulaEngineFactory, OSTREL_FORMULA_ENGINE_IID)
