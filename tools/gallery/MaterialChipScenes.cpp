// The material chips under a Quick Answer question: text and image materials in their two
// sections, in each usage state.

#include "Gallery.h"

#include "ui/answers/QuickAnswerMaterialChips.h"

#include <QBuffer>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel::gallery {
namespace {

QString thumbnail(const QColor& accent) {
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(0xF8, 0xFA, 0xFC));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 120, 14), QColor(0xE2, 0xE8, 0xF0));
    painter.fillRect(QRect(14, 26, 80, 8), accent);
    painter.fillRect(QRect(14, 42, 60, 8), accent.lighter(140));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

Shot row(Stage& stage, QList<QuickAnswerMaterialChip> chips) {
    auto* host = stage.own(new QWidget);
    host->setAutoFillBackground(true);
    QPalette white = host->palette();
    white.setColor(QPalette::Window, Qt::white);
    host->setPalette(white);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new QuickAnswerMaterialChipRow(std::move(chips), host));
    host->resize(560, host->sizeHint().height());
    host->show();
    stage.advance(0.3);
    return Shot{host};
}

using Kind = QuickAnswerAttentionMaterialKind;

const GalleryScenes materialChipScenes{
    {"chips.mixed", "Selected texts and frames: used, pending and not referenced",
     [](Stage& stage) {
         return row(stage, {
                               {QStringLiteral("t1"), QStringLiteral("Selection 1"), Kind::selectedText, std::nullopt,
                                QStringLiteral("Revenue grew 12 % over the quarter"), ChipUsageState::used},
                               {QStringLiteral("t2"), QStringLiteral("Selection 2"), Kind::selectedText, std::nullopt,
                                QStringLiteral("Budget owner: Sam"), ChipUsageState::notUsed},
                               {QStringLiteral("i1"), QStringLiteral("Screenshot"), Kind::manualScreenshot,
                                thumbnail(QColor(0x2D, 0x5B, 0xFF)), std::nullopt, ChipUsageState::used},
                               {QStringLiteral("i2"), QStringLiteral("Gaze frame"), Kind::gazeFrame,
                                thumbnail(QColor(0x10, 0xB9, 0x81)), QStringLiteral("near the chart"),
                                ChipUsageState::pending},
                               {QStringLiteral("i3"), QStringLiteral("Active window"), Kind::activeWindowFrame,
                                std::nullopt, std::nullopt, ChipUsageState::notUsed},
                           });
     }},
    {"chips.text-only", "Only selected texts: one untitled section",
     [](Stage& stage) {
         return row(stage, {{QStringLiteral("t1"), QStringLiteral("Selection"), Kind::selectedText, std::nullopt,
                             QStringLiteral("Launch on Thursday, 10:00"), ChipUsageState::pending}});
     }},
};

} // namespace
} // namespace ostrel::gallery
