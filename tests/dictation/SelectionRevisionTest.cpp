#include "dictation/SelectionRevision.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(SelectionRevision, GestureRelation) {
    const SelectionGestureToken a{QUuid::createUuid()};
    const SelectionGestureToken b{QUuid::createUuid()};
    using R = SelectionGestureRelation;
    EXPECT_EQ(selectionGestureRelation(false, a, a), R::none);
    EXPECT_EQ(selectionGestureRelation(true, a, std::nullopt), R::none);
    EXPECT_EQ(selectionGestureRelation(true, std::nullopt, a), R::differentGesture);
    EXPECT_EQ(selectionGestureRelation(true, a, SelectionGestureToken{a.rawValue}), R::sameGesture);
    EXPECT_EQ(selectionGestureRelation(true, a, b), R::differentGesture);
}

TEST(SelectionRevision, TextsAndTimes) {
    const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog.");
    const QString hundred = QString(100, u'a').replace(50, 1, u'b');
    const QString prefix24 = QStringLiteral("Twenty-four characters!!");
    const struct {
        const char* name;
        QString previous;
        QString current;
        double currentAt;
        bool revision;
    } cases[] = {
        {"same text twice", sentence, sentence, 1.0, false},
        {"extended", sentence, sentence + QStringLiteral(" Then it slept."), 3.0, true},
        {"extended too late", sentence, sentence + QStringLiteral(" Then it slept."), 3.5, false},
        {"previous later than current", sentence, sentence + QStringLiteral(" More."), -0.1, false},
        {"trimmed to 60 of 100", hundred, hundred.mid(20, 60), 1.0, true},
        {"trimmed to 59 of 100", hundred, hundred.mid(20, 59), 1.0, false},
        {"three characters", QStringLiteral("abc"), QStringLiteral("abcd"), 1.0, false},
        {"crlf equals lf", QStringLiteral("line one\r\nline two"), QStringLiteral("line one\nline two"), 1.0, false},
        {"crlf previous extended", QStringLiteral("line one\r\nline two"), QStringLiteral("line one\nline two\nthree"),
         1.0, true},
        {"shared long line", QStringLiteral("first para\nshared line here\nend"),
         QStringLiteral("other start\n  shared line here \nother end!"), 1.0, true},
        {"shared long line, new one shorter", QStringLiteral("first para\nshared line here\nend"),
         QStringLiteral("x\nshared line here"), 1.0, false},
        {"shared line of 11", QStringLiteral("first para\nshared line\nend"),
         QStringLiteral("other start\nshared line\nother end!"), 1.0, false},
        {"first 24 again", prefix24 + QStringLiteral(" then one ending"),
         prefix24 + QStringLiteral(" and another, longer ending"), 1.0, true},
        {"last 24 again", QStringLiteral("one start, ") + prefix24,
         QStringLiteral("a different, longer start ") + prefix24, 1.0, true},
        {"last 24 again, new one shorter", QStringLiteral("one long start, ") + prefix24,
         QStringLiteral("short ") + prefix24, 1.0, false},
        {"unrelated", sentence, QStringLiteral("Nothing in common with it at all, really."), 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSelectionRevision(c.previous, c.current, 0.0, c.currentAt, 3.0), c.revision);
    }
}
