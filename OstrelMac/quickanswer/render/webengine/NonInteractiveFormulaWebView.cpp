#include "quickanswer/render/webengine/NonInteractiveFormulaWebView.h"

#include "quickanswer/render/webengine/FormulaWebEngine.h"

#include <QEvent>
#include <QWebChannel>
#include <QWheelEvent>

namespace ostrel {

NonInteractiveFormulaWebView::NonInteractiveFormulaWebView(QObject* heightReceiver, QWidget* parent)
    : QWebEngineView(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    auto* page = new FormulaWebPage(this);
    auto* channel = new QWebChannel(page);
    if (heightReceiver) channel->registerObject(QStringLiteral("height"), heightReceiver);
    page->setWebChannel(channel);
    setPage(page);
}

void NonInteractiveFormulaWebView::setHtml(const QString& html, const QUrl& baseUrl) { page()->setHtml(html, baseUrl); }

void NonInteractiveFormulaWebView::runJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
    page()->runJavaScript(script, [done = std::move(done)](const QVariant& v) {
        if (done) done(v);
    });
}

void NonInteractiveFormulaWebView::wheelEvent(QWheelEvent* event) { event->ignore(); }

bool NonInteractiveFormulaWebView::event(QEvent* event) {
    // The engine's render widget appears as a child later; it must not take the pointer either.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
        for (QWidget* child : findChildren<QWidget*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
            child->setFocusPolicy(Qt::NoFocus);
        }
    }
    return QWebEngineView::event(event);
}

} // namespace ostrel
