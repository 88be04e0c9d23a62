#include "providers/QuickAnswerProviderBridging.h"

#include "foundation/Loc.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "runtime/json/Json.h"

#include <array>
#include <mutex>

namespace ostrel {

QJsonObject QuickAnswerApprovalRequest::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("kind"), toString(kind)}};
    if (reason) o.insert(QStringLiteral("reason"), *reason);
    if (command) o.insert(QStringLiteral("command"), *command);
    return o;
}

namespace {
std::optional<QString> optionalString(const QJsonObject& o, const QString& key) {
    if (!o.contains(key) || o.value(key).isNull()) return std::nullopt;
    return json::readString(o.value(key), key);
}
} // namespace

QuickAnswerApprovalRequest QuickAnswerApprovalRequest::fromJson(const QJsonObject& o) {
    QuickAnswerApprovalRequest r;
    r.id = json::readString(o.value(u"id"), QStringLiteral("id"));
    const QString kind = json::readString(o.value(u"kind"), QStringLiteral("kind"));
    const std::optional<QuickAnswerApprovalKind> k = fromString<QuickAnswerApprovalKind>(kind);
    if (!k) throw DecodingError(QStringLiteral("kind"), QStringLiteral("unknown approval kind \"%1\"").arg(kind));
    r.kind = *k;
    r.reason = optionalString(o, QStringLiteral("reason"));
    r.command = optionalString(o, QStringLiteral("command"));
    return r;
}

std::optional<QuickAnswerAnswerAttribution>
QuickAnswerAnswerAttribution::fromScopedKey(const std::optional<QString>& scopedKey) {
    const std::optional<QString> text = trimmedNonEmpty(scopedKey);
    if (!text) return std::nullopt;
    const qsizetype first = text->indexOf(u':');
    if (first < 0) return std::nullopt;
    const qsizetype second = text->indexOf(u':', first + 1);
    const QString providerText = text->left(first);
    const QString model = second < 0 ? text->mid(first + 1) : text->mid(first + 1, second - first - 1);
    const std::optional<QString> effort = second < 0 ? std::nullopt : std::optional<QString>(text->mid(second + 1));
    const std::optional<QuickAnswerProviderID> provider = fromString<QuickAnswerProviderID>(providerText);
    if (!provider || *provider == QuickAnswerProviderID::ostrelBackend || model.isEmpty()) return std::nullopt;
    QuickAnswerModelSelection selection{*provider, model, model, std::nullopt};
    if (effort && !effort->isEmpty()) selection.effort = effort;
    return QuickAnswerAnswerAttribution{selection, std::nullopt};
}

QJsonObject QuickAnswerAnswerAttribution::toJson() const {
    QJsonObject o{{QStringLiteral("selection"), selection.toJson()}};
    if (reroutedFromModelID) o.insert(QStringLiteral("reroutedFromModelID"), *reroutedFromModelID);
    return o;
}

QuickAnswerAnswerAttribution QuickAnswerAnswerAttribution::fromJson(const QJsonObject& o) {
    QuickAnswerAnswerAttribution a;
    a.selection = json::prefixed(QStringLiteral("selection"), [&] {
        return QuickAnswerModelSelection::fromJson(json::readObject(o.value(u"selection"), QString()));
    });
    a.reroutedFromModelID = optionalString(o, QStringLiteral("reroutedFromModelID"));
    return a;
}

ProviderConnectionState ProviderConnectionState::fromError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const QuickAnswerProviderErrorDescribing& e) {
        if (const std::optional<ProviderConnectionState> state = e.connectionState()) return *state;
        return failed(e.code());
    } catch (...) {
        return failed(graphemePrefix(describe(error), 120));
    }
}

