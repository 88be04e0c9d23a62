#include "foundation/ErrorActions.h"

#include "platform/Platform.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/SimSystemSettings.h"
#include "runtime/Error.h"
#include "runtime/ServiceRegistry.h"
#include "support/runtime/TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <thread>

using namespace ostrel;

namespace {

class RecordingTarget : public ErrorActionTarget {
public:
    void hideErrorHint() override { calls << QStringLiteral("hide"); }
    void openAccountPage() override { calls << QStringLiteral("account"); }
    QStringList calls;
};

} // namespace

TEST(ErrorActions, EachKindHidesTheHintThenActs) {
    SimDesktop desktop;
    desktop.install();
    auto settings = std::make_shared<SimSystemSettings>(desktop);
    Platform::shared().setSystemSettings(settings);
    auto target = std::make_shared<RecordingTarget>();
    int retried = 0;

    const struct {
        ErrorActionKind kind;
        QStringList calls;
    } cases[] = {
        {ErrorActionKind::retry(), {"hide"}},
        {ErrorActionKind::signIn(), {"hide", "account"}},
        {ErrorActionKind::seeUsage(), {"hide", "account"}},
        {ErrorActionKind::dismiss(), {"hide"}},
        {ErrorActionKind::openSystemSettings(SystemSettingsPane::screenRecording), {"hide"}},
    };
    for (const auto& c : cases) {
        target->calls.clear();
        const auto button = makeErrorButton(
            c.kind, [&] { ++retried; }, target);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->kind, c.kind);
        button->handler();
        EXPECT_EQ(target->calls, c.calls) << c.kind.labelKey().toStdString();
    }
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(settings->openedPanes(), QList<SystemSettingsPane>{SystemSettingsPane::screenRecording});
    EXPECT_EQ(desktop.openedURLs(), QList<QUrl>{QUrl("x-apple.systempreferences:com.apple.preference.security?"
                                                     "Privacy_ScreenCapture")});

    EXPECT_FALSE(makeErrorButton(
        std::nullopt, [] {}, target));
    EXPECT_FALSE(makeErrorButton(ErrorActionKind::retry(), {}, target));
    ServiceRegistry::instance().remove<Platform>();
}

TEST(ErrorActions, PanesOpenThroughTheWorkspaceByDefault) {
    SimDesktop desktop;
    desktop.install();
    auto target = std::make_shared<RecordingTarget>();
    makeErrorButton(ErrorActionKind::openSystemSettings(SystemSettingsPane::microphone), {}, target)->handler();
    EXPECT_EQ(desktop.openedURLs(), QList<QUrl>{QUrl("x-apple.systempreferences:com.apple.preference.security?"
                                                     "Privacy_Microphone")});
    ServiceRegistry::instance().remove<Platform>();
}

TEST(ErrorActions, HandlerCalledElsewhereRunsOnTheGuiThread) {
    auto target = std::make_shared<RecordingTarget>();
    std::thread::id ranOn;
    const auto button = makeErrorButton(
        ErrorActionKind::retry(), [&] { ranOn = std::this_thread::get_id(); }, target);
    std::thread([&] { button->handler(); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return ranOn != std::thread::id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Handlers run from button slots and queued calls; a throwing retry must not escape into Qt.
TEST(ErrorActions, AThrowingRetryStopsInTheHandler) {
    auto target = std::make_shared<RecordingTarget>();
    int attempts = 0;
    const auto button = makeErrorButton(
        ErrorActionKind::retry(),
        [&] {
            ++attempts;
            throw Error(QStringLiteral("retry failed"));
        },
        target);
    ASSERT_TRUE(button);
    EXPECT_NO_THROW(button->handler());
    EXPECT_EQ(target->calls, QStringList{"hide"});
    std::thread([&] { button->handler(); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return attempts == 2; }));
    test::drainMain();
    EXPECT_EQ(target->calls, (QStringList{"hide", "hide"}));
}
