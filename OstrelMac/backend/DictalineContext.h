#pragma once
// Where the user is dictating, earlier dictations in the same place, and the user's profile:
// parts of the transcription, scene prefetch, attention and digest requests. The first two are
// also kept inside history items, under their key names (KeyCoding::plain).

#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct DictalineContext {
    // Scene texts are cut to these many user-perceived characters.
    static constexpr qsizetype screenOcrTextLimit = 2000;
    static constexpr qsizetype selectedTextLimit = 500;

    std::optional<QString> appName{};
    std::optional<QString> bundleID{};
    std::optional<QString> windowTitle{};
    std::optional<QString> url{};
    std::optional<QList<QString>> vocabulary{};
    std::optional<QString> screenOcrText{};
    std::optional<QString> selectedText{};
    std::optional<QList<QString>> dictionaryTerms{};

    // The collected context with the turn's scene inputs: each text trimmed of white space and
    // line breaks, left absent when empty, cut to its limit; dictionary terms only when not empty.
    // Without any of them the context is returned unchanged.
    DictalineContext withSceneInputs(const std::optional<QString>& screenOcrText,
                                     const std::optional<QString>& selectedText,
                                     const QList<QString>& dictionaryTerms) const;

    // The context a transcription request carries: the base with the scene inputs as
    // withSceneInputs() takes them (an empty term list counts as none); without any scene
    // input, the base unchanged (absent when there is none).
    static std::optional<DictalineContext> make(const std::optional<DictalineContext>& base,
                                                const std::optional<QString>& screenOcrText,
                                                const std::optional<QString>& selectedText,
                                                const std::optional<QList<QString>>& dictionaryTerms);

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineContext fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineContext&, const DictalineContext&) = default;
};

struct DictalineRecentSpeechContext {
    QString sourceSessionID{};
    std::optional<QString> capturedAt{}; // ISO 8601 UTC with milliseconds
    double ageSec = 0;
    std::optional<QString> appName{};
    std::optional<QString> bundleID{};
    std::optional<QString> windowTitle{};
    std::optional<QString> url{};
    QString text{};
    std::optional<QString> rawText{};
    std::optional<QList<QString>> vocabulary{};
    std::optional<QList<QString>> continuityHints{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static DictalineRecentSpeechContext fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const DictalineRecentSpeechContext&, const DictalineRecentSpeechContext&) = default;
};

struct UserProfileSnapshot {
    QString profileSummary{};
    QList<QString> keyTerms{};
    std::optional<QString> primaryLanguage{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static UserProfileSnapshot fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const UserProfileSnapshot&, const UserProfileSnapshot&) = default;
};

} // namespace ostrel
