// Recent encodings are only ever reused for the same pixels with the same settings: every answer
// is the one a fresh encoding would give.

#include "capture/RecentImageEncodings.h"

#include "capture/ScreenCaptureManager.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

QImage picture(int seed) {
    QImage image(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * seed) & 255, (y * 3) & 255, seed * 40));
    return image;
}

QString freshEncoding(const QImage& image, int maxDimension, double quality) {
    const std::optional<QImage> scaled = ScreenCaptureManager::scaledImage(image, maxDimension);
    return QString::fromLatin1(ScreenCaptureManager::jpegData(*scaled, quality)->toBase64());
}

TEST(RecentImageEncodings, AnswersAsAFreshEncodingWould) {
    RecentImageEncodings encodings;
    const QImage a = picture(1);
    QImage touched = a.copy();
    touched.setPixel(100, 100, qRgb(255, 255, 255));
    const struct {
        const char* name;
        QImage image;
        int maxDimension;
        double quality;
    } requests[] = {
        {"first sight", a, 1280, 0.75},
        {"the same pixels in another buffer", a.copy(), 1280, 0.75},
        {"one pixel changed", touched, 1280, 0.75},
        {"back to the first", a, 1280, 0.75},
        {"scaled down", a, 64, 0.75},
        {"another quality", a, 1280, 0.5},
        {"another pixel format", a.convertToFormat(QImage::Format_ARGB32), 1280, 0.75},
        {"other pictures", picture(2), 1280, 0.75},
        {"other pictures", picture(3), 1280, 0.75},
        {"the first, pushed out meanwhile", a, 1280, 0.75},
    };
    for (const auto& r : requests)
        EXPECT_EQ(encodings.jpegBase64(r.image, r.maxDimension, r.quality),
                  freshEncoding(r.image, r.maxDimension, r.quality))
            << r.name;

    EXPECT_EQ(encodings.jpegBase64(QImage(), 1280, 0.75), std::nullopt);
    EXPECT_EQ(encodings.jpegBase64(a, 0, 0.75), std::nullopt);
}

} // namespace
} // namespace ostrel
