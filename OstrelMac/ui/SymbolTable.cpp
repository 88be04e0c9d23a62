#include "ui/SymbolTable.h"

#include "runtime/Bundle.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <utility>

namespace ostrel {

namespace {

const QList<std::pair<QString, QString>>& table() {
    static const QList<std::pair<QString, QString>> entries = {
        {QStringLiteral("app.dashed"), QStringLiteral("app-dashed.svg")},
        {QStringLiteral("brain"), QStringLiteral("brain.svg")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("checkmark-circle-fill.svg")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right.svg")},
        {QStringLiteral("doc.badge.checkmark"), QStringLiteral("doc-badge-checkmark.svg")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamationmark-triangle-fill.svg")},
        {QStringLiteral("paperclip"), QStringLiteral("paperclip.svg")},
        {QStringLiteral("photo"), QStringLiteral("photo.svg")},
        {QStringLiteral("waveform"), QStringLiteral("waveform.svg")},
        {QStringLiteral("xmark.circle"), QStringLiteral("xmark-circle.svg")},
        // The tray item and its popover.
        {QStringLiteral("eye.circle"), QStringLiteral("eye-circle.svg")},
        {QStringLiteral("waveform.circle.fill"), QStringLiteral("waveform-circle-fill.svg")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic-fill.svg")},
        {QStringLiteral("questionmark.bubble.fill"), QStringLiteral("questionmark-bubble-fill.svg")},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"),
         QStringLiteral("chevron-left-forwardslash-chevron-right.svg")},
        {QStringLiteral("clock"), QStringLiteral("clock.svg")},
        {QStringLiteral("gear"), QStringLiteral("gear.svg")},
        {QStringLiteral("power"), QStringLiteral("power.svg")},
    };
    return entries;
}

} // namespace

std::optional<QString> SymbolTable::fileName(const QString& symbolName) {
    for (const auto& [name, file] : table())
        if (name == symbolName) return file;
    return std::nullopt;
}

QStringList SymbolTable::names() {
    QStringList out;
    for (const auto& entry : table()) out << entry.first;
    return out;
}

QImage SymbolTable::image(const QString& symbolName, int pixels, const QColor& color) {
    if (pixels <= 0) return {};
    const QString key =
        symbolName + QLatin1Char('/') + QString::number(pixels) + QLatin1Char('/') + QString::number(color.rgba(), 16);
    static QHash<QString, QImage> cache; // GUI thread only
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    QImage out;
    if (const auto file = fileName(symbolName)) {
        if (const auto path = Bundle::main().resourcePath(QStringLiteral("symbols/") + *file)) {
            QSvgRenderer renderer(*path);
            if (renderer.isValid()) {
                out = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
                out.fill(Qt::transparent);
                QPainter p(&out);
                p.setRenderHint(QPainter::Antialiasing);
                renderer.render(&p);
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(out.rect(), color);
            }
        }
    }
    if (cache.size() > 512) cache.clear();
    cache.insert(key, out);
    return out;
}

void SymbolTable::paint(QPainter& painter, const QString& symbolName, double points, const QRectF& box,
                        const QColor& color) {
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage img = image(symbolName, int(std::ceil(points * scale)), color);
    if (img.isNull()) return;
    const QRectF target(box.center().x() - points / 2, box.center().y() - points / 2, points, points);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, img);
    painter.restore();
}

} // namespace ostrel
