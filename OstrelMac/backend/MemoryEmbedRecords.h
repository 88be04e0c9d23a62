#pragma once
// Records of "/api/memory/embed" and "/api/profile/digest". Requests are only encoded, replies
// only decoded.

#include "backend/DictalineContext.h"
#include "transport/BackendCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace ostrel {

struct MemoryEmbedRequest {
    QList<QString> texts{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const MemoryEmbedRequest&, const MemoryEmbedRequest&) = default;
};

struct MemoryEmbedResponse {
    QString model{};
    qint64 dimensions = 0;
    QList<std::vector<float>> embeddings{}; // one per requested text, single precision

    static MemoryEmbedResponse fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const MemoryEmbedResponse&, const MemoryEmbedResponse&) = default;
};

// Explicit snake_case keys; dates as iso8601InternetDateTime().
struct ProfileDigestItem {
    static constexpr qsizetype polishedTextLimit = 2000; // characters kept by the digest coordinator

    QString polishedText{};
    std::optional<QString> language{};
    std::optional<QString> appName{};
    std::optional<QString> windowTitle{};
    std::optional<QString> url{};
    std::optional<QString> capturedAt{};
    std::optional<QString> ocrText{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const ProfileDigestItem&, const ProfileDigestItem&) = default;
};

struct ProfileDigestRequest {
    QString batchID{}; // upper-case UUID
    std::optional<QString> since{};
    std::optional<QString> until{};
    QList<ProfileDigestItem> items{};
    std::optional<UserProfileSnapshot> priorProfile{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    friend bool operator==(const ProfileDigestRequest&, const ProfileDigestRequest&) = default;
};

struct ProfileDigestData {
    std::optional<QString> batchID{};
    std::optional<QString> consumedUntil{};
    std::optional<qint64> summaryChars{};
    std::optional<qint64> keyTermsCount{};
    std::optional<QString> primaryLanguage{};
    std::optional<QString> profileSummary{};
    std::optional<QList<QString>> keyTerms{};

    // The digest coordinator's judgement of a reply to the batch it sent: the new profile, or why
    // the reply is rejected ("batch_id mismatch or absent", "missing profile_summary").
    struct Acceptance {
        std::optional<UserProfileSnapshot> profile{};
        QString rejectionReason{};
    };
    Acceptance accept(const QString& sentBatchID) const;

    static ProfileDigestData fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const ProfileDigestData&, const ProfileDigestData&) = default;
};

} // namespace ostrel
