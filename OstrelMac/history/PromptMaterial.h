#pragma once
// One material card of the prompt builder, its stored form, and the card colours. A prompt
// item keeps its cards in its folder:
//
//   materials.json: [{"id": "res_001", "emoji": "📄", "name": "notes.pdf", "strategy": "Full File",
//                     "strategies": ["Full File", "Selected Section", "Summary Only"],
//                     "fileMeta": "PDF", "filePath": "/home/u/notes.pdf", "sourceType": "file",
//                     "contextLabel": "File"}]
//
// Colours are never stored: a card read back gets them from its name's extension.

#include "backend/T4LocalResourceCandidate.h"
#include "backend/T4Strategy.h"
#include "runtime/json/RecordCoding.h"

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

namespace ostrel {

// An opaque sRGB colour.
struct Color {
    QColor rgb = QColor(0, 0, 0);

    Color() = default;
    // "#d97757", "d97757" or "+d97757"; bits above the low 24 are ignored, and a text that is not a
    // hexadecimal number of at most 64 bits gives black.
    explicit Color(QStringView hex);

    friend bool operator==(const Color&, const Color&) = default;
};

struct CardGradient {
    Color first{};
    Color second{};
    friend bool operator==(const CardGradient&, const CardGradient&) = default;
};

// Tells whether an application's windows show a working directory (a terminal's), from its
// application profile. The composition root installs the selection strategy registry's answer;
// without one no window counts as a terminal.
class TerminalApplicationLookup {
public:
    virtual ~TerminalApplicationLookup() = default;
    virtual bool showsWorkingDirectory(const QString& bundleID) const = 0;
    // The installed lookup, or nullptr.
    static const TerminalApplicationLookup* installed();
};

struct CodablePromptMaterial;

struct PromptMaterial {
    QString id{};
    QString emoji{};
    QString name{};
    T4Strategy strategy = T4Strategy::fullFile;
    QList<T4Strategy> strategies{};
    std::optional<QString> ctx{};
    std::optional<QString> fileMeta{};
    CardGradient cardGradient{};
    std::optional<QUrl> fileURL{}; // a local file URL
    QString sourceType = QStringLiteral("file");
    std::optional<QString> openURL{};
    std::optional<QList<QString>> selectedTextFull{};
    QString contextLabel = QStringLiteral("File");

    PromptMaterial() = default;
    // The card of a captured resource. Looks at `localPath` on disk (is it a folder?) and, for a
    // window, asks `terminals` whether its application is a terminal.
    explicit PromptMaterial(const T4LocalResourceCandidate& candidate,
                            const TerminalApplicationLookup* terminals = TerminalApplicationLookup::installed());
    // A stored card; the colours come from the name's extension.
    explicit PromptMaterial(const CodablePromptMaterial& codable);

    // The colours of a card by its lower-cased file extension.
    static CardGradient cardGradientForExtension(QStringView extension);

    // The path behind `fileURL`, when there is one.
    std::optional<QString> filePath() const;

    friend bool operator==(const PromptMaterial&, const PromptMaterial&) = default;
};

// The stored form: texts for the strategies, a path for the file URL, no colours.
struct CodablePromptMaterial {
    QString id{};
    QString emoji{};
    QString name{};
    QString strategy{};
    QList<QString> strategies{};
    std::optional<QString> ctx{};
    std::optional<QString> fileMeta{};
    std::optional<QString> filePath{};
    std::optional<QString> sourceType{};
    std::optional<QString> openURL{};
    std::optional<QList<QString>> selectedTextFull{};
    std::optional<QString> contextLabel{};

    CodablePromptMaterial() = default;
    explicit CodablePromptMaterial(const PromptMaterial& material);

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    // Strict but for "selectedTextFull", which may be one text and is dropped when malformed.
    static CodablePromptMaterial fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::plain);
    friend bool operator==(const CodablePromptMaterial&, const CodablePromptMaterial&) = default;
};

} // namespace ostrel
