#include "UiTestSupport.h"

#include "ui/widgets/ErrorHintView.h"
#include "ui/widgets/WidgetStyle.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using K = UserFacingError::Kind;

ErrorPresentation presentation(UserFacingError error, std::optional<ErrorButton> primary = std::nullopt,
                               std::optional<ErrorButton> secondary = std::nullopt,
                               std::optional<QString> additional = std::nullopt,
                               std::optional<QString> supportID = std::nullopt) {
    return {MappedUserFacingError(std::move(error), std::move(supportID)), ErrorSurface::dictaline, std::move(primary),
            std::move(secondary), std::move(additional)};
}

ErrorButton button(
    ErrorActionKind kind, std::function<void()> handler = [] {}) {
    return {kind, std::move(handler)};
}

class ErrorHintViewTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }
};

TEST_F(ErrorHintViewTest, AccentAndAutoDismissFollowTheCase) {
    const QColor red = WidgetColor::rgb(WidgetColor::systemRed), orange = WidgetColor::rgb(WidgetColor::systemOrange),
                 blue = WidgetColor::rgb(WidgetColor::systemBlue);
    struct Case {
        K kind;
        QColor accent;
        std::optional<double> delay;
    };
    const Case cases[] = {
        {K::quotaExhausted, red, std::nullopt},
        {K::rateLimited, blue, 4.0},
        {K::unexpected, red, std::nullopt},
        {K::noSpeech, blue, 2.0},
        {K::turnStillFinishing, blue, 4.0},
        {K::recordingTooShort, orange, 4.0},
        {K::contentModerated, orange, 4.0},
        {K::micPermissionDenied, red, std::nullopt},
        {K::screenRecordingPermissionDenied, red, std::nullopt},
        {K::micUnavailable, red, std::nullopt},
        {K::networkUnreachable, orange, 4.0},
        {K::requestTimeout, orange, 4.0},
        {K::sessionExpired, red, std::nullopt},
        {K::requestInvalid, orange, 4.0},
        {K::payloadTooLarge, orange, 4.0},
        {K::serverUnavailable, red, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        EXPECT_EQ(ErrorHintView::accentColor(c.kind), c.accent);
        EXPECT_EQ(ErrorHintView::autoDismissDelay(presentation(UserFacingError(c.kind))), c.delay);
        EXPECT_EQ(ErrorHintView::autoDismissDelay(
                      presentation(UserFacingError(c.kind), std::nullopt, button(ErrorActionKind::dismiss()))),
                  c.delay)
            << "a secondary action never keeps the card";
        EXPECT_EQ(
            ErrorHintView::autoDismissDelay(presentation(UserFacingError(c.kind), button(ErrorActionKind::retry()))),
            std::nullopt)
            << "a card with a primary action stays";
    }
}

TEST_F(ErrorHintViewTest, ButtonsAreRightAlignedWithThePrimaryLastAndOnlyRunTheirHandler) {
    QStringList ran;
    auto* view = new ErrorHintView(presentation(
        UserFacingError(K::micPermissionDenied),
        button(ErrorActionKind::openSystemSettings(SystemSettingsPane::microphone), [&] { ran << "primary"; }),
        button(ErrorActionKind::dismiss(), [&] { ran << "secondary"; })));
    test::HostedView hosted(view,
                            widgetPanelSpec(WidgetPanelKind::errorHint, WidgetPanel::fittingSize(view)).contentSize);
    const QList<ErrorHintButton*> buttons = view->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "Dismiss");
    EXPECT_EQ(buttons[0]->prominence(), ErrorHintButton::Prominence::secondary);
    EXPECT_EQ(buttons[1]->text(), "Open Settings");
    EXPECT_EQ(buttons[1]->prominence(), ErrorHintButton::Prominence::primary);
    EXPECT_LT(buttons[0]->geometry().right(), buttons[1]->geometry().left());
    EXPECT_EQ(view->width() - 14, buttons[1]->mapTo(view, QPoint(buttons[1]->width(), 0)).x());

    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(ran, QStringList({"primary", "secondary"}));
    EXPECT_TRUE(hosted.panel->isVisible()) << "the card never closes itself";
}

