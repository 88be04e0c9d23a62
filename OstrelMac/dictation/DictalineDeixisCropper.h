#pragma once
// The pieces a pointing turn is built from: the text form every phrase comparison uses, the
// search of a spoken phrase in the transcript's word timings, the browser address reduced for a
// locate request, and the cropper, which owns the private folder the crops of each turn go to and
// turns a located box into the pixel rectangle to cut. All pure except the folder removal.

#include "backend/DictalineDeixisRecords.h"
#include "backend/TranscriptionData.h"

#include <QList>
#include <QRect>
#include <QString>
#include <optional>

namespace ostrel {

// The text without white space, new lines, punctuation and symbols, lower-cased: "This Table!"
// gives "thistable".
QString deixisNormalizedText(const QString& text);

// Whether a run of at most 12 consecutive words, none more than 0.75 s after the one before,
// spells `normalizedPhrase` and overlaps the mention widened by 1.5 s on each side. The first run
// that spells the phrase decides, even outside the mention.
bool phraseFoundInWordTimeline(const DictalineDeixisFinalCandidate& candidate, const QString& normalizedPhrase,
                               const QList<WordTimestamp>& words);

// An http or https address without user, password, query and fragment; none for anything else.
std::optional<QString> sanitizedBrowserURL(const std::optional<QString>& text);

struct DictalineDeixisCropper {
    // Under the application's private temporary folder, never the shared one.
    QString rootDirectory;

    static QString defaultRootDirectory();

    static bool isValidBox(const DictalineDeixisBBoxNorm& box);
    // The box grown by 4 % of its pixel size on each side (10 to 48 pixels), kept in the unit
    // square; the box itself when that is not possible.
    static DictalineDeixisBBoxNorm paddedBox(const DictalineDeixisBBoxNorm& box, qint64 width, qint64 height);
    // The smallest whole-pixel rectangle holding the box, inside the image; none when empty.
    static std::optional<QRect> pixelRect(const DictalineDeixisBBoxNorm& box, qint64 width, qint64 height);
    // Letters, marks, digits, "-" and "_" kept, anything else "_"; "unknown" for an empty text.
    // Cut to a length a file name can hold.
    static QString safePathComponent(const QString& text);

    QString turnDirectory(const QString& turnID) const;
    // Creates the turn's folder (and the root) private to this user; false when either cannot be
    // made or is a symbolic link.
    bool ensureTurnDirectory(const QString& turnID) const;
    // Quietly; a folder that is not there is fine.
    void removeTurnDirectory(const QString& turnID) const;
};

} // namespace ostrel
