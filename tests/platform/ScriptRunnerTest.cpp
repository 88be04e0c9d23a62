// The script runner against a stand-in script program (tests/helpers/FakeScriptRunner.cpp).

#include "platform/Automation.h"
#include "runtime/ProcessLauncher.h"
#include "support/runtime/HelperProgram.h"

#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

QString fakeRunner() { return test::helperProgram(OSTREL_FAKE_SCRIPT_RUNNER); }

struct Answer {
    std::optional<QString> output;
    QThread* thread = nullptr;
};

// Runs through the completion form and waits for its one call.
Answer runScript(Automation& automation, const QString& source, std::chrono::milliseconds timeout) {
    Answer answer;
    QSemaphore done;
    automation.runScript(
        {AutomationPurpose::other, source, {}},
        [&](std::optional<QString> output) {
            answer = {std::move(output), QThread::currentThread()};
            done.release();
        },
        timeout);
    EXPECT_TRUE(done.tryAcquire(1, 20000)) << source.toStdString();
    return answer;
}

TEST(ScriptRunner, AnswersTheTrimmedOutputOrNothing) {
    ProcessAutomation runner(fakeRunner());
    const struct {
        const char* source;
        std::optional<const char*> output;
    } cases[] = {
        {"print:  https://example.com/a b \n\n", "https://example.com/a b"},
        {"print: \n\t ", std::nullopt},                               // only white space
        {"fail:boom", std::nullopt},                                  // exit status 1, message on standard error
        {"latin1", std::nullopt},                                     // not UTF-8
        {"echo:say \"hi\"\nto \\ all", "echo:say \"hi\"\nto \\ all"}, // passed as one argument, unchanged
    };
    for (const auto& c : cases) {
        const Answer a = runScript(runner, QString::fromUtf8(c.source), std::chrono::seconds(10));
        EXPECT_EQ(a.output, c.output ? std::optional(QString::fromUtf8(*c.output)) : std::nullopt) << c.source;
        EXPECT_NE(a.thread, QThread::currentThread()) << c.source;
    }
    EXPECT_FALSE(
        runScript(*std::make_unique<ProcessAutomation>("/nonexistent/osascript"), "print:x", std::chrono::seconds(1))
            .output);
}

TEST(ScriptRunner, AChattyScriptEndsAndAHungOneGivesNoResultAtTheTimeOut) {
    ProcessAutomation runner(fakeRunner());
    // Far more than a pipe holds, on both outputs: read while it runs, the script ends.
    const Answer flood = runScript(runner, QStringLiteral("flood:4194304"), std::chrono::seconds(10));
    ASSERT_TRUE(flood.output);
    EXPECT_TRUE(flood.output->endsWith(QStringLiteral("\ndone")));
    EXPECT_EQ(flood.output->size(), 4194304 + 5);

    EXPECT_FALSE(runScript(runner, QStringLiteral("hang"), std::chrono::milliseconds(300)).output);
    EXPECT_EQ(runner.run({AutomationPurpose::other, QStringLiteral("hang"), {}}, std::chrono::milliseconds(300)).status,
              AutomationResult::Status::timedOut);
}

TEST(ScriptRunner, StandardErrorCanBeSentNowhere) {
    const QStringList args{QStringLiteral("-e"), QStringLiteral("flood:1048576")};
    const auto kept = ProcessLauncher::runToCompletion(fakeRunner(), args, std::chrono::seconds(10));
    const auto dropped =
        ProcessLauncher::runToCompletion(fakeRunner(), args, std::chrono::seconds(10), {}, std::nullopt, {}, true);
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_EQ(dropped.exitCode, 0);
    EXPECT_FALSE(kept.standardError.isEmpty());
    EXPECT_TRUE(dropped.standardError.isEmpty());
    EXPECT_EQ(dropped.standardOutput, kept.standardOutput);
}

} // namespace
} // namespace ostrel
