#pragma once
// The sign-in service's address and public key, the build channel and the backend's base URL,
// all read from the application's Info.json ("SUPABASE_URL", "SUPABASE_ANON_KEY",
// "OstrelBuildChannel", "OstrelBackendURL", "OstrelBetaBackendURL").
//
// A build without a hosted sign-in service (the settings are empty by default) still starts:
// shared() is then empty, problem() says why, and the app runs signed out.

#include "runtime/json/EnumText.h"
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace ostrel {

class Bundle;

struct SupabaseConfig {
    // Why a build has no usable sign-in configuration.
    enum class Problem { missingURL, invalidURL, missingAnonKey };

    // The outcome of reading a bundle: a configuration, or the problem that prevented it.
    struct Loaded;

    QUrl supabaseURL;
    QString anonKey;

    // The text shown when the sign-in settings are missing or unusable.
    static inline const QString kNotConfiguredMessage =
        QStringLiteral("Sign-in is not configured for this build: set the OSTREL_SUPABASE_URL and "
                       "OSTREL_SUPABASE_ANON_KEY build settings");

    // The main bundle's configuration, read once (first use, thread-safe) and never changed;
    // nullopt when the build names no usable sign-in service.
    static const std::optional<SupabaseConfig>& shared();
    // Why shared() is empty; nullopt when it is set.
    static std::optional<Problem> sharedProblem();
    // Replaces what shared() reads (tests; call before the sign-in manager is made).
    static void installShared(Loaded loaded);

    // Reads "SUPABASE_URL" (text naming an http or https address with a host) and
    // "SUPABASE_ANON_KEY" (any text, an empty one included).
    static Loaded load(const Bundle& bundle);
    static Loaded load(const QVariantMap& info);

    // True only when "OstrelBuildChannel" is text that, trimmed and lower-cased, is "beta".
    static bool isBetaChannel(const std::optional<QVariantMap>& infoDictionary);
    // The same test on a bundle's Info.json.
    static bool isBetaChannel(const Bundle& bundle);

    // The backend origin every backend call prefixes its path with, without a trailing "/";
    // read anew from the main bundle on every call: "OstrelBetaBackendURL" for a beta-channel
    // build, else "OstrelBackendURL"; empty when the build names none for its channel.
    static QString backendBaseURL();
    static QString backendBaseURL(const Bundle& bundle);

    bool operator==(const SupabaseConfig&) const = default;
};

struct SupabaseConfig::Loaded {
    std::optional<SupabaseConfig> config;
    std::optional<Problem> problem;
};

// "missing_url", "invalid_url", "missing_anon_key".
constexpr auto enumText(SupabaseConfig::Problem) {
    using enum SupabaseConfig::Problem;
    return std::to_array<EnumCase<SupabaseConfig::Problem>>({
        {missingURL, "missing_url"},
        {invalidURL, "invalid_url"},
        {missingAnonKey, "missing_anon_key"},
    });
}

} // namespace ostrel
