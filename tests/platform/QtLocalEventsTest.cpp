// This program's own key and mouse events reach the local monitors, which may consume them.

#include "platform/linux/QtLocalEvents.h"
#include "platform/linux/LinuxDesktopServices.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

constexpr quint32 kShiftL = 0xffe1;

QKeyEvent key(QEvent::Type type, quint32 keysym, bool repeat = false) {
    return QKeyEvent(type, 0, Qt::NoModifier, 0, keysym, 0, QString(), repeat);
}

TEST(QtLocalEventsTest, KeysAndClicksBecomeInputEventsWithTheModifiersHeld) {
    quint64 flags = 0;
    struct Step {
        QEvent::Type type;
        quint32 keysym;
        EventType expected;
        quint16 keyCode;
        quint64 flags;
    };
    const quint64 shift = EventFlag::shift | EventFlag::leftShift;
    const Step steps[] = {
        {QEvent::KeyPress, 'a', EventType::keyDown, 0x00, 0},
        {QEvent::KeyPress, kShiftL, EventType::flagsChanged, 0x38, shift},
        {QEvent::KeyPress, 'a', EventType::keyDown, 0x00, shift},
        {QEvent::KeyRelease, 'a', EventType::keyUp, 0x00, shift},
        {QEvent::KeyRelease, kShiftL, EventType::flagsChanged, 0x38, 0},
    };
    for (const Step& s : steps) {
        const auto e = QtLocalEvents::translate(key(s.type, s.keysym), flags);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type, s.expected);
        EXPECT_EQ(e->keyCode, s.keyCode);
        EXPECT_EQ(e->flags, s.flags);
    }
    // A key the tables do not know, and a held modifier repeating, are nothing.
    EXPECT_FALSE(QtLocalEvents::translate(key(QEvent::KeyPress, 0x1008ff13), flags));
    QtLocalEvents::translate(key(QEvent::KeyPress, kShiftL), flags);
    EXPECT_FALSE(QtLocalEvents::translate(key(QEvent::KeyPress, kShiftL, true), flags));

    const QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 2), QPointF(1, 2), QPointF(40, 50), Qt::RightButton,
                            Qt::RightButton, Qt::NoModifier);
    const auto click = QtLocalEvents::translate(right, flags);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->type, EventType::rightMouseDown);
    EXPECT_EQ(click->location, (CGPoint{40, 50}));
    EXPECT_EQ(click->clickCount, 1);
}

class CountingWindow : public QWindow {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

TEST(QtLocalEventsTest, AMonitorHearsItsTypesOnceAndMayConsumeThem) {
    LinuxInputEvents input;
    CountingWindow window;
    QList<EventType> heard;
    bool consume = true;
    const MonitorToken keyDowns = input.addLocalMonitor(eventMask(EventType::keyDown), [&](const InputEvent& e) {
        heard << e.type;
        return consume;
    });
    const MonitorToken clicks = input.addLocalMonitor(eventMask(EventType::leftMouseDown), [&](const InputEvent& e) {
        heard << e.type;
        return false;
    });
    ASSERT_NE(keyDowns, 0u);
    ASSERT_NE(clicks, 0u);

    QKeyEvent press = key(QEvent::KeyPress, 'a');
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(window.keys, 0); // consumed
    consume = false;
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(window.keys, 1);
    QKeyEvent release = key(QEvent::KeyRelease, 'a');
    QCoreApplication::sendEvent(&window, &release);
    EXPECT_EQ(heard, QList<EventType>({EventType::keyDown, EventType::keyDown}));

    input.removeMonitor(keyDowns);
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(heard.size(), 2);
    EXPECT_EQ(window.keys, 2);
    input.removeMonitor(clicks);
}

} // namespace
} // namespace ostrel
