#include "ui/prompt/SystemFileIcon.h"

#include "ui/parts/FileIcons.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QPainter>
#include <cmath>

namespace ostrel {

SystemFileIcon::SystemFileIcon(std::optional<QUrl> fileURL, QString fallbackEmoji, double size, QString sourceType,
                               QWidget* parent)
    : QWidget(parent), fileURL_(std::move(fileURL)), fallbackEmoji_(std::move(fallbackEmoji)), size_(size),
      sourceType_(std::move(sourceType)) {
    const int side = int(std::ceil(size_));
    setFixedSize(side, side);
}

std::optional<SystemFileIcon::Symbol> SystemFileIcon::symbolFor(const QString& sourceType) {
    if (sourceType == u"url") return Symbol{QStringLiteral("globe"), QColor::fromString(u"#4285f4")};
    if (sourceType == u"window") return Symbol{QStringLiteral("macwindow"), QColor::fromString(u"#6366f1")};
    if (sourceType == u"screen_region") return Symbol{QStringLiteral("crop"), QColor::fromString(u"#8b5cf6")};
    if (sourceType == u"selection") return Symbol{QStringLiteral("text.cursor"), QColor::fromString(u"#ec4899")};
    return std::nullopt;
}

void SystemFileIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, size_, size_);
    if (const auto symbol = symbolFor(sourceType_)) {
        SymbolTable::paint(p, symbol->name, size_ * 0.8, box, symbol->color);
        return;
    }
    if (fileURL_ && fileURL_->isLocalFile()) {
        // The desktop answers a generic icon for a file that is gone.
        const int pixels = int(std::ceil(size_ * 2 * devicePixelRatioF()));
        const QPixmap picture = fileIcon(fileURL_->toLocalFile()).pixmap(pixels, pixels);
        p.drawPixmap(box, picture, QRectF(picture.rect()));
        return;
    }
    p.setFont(widgetFont(size_ * 0.7, QFont::Normal));
    p.drawText(box, Qt::AlignCenter, fallbackEmoji_);
}

} // namespace ostrel