TEST_F(ErrorHintViewTest, RowsShowWhatThePresentationHas) {
    struct Case {
        const char* name;
        ErrorPresentation presentation;
        bool message;
        QStringList buttons;
    };
    const Case cases[] = {
        {"no speech, no actions", presentation(UserFacingError(K::noSpeech)), true, {}},
        {"no message key", presentation(UserFacingError(K::contentModerated)), false, {}},
        {"blank additional message",
         presentation(UserFacingError(K::micUnavailable), {}, {}, QString(" \n ")),
         false,
         {}},
        {"secondary only",
         presentation(UserFacingError(K::requestTimeout), {}, button(ErrorActionKind::retry())),
         true,
         {"Retry"}},
        {"sign in",
         presentation(UserFacingError(K::sessionExpired), button(ErrorActionKind::signIn())),
         true,
         {"Sign in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorHintView view(c.presentation);
        EXPECT_EQ(test::shown(view.findChild<QLabel*>("message"), &view), c.message);
        EXPECT_EQ(test::shown(view.findChild<QWidget*>("buttonRow"), &view), !c.buttons.isEmpty());
        QStringList titles;
        for (auto* b : view.buttons()) titles << b->text();
        EXPECT_EQ(titles, c.buttons);
        EXPECT_EQ(view.findChild<QLabel*>("title")->text(),
                  Loc::shared().t(c.presentation.mappedError.error.titleKey()));
    }
}

TEST_F(ErrorHintViewTest, SupportIDAndAdditionalMessageJoinTheMessage) {
    ErrorHintView withID(
        presentation(UserFacingError::unexpected(QString("abc")), {}, {}, QString("  Try later. "), QString("REQ-1")));
    EXPECT_TRUE(withID.detailText().endsWith(" Support ID: REQ-1\nTry later.")) << withID.detailText().toStdString();
}

TEST_F(ErrorHintViewTest, LongMessagesGrowTheCardInHeightOnly) {
    auto* shortCard = new ErrorHintView(presentation(UserFacingError(K::noSpeech)));
    const QString longText = QString("This explanation keeps going for a while. ").repeated(8);
    auto* longCard = new ErrorHintView(presentation(UserFacingError(K::noSpeech), {}, {}, longText));
    const QSizeF shortFit = WidgetPanel::fittingSize(shortCard);
    const QSizeF longFit = WidgetPanel::fittingSize(longCard);
    EXPECT_EQ(shortFit.width(), 328);
    EXPECT_EQ(longFit.width(), 328);
    EXPECT_GT(longFit.height(), shortFit.height() + 40);
    delete shortCard;
    delete longCard;
}

TEST_F(ErrorHintViewTest, TextsFollowTheInterfaceLanguage) {
    ErrorHintView view(presentation(UserFacingError(K::noSpeech), {}, button(ErrorActionKind::dismiss())));
    const QString english = view.findChild<QLabel*>("title")->text();
    Loc::shared().language = Loc::kChinese;
    const QString chinese = view.findChild<QLabel*>("title")->text();
    EXPECT_NE(chinese, english);
    EXPECT_EQ(chinese, Loc::shared().t(UserFacingError(K::noSpeech).titleKey()));
    EXPECT_EQ(view.buttons().at(0)->text(), Loc::shared().t("error.action.dismiss"));
    EXPECT_NE(view.buttons().at(0)->text(), "Dismiss");
}

TEST_F(ErrorHintViewTest, CardIsDarkWithTheAccentDot) {
    auto* view = new ErrorHintView(presentation(UserFacingError(K::noSpeech)));
    test::HostedView hosted(view, {328, 56});
    const QImage image = view->grab().toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() - 4);
    EXPECT_LT(centre.lightness(), 40);
    EXPECT_GT(centre.alpha(), 200);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corners";
    const QColor dot = image.pixelColor(14 + 5, 12 + 4 + 5);
    EXPECT_GT(dot.blue(), 200);
    EXPECT_LT(dot.red(), 60);
}

} // namespace
} // namespace ostrel
