#include "providers/QuickAnswerConversationBindingStore.h"

#include "foundation/AppLogger.h"
#include "runtime/Error.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/Json.h"

#include <QJsonDocument>
#include <QSet>
#include <functional>
#include <mutex>

namespace ostrel {

namespace {

std::optional<QString> optionalString(const QJsonObject& o, const QString& key) {
    if (!o.contains(key) || o.value(key).isNull()) return std::nullopt;
    return json::readString(o.value(key), key);
}

// The stored map as JSON: an unreadable value reads as empty.
QJsonObject storedObject(const UserDefaults& defaults) {
    const std::optional<QByteArray> data = defaults.dataForKey(QuickAnswerConversationBindingStore::defaultsKey);
    if (!data) return {};
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    return document.isObject() ? document.object() : QJsonObject();
}

void storeObject(const QJsonObject& object, UserDefaults& defaults) {
    defaults.setData(QuickAnswerConversationBindingStore::defaultsKey,
                     QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<QuickAnswerConversationBinding> decodeEntry(const QString& id, const QJsonValue& value) {
    try {
        return QuickAnswerConversationBinding::fromJson(json::readObject(value, id));
    } catch (const DecodingError& e) {
        AppLogger::shared().log(AppLogger::Level::warn, AppLogger::Event::caughtFailure,
                                {{QStringLiteral("where"), QStringLiteral("conversation_binding_read")},
                                 {QStringLiteral("error"), e.description()}});
        return std::nullopt;
    }
}

QuickAnswerConversationBinding freshBinding(QuickAnswerProviderID provider) {
    const QuickAnswerApprovalCatalog& catalog = QuickAnswerApprovalCatalog::catalog(provider);
    QuickAnswerConversationBinding b;
    b.approvalMode = catalog.mappedLegacy(catalog.defaultMode);
    b.providerID = provider;
    return b;
}

// Steps shared by the writers: the normalized keys, the existing binding of the provider under
// the first key that has one, the new binding under every key, the untouched entries kept as stored.
void write(
    const QStringList& conversationIDs, QuickAnswerProviderID provider, UserDefaults& defaults,
    const std::function<QuickAnswerConversationBinding(const std::optional<QuickAnswerConversationBinding>&)>& make) {
    const QStringList keys = QuickAnswerConversationBindingStore::normalizedKeys(conversationIDs);
    if (keys.isEmpty()) return;
    QuickAnswerConversationBindingStore::withLock([&] {
        QJsonObject stored = storedObject(defaults);
        std::optional<QuickAnswerConversationBinding> existing;
        for (const QString& key : keys) {
            if (!stored.contains(key)) continue;
            const std::optional<QuickAnswerConversationBinding> b = decodeEntry(key, stored.value(key));
            if (b && b->providerID == provider) {
                existing = b;
                break;
            }
        }
        const QuickAnswerConversationBinding binding = make(existing);
        QJsonObject encoded;
        try {
            encoded = binding.toJson();
        } catch (const EncodingError&) {
            return; // the stored value stays as it was
        }
        for (const QString& key : keys) stored.insert(key, encoded);
        storeObject(stored, defaults);
    });
}

} // namespace

QJsonObject QuickAnswerConversationBinding::toJson() const {
    QJsonObject o{{QStringLiteral("approvalMode"), approvalMode.rawValue},
                  {QStringLiteral("providerID"), toString(providerID)}};
    if (threadID) o.insert(QStringLiteral("threadID"), *threadID);
    if (modelMode) o.insert(QStringLiteral("modelMode"), toString(*modelMode));
    if (modelSelection) o.insert(QStringLiteral("modelSelection"), modelSelection->toJson());
    if (workspacePath) o.insert(QStringLiteral("workspacePath"), *workspacePath);
    return o;
}

QuickAnswerConversationBinding QuickAnswerConversationBinding::fromJson(const QJsonObject& o) {
    QuickAnswerConversationBinding b;
    if (const std::optional<QString> provider = optionalString(o, QStringLiteral("providerID"))) {
        const std::optional<QuickAnswerProviderID> id = fromString<QuickAnswerProviderID>(*provider);
        if (!id)
            throw DecodingError(QStringLiteral("providerID"), QStringLiteral("unknown provider \"%1\"").arg(*provider));
        b.providerID = *id;
    }
    const QuickAnswerApprovalCatalog& catalog = QuickAnswerApprovalCatalog::catalog(b.providerID);
    const std::optional<QString> mode = optionalString(o, QStringLiteral("approvalMode"));
    b.approvalMode = catalog.mappedLegacy(mode ? QuickAnswerApprovalMode{*mode} : catalog.defaultMode);
    b.threadID = optionalString(o, QStringLiteral("threadID"));
    if (const std::optional<QString> modelMode = optionalString(o, QStringLiteral("modelMode"))) {
        b.modelMode = fromString<QuickAnswerModelMode>(*modelMode);
        if (!b.modelMode)
            throw DecodingError(QStringLiteral("modelMode"),
                                QStringLiteral("unknown model mode \"%1\"").arg(*modelMode));
    }
    if (o.contains(u"modelSelection") && !o.value(u"modelSelection").isNull()) {
        const QuickAnswerModelSelection selection = json::prefixed(QStringLiteral("modelSelection"), [&] {
            return QuickAnswerModelSelection::fromJson(json::readObject(o.value(u"modelSelection"), QString()));
        });
        if (selection.providerID == b.providerID) b.modelSelection = selection;
    }
    b.workspacePath = optionalString(o, QStringLiteral("workspacePath"));
    return b;
}

std::mutex& QuickAnswerConversationBindingStore::lock() {
    static std::mutex instance;
    return instance;
}

QMap<QString, QuickAnswerConversationBinding>
QuickAnswerConversationBindingStore::loadAll(const UserDefaults& defaults) {
    QMap<QString, QuickAnswerConversationBinding> out;
    const QJsonObject stored = storedObject(defaults);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (const std::optional<QuickAnswerConversationBinding> b = decodeEntry(it.key(), it.value()))
            out.insert(it.key(), *b);
    return out;
}

void QuickAnswerConversationBindingStore::saveAll(const QMap<QString, QuickAnswerConversationBinding>& bindings,
                                                  UserDefaults& defaults) {
    // Entries this build cannot read stay as stored, unless the map names them.
    QJsonObject out;
    const QJsonObject stored = storedObject(defaults);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (!bindings.contains(it.key()) && !decodeEntry(it.key(), it.value())) out.insert(it.key(), it.value());
    try {
        for (auto it = bindings.begin(); it != bindings.end(); ++it) out.insert(it.key(), it.value().toJson());
    } catch (const EncodingError&) {
        return;
    }
    storeObject(out, defaults);
}

QStringList QuickAnswerConversationBindingStore::normalizedKeys(const QStringList& ids) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& id : ids) {
        const QString key = trimmedWhitespaceAndNewlines(id);
        if (key.isEmpty() || seen.contains(key)) continue;
        seen.insert(key);
        out.append(key);
    }
    return out;
}

std::optional<QuickAnswerConversationBinding>
QuickAnswerConversationBindingStore::binding(const QString& conversationID, const UserDefaults& defaults) {
    const QString key = trimmedWhitespaceAndNewlines(conversationID);
    if (key.isEmpty()) return std::nullopt;
    return withLock([&]() -> std::optional<QuickAnswerConversationBinding> {
        const QJsonObject stored = storedObject(defaults);
        if (!stored.contains(key)) return std::nullopt;
        return decodeEntry(key, stored.value(key));
    });
}

void QuickAnswerConversationBindingStore::record(const QString& threadID, const QStringList& conversationIDs,
                                                 const QuickAnswerApprovalMode& approvalMode,
                                                 QuickAnswerProviderID providerID,
                                                 std::optional<QuickAnswerModelMode> modelMode,
                                                 std::optional<QuickAnswerModelSelection> modelSelection,
                                                 std::optional<QString> workspacePath, UserDefaults& defaults) {
    const QString thread = trimmedWhitespaceAndNewlines(threadID);
    if (thread.isEmpty()) return;
    write(conversationIDs, providerID, defaults, [&](const std::optional<QuickAnswerConversationBinding>& existing) {
        QuickAnswerConversationBinding b;
        b.threadID = thread;
        b.approvalMode = QuickAnswerApprovalCatalog::catalog(providerID).mappedLegacy(approvalMode);
        b.providerID = providerID;
        b.modelMode = modelMode ? modelMode : (existing ? existing->modelMode : std::nullopt);
        b.modelSelection = modelSelection ? modelSelection : (existing ? existing->modelSelection : std::nullopt);
        if (b.modelSelection && b.modelSelection->providerID != providerID) b.modelSelection.reset();
        b.workspacePath = workspacePath ? workspacePath : (existing ? existing->workspacePath : std::nullopt);
        return b;
    });
}

void QuickAnswerConversationBindingStore::updateModel(QuickAnswerModelMode mode, const QStringList& conversationIDs,
                                                      QuickAnswerProviderID providerID,
                                                      std::optional<QuickAnswerModelSelection> selection,
                                                      UserDefaults& defaults) {
    write(conversationIDs, providerID, defaults, [&](const std::optional<QuickAnswerConversationBinding>& existing) {
        QuickAnswerConversationBinding b = existing.value_or(freshBinding(providerID));
        b.modelMode = mode;
        if (selection && selection->providerID == providerID) b.modelSelection = selection;
        return b;
    });
}

void QuickAnswerConversationBindingStore::updateApprovalMode(const QuickAnswerApprovalMode& mode,
                                                             const QStringList& conversationIDs,
                                                             QuickAnswerProviderID providerID, UserDefaults& defaults) {
    write(conversationIDs, providerID, defaults, [&](const std::optional<QuickAnswerConversationBinding>& existing) {
        QuickAnswerConversationBinding b = existing.value_or(freshBinding(providerID));
        b.approvalMode = QuickAnswerApprovalCatalog::catalog(providerID).mappedLegacy(mode);
        return b;
    });
}

} // namespace ostrel
