#include "backend/CompositeDictalineSessionIDProvider.h"

#include "foundation/UserDefaultsFlag.h"
#include "runtime/MainActor.h"
#include "runtime/UserDefaults.h"

namespace ostrel {

namespace {

std::optional<QString> nonEmpty(std::optional<QString> text) {
    if (text && text->isEmpty()) return std::nullopt;
    return text;
}

} // namespace

bool dlSessionIdByRecordingModeEnabled(const UserDefaults& defaults) {
    return userDefaultsFlag(QStringLiteral("settings.beta.dlSessionIdByRecordingMode"), defaults);
}

bool dlSessionIdByRecordingModeEnabled() { return dlSessionIdByRecordingModeEnabled(UserDefaults::standard()); }

CompositeDictalineSessionIDProvider::CompositeDictalineSessionIDProvider(QAConversationIDReading* qaController,
                                                                         SessionIDReader recordingSessionID,
                                                                         RecordingModeReader recordingMode,
                                                                         const UserDefaults* defaults)
    : qaController_(qaController), recordingSessionID_(std::move(recordingSessionID)),
      recordingMode_(std::move(recordingMode)), defaults_(defaults) {}

std::optional<QString> CompositeDictalineSessionIDProvider::currentSessionID() const {
    assertMainThread();
    const std::optional<QString> qaID =
        qaController_ ? nonEmpty(qaController_->qaConversationID()) : std::optional<QString>();
    const std::optional<QString> recordingID = nonEmpty(recordingSessionID_ ? recordingSessionID_() : std::nullopt);
    const bool byMode = defaults_ ? dlSessionIdByRecordingModeEnabled(*defaults_) : dlSessionIdByRecordingModeEnabled();
    const std::optional<RecordingMode> mode = recordingMode_ ? recordingMode_() : std::nullopt;
    if (byMode && mode == RecordingMode::transcript) return recordingID;
    return qaID ? qaID : recordingID;
}

} // namespace ostrel
