#pragma once
// A turn's outcome as the recording manager receives it (in memory only), and the refined-prompt
// records of a prompt refine reply.

#include "backend/PromptResourceItem.h"
#include "foundation/UserFacingError.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct PromptReferenceData {
    QString originalPhrase{};
    QString correctedPhrase{};
    std::optional<QList<QString>> corrections{};
    std::optional<QString> resourceId{};
    std::optional<QString> mergeNote{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static PromptReferenceData fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const PromptReferenceData&, const PromptReferenceData&) = default;
};

struct PromptRefineData {
    QString refinedText{};
    QList<PromptReferenceData> references{};

    QJsonObject toJson(KeyCoding coding = KeyCoding::backend) const;
    static PromptRefineData fromJson(const QJsonObject& object, KeyCoding coding = KeyCoding::backend);
    friend bool operator==(const PromptRefineData&, const PromptRefineData&) = default;
};

// A producer fills only its own fields. A failed result carries mappedError (and errorSurface when
// the producer knows where it is shown) and none of the texts; a successful one carries no error.
struct BackendResult {
    std::optional<QString> transcript{};
    std::optional<QString> deliveryText{};
    std::optional<QString> translatedText{};
    std::optional<QString> answer{};
    std::optional<QString> prompt{};
    std::optional<MappedUserFacingError> mappedError{};
    std::optional<ErrorSurface> errorSurface{};
    std::optional<PromptRefineData> promptRefineData{};
    std::optional<QList<PromptResourceItem>> promptResources{};

    static BackendResult failure(MappedUserFacingError error, std::optional<ErrorSurface> surface = std::nullopt) {
        BackendResult result;
        result.mappedError = std::move(error);
        result.errorSurface = surface;
        return result;
    }
    bool isFailure() const { return mappedError.has_value(); }

    friend bool operator==(const BackendResult&, const BackendResult&) = default;
};

} // namespace ostrel
