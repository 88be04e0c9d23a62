#pragma once
// The web view a formula page is shown in (inside the formula engine plugin).

#include "quickanswer/render/FormulaEngine.h"

#include <QWebEngineView>

namespace ostrel {

// A web view that never takes mouse events and hands wheel events on, so clicks and scrolling
// over a formula reach the views behind it. Its page is a FormulaWebPage whose web channel
// carries the page's height messages to `heightReceiver`.
class NonInteractiveFormulaWebView : public QWebEngineView, public FormulaPage {
    Q_OBJECT
public:
    NonInteractiveFormulaWebView(QObject* heightReceiver, QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    void setHtml(const QString& html, const QUrl& baseUrl) override;
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done) override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace ostrel
