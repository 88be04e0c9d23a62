#include "../UiTestSupport.h"

#include "ui/onboarding/GuideKeyboardHero.h"

#include <QImage>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Look = KeyboardLayout::Look;

TEST(GuideKeyboardHeroTest, OnlyLoneModifiersMarkAKeyOfThePCKeyboard) {
    const std::pair<const char*, const char*> marked[] = {
        {"R⌃", "rctrl"},  {"L⌃", "lctrl"},  {"R⌥", "ralt"},   {"L⌥", "lalt"}, {"L⌘", "lsuper"},
        {"R⌘", "rsuper"}, {"L⇧", "lshift"}, {"R⇧", "rshift"}, {"⇪", "caps"},
    };
    const auto keys = KeyboardLayout::placedKeys(680);
    for (const auto& [hotkey, id] : marked) {
        EXPECT_EQ(keyIDForHotkey(QString::fromUtf8(hotkey)), QString::fromLatin1(id)) << hotkey;
        EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return k.id == QLatin1String(id); }))
            << id << " is drawn";
    }
    for (const char* other : {"Fn", "fn", " R⌃", "⌥", "⌥ 1", "⌘ Space", ""})
        EXPECT_EQ(keyIDForHotkey(QString::fromUtf8(other)), QString()) << other;
    // A PC keyboard: no Fn key, and no Mac glyph on any cap.
    QStringList bottom;
    for (const auto& key : KeyboardLayout::rows().last()) bottom << key.label;
    EXPECT_EQ(bottom.mid(0, 7), (QStringList{"Ctrl", "Super", "Alt", "", "Alt", "Super", "Ctrl"}));
    for (const auto& key : keys)
        for (const char* glyph : {"⌘", "⌥", "⌃", "⇧", "⌫", "↩", "⇪", "⇥", "fn"})
            EXPECT_FALSE(key.label.contains(QString::fromUtf8(glyph))) << key.id.toStdString();
}

TEST(GuideKeyboardHeroTest, RowsEndFlushAtEveryWidth) {
    for (double width : {680.0, 600.0, 200.0}) {
        const auto keys = KeyboardLayout::placedKeys(width);
        double lastRight = -1;
        double rowTop = -1;
        int rowsSeen = 0;
        for (const auto& key : keys) {
            if (key.id == u"backspace" || key.id == u"backslash" || key.id == u"enter" || key.id == u"rshift" ||
                key.id == u"right") {
                EXPECT_NEAR(key.rect.right(), width, 1e-9) << key.id.toStdString() << " at " << width;
                ++rowsSeen;
            }
            if (key.rect.top() != rowTop && key.id != u"down") {
                rowTop = key.rect.top();
                EXPECT_NEAR(key.rect.left(), 0, 1e-9);
            }
            lastRight = key.rect.right();
        }
        EXPECT_EQ(rowsSeen, 5);
        EXPECT_NEAR(lastRight, width, 1e-9);
    }
    const double unit = KeyboardLayout::unit(680);
    EXPECT_NEAR(unit, 641.0 / 15, 1e-9);
    EXPECT_EQ(KeyboardLayout::keyHeight(unit), 32);
    EXPECT_NEAR(KeyboardLayout::rowGap(KeyboardLayout::rows()[4], unit), (39 - 0.5 * unit) / 9, 1e-9);
    EXPECT_NEAR(KeyboardLayout::keyHeight(KeyboardLayout::unit(600)), 37.4 * 0.78, 1e-9);
    EXPECT_EQ(KeyboardLayout::unit(20), 0); // too narrow: no negative keys
    // The half-height arrows are exactly as tall as a full key together.
    const auto keys = KeyboardLayout::placedKeys(680);
    const auto find = [&](const char* id) {
        return std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.id == QLatin1String(id); })->rect;
    };
    EXPECT_NEAR(find("down").bottom() - find("up").top(), find("left").height(), 1e-9);
}

TEST(GuideKeyboardHeroTest, MarkedKeysFollowTheirOwnConfirmationAndDictationWinsATie) {
    struct Case {
        const char* transcript;
        const char* screenshot;
        bool transcriptConfirmed;
        bool screenshotConfirmed;
        Look rctrl;
        Look ralt;
        const char* voiceCallout;
    };
    for (const Case& c : {Case{"R⌃", "R⌥", false, false, Look::target, Look::target, "Right Ctrl"},
                          {"R⌃", "R⌥", true, false, Look::confirmed, Look::target, "Right Ctrl"},
                          {"R⌥", "R⌃", true, false, Look::target, Look::confirmed, "Right Alt"}, // swapped
                          {"R⌃", "R⌃", false, true, Look::target, Look::plain, "Right Ctrl"},    // same key
                          {"⌘ Space", "Fn", true, true, Look::plain, Look::plain, "Super+Space"}}) {
        GuideKeyboardHero hero(QString::fromUtf8(c.transcript), QString::fromUtf8(c.screenshot), c.transcriptConfirmed,
                               c.screenshotConfirmed);
        EXPECT_EQ(hero.keyboard()->lookOf(u"rctrl"_qs), c.rctrl) << c.transcript << c.screenshot;
        EXPECT_EQ(hero.keyboard()->lookOf(u"ralt"_qs), c.ralt) << c.transcript << c.screenshot;
        EXPECT_EQ(hero.keyboard()->lookOf(u"up"_qs), Look::plain);
        EXPECT_EQ(hero.findChild<ArrowCallout*>(u"voiceCallout"_qs)->text(),
                  u"Press "_qs + QString::fromUtf8(c.voiceCallout) + u" for voice input"_qs);
    }
}

TEST(GuideKeyboardHeroTest, TheDefaultHotkeysLightTheirKeysOffscreen) {
    Loc::shared().language = Loc::kEnglish;
    for (bool confirmed : {false, true}) {
        GuideKeyboardHero hero(u"R⌃"_qs, u"R⌥"_qs, confirmed, confirmed);
        hero.resize(728, 340);
        hero.show();
        QApplication::processEvents();
        KeyboardLayout* keyboard = hero.keyboard();
        QImage image(keyboard->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        keyboard->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto keys = KeyboardLayout::placedKeys(keyboard->width());
        for (const auto& key : keys) {
            if (key.id != u"rctrl" && key.id != u"ralt" && key.id != u"q") continue;
            // A point inside the cap clear of the border and the label.
            const QColor c = image.pixelColor(QPoint(int(key.rect.left() + 4), int(key.rect.top() + 4)));
            if (key.id == u"q")
                EXPECT_GT(c.red(), 240) << "plain keys stay white";
            else if (confirmed)
                EXPECT_EQ(c, QColor(0x2D, 0x5B, 0xFF)) << key.id.toStdString();
            else
                EXPECT_TRUE(c.blue() > c.red() + 10 && c.red() > 200) << key.id.toStdString(); // a light blue tint
        }
    }
}

} // namespace
} // namespace ostrel
