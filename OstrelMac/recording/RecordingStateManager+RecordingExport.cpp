// A stored recording exported where the user chooses, and the names of stored files.

#include "recording/RecordingStateManager.h"

#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "runtime/MainActor.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>

namespace ostrel {

namespace {
constexpr double kExportNoticeSeconds = 3.0;
} // namespace

std::optional<QString> RecordingStateManager::chooseSaveLocation(const QString& suggestedName,
                                                                 const QString& filter) const {
    if (testSaveLocationChooser) return testSaveLocationChooser(suggestedName);
    const QString chosen = QFileDialog::getSaveFileName(nullptr, QString(), suggestedName, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

TaskHandle<void> RecordingStateManager::exportRecording(const HistoryItem& historyItem,
                                                        const HistoryStore* historyStore) {
    assertMainThread();
    QPointer<RecordingStateManager> self(this);
    return spawn([self, item = historyItem, held = QPointer<const HistoryStore>(historyStore)]() -> QCoro::Task<void> {
        if (!self || !item.audioFilePath || !held) co_return;
        auto read = held->readItemFile(item.id, *item.audioFilePath, HistoryStore::kMaxRecordingBytes);
        const RegularFileReader::Result recording = co_await std::move(read);
        if (self) self->saveExportedRecording(recording);
    });
}

void RecordingStateManager::saveExportedRecording(const RegularFileReader::Result& recording) {
    const auto failed = [this] {
        deps_.widgets->showHint(Loc::shared().t(QStringLiteral("hint.exportFailed")), kExportNoticeSeconds);
    };
    if (!recording.ok()) {
        failed();
        return;
    }
    const QByteArray& bytes = recording.bytes;
    const QString stamp = QLocale::c().toString(clock().now().toLocalTime(), QStringLiteral("MMMdd_HHmmss"));
    const std::optional<QString> target =
        chooseSaveLocation(QStringLiteral("ostrel_recording_") + stamp + QStringLiteral(".wav"), QString());
    if (!target || target->isEmpty()) return;
    // Through a temporary file: a failed write leaves what the user had there. Unbuffered, so a
    // full disk fails the write itself (a failed flush inside commit() can go unnoticed).
    QSaveFile out(*target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(bytes) != bytes.size() ||
        out.error() != QFileDevice::NoError || !out.commit()) {
        out.cancelWriting();
        failed();
    }
}

QString RecordingStateManager::fileName(const QString& stem, const QUrl& url, const QString& fallbackExtension) {
    const QString name = QFileInfo(url.path()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    const QString raw = dot > 0 ? name.mid(dot + 1) : QString();
    QString extension;
    for (const QChar c : (raw.isEmpty() ? fallbackExtension : raw).toLower())
        if (c.isLetterOrNumber()) extension.append(c);
    if (extension.isEmpty()) extension = fallbackExtension;
    return stem + QLatin1Char('.') + extension;
}

} // namespace ostrel
