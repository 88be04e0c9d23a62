// Which session captured materials go to: the Quick Answer conversation or the recording's.

#include "backend/CompositeDictalineSessionIDProvider.h"
#include "runtime/NotificationCenter.h"
#include "runtime/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;

namespace {

class FakeConversation : public QAConversationIDReading {
public:
    QString id;
    QString qaConversationID() const override { return id; }
};

const QString kFlag = QStringLiteral("settings.beta.dlSessionIdByRecordingMode");

TEST(CompositeDictalineSessionIDProviderTest, ChoosesBetweenConversationAndRecording) {
    enum class Flag { absent, on, off };
    struct Case {
        const char* name;
        Flag flag;
        std::optional<RecordingMode> mode;
        bool controller; // false: the controller is gone
        QString qaID;
        std::optional<QString> recordingID;
        std::optional<QString> expected;
    };
    using M = RecordingMode;
    const QList<Case> cases = {
        {"flag on, transcript: the recording's", Flag::on, M::transcript, true, "QA", "REC", "REC"},
        {"flag absent counts as on", Flag::absent, M::transcript, true, "QA", "REC", "REC"},
        {"flag on, transcript, empty recording ID: none", Flag::on, M::transcript, true, "QA", "", std::nullopt},
        {"flag on, transcript, no recording ID: none", Flag::on, M::transcript, true, "QA", std::nullopt, std::nullopt},
        {"flag on, qa: the conversation's", Flag::on, M::qa, true, "QA", "REC", "QA"},
        {"flag on, prompt, no conversation: the recording's", Flag::on, M::prompt, true, "", "REC", "REC"},
        {"flag on, no recording: the conversation's", Flag::on, std::nullopt, true, "QA", std::nullopt, "QA"},
        {"flag off, transcript: the conversation's", Flag::off, M::transcript, true, "QA", "REC", "QA"},
        {"flag off, empty conversation: the recording's", Flag::off, M::transcript, true, "", "REC", "REC"},
        {"flag off, both empty: none", Flag::off, M::qa, true, "", "", std::nullopt},
        {"controller gone, no recording ID: none", Flag::off, M::qa, false, "QA", std::nullopt, std::nullopt},
        {"controller gone: the recording's", Flag::on, M::qa, false, "QA", "REC", "REC"},
    };
    QTemporaryDir dir;
    NotificationCenter center;
    UserDefaults defaults(dir.filePath("defaults.json"), nullptr, &center);
    for (const Case& c : cases) {
        if (c.flag == Flag::absent)
            defaults.removeObject(kFlag);
        else
            defaults.setBool(kFlag, c.flag == Flag::on);
        auto controller = std::make_unique<FakeConversation>();
        controller->id = c.qaID;
        CompositeDictalineSessionIDProvider provider(
            controller.get(), [&] { return c.recordingID; }, [&] { return c.mode; }, &defaults);
        if (!c.controller) controller.reset();
        EXPECT_EQ(provider.currentSessionID(), c.expected) << c.name;
    }
}

TEST(CompositeDictalineSessionIDProviderTest, ReadsTheFlagAtEveryCall) {
    QTemporaryDir dir;
    NotificationCenter center;
    UserDefaults defaults(dir.filePath("defaults.json"), nullptr, &center);
    FakeConversation controller;
    controller.id = "QA";
    QString recording = "REC";
    CompositeDictalineSessionIDProvider provider(
        &controller, [&] { return std::optional<QString>(recording); },
        [] { return std::optional<RecordingMode>(RecordingMode::transcript); }, &defaults);
    EXPECT_EQ(provider.currentSessionID(), "REC");
    defaults.setBool(kFlag, false);
    EXPECT_EQ(provider.currentSessionID(), "QA");
    controller.id = "QA-2";
    EXPECT_EQ(provider.currentSessionID(), "QA-2");
}

} // namespace
