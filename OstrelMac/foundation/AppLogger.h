#pragma once
// The application's structured log: one compact JSON object a line, keys ascending, in a
// daily file under Application Support/Ostrel/logs ("ostrel-<day>.log", then "ostrel-<day>.1.log"
// and so on once a file holds 10 MiB). Files older than seven days are deleted at start-up.
//
// log() may be called from any thread. The caller pays for reading the clock and a shared copy of
// the fields; formatting, filtering and every file operation run on the "com.ostrel.applogger"
// queue, in the order the records were handed over. Each pass of the queue writes what waits in a
// few writes, through the logs folder and the day's file it keeps open; it opens them again on a
// new day, or when either was removed or something else took its name. The log never carries personal
// content: fields whose lower-cased key is one of the redacted names are dropped, and only text,
// integer, double and Boolean values are written. Failures are silent; a lost record is never retried.
//
// At most `maxPendingRecords` records wait for the queue: beyond that the oldest are dropped, and
// the next drain writes how many ("log_records_dropped", "count") before the records that follow.
// At its end the log writes what it was handed before the end began; records handed over later
// are counted as dropped, and that count is the last record written.
//
// A log file is opened by its own name in the logs folder and never through a link: a link in
// its place is replaced by a new file ("log_file_link_replaced", "file"), and the file it names
// is never touched. The logs folder is reached only through links of the user's own that lead to
// their own folder (AppPaths::openDirectory), and the start refuses any link in its place.

#include "runtime/SerialQueue.h"
#include "runtime/json/EnumText.h"

#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

class Clock;

class AppLogger {
public:
    enum class Level { debug, info, warn, error };

    // A closed list: a new kind of record is a new case here, never a free-form name.
    enum class Event {
        appLaunched,
        authSessionRestored,
        authLoginSuccess,
        authNotConfigured,
        recordingStarted,
        recordingStopped,
        // a release came while the microphone had not started; the turn ended with the
        // microphone hint ("mode", "waited_ms", "retried")
        recordingMicrophoneNotStarted,
        transcriptionCompleted,
        dictalineActivity,
        promptRefineCompleted,
        hotkeyEventTap,
        injectionOutcome,
        injectionFailed,
        selectedTextCaptured,
        selectedTextMissed,
        uiFreezeDiagnostic,
        mainThreadHang,
        diagnosticBundleBuilt,
        diagnosticBundleUploaded,
        quickanswerAttentionCapture,
        quickanswerAttentionSck,
        quickanswerAttentionBundle,
        quickanswerAttentionFreshness,
        quickanswerRouteBlocked,
        zoteroLaneRoute,
        zoteroLaneMaterialization,
        zoteroLaneAgent,
        gazeReceiveRollup,
        gazeEndpointNotLoopback, // the gaze companion is set to a host off this machine ("host", "port")
        gazeEpochStaleEvidenceExcluded,
        deixisPreflightRejected,
        deixisCropSource,
        memoryDecodeDropped,
        memoryEmbedFailed,
        memoryOrganizeQueue,
        memoryMediaTtlCleanup,
        historyIndexSetAside,
        localDatabaseSetAside, // a damaged database was moved aside ("store", "file", "error")
        historyEntryUnreadable,
        historyIndexWriteFailed,
        memoryDeleteDeferred,
        memoryPendingDeletionsSetAside,
        caughtFailure,          // an error logged where it must not escape ("where", "error")
        qtMessage,              // Qt's own debug, warning or error output ("category", "message")
        logRecordsDropped,      // records dropped while the queue was behind ("count")
        authCallbackRefused,    // a sign-in callback not taken ("reason": "tokens", "no_pending_sign_in")
        stateFileSetAside,      // a state file that could not be used was moved aside ("store", "file", "reason")
        stateFileWriteFailed,   // a state file could not be written ("store", "error")
        secretStoreFallback,    // no secret service: secrets go to a private file ("file")
        localConnectionRefused, // a local socket refused a connection ("endpoint", "reason")
        singleInstanceRelisten, // the single-instance socket was gone and is served again ("file", "ok")
        singleInstanceSettled,  // two running copies met: this one stayed or gave way ("outcome")
        logFileLinkReplaced,    // a link stood in place of a log file; a new file replaced it ("file")
        storedFileRefused, // a store's file was not read: a link, no regular file, too large ("store", "file", "error")
        storeFolderRefused, // a folder of a store could not be made or used ("store", "folder", "error")
    };

