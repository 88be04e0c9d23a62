#include "foundation/Loc.h"
#include "ui/island/NotchIslandPalette.h"
#include "ui/island/NotchIslandState.h"
#include "ui/island/NotchIslandViewParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Label = QuickAnswerDestinationLabel;
using Control = NotchIslandDestinationControl;

NotchIslandState recording(NotchIslandRecordingRow row, bool close = false) {
    return {NotchIslandAccent::dictaline, row, {}, close};
}

Control control(Label::Kind kind, Control::Mode mode, std::optional<QString> shortcut) {
    return {{kind, QuickAnswerProviderID::codex, QStringLiteral("t")}, shortcut, mode, false, {}};
}

NotchIslandScreenMetrics plainScreen(double x, double width, double height = 900) {
    return {CGRect(x, 0, width, height), CGRect(x, 0, width, height), 0, std::nullopt, std::nullopt};
}

TEST(NotchIslandLayoutTest, ContentWidthFollowsTheRowsElements) {
    const auto qaControl = control(Label::Kind::existing, Control::Mode::selectable, QStringLiteral("L⌃"));
    struct Case {
        const char* name;
        NotchIslandState state;
        double width;
    } cases[] = {
        {"bare dictation row", recording({}), 89},
        {"with close control", recording({}, true), 89 + 7 + 34},
        {"hint replaces waveform", recording({3, 12, QStringLiteral("too big"), std::nullopt}), 168 + 24},
        {"empty hint keeps waveform", recording({0, std::nullopt, QString(), std::nullopt}), 89},
        {"one attachment", recording({1, std::nullopt, std::nullopt, std::nullopt}), 65 + 7 + 34 + 24},
        {"1000 attachments as 999", recording({1000, std::nullopt, std::nullopt, std::nullopt}), 65 + 7 + 50 + 24},
        {"countdown hides badge, keeps divider", recording({2, 20, std::nullopt, qaControl}),
         65 + 42 + 1 + 214 + 3 * 7 + 24},
        {"automatic frozen control",
         recording({0, std::nullopt, std::nullopt, control(Label::Kind::automatic, Control::Mode::frozen, {})}),
         65 + 114 + 7 + 24},
        {"empty shortcut still widens",
         recording({0, std::nullopt, std::nullopt,
                    control(Label::Kind::newConversation, Control::Mode::selectable, QString())}),
         65 + 214 + 7 + 24},
        {"processing with control",
         {NotchIslandAccent::quickAnswer, NotchIslandProcessingRow{{}, {}, {}, 0, true, false, qaControl}, {}, true},
         190 + 1 + 214 + 34 + 3 * 7 + 24},
        {"terminal", {NotchIslandAccent::dictaline, NotchIslandTerminalRow{}, {}, false}, 190 + 24},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(NotchIslandLayout::contentWidth(c.state), c.width) << c.name;
}

TEST(NotchIslandLayoutTest, TheDestinationControlHoldsItsOwnWordsBesideItsBadge) {
    const QFontMetricsF words(widgetFont(11.5, QFont::Medium));
    const QFontMetricsF badge(widgetFont(10, QFont::Medium));
    for (const QString& language : {Loc::kEnglish, Loc::kChinese}) {
        Loc::shared().language = language;
        for (const Label::Kind kind : {Label::Kind::automatic, Label::Kind::newConversation}) {
            const auto c = control(kind, Control::Mode::selectable, QStringLiteral("Left Ctrl"));
            // Side insets, chevron, badge with its padding and gap, and the mark of a provider.
            const double parts =
                6 + 6 + 12 + badge.horizontalAdvance(*c.shortcutLabel) + 12 + (kind == Label::Kind::automatic ? 0 : 18);
            EXPECT_GE(NotchIslandLayout::destinationControlWidth(c),
                      parts + words.horizontalAdvance(destinationButtonText(c)))
                << language.toStdString() << " " << int(kind);
        }
    }
    Loc::shared().language = Loc::kEnglish;
    // A conversation's title is cut to the control instead.
    auto titled = control(Label::Kind::existing, Control::Mode::selectable, QStringLiteral("Left Ctrl"));
    titled.label.title = QString(200, u'x');
    EXPECT_DOUBLE_EQ(NotchIslandLayout::destinationControlWidth(titled), 214);
}

TEST(NotchIslandLayoutTest, ScreensWithAndWithoutNotch) {
    struct Case {
        const char* name;
        NotchIslandScreenMetrics metrics;
        NotchIslandLayout expected;
    } cases[] = {
        {"no notch", plainScreen(0, 1440), {CGRect(630, 0, 180, 42), 6, 0, false}},
        {"screen of 190", plainScreen(100, 190), {CGRect(105, 0, 180, 42), 6, 0, false}},
        {"screen of 150", plainScreen(100, 150), {CGRect(100, 0, 180, 42), 6, 0, false}},
        {"notch from auxiliary areas",
         {CGRect(0, 0, 1512, 982), CGRect(0, 38, 1512, 944), 38, 650, 650},
         {CGRect(650, 0, 212, 74), 38, 212, true}},
        {"notch with one area missing",
         {CGRect(0, 0, 1512, 982), CGRect(0, 38, 1512, 944), 38, 650, std::nullopt},
         {CGRect(651, 0, 210, 74), 38, 210, true}},
        {"notch with a gap of one point",
         {CGRect(0, 0, 1001, 982), CGRect(0, 38, 1001, 944), 38, 500, 500},
         {CGRect(395.5, 0, 210, 74), 38, 210, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(NotchIslandLayout::make(recording({}), c.metrics), c.expected) << c.name;
}

TEST(NotchIslandLayoutTest, ExpansionHeightsAndTheScreensRoom) {
    NotchIslandAttachmentsPanel attachments;
    attachments.items = QList<NotchIslandAttachmentItem>(5);
    attachments.pageCount = 3;
    EXPECT_DOUBLE_EQ(NotchIslandLayout::expansionHeight(attachments, 460), 94 + 3 * 44 + 2 * 8);
    EXPECT_DOUBLE_EQ(NotchIslandLayout::expansionHeight(NotchIslandAttachmentsPanel{}, 460), 60 + 56);

    NotchIslandDestinationPanel destination;
    destination.page.entries = QList<QuickAnswerDestinationEntry>(5);
    destination.page.totalCount = 5;
    destination.confirmHint = QStringLiteral("hint");
    EXPECT_DOUBLE_EQ(NotchIslandLayout::expansionHeight(destination, 600), 192 + 34 + 24 + 14 + 244);
    destination.newConversationProviders = {QuickAnswerProviderID::codex};
    destination.page.entries = QList<QuickAnswerDestinationEntry>(40);
    EXPECT_DOUBLE_EQ(NotchIslandLayout::expansionHeight(destination, 980), 720);

    NotchIslandRetainedResultPanel retained;
    retained.lineCount = 0;
    EXPECT_DOUBLE_EQ(NotchIslandLayout::expansionHeight(retained, 460), 20 + 46 + 54);
    retained.lineCount = 6;
    retained.materialSummary = QStringLiteral("2");
    EXPECT_DOUBLE_EQ(NotchIslandLayout::expansionHeight(retained, 460), 120 + 46 + 22 + 54);

    // The island widens for its expansion; a screen too short leaves only the row.
    NotchIslandState state = recording({});
    state.expansion = retained;
    const auto tall = NotchIslandLayout::make(state, plainScreen(0, 1440));
    EXPECT_EQ(tall.frame, CGRect(490, 0, 460, 242 + 42));
    const auto shortScreen = NotchIslandLayout::make(state, plainScreen(0, 1440, 50));
    EXPECT_EQ(shortScreen.frame.size, (CGSize{460, 42}));
    // The visible frame's bottom (a dock) bounds the room.
    NotchIslandScreenMetrics docked = plainScreen(0, 1440, 200);
    docked.visibleFrame = CGRect(0, 0, 1440, 150);
    EXPECT_DOUBLE_EQ(NotchIslandLayout::make(state, docked).frame.height(), 150 - 42 - 16 + 42);
}

TEST(NotchIslandLayoutTest, CapacityFunctions) {
    struct Columns {
        double width;
        int columns;
    } columns[] = {{300, 1}, {600, 2}, {980, 3}, {4000, 3}, {0, 1}, {-50, 1}};
    for (const auto& c : columns) EXPECT_EQ(NotchIslandLayout::destinationColumns(c.width), c.columns) << c.width;

    struct Fitting {
        double available, item, spacing;
        int count;
    } fitting[] = {{366, 44, 8, 7}, {43, 44, 8, 0}, {44, 44, 8, 1}, {0, 0, 0, 0}, {100, 10, 0, 10}};
    for (const auto& c : fitting)
        EXPECT_EQ(NotchIslandLayout::fittingCount(c.available, c.item, c.spacing), c.count) << c.available;

    struct Lines {
        bool summary;
        double height;
        int lines;
    } lines[] = {{false, 460, 6}, {true, 460, 6}, {false, 119, 1}, {false, 160, 3}, {true, 160, 1}, {true, 182, 3}};
    for (const auto& c : lines)
        EXPECT_EQ(NotchIslandLayout::retainedLineCapacity(c.summary, c.height), c.lines) << c.height;
}

TEST(NotchIslandLayoutTest, RetainedPanelEqualityIgnoresOnlyTheToken) {
    NotchIslandRetainedResultPanel a;
    a.turn = DictalineTurnID{QStringLiteral("s"), 1};
    a.actionToken = DictalineActionToken{*a.turn, 1};
    NotchIslandRetainedResultPanel b = a;
    b.actionToken = DictalineActionToken{*a.turn, 2};
    EXPECT_EQ(a, b);
    b.turn = DictalineTurnID{QStringLiteral("s"), 2};
    EXPECT_NE(a, b);
    EXPECT_NE(NotchIslandAction::deliverRetainedToCurrentInput(*a.actionToken),
              NotchIslandAction::deliverRetainedToCurrentInput(DictalineActionToken{*a.turn, 2}));
}

TEST(NotchIslandLayoutTest, AccentColoursDoNotFollowTheTheme) {
    EXPECT_EQ(tint(NotchIslandAccent::dictaline), QColor(111, 135, 255));
    EXPECT_EQ(tint(NotchIslandAccent::quickAnswer), QColor(245, 158, 11));
    EXPECT_EQ(NotchIslandPalette::background(), QColor(Qt::black));
}

} // namespace
} // namespace ostrel

namespace ostrel {
namespace {

TEST(QuickAnswerDestinationPathsTest, HomeIsShortenedOnlyOnAFolderBoundary) {
    struct Case {
        const char* path;
        const char* shown;
    } cases[] = {{"/home/bob", "~"},
                 {"/home/bob/work", "~/work"},
                 {"/home/bob2/work", "/home/bob2/work"},
                 {"/home/bobby", "/home/bobby"},
                 {"/srv/home/bob", "/srv/home/bob"}};
    for (const auto& c : cases)
        EXPECT_EQ(homeAbbreviatedPath(QString::fromUtf8(c.path), QStringLiteral("/home/bob/")),
                  QString::fromUtf8(c.shown))
            << c.path;
    EXPECT_EQ(homeAbbreviatedPath(QStringLiteral("/etc"), QStringLiteral("/")), QStringLiteral("/etc"));
}

TEST(QuickAnswerDestinationPathsTest, OutsideSessionLinksKeepTheIdInOneSegment) {
    EXPECT_EQ(codexThreadLink(QStringLiteral(" abc-1 \n"))->toString(), QStringLiteral("codex://threads/abc-1"));
    const QUrl crafted = *codexThreadLink(QStringLiteral("../x/y?z#w"));
    EXPECT_EQ(crafted.host(), QStringLiteral("threads"));
    EXPECT_EQ(crafted.path(QUrl::FullyEncoded), QStringLiteral("/..%2Fx%2Fy%3Fz%23w"));
    EXPECT_FALSE(crafted.hasQuery());
    EXPECT_FALSE(crafted.hasFragment());
    EXPECT_FALSE(codexThreadLink(QStringLiteral("  ")));

    const QString uuid = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");
    EXPECT_EQ(claudeResumeLink(uuid)->toString(), QStringLiteral("claude://resume?session=") + uuid);
    EXPECT_FALSE(claudeResumeLink(QStringLiteral("not-a-uuid&x=1")));
}

} // namespace
} // namespace ostrel
