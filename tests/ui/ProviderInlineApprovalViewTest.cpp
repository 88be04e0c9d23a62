// The inline approval card: what it shows of a request (the command always whole), its title
// per provider and kind, and the guard that ignores clicks on a card just filled.

#include "UiTestSupport.h"

#include "ui/answers/ProviderInlineApprovalView.h"
#include "ui/parts/PillButton.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;
using Kind = QuickAnswerApprovalKind;

QuickAnswerApprovalRequest request(Kind kind, std::optional<QString> reason, std::optional<QString> command) {
    return {u"req-1"_s, kind, std::move(reason), std::move(command)};
}

TEST(ProviderInlineApprovalView, TheCommandIsShownWholeWithANonBlankReasonAbove) {
    const QString longCommand = u"rm -rf build && "_s.repeated(30) + u"echo done"_s;
    const struct {
        const char* name;
        std::optional<QString> reason;
        std::optional<QString> command;
        std::optional<QString> reasonLine;
        std::optional<QString> commandText;
    } cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"both empty", u""_s, u""_s, std::nullopt, std::nullopt},
        {"empty reason, command", u""_s, u"make test"_s, std::nullopt, u"make test"_s},
        {"blank reason, command", u"   "_s, u"make test"_s, std::nullopt, u"make test"_s},
        {"reason and command", u"To run the tests"_s, u"make test"_s, u"To run the tests"_s, u"make test"_s},
        {"reason only", u"Needs network"_s, std::nullopt, u"Needs network"_s, std::nullopt},
        {"long command", std::nullopt, longCommand, std::nullopt, longCommand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderInlineApprovalView card(QuickAnswerProviderID::codex, request(Kind::command, c.reason, c.command), {},
                                        {});
        card.show();
        EXPECT_EQ(card.reasonLine(), c.reasonLine);
        EXPECT_EQ(card.commandText(), c.commandText);
        EXPECT_EQ(test::shown(card.reasonLabel(), &card), c.reasonLine.has_value());
        EXPECT_EQ(test::shown(card.commandView(), &card), c.commandText.has_value());
        if (c.commandText) {
            EXPECT_EQ(card.commandView()->toPlainText(), *c.commandText);
            EXPECT_TRUE(card.commandView()->isReadOnly());
            EXPECT_TRUE(card.commandView()->textInteractionFlags() & Qt::TextSelectableByMouse);
            EXPECT_EQ(card.commandView()->font().styleHint(), QFont::Monospace);
        }
    }
}

TEST(ProviderInlineApprovalView, TheTitleNamesTheProviderAndFollowsTheLanguage) {
    ProviderInlineApprovalView card(QuickAnswerProviderID::cursor,
                                    request(Kind::fileChange, std::nullopt, std::nullopt), {}, {});
    EXPECT_EQ(card.title(), u"Cursor wants to change files"_s);
    EXPECT_EQ(card.allowButton()->text(), u"Allow once"_s);
    Loc::shared().language = Loc::kChinese;
    EXPECT_EQ(card.findChild<QLabel*>(u"approvalTitle"_s)->text(),
              Loc::shared()
                  .t(u"provider.approval.request.file"_s)
                  .replace(u"{provider}"_s, displayName(QuickAnswerProviderID::cursor)));
    EXPECT_EQ(card.declineButton()->text(), Loc::shared().t(u"codex.approval.decline"_s));
    Loc::shared().language = Loc::kEnglish;
}

TEST(ProviderInlineApprovalView, ACardJustFilledIgnoresClicksForFourTenthsOfASecond) {
    int allowed = 0;
    int declined = 0;
    ProviderInlineApprovalView card(
        QuickAnswerProviderID::claudeCode, request(Kind::command, std::nullopt, u"ls"_s), [&] { ++allowed; },
        [&] { ++declined; });
    card.allowButton()->click(); // the second click of a double click
    test::advanceSeconds(0.39);
    card.declineButton()->click();
    EXPECT_EQ(allowed + declined, 0);
    test::advanceSeconds(0.01);
    card.allowButton()->click();
    EXPECT_EQ(allowed, 1);

    // The next request of the queue starts the guard again.
    card.setRequest(request(Kind::permissions, u"More access"_s, std::nullopt));
    card.allowButton()->click();
    EXPECT_EQ(allowed, 1);
    test::advanceSeconds(0.4);
    card.declineButton()->click();
    EXPECT_EQ(declined, 1);
}

} // namespace
} // namespace ostrel
