#pragma once
// What the guide sees of the recording manager, which lives above this layer: the busy flags,
// the turn's materials and the practice recording's status and result, mirrored here by the
// application in the manager's own order (result, error message, then status), and the practice
// switch and resets handed back to it.

#include "backend/DLMaterial.h"
#include "delivery/PracticeTranscript.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class GuidePracticeRecording : public ObservableObject {
    Q_OBJECT
public:
    GuidePracticeRecording() = default;
    static GuidePracticeRecording& shared();
    // The same, sharing ownership with the registry, for holders that may outlive it.
    static std::shared_ptr<GuidePracticeRecording> sharedOwned();

    Published<bool> isRecording{this, false};
    Published<bool> isProcessing{this, false};
    Published<QList<DLMaterial>> dictalineMaterials{this};
    Published<std::optional<PracticeTranscriptResult>> practiceTranscriptResult{this};
    Published<std::optional<QString>> practiceTranscriptErrorMessage{this};
    Published<PracticeTranscriptStatus> practiceTranscriptStatus{this, PracticeTranscriptStatus::idle};

    // A transcript recording started while this is on is a practice recording.
    bool practiceTranscriptEnabled() const { return practiceEnabled_; }
    void setPracticeTranscriptEnabled(bool on);
    // The running recording is a practice recording.
    bool activePracticeTranscriptSession() const;
    void clearPracticeTranscript();
    void resetAllSessionState();

    // Installed by the application; without them the calls change only this mirror.
    struct Hooks {
        std::function<void(bool)> setPracticeTranscriptEnabled;
        std::function<bool()> activePracticeTranscriptSession;
        std::function<void()> clearPracticeTranscript;
        std::function<void()> resetAllSessionState;
    };
    Hooks hooks;

private:
    bool practiceEnabled_ = false;
};

} // namespace ostrel
