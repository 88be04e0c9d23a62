#include "dictation/DictalineDeixisCropper.h"

#include "runtime/AppPaths.h"
#include "runtime/CharacterClasses.h"
#include "runtime/Text.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

bool isDroppedFromComparison(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
        return true;
    default:
        // Tab, line feed, vertical tab, form feed, carriage return and next line.
        return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85;
    }
}

// What lstat says of a path: absent, a real directory, or anything else (a link included).
enum class Entry { absent, directory, other };

Entry entryAt(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return Entry::absent;
    return S_ISDIR(st.st_mode) ? Entry::directory : Entry::other;
}

bool ensurePrivateDirectory(const QString& path) {
    if (entryAt(path) == Entry::other) return false;
    if (!AppPaths::ensureDirectory(path, 0700)) return false;
    return entryAt(path) == Entry::directory;
}

} // namespace

QString deixisNormalizedText(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const char32_t scalar : text.toUcs4())
        if (!isDroppedFromComparison(scalar)) kept.append(QString::fromUcs4(&scalar, 1));
    return kept.toLower();
}

bool phraseFoundInWordTimeline(const DictalineDeixisFinalCandidate& candidate, const QString& normalizedPhrase,
                               const QList<WordTimestamp>& words) {
    constexpr qsizetype maxRunWords = 12;
    constexpr double maxGapSec = 0.75;
    constexpr double slackSec = 1.5;
    const double windowStart = double(candidate.mentionStartMs) / 1000.0 - slackSec;
    const double windowEnd = double(candidate.mentionEndMs) / 1000.0 + slackSec;
    const qsizetype phraseLength = graphemeCount(normalizedPhrase);
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString accumulated;
        double runStart = words[i].start;
        double runEnd = words[i].end;
        const qsizetype last = std::min(words.size(), i + maxRunWords);
        for (qsizetype j = i; j < last; ++j) {
            const QString word = deixisNormalizedText(words[j].word);
            if (word.isEmpty()) continue;
            if (j > i && words[j].start - runEnd > maxGapSec) break;
            if (accumulated.isEmpty()) runStart = words[j].start;
            accumulated += word;
            runEnd = words[j].end;
            if (accumulated == normalizedPhrase) return runStart <= windowEnd && windowStart <= runEnd;
            if (!normalizedPhrase.startsWith(accumulated) || graphemeCount(accumulated) >= phraseLength) break;
        }
    }
    return false;
}

std::optional<QString> sanitizedBrowserURL(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    // QUrl lower-cases the scheme and the host; what is kept is cut from the text as it was given.
    const QString& given = *text;
    const qsizetype colon = given.indexOf(u':');
    qsizetype end = given.size();
    for (const QChar stop : {u'?', u'#'})
        if (const qsizetype at = given.indexOf(stop, colon + 1); at >= 0) end = std::min(end, at);
    QString kept = given.mid(colon + 1, end - colon - 1);
    if (kept.startsWith(QLatin1String("//"))) {
        const qsizetype pathStart = kept.indexOf(u'/', 2);
        QString authority = kept.mid(2, pathStart < 0 ? -1 : pathStart - 2);
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
        kept = QLatin1String("//") + authority + (pathStart < 0 ? QString() : kept.mid(pathStart));
    }
    // Only characters outside ASCII are encoded; escapes already in the text stay as they are.
    QString rendered = given.left(colon + 1);
    for (const char byte : kept.toUtf8()) {
        if (static_cast<unsigned char>(byte) < 0x80)
            rendered += QLatin1Char(byte);
        else
            rendered += QLatin1Char('%') + QString::number(static_cast<unsigned char>(byte), 16).toUpper();
    }
    if (rendered.isEmpty()) return std::nullopt;
    return rendered;
}

QString DictalineDeixisCropper::defaultRootDirectory() {
    // Asked at a turn's press: the folders are made when the first crop is written.
    return AppPaths::shared().temporary() + QStringLiteral("/ostrel-deixis");
}

bool DictalineDeixisCropper::isValidBox(const DictalineDeixisBBoxNorm& b) {
    if (!std::isfinite(b.xMin) || !std::isfinite(b.yMin) || !std::isfinite(b.xMax) || !std::isfinite(b.yMax))
        return false;
    if (b.xMin < 0 || b.yMin < 0 || b.xMax > 1 || b.yMax > 1) return false;
    if (!(b.xMin < b.xMax) || !(b.yMin < b.yMax)) return false;
    const double area = (b.xMax - b.xMin) * (b.yMax - b.yMin);
    return area >= 0.0004 && area <= 0.98;
}

DictalineDeixisBBoxNorm DictalineDeixisCropper::paddedBox(const DictalineDeixisBBoxNorm& box, qint64 width,
                                                          qint64 height) {
    if (!isValidBox(box) || width < 1 || height < 1) return box;
    const double w = double(width);
    const double h = double(height);
    const double marginX = std::clamp((box.xMax - box.xMin) * w * 0.04, 10.0, 48.0) / w;
    const double marginY = std::clamp((box.yMax - box.yMin) * h * 0.04, 10.0, 48.0) / h;
    const DictalineDeixisBBoxNorm grown{std::max(0.0, box.xMin - marginX), std::max(0.0, box.yMin - marginY),
                                        std::min(1.0, box.xMax + marginX), std::min(1.0, box.yMax + marginY)};
    return isValidBox(grown) ? grown : box;
}

std::optional<QRect> DictalineDeixisCropper::pixelRect(const DictalineDeixisBBoxNorm& box, qint64 width,
                                                       qint64 height) {
    if (!isValidBox(box) || width < 1 || height < 1) return std::nullopt;
    const double w = double(width);
    const double h = double(height);
    const double left = std::max(0.0, std::floor(box.xMin * w));
    const double top = std::max(0.0, std::floor(box.yMin * h));
    const double right = std::min(w, std::ceil(box.xMin * w + (box.xMax - box.xMin) * w));
    const double bottom = std::min(h, std::ceil(box.yMin * h + (box.yMax - box.yMin) * h));
    if (right - left < 1 || bottom - top < 1) return std::nullopt;
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

QString DictalineDeixisCropper::safePathComponent(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t scalar : text.toUcs4()) {
        if (isAlphanumeric(scalar) || scalar == U'-' || scalar == U'_')
            out.append(QString::fromUcs4(&scalar, 1));
        else
            out.append(QChar(u'_'));
    }
    if (out.isEmpty()) return QStringLiteral("unknown");
    return AppPaths::safeComponent(out);
}

QString DictalineDeixisCropper::turnDirectory(const QString& turnID) const {
    return rootDirectory + QLatin1Char('/') + safePathComponent(turnID);
}

bool DictalineDeixisCropper::ensureTurnDirectory(const QString& turnID) const {
    return ensurePrivateDirectory(rootDirectory) && ensurePrivateDirectory(turnDirectory(turnID));
}

void DictalineDeixisCropper::removeTurnDirectory(const QString& turnID) const {
    const QString path = turnDirectory(turnID);
    switch (entryAt(path)) {
    case Entry::absent:
        return;
    case Entry::other:
        // A link put in the turn's place goes, never what it points to.
        ::unlink(QFile::encodeName(path).constData());
        return;
    case Entry::directory:
        QDir(path).removeRecursively();
        return;
    }
}

} // namespace ostrel
