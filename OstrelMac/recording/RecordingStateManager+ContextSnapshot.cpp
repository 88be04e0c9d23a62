#include "recording/RecordingStateManager.h"

#include "dictation/TranscriptContextCollector.h"
#include "runtime/MainActor.h"
#include "runtime/Task.h"

#include <QPointer>

namespace ostrel {

void RecordingStateManager::takeTurnContextSnapshot() {
    assertMainThread();
    const TranscriptContextCollector::ContextSnapshot snapshot = TranscriptContextCollector::captureSnapshot();
    materialSession.dictalineContextSnapshot = TranscriptContextCollector::snapshotWithDictionaryTerms(snapshot);
    if (!dictalineContextSessionID || !TranscriptContextCollector::isScriptableBrowser(snapshot.bundleID)) return;
    QPointer<RecordingStateManager> self(this);
    const QUuid sessionID = *dictalineContextSessionID;
    spawn([self, snapshot, sessionID]() -> QCoro::Task<void> {
        auto enrich = TranscriptContextCollector::enrichedWithBrowserURL(snapshot);
        const TranscriptContextCollector::ContextSnapshot enriched = co_await std::move(enrich);
        if (!self || enriched == snapshot) co_return;
        self->applyContextSnapshot(TranscriptContextCollector::snapshotWithDictionaryTerms(enriched), sessionID);
    });
}

} // namespace ostrel
