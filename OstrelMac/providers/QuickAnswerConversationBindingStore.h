#pragma once
// Ties a Quick Answer conversation to its agent's own thread, with its approval mode, model and
// working directory, across turns and launches. Stored in the user defaults as one JSON map from
// conversation id to binding; every read-modify-write runs under one process-wide lock.

#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerModelSelection.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

namespace ostrel {

class UserDefaults;

struct QuickAnswerConversationBinding {
    std::optional<QString> threadID;
    QuickAnswerApprovalMode approvalMode;
    QuickAnswerProviderID providerID = QuickAnswerProviderID::codex;
    std::optional<QuickAnswerModelMode> modelMode;
    std::optional<QuickAnswerModelSelection> modelSelection;
    std::optional<QString> workspacePath;

    QJsonObject toJson() const;
    // A missing provider is Codex, a missing mode the provider's default; legacy mode words come
    // back as the provider's own mode; a selection of another provider is dropped. Throws
    // DecodingError for an entry this build cannot read.
    static QuickAnswerConversationBinding fromJson(const QJsonObject& object);

    friend bool operator==(const QuickAnswerConversationBinding&, const QuickAnswerConversationBinding&) = default;
};

class QuickAnswerConversationBindingStore {
public:
    static inline const QString defaultsKey = QStringLiteral("quickAnswer.codex.conversationBindings.v1");

    // Entries that cannot be read (written by a newer build, say) are skipped and logged; the
    // writers keep them as they are.
    static QMap<QString, QuickAnswerConversationBinding> loadAll(const UserDefaults& defaults);
    static void saveAll(const QMap<QString, QuickAnswerConversationBinding>& bindings, UserDefaults& defaults);
    static QStringList normalizedKeys(const QStringList& ids);

    static std::optional<QuickAnswerConversationBinding> binding(const QString& conversationID,
                                                                 const UserDefaults& defaults);
    // The one writer of a started thread: a mode, selection or working directory not given is
    // kept from the existing binding of the same provider.
    static void record(const QString& threadID, const QStringList& conversationIDs,
                       const QuickAnswerApprovalMode& approvalMode, QuickAnswerProviderID providerID,
                       std::optional<QuickAnswerModelMode> modelMode,
                       std::optional<QuickAnswerModelSelection> modelSelection, std::optional<QString> workspacePath,
                       UserDefaults& defaults);
    static void updateModel(QuickAnswerModelMode mode, const QStringList& conversationIDs,
                            QuickAnswerProviderID providerID, std::optional<QuickAnswerModelSelection> selection,
                            UserDefaults& defaults);
    static void updateApprovalMode(const QuickAnswerApprovalMode& mode, const QStringList& conversationIDs,
                                   QuickAnswerProviderID providerID, UserDefaults& defaults);

    // Runs `fn` under the store's lock, for readers outside that read and write in one cycle.
    template <class F>
    static auto withLock(F&& fn) -> decltype(fn()) {
        std::lock_guard guard(lock());
        return fn();
    }

private:
    static std::mutex& lock();
};

} // namespace ostrel
