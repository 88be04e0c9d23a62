#include "ui/widgets/PreviewPanel.h"

#include "platform/Platform.h"

#include <QKeyEvent>
#include <QLayout>
#include <cmath>

namespace ostrel {

PreviewPanel::PreviewPanel(QWidget* rootView, QSize size, QSize minSize)
    : WidgetPanel(ChromeStyle::standard, rootView, size, minSize) {
    setObjectName(QStringLiteral("PreviewPanel"));
    setLevel(floatingLevel);
}

void PreviewPanel::cancelOperation() {
    if (onCancel) onCancel();
}

void PreviewPanel::keyPressEvent(QKeyEvent* event) {
    // Escape ends the preview, and is swallowed even when nothing listens.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (onCancel) onCancel();
        return;
    }
    WidgetPanel::keyPressEvent(event);
}

std::optional<CGRect> PreviewPanel::previewVisibleFrame() {
    const WindowServer& ws = Platform::shared().windowServer();
    if (std::optional<Screen> main = ws.mainScreen()) return main->visibleFrame;
    const QList<Screen> all = ws.screens();
    if (all.isEmpty()) return std::nullopt;
    return all.front().visibleFrame;
}

void PreviewPanel::present(const std::optional<CGRect>& visible) {
    // A content that needs more room than asked for gets it before the panel is centred.
    ensurePolished();
    if (layout()) layout()->activate();
    resize(size().expandedTo(minimumSize()));
    if (visible) {
        const QSize s = size();
        move(int(std::lround(visible->midX() - s.width() / 2.0)), int(std::lround(visible->midY() - s.height() / 2.0)));
    }
    show();
    raise();
    activateWindow();
}

} // namespace ostrel
