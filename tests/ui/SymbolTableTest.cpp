#include "UiTestSupport.h"

#include "runtime/MainActor.h"
#include "support/runtime/TestSupport.h"
#include "ui/parts/FileIcons.h"
#include "ui/parts/SymbolTable.h"

#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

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

// Dark pixels of a widget's picture: the black symbol on its light background.
int inkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 100;
    return n;
}

// A widget that paints one symbol and counts its paints.
class OneSymbol : public QWidget {
public:
    OneSymbol() { resize(24, 24); }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        SymbolTable::paint(p, QStringLiteral("xmark"), 20, QRectF(rect()), Qt::black);
    }
};

// The symbols' files are read off the GUI thread. While that read has not answered, a widget
// asking for a symbol gets a clear picture of the size it asked for, at once, and reads nothing
// itself; once the files are in, the widgets on screen paint again and what made a picture once
// makes it again.
TEST(SymbolTableTest, ASymbolAskedBeforeTheFilesAreReadDrawsBlankAndShowsOnceTheyAre) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> readsOnTheGUIThread{0};
    std::atomic<bool> reading{false};
    const QString folder = Bundle::main().resourceDirectory() + QLatin1Char('/');
    SymbolTable::forgetForTesting([&](const QString& file) -> std::optional<QByteArray> {
        if (isMainThread()) ++readsOnTheGUIThread;
        reading = true;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        QFile f(folder + file);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    });
    const auto restore = qScopeGuard([&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        SymbolTable::forgetForTesting();
        SymbolTable::readNow();
    });
    SymbolTable::readAhead();
    ASSERT_TRUE(test::waitUntil([&] { return reading.load(); }));

    OneSymbol widget;
    widget.show();
    QLabel label;
    SymbolTable::whenRead(&label,
                          [&] { label.setPixmap(QPixmap::fromImage(SymbolTable::image("xmark", 24, Qt::black))); });
    QPushButton button;
    button.setIcon(SymbolTable::icon(QStringLiteral("xmark"), 24, Qt::black));
    button.setIconSize(QSize(24, 24));
    EXPECT_FALSE(SymbolTable::isRead());
    const QImage blank = SymbolTable::image("xmark", 24, Qt::black);
    EXPECT_EQ(blank.size(), QSize(24, 24));
    EXPECT_EQ(paintedPixels(blank), 0);
    EXPECT_EQ(inkPixels(widget.grab().toImage()), 0);
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(paintedPixels(button.icon().pixmap(24, 24).toImage()), 0);
    EXPECT_TRUE(label.pixmap().isNull());
    EXPECT_TRUE(SymbolTable::image("no.such.symbol", 24, Qt::black).isNull());

    ASSERT_TRUE(test::waitUntil([&] { return widget.paints > 0; })); // shown, drawn blank
    const int paintsBefore = widget.paints;
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    ASSERT_TRUE(test::waitUntil([&] { return widget.paints > paintsBefore && !label.pixmap().isNull(); }));
    EXPECT_TRUE(SymbolTable::isRead());
    EXPECT_GT(inkPixels(widget.grab().toImage()), 20);
    EXPECT_GT(paintedPixels(label.pixmap().toImage()), 20);
    EXPECT_GT(paintedPixels(button.icon().pixmap(24, 24).toImage()), 20);
    EXPECT_EQ(readsOnTheGUIThread.load(), 0);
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
