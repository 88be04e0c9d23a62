#pragma once
// The progress of a dictation turn as the recording and processing widgets and the island show it.
// Senders post events; reduce() folds each into the snapshot without side effects (time and the
// focus capture are passed in); the session object carries out what a reduction asks for (the
// 0.1 s progress tick, following the target application, one log record).

#include "delivery/FocusSnapshot.h"
#include "runtime/Clock.h"
#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QDateTime>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

namespace ostrel {

class Workspace;

class DictalineActivitySession : public ObservableObject {
    Q_OBJECT
public:
    enum class Phase { idle, recording, processing, delivered, resultReady, cancelled };

    struct Target {
        FocusSnapshot focusSnapshot;
        QString shortName;
        QIcon icon; // drawn at 18 by 18 points; null until the application's look is read

        // The icon follows from the bundle id once it is read: only whether there is one counts.
        friend bool operator==(const Target& a, const Target& b) {
            return a.focusSnapshot == b.focusSnapshot && a.shortName == b.shortName &&
                   a.icon.isNull() == b.icon.isNull();
        }
    };

    struct Snapshot {
        Phase phase = Phase::idle;
        std::optional<QString> sessionID;
        double progress = 0;
        bool isOverEstimate = false;
        std::optional<Target> target;
        int attachmentCount = 0;
        std::optional<QString> validationHint;
        std::optional<int> remainingRecordingSeconds;

        static Snapshot idle() { return {}; }
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    struct RecordingStarted {
        QString sessionID;
    };
    struct RecordingUpdated {
        QString sessionID;
        int elapsedMs = 0;
        int attachmentCount = 0;
        std::optional<QString> validationHint;
    };
    struct ProcessingStarted {
        QString sessionID;
        double audioDuration = 0; // seconds
        std::optional<FocusSnapshot> initialTarget;
        bool locksTarget = false;
    };
    struct UploadProgress {
        QString sessionID;
        double fraction = 0;
    };
    struct Delivered {
        QString sessionID;
    };
    struct ResultReady {
        QString sessionID;
    };
    struct Cancelled {
        QString sessionID;
    };
    struct Reset {
        std::optional<QString> sessionID;
    };
    // A result kept for the user went in later, from the island: the turn shows as delivered to
    // where it went, unless another turn is recording or processing. While the turn still
    // processes it is Delivered.
    struct KeptResultDelivered {
        QString sessionID;
        FocusSnapshot target;
    };
    using Event = std::variant<RecordingStarted, RecordingUpdated, ProcessingStarted, UploadProgress, Delivered,
                               ResultReady, Cancelled, Reset, KeptResultDelivered>;

    // The reducer's whole state.
    struct Model {
        Snapshot snapshot;
        std::optional<QDateTime> processingStartedAt;
        std::optional<QDateTime> uploadCompletedAt;
        double uploadFraction = 0;
        double estimatedServiceSeconds = 3.0;
        bool didLogOverEstimate = false;
        bool locksTarget = false;
    };

    // What a reduction asks the session to do, besides storing the model.
    struct Effects {
        bool stopTracking = false;        // the progress tick and target following end
        bool startProgressTimer = false;  // then begins for the snapshot's session
        bool startTargetTracking = false; // likewise
        struct OverEstimateLog {
            qint64 estimatedServiceSeconds = 0;
            qint64 processingElapsedMs = 0;
        };
        std::optional<OverEstimateLog> overEstimateLog;
    };

    // Turns a focus into a shown target (short name and icon).
    using MakeTarget = std::function<Target(const FocusSnapshot&)>;
    using CaptureFocus = std::function<FocusSnapshot()>;

    static Effects reduce(Model& model, const Event& event, const QDateTime& now, const CaptureFocus& captureFocus,
                          const MakeTarget& makeTarget);
    // One processing tick: the progress from the upload and the time since it completed.
    static Effects updateProcessingProgress(Model& model, const QDateTime& now);

    // Pure rules of the model.
    static double estimatedServiceSeconds(double audioDuration);
    static double processingProgress(double uploadFraction, double secondsSinceUpload, double estimate);
    static std::optional<int> remainingRecordingSeconds(int elapsedMs);
    // The name shown for the target application: a fixed label for well-known bundle ids, else the
    // name without " for Desktop", " Desktop" and " Browser", cut to 15 characters and "…" past 16.
    static QString shortName(const QString& bundleID, const QString& appName, const QString& noTargetText);

    struct Dependencies {
        std::function<QDateTime()> now; // default: Clock::shared().now()
        CaptureFocus captureFocus;      // default: TextInjector::captureFocusSnapshot
        // Default: the workspace's application icon as read ahead; a target shown before it is
        // read gets it when it is.
        std::function<QIcon(const QString&)> icon;
    };
    DictalineActivitySession();
    explicit DictalineActivitySession(Dependencies dependencies, QObject* parent = nullptr);
    ~DictalineActivitySession() override;
    static DictalineActivitySession& shared();

    // From any thread: at once on the GUI thread, else later in a GUI-thread call.
    static void handle(Event event);
    void apply(const Event& event);

    // The turn's current target (none when the snapshot is another session's); captures a fresh
    // focus unless the target is locked.
    std::optional<FocusSnapshot> refreshTarget(const QString& sessionID);
    // A newer focus the delivery code captured for the turn.
    void publish(const std::optional<FocusSnapshot>& focus, const QString& sessionID);

    Published<Snapshot> snapshot{this, Snapshot::idle()};
    const Model& model() const { return model_; }

    static constexpr double kTargetRefreshDebounceSeconds = 0.15;

private:
    void perform(const Effects& effects);
    void stopTracking();
    void startProgressTimer(const QString& sessionID);
    void startTargetTracking(const QString& sessionID);
    void scheduleTargetRefresh(const QString& sessionID);
    Target makeTarget(const FocusSnapshot& focus);
    // The target's icon, read after it was shown.
    void iconArrived(const QString& bundleID);
    void store();

    Dependencies deps_;
    bool workspaceIcons_ = false; // deps_.icon is the workspace's
    QPointer<Workspace> lookSource_;
    QMetaObject::Connection lookObserver_;
    Model model_;
    TimerHandle progressTimer_;
    QMetaObject::Connection targetObserver_;
    TimerHandle targetRefreshWorkItem_;
};

} // namespace ostrel
