#pragma once
// Chooses the session of captured materials between the open Quick Answer conversation and the
// recording's transcript session. The recording session makes one, with readers that hold it
// weakly (and give nothing once it is gone).

#include "backend/DictalineSessionIDProvider.h"
#include "backend/QAConversationIDReading.h"
#include "foundation/RecordingMode.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class UserDefaults;

// "settings.beta.dlSessionIdByRecordingMode": a transcript recording uses its own session only.
// True when the key holds no value; read at every call.
bool dlSessionIdByRecordingModeEnabled();
bool dlSessionIdByRecordingModeEnabled(const UserDefaults& defaults);

class CompositeDictalineSessionIDProvider final : public DictalineSessionIDProvider {
public:
    using SessionIDReader = std::function<std::optional<QString>()>;
    using RecordingModeReader = std::function<std::optional<RecordingMode>()>;

    // Without `defaults`, the standard user defaults.
    CompositeDictalineSessionIDProvider(QAConversationIDReading* qaController, SessionIDReader recordingSessionID,
                                        RecordingModeReader recordingMode, const UserDefaults* defaults = nullptr);

    // With the flag on and a transcript recording: the recording's ID or nothing. Otherwise the
    // conversation's ID, else the recording's.
    std::optional<QString> currentSessionID() const override;

private:
    QPointer<QAConversationIDReading> qaController_; // weak
    SessionIDReader recordingSessionID_;
    RecordingModeReader recordingMode_;
    const UserDefaults* defaults_;
};

} // namespace ostrel