    // Field key -> value. Text, integers (any width that fits 64 bits), doubles and Booleans are
    // written; any other value (invalid, nested, dates, floats, bytes…) drops the field.
    using Fields = QVariantMap;

    static constexpr qint64 maxFileSizeBytes = 10485760;
    static constexpr qint64 retentionDays = 7;
    static constexpr std::size_t defaultMaxPendingRecords = 10000;

    // The logger of the process, through the registry: <Application Support>/logs. Once the
    // program's services have ended, a log that writes nothing: none is made again.
    static AppLogger& shared();

    // Logs into `logsDir` (created on first use). Times come from `clock` when given (it must
    // outlive the logger), else from Clock::shared() at each call. The day of a file name is
    // taken in `dayZone`, the local zone at construction by default. Starts the retention sweep.
    explicit AppLogger(QString logsDir, Clock* clock = nullptr, QTimeZone dayZone = QTimeZone::systemTimeZone(),
                       std::size_t maxPendingRecords = defaultMaxPendingRecords);
    // Writes what was handed over before, then stops the queue; see above for later records.
    ~AppLogger();
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;

    void log(Level level, Event event, const Fields& fields = {});

    // The logs folder; created with its parents the first time it is asked for.
    QString logsDir() const;

    // Blocks until every record handed over so far is written (tests, orderly shutdown).
    void flush();

    // The lower-cased keys that are never written.
    static bool isRedactedKey(const QString& key);

    // Whether the calling thread is writing records into a log file right now. What that writing
    // makes Qt or the runtime report is not logged again, or a log file that cannot be written
    // would feed itself without end.
    static bool isWritingOnThisThread();

    // The queue the records are written on (tests hold it up to fill the backlog).
    const SerialQueue& writeQueue() const { return *writeQueue_; }

private:
    struct Record {
        qint64 msecsSinceEpoch;
        Level level;
        Event event;
        Fields fields; // a shared copy of the caller's, filtered when written
    };
    // The folder and the file the queue writes through (AppLogger.cpp).
    struct Sink;
    struct Ended {};
    // The log handed out after the end: no queue, no file; every record is refused.
    explicit AppLogger(Ended);

    void enqueue(Record record);
    void refuseAtEnd(qint64 msecsSinceEpoch);
    void drain();
    void writeDroppedAtEnd();
    void write(const Record& record);
    // Writes what the pass left waiting and tells of the links it replaced.
    void endPass();
    void sweep(const QDateTime& cutoff);
    QString dayText(qint64 msecsSinceEpoch);
    Clock& clock() const;

    QString logsDirPath_;
    Clock* clock_;
    QTimeZone dayZone_;
    std::mutex zoneMutex_;
    std::atomic<qint64> zoneCache_{-1}; // UTC minute and offset of the last day lookup, packed
    mutable std::once_flag logsDirOnce_;
    // Records waiting for the queue. One drain runs at a time, so a busy writer costs the caller
    // no extra wake-up per record.
    std::mutex pendingMutex_;
    std::deque<Record> pending_;
    std::size_t maxPendingRecords_;
    std::size_t droppedRecords_ = 0; // since the last drain
    bool drainScheduled_ = false;
    // Set (under the lock) as the log ends: from then on only the log's own writing adds records,
    // so the drain at the end is bounded however fast other threads go on logging. They only
    // count what they would have logged, without the lock the end drains under.
    std::atomic<bool> ending_{false};
    std::atomic<std::size_t> refusedAtEnd_{0};
    std::atomic<qint64> lastRefusedMs_{0};
    std::unique_ptr<Sink> sink_; // used by the queue, then by the end once the queue has stopped
    std::unique_ptr<SerialQueue> writeQueue_;
    const bool inert_ = false; // the log handed out after the end: it asks for no service either
};

