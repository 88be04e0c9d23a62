#include "dictation/DictalineCaptureGeometry.h"

#include "platform/sim/SimDesktop.h"
#include "runtime/ServiceRegistry.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/xattr.h>

using namespace ostrel;

namespace {

using Geometry = DictalineCaptureGeometry;
using Source = Geometry::Source;

SimDesktop& desktop() { return *ServiceRegistry::instance().get<SimDesktop>(); }

// The main screen, one to its left (lower and taller) and a mirrored pair.
const DictalineScreenGeometry mainScreen{1, QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), 2.0};
const DictalineScreenGeometry leftScreen{2, QRectF(-1920, 0, 1920, 1080), QRectF(-1920, -180, 1920, 1080), 1.0};
const DictalineScreenGeometry mirrorA{3, QRectF(1440, 0, 1000, 800), QRectF(1440, 100, 1000, 800), 1.0};
const DictalineScreenGeometry mirrorB{4, QRectF(1440, 0, 1000, 800), QRectF(1440, 100, 1000, 800), 1.0};
const QList<DictalineScreenGeometry> screens = {mainScreen, leftScreen, mirrorA, mirrorB};
const Geometry::Token token{QUuid::createUuid()};

// A binary property list whose root array holds the given objects (already encoded).
QByteArray binaryPlist(const QList<QByteArray>& elements) {
    QList<QByteArray> objects;
    QByteArray array(1, char(0xA0 | elements.size()));
    for (int i = 0; i < elements.size(); ++i) array.append(char(i + 1));
    objects << array << elements;
    QByteArray out("bplist00");
    QByteArray offsets;
    for (const QByteArray& o : objects) {
        offsets.append(char(out.size()));
        out.append(o);
    }
    const quint64 table = quint64(out.size());
    out.append(offsets);
    QByteArray trailer(6, '\0');
    trailer.append(char(1)).append(char(1));
    for (quint64 v : {quint64(objects.size()), quint64(0), table}) {
        char be[8];
        qToBigEndian(v, be);
        trailer.append(be, 8);
    }
    return out + trailer;
}
QByteArray real(double v) {
    char be[8];
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    qToBigEndian(bits, be);
    return QByteArray(1, char(0x23)) + QByteArray(be, 8);
}
QByteArray integer(quint8 v) { return QByteArray(1, char(0x10)) + QByteArray(1, char(v)); }
QByteArray string(const char* s) { return QByteArray(1, char(0x50 | std::strlen(s))) + QByteArray(s); }

QByteArray xmlPlist(const QString& items) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                          "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
                          "version=\"1.0\"><array>%1</array></plist>")
        .arg(items)
        .toUtf8();
}

} // namespace

