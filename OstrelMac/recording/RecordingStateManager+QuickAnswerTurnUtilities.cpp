// Small rules of a Quick Answer turn: the active-window frame and gaze point of a capture, and
// saving the question's recording where the user chooses.

#include "recording/RecordingStateManager.h"

#include <QFile>
#include <QFileDialog>

namespace ostrel {

std::optional<QuickAnswerAttentionMaterial>
RecordingStateManager::activeWindowFrameMaterial(const QList<QuickAnswerAttentionMaterial>& materials,
                                                 const QSet<QString>& activeIDs) {
    const auto isFrame = [](const QuickAnswerAttentionMaterial& m) {
        return m.kind == QuickAnswerAttentionMaterialKind::activeWindowFrame;
    };
    for (const QuickAnswerAttentionMaterial& m : materials)
        if (isFrame(m) && activeIDs.contains(m.id)) return m;
    for (const QuickAnswerAttentionMaterial& m : materials)
        if (isFrame(m)) return m;
    return std::nullopt;
}

std::optional<QAPointCodable>
RecordingStateManager::latestWindowGazePoint(const QList<QuickAnswerGazeSample>& samples) {
    const QuickAnswerGazeSample* latest = nullptr;
    for (const QuickAnswerGazeSample& s : samples)
        if (s.windowNorm && (!latest || s.t > latest->t)) latest = &s;
    return latest ? latest->windowNorm : std::nullopt;
}

void RecordingStateManager::downloadQuestionAudio(const QByteArray& wav) {
    const QString suggested = QStringLiteral("question.wav");
    const std::optional<QString> path =
        testSaveLocationChooser ? testSaveLocationChooser(suggested) : [&]() -> std::optional<QString> {
        const QString chosen =
            QFileDialog::getSaveFileName(nullptr, QString(), suggested, QStringLiteral("WAV (*.wav)"));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    }();
    saveQuestionAudio(path, wav);
}

void RecordingStateManager::saveQuestionAudio(const std::optional<QString>& chosenPath, const QByteArray& wav) {
    // A cancelled panel gives no path; a failed write is not reported.
    if (!chosenPath || chosenPath->isEmpty()) return;
    QFile file(*chosenPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(wav);
}

} // namespace ostrel
