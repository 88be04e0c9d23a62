#pragma once
// What a file added to the prompt builder starts with, by its extension: the card's emoji, its
// strategy, the strategies it offers and its meta line (size and type, "2 KB · PDF").

#include "backend/T4Strategy.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace ostrel {

struct MaterialPreset {
    QString emoji;
    T4Strategy strategy = T4Strategy::fullFile;
    QList<T4Strategy> strategies;
    QString fileMeta;

    friend bool operator==(const MaterialPreset&, const MaterialPreset&) = default;
};

// `extension` arrives lower-cased and is matched exactly; an unknown or empty one gets the
// folder preset with the extension in capitals as its type.
MaterialPreset materialPreset(const QString& extension, const QUrl& fileURL);

// A file's size as "512 B", "2 KB" (whole kilobytes) or "1.5 MB"; empty when it can't be read.
QString fileSizeText(const QUrl& fileURL);

} // namespace ostrel
