#include "UiTestSupport.h"

#include "ui/parts/FileIcons.h"
#include "ui/parts/SymbolTable.h"

#include <QIcon>
#include <QPixmap>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

int paintedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).alpha() > 0;
    return n;
}

// Icons whose inner figure is drawn white over the tinted fill.
const QStringList kTwoTone = {"waveform.circle.fill",      "questionmark.bubble.fill", "clock.fill",
                              "arrow.down.circle.fill",    "xmark.circle.fill",        "text.badge.checkmark",
                              "arrow.up.right.square.fill"};

TEST(SymbolTableTest, EverySymbolTheWidgetsNameRendersInItsColour) {
    const QStringList used = {
        "app.dashed", "brain",    "checkmark.circle.fill", "chevron.right",  "doc.badge.checkmark",
        "paperclip",  "waveform", "xmark.circle",          "text.alignleft", "text.insert"};
    for (const QString& name : used) EXPECT_TRUE(SymbolTable::names().contains(name)) << name.toStdString();
    const QRgb tint = QColor(0x2D, 0x5B, 0xFF).rgb();
    for (const QString& name : SymbolTable::names()) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = SymbolTable::image(name, 24, QColor(0x2D, 0x5B, 0xFF));
        ASSERT_FALSE(image.isNull());
        EXPECT_GT(paintedPixels(image), 20);
        int tinted = 0, white = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() != 255) continue;
                tinted += c.rgb() == tint;
                white += c.rgb() == QColor(Qt::white).rgb();
                if (!kTwoTone.contains(name)) {
                    ASSERT_EQ(c.rgb(), tint);
                }
            }
        EXPECT_GT(tinted, 0);
        // A two-tone icon keeps its figure: both the tint and white show, not one flat colour.
        if (kTwoTone.contains(name)) {
            EXPECT_GT(white, 0);
        }
    }
}

TEST(SymbolTableTest, TintOpacityAppliesToTheWholeIcon) {
    const QImage image = SymbolTable::image("waveform.circle.fill", 24, QColor(0, 0, 0, 128));
    int maxAlpha = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) maxAlpha = std::max(maxAlpha, image.pixelColor(x, y).alpha());
    EXPECT_NEAR(maxAlpha, 128, 1);
}

TEST(SymbolTableTest, UnknownNamesDrawNothing) {
    EXPECT_FALSE(SymbolTable::fileName("no.such.symbol"));
    EXPECT_TRUE(SymbolTable::image("no.such.symbol", 24, Qt::black).isNull());
}

TEST(FileIconsTest, AFileHasAnIconWithOrWithoutTheDesktopsIconTheme) {
    // No icon theme: the program's own document symbol.
    EXPECT_GT(paintedPixels(fileIcon(u"/tmp/notes.txt"_s).pixmap(32, 32).toImage()), 20);
    // A theme's icon wins.
    QPixmap themed(32, 32);
    themed.fill(Qt::red);
    test::simDesktop().setFileIcon(QIcon(themed));
    EXPECT_EQ(fileIcon(u"/tmp/notes.txt"_s).pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
    test::simDesktop().setFileIcon({});
}

} // namespace
} // namespace ostrel
