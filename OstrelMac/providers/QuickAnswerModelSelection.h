#pragma once
// A provider's models, a concrete choice of provider, model and effort, how a conversation holds
// that choice, and the texts and keys made from it. Plain values; any thread.

#include "history/QuickAnswerModelSelection.h"
#include "providers/QuickAnswerProviderChoice.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

class UserDefaults;

struct QuickAnswerModelOption {
    QuickAnswerProviderID providerID = QuickAnswerProviderID::codex;
    QString id;
    QString displayName;
    QStringList supportedEfforts;
    std::optional<QString> defaultEffort;
    QStringList inputModalities;
    bool isDefault = false;
    bool isHidden = false;
    std::optional<bool> supportsAutoMode;
    std::optional<QString> resolvedModelID;
    bool effortIsOptional = false;
    std::optional<QString> summary;

    // The id sent to the agent: a Claude Code alias becomes its resolved id, keeping a bracketed
    // context-window suffix of the alias.
    QString requestModelID() const;
    // The display name a bridge gives a model from the agent's name, id and resolved id.
    static QString makeDisplayName(const QString& name, const QString& id,
                                   const std::optional<QString>& resolvedModelID);

    friend bool operator==(const QuickAnswerModelOption&, const QuickAnswerModelOption&) = default;
};

enum class QuickAnswerModelMode { automatic, followProviderDefault, manual };
constexpr auto enumText(QuickAnswerModelMode) {
    using enum QuickAnswerModelMode;
    return std::to_array<EnumCase<QuickAnswerModelMode>>(
        {{automatic, "automatic"}, {followProviderDefault, "follow"}, {manual, "fixed"}});
}

struct QuickAnswerModelModes {
    // A stored "follow" reads as manual; no usable word reads as manual when a model id is stored.
    static QuickAnswerModelMode load(QuickAnswerProviderID provider, const UserDefaults& defaults);
    static void save(QuickAnswerModelMode mode, QuickAnswerProviderID provider, UserDefaults& defaults);
};

struct QuickAnswerModelCatalog {
    QuickAnswerProviderID providerID = QuickAnswerProviderID::codex;
    QList<QuickAnswerModelOption> options;

    std::optional<QuickAnswerModelOption> defaultOption() const;
    // Prefers a request model id match over a plain id match.
    std::optional<QuickAnswerModelOption> option(const QString& matching) const;
    std::optional<QuickAnswerModelSelection> resolvedSelection(const std::optional<QString>& modelID,
                                                               const std::optional<QString>& effort) const;
    // The provider's visible options; Codex keeps only models taking both text and images.
    static QuickAnswerModelCatalog usable(const QList<QuickAnswerModelOption>& options,
                                          QuickAnswerProviderID providerID);
    static std::optional<QString> effortDisplayName(const std::optional<QString>& effort);

    friend bool operator==(const QuickAnswerModelCatalog&, const QuickAnswerModelCatalog&) = default;
};

} // namespace ostrel
