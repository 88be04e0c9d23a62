// Files as materials of a turn: images (copied into the materials folder and read), other files
// as references, and short text files received into the Downloads folder as selected text.

#include "recording/RecordingStateManager.h"

#include "capture/ClipboardPayload.h"
#include "foundation/Loc.h"
#include "platform/Workspace.h"
#include "runtime/AppPaths.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/MainActor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace ostrel {

void RecordingStateManager::captureFileMaterials(const QUrl& url, const std::optional<QDateTime>& capturedAt,
                                                 const QString& source, bool allowsFileReference) {
    assertMainThread();
    if (!url.isLocalFile()) return;
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (materialSession.capturedFinderImagePaths.contains(path)) return;
    if (!imageFileExtensions().contains(QFileInfo(path).suffix().toLower())) {
        if (allowsFileReference) addFileReferenceMaterial(QUrl::fromLocalFile(path), capturedAt);
        return;
    }
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return;
    if (info.size() > maxImageMaterialBytes) {
        showImageValidationHint(Loc::shared()
                                    .t(QStringLiteral("hint.imageTooLarge"))
                                    .replace(QStringLiteral("%d"), QString::number(maxImageMaterialBytes >> 20)));
        return; // not recorded: a smaller file at the same path may still come
    }
    // Taken now, so the same file offered again while it is copied is not taken twice.
    materialSession.capturedFinderImagePaths.append(path);
    const double offset = materialOffset(capturedAt.value_or(clock().now()), recordingStartTime);
    const quint64 epoch = materialSession.fileMaterialEpoch;
    const QString folder = materialsFolder();
    QPointer<RecordingStateManager> self(this);
    // The copy reads the whole image; never on the GUI thread.
    GlobalQueues::utility().async([self, path, folder, offset, epoch, source] {
        const QString copy = copyImageToMaterialsFolder(path, folder);
        postGuarded(
            Executor::main(),
            [self, path, copy, offset, epoch, source] {
                // The turn it was taken for is over: its copy goes with it.
                if (!self || self->materialSession.fileMaterialEpoch != epoch ||
                    !self->materialSession.capturedFinderImagePaths.contains(path)) {
                    if (copy != path) QFile::remove(copy);
                    return;
                }
                self->materialSession.imageMaterialOriginalPaths.insert(copy, path);
                const DLMaterial material{QUuid::createUuid(), offset, std::nullopt, DLMaterialType::imageFile(copy)};
                self->commitDictalineMaterial(material);
                self->startDictalineMaterialOCR(material, QUrl::fromLocalFile(copy), source);
            },
            [] {});
    });
}

void RecordingStateManager::captureAirDropTextMaterial(const QUrl& url, const std::optional<QDateTime>& availableAt,
                                                       const QString& source) {
    assertMainThread();
    if (!url.isLocalFile()) return;
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (materialSession.capturedFinderImagePaths.contains(path)) return;
    const auto text = smallTextFileContents(QUrl::fromLocalFile(path));
    if (!text) return;
    materialSession.capturedFinderImagePaths.append(path);
    const QDateTime arrival = availableAt.value_or(clock().now());
    const DLMaterial material{QUuid::createUuid(), materialOffset(arrival, recordingStartTime),
                              materialOffset(clock().now(), recordingStartTime),
                              DLMaterialType::selectedText(*text, source)};
    commitDictalineMaterial(material);
    SelectionSnapshot snapshot;
    snapshot.text = *text;
    if (const auto front = deps_.workspace->frontmostApplication()) {
        snapshot.pid = front->processIdentifier;
        if (!front->bundleIdentifier.isEmpty()) snapshot.bundleID = front->bundleIdentifier;
    }
    snapshot.windowKey = QStringLiteral("AirDrop — ") + QFileInfo(path).fileName();
    snapshot.timestamp = arrival;
    snapshot.source = SelectionSource::airDropText;
    publishSelectedTextMaterialEvent(material, snapshot);
}

void RecordingStateManager::handleDownloadsMaterialCandidate(const DownloadsMaterialWatcher::Candidate& candidate) {
    assertMainThread();
    switch (candidate.kind) {
    case DownloadsMaterialWatcher::Candidate::Kind::imageFile:
        captureFileMaterials(candidate.url, std::nullopt, candidate.sourceLabel, false);
        break;
    case DownloadsMaterialWatcher::Candidate::Kind::textFile:
        captureAirDropTextMaterial(candidate.url, std::nullopt, candidate.sourceLabel);
        break;
    }
}

} // namespace ostrel
