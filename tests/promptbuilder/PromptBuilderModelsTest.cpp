// The prompt builder's targets, delivery outcome, capture records and recording-context models.

#include "promptbuilder/DeliveryAdapter.h"
#include "promptbuilder/PromptTarget.h"
#include "promptbuilder/RecordingContext.h"
#include "promptbuilder/T4CaptureRecords.h"
#include "runtime/Clock.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/UserDefaults.h"
#include "support/runtime/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// ---- targets ----

TEST(PromptTargetTest, TheCatalogueListsTheThreeDesktopTargetsInOrder) {
    const QList<PromptTarget> all = PromptTarget::all();
    ASSERT_EQ(all.size(), 3);
    const struct {
        const char* label;
        const char16_t* color;
        const char* initial;
        const char* group;
        bool canBrowse;
        DeliveryMode delivery;
        AdapterType adapter;
    } expected[] = {
        {"ChatGPT Desktop", u"#10a37f", "G", "DESKTOP", true, DeliveryMode::clipboard, AdapterType::clipboard},
        {"Claude Code CLI", u"#d97757", "C", "CLI", false, DeliveryMode::cli, AdapterType::claudeCode},
        {"Codex Terminal", u"#000000", "X", "CLI", false, DeliveryMode::cli, AdapterType::codexTerminal},
    };
    for (qsizetype i = 0; i < all.size(); ++i) {
        const PromptTarget& t = all[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(t.label, QString::fromLatin1(e.label));
        EXPECT_EQ(t.id(), t.label);
        EXPECT_EQ(t.color, Color(e.color));
        EXPECT_EQ(t.initial, QString::fromLatin1(e.initial));
        EXPECT_EQ(t.group, QString::fromLatin1(e.group));
        EXPECT_EQ(t.mode, TargetMode::desktop);
        EXPECT_TRUE(t.supportsFiles);
        EXPECT_EQ(t.canBrowse, e.canBrowse);
        EXPECT_EQ(t.deliveryMode, e.delivery);
        EXPECT_FALSE(t.defaultOptimize);
        EXPECT_EQ(t.adapterType, e.adapter);
    }
    EXPECT_EQ(all[0].sendButtonTitleKey(), QStringLiteral("widget.copyPrompt"));
    EXPECT_EQ(all[1].sendButtonTitleKey(), QStringLiteral("widget.sendPrompt"));
}

class Bridge : public BrowserBridgeStatus {
public:
    explicit Bridge(bool connected) : connected_(connected) {}
    bool bridgeConnected() const override { return connected_; }
    QString setupStatusText() const override { return QStringLiteral("finish the setup"); }

private:
    bool connected_;
};

TEST(PromptTargetTest, TheStatusLineFollowsTheModeAndTheBridge) {
    const QList<PromptTarget> all = PromptTarget::all();
    EXPECT_EQ(all[0].extensionStatus(), std::pair(TargetStatusLevel::manual, QStringLiteral("Copy & paste")));
    EXPECT_EQ(all[1].extensionStatus(), std::pair(TargetStatusLevel::ready, QStringLiteral("Auto send")));
    EXPECT_EQ(all[2].extensionStatus(), std::pair(TargetStatusLevel::ready, QStringLiteral("Auto send")));

    PromptTarget web = all[0];
    web.mode = TargetMode::web;
    web.adapterType = AdapterType::browser;
    const Bridge connected(true), missing(false);
    EXPECT_EQ(web.extensionStatus(&connected), std::pair(TargetStatusLevel::ready, QStringLiteral("Auto send")));
    EXPECT_EQ(web.extensionStatus(&missing),
              std::pair(TargetStatusLevel::setupNeeded, QStringLiteral("finish the setup")));
    EXPECT_EQ(web.extensionStatus(nullptr),
              std::pair(TargetStatusLevel::setupNeeded, QStringLiteral("Open Getting Started to configure Chrome")));
    ServiceRegistry::instance().install<BrowserBridgeStatus>(std::make_shared<Bridge>(true));
    EXPECT_EQ(web.extensionStatus().first, TargetStatusLevel::ready);
}

TEST(PromptTargetTest, TheSettingsRememberTheChoicesPerLabel) {
    UserDefaults defaults(test::testRoot() + QStringLiteral("/defaults.json"));
    EXPECT_EQ(PromptTarget::startingTarget(defaults).label, QStringLiteral("ChatGPT Desktop"));
    defaults.setString(PromptTarget::lastSelectedTargetKey(), QStringLiteral("Nothing Like It"));
    EXPECT_EQ(PromptTarget::startingTarget(defaults).label, QStringLiteral("ChatGPT Desktop"));
    defaults.setString(QStringLiteral("settings.lastSelectedTarget"), QStringLiteral("Codex Terminal"));
    EXPECT_EQ(PromptTarget::startingTarget(defaults).label, QStringLiteral("Codex Terminal"));

    EXPECT_FALSE(PromptTarget::isOptimized(defaults, QStringLiteral("Codex Terminal")));
    defaults.setBool(QStringLiteral("settings.optimize.Codex Terminal"), true);
    EXPECT_TRUE(PromptTarget::isOptimized(defaults, QStringLiteral("Codex Terminal")));

    EXPECT_FALSE(PromptTarget::rememberedWindow(defaults, QStringLiteral("Claude Code CLI")));
    defaults.setString(QStringLiteral("settings.targetWindow.Claude Code CLI"), QString());
    EXPECT_FALSE(PromptTarget::rememberedWindow(defaults, QStringLiteral("Claude Code CLI")));
    defaults.setString(PromptTarget::targetWindowKey(QStringLiteral("Claude Code CLI")), QStringLiteral("zsh — repo"));
    EXPECT_EQ(PromptTarget::rememberedWindow(defaults, QStringLiteral("Claude Code CLI")),
              QStringLiteral("zsh — repo"));
}

// ---- delivery outcome ----

TEST(DeliveryModelTest, ManualActionItemsKeepOnlyThoseTheUserMustHandOver) {
    using K = ItemDeliveryStatus::Kind;
    const auto item = [](const char* name, ItemDeliveryStatus status) {
        return DeliveryItem{QString::fromLatin1(name), std::move(status), std::nullopt};
    };
    const DeliverySummary none{
        QStringLiteral("T"),
        {item("Prompt text", ItemDeliveryStatus::of(K::sent)), item("a", ItemDeliveryStatus::of(K::inlinedInPrompt))},
        QStringLiteral("done")};
    EXPECT_TRUE(none.manualActionItems().isEmpty());
    const DeliverySummary some{QStringLiteral("T"),
                               {item("Prompt text", ItemDeliveryStatus::of(K::sent)),
                                item("b", ItemDeliveryStatus::of(K::needsManualAction)),
                                item("c", ItemDeliveryStatus::failed(QStringLiteral("needs manual action"))),
                                item("d", ItemDeliveryStatus::of(K::needsManualAction))},
                               QStringLiteral("partly")};
    QStringList names;
    for (const DeliveryItem& i : some.manualActionItems()) names << i.name;
    EXPECT_EQ(names, QStringList({"b", "d"}));

    const DeliveryResult partial = DeliveryResult::partialSuccess(some);
    ASSERT_TRUE(partial.summary());
    EXPECT_EQ(*partial.summary(), some);
    EXPECT_FALSE(partial.failureReason());
    const DeliveryResult failed = DeliveryResult::failure(QStringLiteral("Bridge not connected"));
    EXPECT_FALSE(failed.summary());
    EXPECT_EQ(failed.failureReason(), QStringLiteral("Bridge not connected"));
}

TEST(DeliveryModelTest, AdaptersSendTheBuiltPromptWhenThereIsOne) {
    DeliveryPayload payload;
    payload.promptText = QStringLiteral("as edited");
    EXPECT_EQ(payload.textToSend(), QStringLiteral("as edited"));
    payload.buildResult = T4BuildResult{QStringLiteral("B"), QStringLiteral("code"), QStringLiteral("as built"), {}};
    EXPECT_EQ(payload.textToSend(), QStringLiteral("as built"));
}

// ---- capture records ----

TEST(CaptureRecordsTest, TimesAreOnTheCaptureClockAndScreenshotsReadTheirFile) {
    ManualClock clock;
    EXPECT_EQ(captureSeconds(std::nullopt, clock), 0.0);
    const Clock::Duration start = clock.uptime();
    clock.advance(3250ms);
    EXPECT_DOUBLE_EQ(captureSeconds(start, clock), 3.25);
    EXPECT_EQ(formatCaptureSeconds(3.25), QStringLiteral("3.2"));
    EXPECT_EQ(formatCaptureSeconds(0), QStringLiteral("0.0"));

    EXPECT_EQ(windowKey(QStringLiteral("Finder"), QStringLiteral("Desktop")), QStringLiteral("Finder \u2014 Desktop"));
    const WindowResource window{QStringLiteral("notes.md"), QStringLiteral("Editor")};
    EXPECT_EQ(window.key(), QStringLiteral("Editor — notes.md"));

    const QString path = test::testRoot() + QStringLiteral("/shot.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PNG");
    file.close();
    const QDateTime when = clock.now();
    const ROICapture read = ROICapture::make(path, 1.5, when);
    EXPECT_EQ(read.screenshotBase64, QStringLiteral("UE5H"));
    EXPECT_EQ(read.capturedAt, 1.5);
    EXPECT_EQ(read.capturedDate, when);
    const ROICapture unreadable = ROICapture::make(test::testRoot() + QStringLiteral("/gone.png"), 2, when);
    EXPECT_FALSE(unreadable.screenshotBase64);
    EXPECT_EQ(unreadable.filePath, test::testRoot() + QStringLiteral("/gone.png"));
}

// ---- recording-context models ----

TEST(RecordingContextTest, HoldsTimedTracksAndNamesUserActions) {
    EXPECT_EQ(toString(UserActionType::regionCapture), QStringLiteral("region_capture"));
    EXPECT_EQ(fromString<UserActionType>(u"text_selected"), UserActionType::textSelected);
    EXPECT_EQ(fromString<UserActionType>(u"file_dropped"), UserActionType::fileDropped);
    EXPECT_FALSE(fromString<UserActionType>(u"fileDropped"));

    RecordingContext context(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), QStringLiteral("S"));
    context.userActionEvents.append(
        TrackEvent{1.5, UserActionEvent{UserActionType::fileDropped, QStringLiteral("dropped"), QStringLiteral("/a")}});
    context.pointerEvents.append(TrackEvent{0.1, PointerEvent{10, 20}});
    EXPECT_TRUE(std::holds_alternative<UserActionEvent>(context.userActionEvents.first().payload));
    EXPECT_EQ(context.queue().label(), QStringLiteral("com.ostrel.recordingcontext"));
    ContextRecorder recorder;
    EXPECT_FALSE(recorder.isRecording);
    EXPECT_TRUE(recorder.viewportDetector);
}

} // namespace
