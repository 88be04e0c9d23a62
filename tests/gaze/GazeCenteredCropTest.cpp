#include "gaze/GazeCenteredCrop.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

QuickAnswerFrame frameOf(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QuickAnswerFrame frame;
    frame.frameId = QStringLiteral("frm_1");
    frame.imageBase64 = QString::fromLatin1(png.toBase64());
    return frame;
}

TEST(GazeCenteredCrop, CutsAroundTheGazeInsideTheFrame) {
    const struct {
        const char* name;
        QSize image;
        CGPoint center;
        QSize crop;
        CGPoint gazeInCrop;
    } cases[] = {
        {"centre", {1000, 800}, {0.5, 0.5}, {620, 464}, {310.0 / 620, 232.0 / 464}},
        {"corner: shifted, not shrunk", {1000, 800}, {1, 1}, {620, 464}, {619.0 / 620, 463.0 / 464}},
        {"small frame: the whole of it", {400, 300}, {0.25, 0.5}, {400, 300}, {0.25, 0.5}},
        {"the minimum size", {600, 500}, {0, 0}, {520, 420}, {0, 0}},
    };
    for (const auto& c : cases) {
        const std::optional<GazeCenteredCrop> crop =
            makeGazeCenteredCropJPEG(frameOf(c.image.width(), c.image.height()), c.center);
        ASSERT_TRUE(crop) << c.name;
        const QImage decoded = QImage::fromData(crop->jpeg, "JPEG");
        EXPECT_EQ(decoded.size(), c.crop) << c.name;
        EXPECT_NEAR(crop->gazeInCrop.x, c.gazeInCrop.x, 1e-9) << c.name;
        EXPECT_NEAR(crop->gazeInCrop.y, c.gazeInCrop.y, 1e-9) << c.name;
    }
}

TEST(GazeCenteredCrop, BadCentresAndImagesGiveNoCrop) {
    QuickAnswerFrame lineBroken = frameOf(100, 100);
    lineBroken.imageBase64.insert(8, QLatin1Char('\n'));
    QuickAnswerFrame notAnImage;
    notAnImage.imageBase64 = QStringLiteral("aGVsbG8=");
    const struct {
        const char* name;
        QuickAnswerFrame frame;
        CGPoint center;
    } cases[] = {{"x past 1", frameOf(100, 100), {1.01, 0.5}},
                 {"not a number", frameOf(100, 100), {qQNaN(), 0.5}},
                 {"Base64 with a line break", lineBroken, {0.5, 0.5}},
                 {"not an image", notAnImage, {0.5, 0.5}}};
    for (const auto& c : cases) EXPECT_FALSE(makeGazeCenteredCropJPEG(c.frame, c.center)) << c.name;
}

} // namespace
} // namespace ostrel