std::optional<QString> hintKey(QuickAnswerProviderID provider, const ProviderConnectionState& state) {
    QString suffix;
    switch (state.kind) {
    case ProviderConnectionState::Kind::detecting:
    case ProviderConnectionState::Kind::connected:
        return std::nullopt;
    case ProviderConnectionState::Kind::notInstalled:
        suffix = QStringLiteral(".hint.install");
        break;
    case ProviderConnectionState::Kind::notSignedIn:
        suffix = QStringLiteral(".hint.login");
        break;
    case ProviderConnectionState::Kind::noCompatibleModels:
        suffix = QStringLiteral(".hint.noCompatibleModels");
        break;
    case ProviderConnectionState::Kind::failed:
        suffix = QStringLiteral(".hint.retry");
        break;
    }
    QString prefix = QStringLiteral("codex");
    if (provider == QuickAnswerProviderID::claudeCode) prefix = QStringLiteral("claude");
    if (provider == QuickAnswerProviderID::cursor) prefix = QStringLiteral("cursor");
    return prefix + suffix;
}

QuickAnswerProviderRuntimeError::QuickAnswerProviderRuntimeError(Kind kind,
                                                                 std::optional<QuickAnswerProviderID> provider,
                                                                 const QString& word)
    : QuickAnswerProviderErrorDescribing(QStringLiteral("Quick Answer provider disabled: ") + word), kind_(kind),
      provider_(provider) {}

QString QuickAnswerProviderErrorDescribing::localizedDescription() const { return Loc::shared().t(messageKey()); }

QString QuickAnswerProviderRuntimeError::localizedDescription() const { return Loc::shared().t(messageKey()); }

namespace {

struct Slot {
    QuickAnswerProviderBridges::Factory factory;
    std::shared_ptr<QuickAnswerProviderBridging> bridge;
};

struct Registry {
    std::mutex mutex;
    std::array<Slot, 4> entries;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// The provider's bridge, made on first demand; creation happens under the lock, so concurrent
// first demands make one bridge.
std::shared_ptr<QuickAnswerProviderBridging> bridgeOf(QuickAnswerProviderID provider) {
    if (provider == QuickAnswerProviderID::ostrelBackend) return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Slot& slot = r.entries[size_t(provider)];
    if (!slot.bridge && slot.factory) slot.bridge = slot.factory();
    return slot.bridge;
}

} // namespace

std::shared_ptr<QuickAnswerProviderBridging> QuickAnswerProviderBridges::sharedBridge(QuickAnswerProviderID provider) {
    if (provider == QuickAnswerProviderID::ostrelBackend || !isEnabled(provider, UserDefaults::standard()))
        return nullptr;
    return bridgeOf(provider);
}

void QuickAnswerProviderBridges::shutdownAllBridges() {
    for (const QuickAnswerProviderID provider : agentProviders)
        if (const auto bridge = bridgeOf(provider)) bridge->shutdown();
}

void QuickAnswerProviderBridges::forgetConversationInAllBridges(const QString& conversationID) {
    for (const QuickAnswerProviderID provider : agentProviders)
        if (const auto bridge = bridgeOf(provider)) bridge->forgetConversation(conversationID);
}

void QuickAnswerProviderBridges::cancelTurnInAllBridges(const QString& conversationID) {
    for (const QuickAnswerProviderID provider : agentProviders)
        if (const auto bridge = bridgeOf(provider)) bridge->cancelTurn(conversationID);
}

void QuickAnswerProviderBridges::installFactory(QuickAnswerProviderID provider, Factory factory) {
    if (provider == QuickAnswerProviderID::ostrelBackend) return;
    std::lock_guard lock(registry().mutex);
    registry().entries[size_t(provider)].factory = std::move(factory);
}

void QuickAnswerProviderBridges::install(QuickAnswerProviderID provider,
                                         std::shared_ptr<QuickAnswerProviderBridging> bridge) {
    if (provider == QuickAnswerProviderID::ostrelBackend) return;
    std::lock_guard lock(registry().mutex);
    registry().entries[size_t(provider)].bridge = std::move(bridge);
}

} // namespace ostrel
