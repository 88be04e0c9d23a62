#pragma once
// A concrete choice of Quick Answer provider, model and effort, as delivery records and context
// envelopes keep it. Reading and writing it in the provider settings (`load`, `save`) and its
// attribution text belong to the providers and are defined there
// (providers/QuickAnswerModelSelection.cpp). Plain value; any thread.

#include "history/QuickAnswerProviderID.h"
#include "runtime/json/RecordCoding.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace ostrel {

class UserDefaults;

struct QuickAnswerModelSelection {
    QuickAnswerProviderID providerID = QuickAnswerProviderID::ostrelBackend;
    QString modelID;
    QString modelDisplayName;
    std::optional<QString> effort;

    // Stands in where no selection exists yet.
    static QuickAnswerModelSelection placeholder() { return {}; }

    // "Answered by <model> · <effort>".
    QString answeredByText() const;
    // "provider:model[:effort]", the form history keeps as an answer's model.
    QString scopedKey() const;
    // The scoped form read back: trimmed, split at ":" into at most three parts; none for the
    // backend, an unknown provider, fewer than two parts or an empty model id. The model id also
    // serves as display name; an empty third part is no effort.
    static std::optional<QuickAnswerModelSelection> parse(const std::optional<QString>& text);

    // The provider's default model in the settings; none for the backend or a blank model id.
    static std::optional<QuickAnswerModelSelection> load(QuickAnswerProviderID provider, const UserDefaults& defaults);
    // Nothing for the backend.
    void save(UserDefaults& defaults) const;

    QJsonObject toJson(KeyCoding coding = KeyCoding::plain) const;
    static QuickAnswerModelSelection fromJson(const QJsonObject& object); // throws DecodingError

    friend bool operator==(const QuickAnswerModelSelection&, const QuickAnswerModelSelection&) = default;
};

} // namespace ostrel
