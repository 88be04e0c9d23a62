#include "foundation/SupabaseConfig.h"

#include "runtime/Bundle.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"

namespace ostrel {

namespace {

const QString kURLKey = QStringLiteral("SUPABASE_URL");
const QString kAnonKeyKey = QStringLiteral("SUPABASE_ANON_KEY");
const QString kChannelKey = QStringLiteral("OstrelBuildChannel");
const QString kBackendURLKey = QStringLiteral("OstrelBackendURL");
const QString kBetaBackendURLKey = QStringLiteral("OstrelBetaBackendURL");

// The registry slot of the shared configuration, so tests can replace it.
struct SharedSupabaseConfig {
    SupabaseConfig::Loaded loaded;
};

SharedSupabaseConfig& sharedSlot() {
    return ServiceRegistry::instance().resolve<SharedSupabaseConfig>([] {
        auto slot = std::make_shared<SharedSupabaseConfig>();
        slot->loaded = SupabaseConfig::load(Bundle::main());
        return slot;
    });
}

bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

} // namespace

const std::optional<SupabaseConfig>& SupabaseConfig::shared() { return sharedSlot().loaded.config; }

std::optional<SupabaseConfig::Problem> SupabaseConfig::sharedProblem() { return sharedSlot().loaded.problem; }

void SupabaseConfig::installShared(Loaded loaded) {
    auto slot = std::make_shared<SharedSupabaseConfig>();
    slot->loaded = std::move(loaded);
    ServiceRegistry::instance().install<SharedSupabaseConfig>(std::move(slot));
}

SupabaseConfig::Loaded SupabaseConfig::load(const QVariantMap& info) {
    const QVariant url = info.value(kURLKey);
    if (!isText(url) || url.toString().isEmpty()) return {std::nullopt, Problem::missingURL};
    // The client talks HTTP to it, so anything but an http(s) address with a host cannot work.
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        parsed.host().isEmpty())
        return {std::nullopt, Problem::invalidURL};
    const QVariant key = info.value(kAnonKeyKey);
    if (!isText(key)) return {std::nullopt, Problem::missingAnonKey};
    return {SupabaseConfig{parsed, key.toString()}, std::nullopt};
}

SupabaseConfig::Loaded SupabaseConfig::load(const Bundle& bundle) {
    QVariantMap info;
    for (const QString& k : {kURLKey, kAnonKeyKey})
        if (auto v = bundle.infoValue(k)) info.insert(k, *v);
    return load(info);
}

bool SupabaseConfig::isBetaChannel(const std::optional<QVariantMap>& infoDictionary) {
    if (!infoDictionary || infoDictionary->isEmpty()) return false;
    const QVariant value = infoDictionary->value(kChannelKey);
    if (!isText(value)) return false;
    // "stable" and any other text are the stable channel.
    return trimmedWhitespaceAndNewlines(value.toString()).toLower() == QLatin1String("beta");
}

bool SupabaseConfig::isBetaChannel(const Bundle& bundle) {
    const auto value = bundle.infoValue(kChannelKey);
    if (!value) return isBetaChannel(QVariantMap{});
    return isBetaChannel(QVariantMap{{kChannelKey, *value}});
}

QString SupabaseConfig::backendBaseURL() { return backendBaseURL(Bundle::main()); }

QString SupabaseConfig::backendBaseURL(const Bundle& bundle) {
    const auto value = bundle.infoValue(isBetaChannel(bundle) ? kBetaBackendURLKey : kBackendURLKey);
    if (!value || !isText(*value)) return {};
    QString url = trimmedWhitespaceAndNewlines(value->toString());
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

} // namespace ostrel
