#pragma once
// The speech runtime's environment, made with the runtime's telemetry off. Left on, the runtime
// starts an uploader when its environment is made: it looks up its vendor's collector around
// every session and again while idle, and keeps a device id and an event store in the user's
// cache folder. Every environment the program makes comes from here.

struct OrtApi;
struct OrtEnv;

namespace ostrel {

// The variable the runtime reads while its environment is made; "1" keeps its uploader, device id
// and event store from being made at all. The program sets it when it is loaded.
inline constexpr const char* kSpeechRuntimeTelemetrySwitch = "ORT_DISABLE_TELEMETRY";

// A new environment with the runtime's telemetry events off as well, or null when it could not
// be made or the events could not be turned off (such an environment is released, not used).
OrtEnv* makeSpeechRuntimeEnvironment(const OrtApi& api, const char* logId);

} // namespace ostrel
