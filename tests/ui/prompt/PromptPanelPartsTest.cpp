#include "../UiTestSupport.h"

#include "ui/parts/NativeDragWrapper.h"
#include "ui/prompt/DividerHandle.h"
#include "ui/prompt/SystemFileIcon.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

void send(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    const QPointF global = target->mapToGlobal(at);
    QMouseEvent event(type, at, at, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void pressMoveRelease(QWidget* target, QPointF from, QPointF to) {
    send(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(target, QEvent::MouseMove, to, Qt::LeftButton);
    send(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

TEST(NativeDragWrapperTest, AMoveOfMoreThanThreePointsIsNoClick) {
    int clicks = 0;
    struct Case {
        std::optional<QString> file;
        double distance;
        int clicks;
    };
    for (const Case& c : {Case{std::nullopt, 3.0, 1},
                          {std::nullopt, 3.1, 0},
                          {u"/nonexistent/deleted.pdf"_qs, 3.1, 0}, // a deleted file drags nothing
                          {u"/nonexistent/deleted.pdf"_qs, 0, 1}}) {
        clicks = 0;
        NativeDragWrapper wrapper(
            c.file, u"card"_qs, [&] { ++clicks; }, new QWidget);
        wrapper.resize(80, 40);
        pressMoveRelease(&wrapper, {20, 20}, {20 + c.distance, 20});
        EXPECT_EQ(clicks, c.clicks) << c.distance;
        EXPECT_EQ(wrapper.cursor().shape(), c.file ? Qt::OpenHandCursor : Qt::PointingHandCursor);
    }
}

TEST(DividerHandleTest, DraggingSetsTheHeightStepByStepNeverBelowTheMinimum) {
    double height = 100;
    DividerHandle handle;
    handle.editorHeight = [&] { return height; };
    handle.setEditorHeight = [&](double h) { height = h; };
    handle.minHeight = 80;
    handle.resize(200, 12);
    EXPECT_EQ(handle.height(), 12);
    EXPECT_EQ(handle.cursor().shape(), Qt::SizeVerCursor);

    // Up 50 points in two steps stops at 80; the lost movement is not owed back.
    send(&handle, QEvent::MouseButtonPress, {100, 6}, Qt::LeftButton);
    send(&handle, QEvent::MouseMove, {100, -14}, Qt::LeftButton);
    send(&handle, QEvent::MouseMove, {100, -44}, Qt::LeftButton);
    EXPECT_EQ(height, 80);
    send(&handle, QEvent::MouseMove, {100, -14}, Qt::LeftButton);
    EXPECT_EQ(height, 110);
    send(&handle, QEvent::MouseButtonRelease, {100, -14}, Qt::NoButton);
    send(&handle, QEvent::MouseMove, {100, 300}, Qt::NoButton); // released: no change
    EXPECT_EQ(height, 110);

    height = 160;
    handle.drag(-500);
    EXPECT_EQ(height, 660);
}

QImage render(QWidget& widget) {
    QImage out(widget.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    widget.render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

// The share of opaque pixels close to `color`.
double shareOf(const QImage& image, const QColor& color) {
    int near = 0;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 200) continue;
            ++opaque;
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                    std::abs(c.blue() - color.blue()) <
                40)
                ++near;
        }
    return opaque ? double(near) / opaque : 0;
}

TEST(SystemFileIconTest, SymbolsWinOverFilesAndTheEmojiStandsInForNeither) {
    EXPECT_EQ(SystemFileIcon::symbolFor(u"url"_qs)->name, u"globe"_qs);
    EXPECT_EQ(SystemFileIcon::symbolFor(u"selection"_qs)->color, QColor(0xec, 0x48, 0x99));
    EXPECT_FALSE(SystemFileIcon::symbolFor(u"pdf"_qs));

    // A web address with a file still shows the tinted globe.
    SystemFileIcon url(QUrl::fromLocalFile(u"/tmp/page.html"_qs), u"🌐"_qs, 32, u"url"_qs);
    EXPECT_GT(shareOf(render(url), QColor(0x42, 0x85, 0xf4)), 0.8);

    // A file that is gone still gets the desktop's (generic) icon; no file at all, the emoji.
    SystemFileIcon gone(QUrl::fromLocalFile(u"/nonexistent/x.pdf"_qs), u"📄"_qs, 32, u"file"_qs);
    EXPECT_EQ(gone.size(), QSize(32, 32));
    SystemFileIcon emoji(std::nullopt, u"📄"_qs, 32, u"file"_qs);
    const QImage emojiImage = render(emoji);
    bool drawn = false;
    for (int y = 0; y < emojiImage.height() && !drawn; ++y)
        for (int x = 0; x < emojiImage.width() && !drawn; ++x) drawn = emojiImage.pixelColor(x, y).alpha() > 0;
    EXPECT_TRUE(drawn);
}

} // namespace
} // namespace ostrel