TEST(DictalineCaptureGeometry, ARectangleBelongsToTheScreenHoldingAlmostAllOfIt) {
    struct Case {
        const char* name;
        QRectF rect;
        std::optional<quint32> screen;
        QRectF windowSpace;
    };
    const Case cases[] = {
        {"on the main screen", QRectF(100, 100, 200, 50), 1, QRectF(100, 750, 200, 50)},
        {"on the screen to the left", QRectF(-1000, 100, 200, 100), 2, QRectF(-1000, 700, 200, 100)},
        {"99.6 % on the main screen", QRectF(-4, 10, 1000, 100), 1, QRectF(-4, 790, 1000, 100)},
        {"99.5 % on the main screen", QRectF(-5, 10, 1000, 100), 1, QRectF(-5, 790, 1000, 100)},
        {"99.4 % on the main screen", QRectF(-6, 10, 1000, 100), std::nullopt, {}},
        {"half on each", QRectF(-100, 10, 200, 100), std::nullopt, {}},
        {"off every screen", QRectF(5000, 5000, 10, 10), std::nullopt, {}},
        {"a mirrored pair: the first", QRectF(1500, 100, 100, 100), 3, QRectF(1500, 700, 100, 100)},
        {"no width", QRectF(10, 10, 0, 10), std::nullopt, {}},
        {"not finite", QRectF(std::nan(""), 10, 10, 10), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = Geometry::make(c.rect, Source::activeWindow, std::nullopt, screens, token);
        ASSERT_EQ(g.has_value(), c.screen.has_value());
        if (!g) continue;
        EXPECT_EQ(g->screenID, *c.screen);
        EXPECT_EQ(g->globalRect, c.windowSpace);
        EXPECT_EQ(g->token, token);
        EXPECT_EQ(g->source, Source::activeWindow);
        const auto& screen = screens[int(*c.screen) - 1];
        EXPECT_EQ(g->screenFrame, screen.appKitFrame);
        EXPECT_EQ(g->backingScaleFactor, screen.backingScaleFactor);
        EXPECT_EQ(g->topLeftRect(screens), c.rect) << "back in Qt's space";
    }
    EXPECT_FALSE(Geometry::make(QRectF(0, 0, 10, 10), Source::activeWindow, std::nullopt, {}, token));
}

TEST(DictalineCaptureGeometry, ARegionScreenshotMustMatchItsScreensPixelDensity) {
    struct Case {
        Source source;
        QRectF rect;
        std::optional<QSizeF> pixels;
        bool resolves;
    };
    const Case cases[] = {
        {Source::roiScreenshot, QRectF(10, 10, 1000, 500), QSizeF(2000, 1000), true},     // scale 2.0
        {Source::roiScreenshot, QRectF(-1500, 10, 1000, 500), QSizeF(2000, 1000), false}, // on a 1.0 screen
        {Source::roiScreenshot, QRectF(10, 10, 1000, 500), QSizeF(2000, 1200), false},    // sx 2.0, sy 2.4
        {Source::roiScreenshot, QRectF(10, 10, 1000, 500), QSizeF(2060, 1030), true},     // within 0.08
        {Source::roiScreenshot, QRectF(10, 10, 1000, 500), QSizeF(0, 1000), false},
        {Source::roiScreenshot, QRectF(10, 10, 1000, 500), std::nullopt, true},
        {Source::activeWindow, QRectF(10, 10, 1000, 500), QSizeF(1000, 500), true}, // no check
    };
    for (const Case& c : cases)
        EXPECT_EQ(Geometry::make(c.rect, c.source, c.pixels, screens, token).has_value(), c.resolves)
            << c.rect.x() << " " << (c.pixels ? c.pixels->width() : -1);
}

TEST(DictalineCaptureGeometry, ThePlatformsScreensInBothSpaces) {
    desktop().setScreens({Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2.0, "main"},
                          Screen{0, CGRect(1440, 0, 800, 600), CGRect(1440, 0, 800, 600), 1.0, "no identifier"},
                          Screen{7, CGRect(-1920, 0, 1920, 1080), CGRect(-1920, 0, 1920, 1080), 1.0, "left"}});
    EXPECT_EQ(DictalineScreenGeometry::currentScreens(),
              (QList<DictalineScreenGeometry>{mainScreen, {7, leftScreen.quartzFrame, leftScreen.appKitFrame, 1.0}}));
}

