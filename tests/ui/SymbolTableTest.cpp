#include "UiTestSupport.h"

#include "ui/SymbolTable.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

int paintedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).alpha() > 0;
    return n;
}

TEST(SymbolTableTest, EverySymbolTheWidgetsNameRendersInItsColour) {
    const QStringList used = {"app.dashed", "brain",    "checkmark.circle.fill", "chevron.right", "doc.badge.checkmark",
                              "paperclip",  "waveform", "xmark.circle"};
    for (const QString& name : used) EXPECT_TRUE(SymbolTable::names().contains(name)) << name.toStdString();
    for (const QString& name : SymbolTable::names()) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = SymbolTable::image(name, 24, QColor(0x2D, 0x5B, 0xFF));
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(paintedPixels(image), 20);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 255) {
                    ASSERT_EQ(c.rgb(), QColor(0x2D, 0x5B, 0xFF).rgb());
                }
            }
    }
}

TEST(SymbolTableTest, UnknownNamesDrawNothing) {
    EXPECT_FALSE(SymbolTable::fileName("no.such.symbol"));
    EXPECT_TRUE(SymbolTable::image("no.such.symbol", 24, Qt::black).isNull());
}

} // namespace
} // namespace ostrel