constexpr auto enumText(AppLogger::Level) {
    using enum AppLogger::Level;
    return std::to_array<EnumCase<AppLogger::Level>>({
        {debug, "debug"},
        {info, "info"},
        {warn, "warn"},
        {error, "error"},
    });
}
constexpr auto enumText(AppLogger::Event) {
    using enum AppLogger::Event;
    return std::to_array<EnumCase<AppLogger::Event>>({
        {appLaunched, "app_launched"},
        {authSessionRestored, "auth_session_restored"},
        {authLoginSuccess, "auth_login_success"},
        {authNotConfigured, "auth_not_configured"},
        {recordingStarted, "recording_started"},
        {recordingStopped, "recording_stopped"},
        {recordingMicrophoneNotStarted, "recording_microphone_not_started"},
        {transcriptionCompleted, "transcription_completed"},
        {dictalineActivity, "dictaline_activity"},
        {promptRefineCompleted, "prompt_refine_completed"},
        {hotkeyEventTap, "hotkey_event_tap"},
        {injectionOutcome, "injection_outcome"},
        {injectionFailed, "injection_failed"},
        {selectedTextCaptured, "selected_text_captured"},
        {selectedTextMissed, "selected_text_missed"},
        {uiFreezeDiagnostic, "ui_freeze_diagnostic"},
        {mainThreadHang, "main_thread_hang"},
        {diagnosticBundleBuilt, "diagnostic_bundle_built"},
        {diagnosticBundleUploaded, "diagnostic_bundle_uploaded"},
        {quickanswerAttentionCapture, "quickanswer_attention_capture"},
        {quickanswerAttentionSck, "quickanswer_attention_sck"},
        {quickanswerAttentionBundle, "quickanswer_attention_bundle"},
        {quickanswerAttentionFreshness, "quickanswer_attention_freshness"},
        {quickanswerRouteBlocked, "quickanswer_route_blocked"},
        {zoteroLaneRoute, "zotero_lane_route"},
        {zoteroLaneMaterialization, "zotero_lane_materialization"},
        {zoteroLaneAgent, "zotero_lane_agent"},
        {gazeReceiveRollup, "gaze_receive_rollup"},
        {gazeEndpointNotLoopback, "gaze_endpoint_not_loopback"},
        {gazeEpochStaleEvidenceExcluded, "gaze_epoch_stale_evidence_excluded"},
        {deixisPreflightRejected, "deixis_preflight_rejected"},
        {deixisCropSource, "deixis_crop_source"},
        {memoryDecodeDropped, "memory_decode_dropped"},
        {memoryEmbedFailed, "memory_embed_failed"},
        {memoryOrganizeQueue, "memory_organize_queue"},
        {memoryMediaTtlCleanup, "memory_media_ttl_cleanup"},
        {historyIndexSetAside, "history_index_set_aside"},
        {localDatabaseSetAside, "local_database_set_aside"},
        {historyEntryUnreadable, "history_entry_unreadable"},
        {historyIndexWriteFailed, "history_index_write_failed"},
        {memoryDeleteDeferred, "memory_delete_deferred"},
        {memoryPendingDeletionsSetAside, "memory_pending_deletions_set_aside"},
        {caughtFailure, "caught_failure"},
        {qtMessage, "qt_message"},
        {logRecordsDropped, "log_records_dropped"},
        {authCallbackRefused, "auth_callback_refused"},
        {stateFileSetAside, "state_file_set_aside"},
        {stateFileWriteFailed, "state_file_write_failed"},
        {secretStoreFallback, "secret_store_fallback"},
        {localConnectionRefused, "local_connection_refused"},
        {singleInstanceRelisten, "single_instance_relisten"},
        {singleInstanceSettled, "single_instance_settled"},
        {logFileLinkReplaced, "log_file_link_replaced"},
        {storedFileRefused, "stored_file_refused"},
        {storeFolderRefused, "store_folder_refused"},
    });
}
static_assert(enumText(AppLogger::Event{}).size() == size_t(AppLogger::Event::storeFolderRefused) + 1,
              "every event has its text");

} // namespace ostrel
