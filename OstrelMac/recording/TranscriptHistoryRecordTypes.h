#pragma once
// What the upload composes and the result handler records from a successful dictation: the
// material copies in the item's folder and the recorded item.

#include "backend/DLMaterial.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace ostrel {

struct HistoryMaterialCopies {
    QList<DLMaterial> materials;    // same order and length, re-pointed at the copies
    QList<QString> screenshotNames; // relative to the item folder
    QList<QString> imageFilePaths;  // absolute
    // The copies asked for, each by its file name in the item folder and its position.
    struct Copy {
        QString name;
        qsizetype position = 0;
    };
    QList<Copy> copies;
    QList<DLMaterial> captured; // the materials as given

    // The same once written: a copy named in `failed` leaves its material on the captured file,
    // a screenshot then unlisted and an image file listed by its captured path.
    HistoryMaterialCopies written(const QSet<QString>& failed) const;
};

struct RecordedTranscript {
    QUuid itemID;
    QList<DLMaterial> materials;
    QList<QUrl> imageURLs;
    QString composedText;
};

} // namespace ostrel
