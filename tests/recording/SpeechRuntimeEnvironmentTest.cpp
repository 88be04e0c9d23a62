#include "recording/SpeechRuntimeEnvironment.h"

#include "recording/SileroVADDetector.h"
#include "runtime/Bundle.h"

#include <QDirIterator>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// A runtime table that records what is asked of it; the environment it hands out is a token.
struct RecordingRuntime {
    static inline std::vector<std::string> calls;
    static inline std::string switchAtCreate;
    static inline bool createFails = false;
    static inline bool disableFails = false;

    static OrtEnv* token() { return reinterpret_cast<OrtEnv*>(&calls); }
    static OrtStatus* failure() { return reinterpret_cast<OrtStatus*>(&switchAtCreate); }

    static OrtApi table() {
        calls.clear();
        switchAtCreate.clear();
        OrtApi api{};
        api.CreateEnv = [](OrtLoggingLevel, const char*, OrtEnv** out) noexcept -> OrtStatus* {
            calls.push_back("create");
            const char* value = std::getenv(kSpeechRuntimeTelemetrySwitch);
            switchAtCreate = value ? value : "(unset)";
            if (createFails) return failure();
            *out = token();
            return nullptr;
        };
        api.DisableTelemetryEvents = [](const OrtEnv* env) noexcept -> OrtStatus* {
            calls.push_back(env == token() ? "disable" : "disable another");
            return disableFails ? failure() : nullptr;
        };
        api.ReleaseEnv = [](OrtEnv* env) noexcept { calls.push_back(env == token() ? "release" : "release another"); };
        api.ReleaseStatus = [](OrtStatus*) noexcept { calls.push_back("release status"); };
        return api;
    }
};

TEST(SpeechRuntimeEnvironment, IsMadeWithTheTelemetrySwitchOnAndItsEventsTurnedOff) {
    struct Case {
        bool createFails, disableFails;
        bool made;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {false, false, true, {"create", "disable"}},
        // An environment whose events stay on is not used.
        {false, true, false, {"create", "disable", "release status", "release"}},
        {true, false, false, {"create", "release status"}},
    };
    for (const Case& c : cases) {
        RecordingRuntime::createFails = c.createFails;
        RecordingRuntime::disableFails = c.disableFails;
        const OrtApi api = RecordingRuntime::table();
        OrtEnv* env = makeSpeechRuntimeEnvironment(api, "test");
        EXPECT_EQ(env != nullptr, c.made) << c.createFails << c.disableFails;
        if (env) {
            EXPECT_EQ(env, RecordingRuntime::token());
        }
        EXPECT_EQ(RecordingRuntime::calls, c.calls) << c.createFails << c.disableFails;
        EXPECT_EQ(RecordingRuntime::switchAtCreate, "1");
    }
    RecordingRuntime::createFails = RecordingRuntime::disableFails = false;
}

// With its telemetry on, the real runtime makes a device id and an event store in the cache
// folder when an environment is made, and its uploader looks up the collector from then on.
TEST(SpeechRuntimeEnvironment, TheRealRuntimeKeepsNoTelemetryStore) {
    {
        SileroVADDetector detector(Bundle::main().resourcePath(QStringLiteral("silero_vad.onnx")));
        ASSERT_TRUE(detector.hasSession());
    }
    QStringList found;
    for (const char* folder : {"XDG_CACHE_HOME", "HOME"}) {
        const QString root = qEnvironmentVariable(folder);
        ASSERT_FALSE(root.isEmpty()) << folder;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            if (name.startsWith(QLatin1String("onnxruntime.db")) || name == QLatin1String(".onnxruntime") ||
                name == QLatin1String("deviceid"))
                found << path;
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace ostrel
