#include "recording/SpeechRuntimeEnvironment.h"

#include <onnxruntime_c_api.h>

#include <cstdlib>

namespace ostrel {

namespace {

// At load, before any thread runs: setenv is unsafe while other threads read the environment,
// and the runtime only reads the switch once an environment is being made, well after.
[[gnu::constructor]] void switchTheSpeechRuntimesTelemetryOffAtLoad() {
    ::setenv(kSpeechRuntimeTelemetrySwitch, "1", 1);
}

} // namespace

OrtEnv* makeSpeechRuntimeEnvironment(const OrtApi& api, const char* logId) {
    OrtEnv* env = nullptr;
    if (OrtStatus* status = api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, logId, &env)) {
        api.ReleaseStatus(status);
        return nullptr;
    }
    // The switch keeps the uploader from starting; this stops the events themselves, should an
    // environment be made without it.
    if (OrtStatus* status = api.DisableTelemetryEvents(env)) {
        api.ReleaseStatus(status);
        api.ReleaseEnv(env);
        return nullptr;
    }
    return env;
}

} // namespace ostrel
