#pragma once
// What the upload composes and the result handler records from a successful dictation: the
// material copies in the item's folder and the recorded item.

#include "backend/DLMaterial.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace ostrel {

struct HistoryMaterialCopies {
    QList<DLMaterial> materials;    // same order and length, re-pointed at the copies
    QList<QString> screenshotNames; // relative to the item folder
    QList<QString> imageFilePaths;  // absolute
};

struct RecordedTranscript {
    QUuid itemID;
    QList<DLMaterial> materials;
    QList<QUrl> imageURLs;
    QString composedText;
};

} // namespace ostrel