TEST(DictalineCaptureGeometry, ScreenshotRectanglePropertyLists) {
    struct Case {
        const char* name;
        QByteArray plist;
        std::optional<QRectF> rect;
    };
    const Case cases[] = {
        {"binary reals", binaryPlist({real(10), real(20), real(300), real(40.5)}), QRectF(10, 20, 300, 40.5)},
        {"binary integers", binaryPlist({integer(1), integer(2), integer(3), integer(4)}), QRectF(1, 2, 3, 4)},
        {"binary, three numbers", binaryPlist({real(1), real(2), real(3)}), std::nullopt},
        {"binary, five", binaryPlist({real(1), real(2), real(3), real(4), real(5)}), std::nullopt},
        {"binary, a string among four", binaryPlist({real(1), string("a"), real(3), real(4)}), std::nullopt},
        {"binary, negative width", binaryPlist({real(1), real(2), real(-3), real(4)}), std::nullopt},
        {"binary, cut short", binaryPlist({real(1), real(2), real(3), real(4)}).left(30), std::nullopt},
        {"XML", xmlPlist("<real>-1920</real><real>0</real><integer>640</integer><real>480.25</real>"),
         QRectF(-1920, 0, 640, 480.25)},
        {"XML, a string among four", xmlPlist("<real>1</real><string>2</string><real>3</real><real>4</real>"),
         std::nullopt},
        {"XML, three", xmlPlist("<real>1</real><real>3</real><real>4</real>"), std::nullopt},
        {"XML, malformed", xmlPlist("<real>1</real><real>3").left(150), std::nullopt},
        {"not a property list", QByteArray("10,20,30,40"), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(screenCaptureGlobalRect(c.plist), c.rect) << c.name;
}

TEST(DictalineCaptureGeometry, TheScreenshotFilesAttributeAndPixelSize) {
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    ASSERT_TRUE(QImage(64, 32, QImage::Format_RGB32).save(path));
    EXPECT_EQ(screenshotPixelSize(path), QSizeF(64, 32));
    EXPECT_FALSE(screenshotPixelSize(dir.filePath("missing.png")));

    const QString name = QStringLiteral("com.apple.metadata:kMDItemScreenCaptureGlobalRect");
    EXPECT_FALSE(Geometry::readExtendedAttribute(name, path)) << "no attribute";
    const QByteArray plist = binaryPlist({real(1), real(2), real(3), real(4)});
    const QByteArray key = "user." + name.toUtf8();
    if (::setxattr(QFile::encodeName(path).constData(), key.constData(), plist.constData(), size_t(plist.size()), 0) !=
        0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    EXPECT_EQ(Geometry::readExtendedAttribute(name, path), plist);
}

TEST(DictalineCaptureGeometry, TheSelectionOfTheFocusedElement) {
    SimDesktop& d = desktop();
    d.setScreens({Screen{1, CGRect(0, 0, 1440, 900), CGRect(0, 25, 1440, 875), 2.0, "main"}});
    const qint64 pid = d.launch("com.example.notes", "Notes");
    const quint32 window = d.addWindow(pid, CGRect(100, 100, 800, 600), "Draft");
    const SimElementId field = d.addTextField(d.windowElement(window), CGRect(120, 140, 700, 400), "hello world");
    d.focus(field);
    d.setAttribute(field, AXNames::boundsForRange, CGRect(130, 150, 60, 18));

    d.setAttribute(field, AXNames::selectedTextRange, AXRange{0, 5});
    EXPECT_EQ(AXSelectionBoundsResolver::focusedSelectionBounds(qint32(pid)), QRectF(130, 150, 60, 18));
    const auto g = AXSelectionBoundsResolver{}.geometry(qint32(pid), "Notes — Draft #1");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->source, Source::accessibilitySelection);
    EXPECT_EQ(g->globalRect, QRectF(130, 732, 60, 18));
    EXPECT_EQ(g->windowIdentity, (DictalineGeometryWindowIdentity{qint32(pid), "Notes — Draft #1"}));
    EXPECT_EQ(d.messagingTimeout(field), 0.8f);

    d.setAttribute(field, AXNames::selectedTextRange, AXRange{5, 0});
    EXPECT_FALSE(AXSelectionBoundsResolver::focusedSelectionBounds(qint32(pid))) << "a caret has no bounds";
    d.setAttribute(field, AXNames::selectedTextRange, AXRange{0, 5});
    d.failCalls(field, AXError::cannotComplete, AXNames::boundsForRange);
    EXPECT_FALSE(AXSelectionBoundsResolver::focusedSelectionBounds(qint32(pid)));

    AXSelectionBoundsResolver scripted;
    scripted.boundsProvider = [](qint32) { return QRectF(-50, 10, 100, 10); }; // half off the screen
    EXPECT_FALSE(scripted.geometry(1, "k"));
}
