// An Info.json of any content: the bundle reads it or says why not, and every reader of it (the
// identity and version, the sign-in and backend settings, the build channel) gives a value or a
// named problem, never an empty identifier and never a sign-in address that is not a valid URL.
#include "FuzzInput.h"
#include "foundation/BundleInfo.h"
#include "foundation/SupabaseConfig.h"
#include "foundation/UpdateManager.h"
#include "runtime/Bundle.h"

#include <QFile>
#include <QTemporaryDir>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QByteArray bytes = fuzz::view(data, size).toByteArray();
    {
        QFile file(dir.filePath(QStringLiteral("Info.json")));
        fuzz::check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write Info.json");
    }
    const Bundle bundle(dir.path());
    fuzz::check(!bundle.bundleIdentifier().isEmpty(), "an empty bundle identifier");
    bundle.shortVersion();
    bundle.buildNumber();
    UpdateManager::currentVersionString(bundle);
    UpdateManager::currentBuildString(bundle);
    for (const char* key : {"CFBundleName", "OstrelBetaBackendURL", "OstrelTelemetryDSN", "OstrelUpdateFeedURL"})
        bundleInfoString(bundle, QString::fromLatin1(key));

    const SupabaseConfig::Loaded loaded = SupabaseConfig::load(bundle);
    fuzz::check(loaded.config.has_value() != loaded.problem.has_value(), "neither a configuration nor a problem");
    // An empty anon key is accepted on purpose; the address is what the client cannot do without.
    if (loaded.config)
        fuzz::check(loaded.config->supabaseURL.isValid() && !loaded.config->supabaseURL.host().isEmpty() &&
                        loaded.config->supabaseURL.scheme().startsWith(QLatin1String("http"), Qt::CaseInsensitive),
                    "a sign-in configuration without a usable address was accepted");
    SupabaseConfig::isBetaChannel(bundle);
    SupabaseConfig::backendBaseURL(bundle);
    return 0;
}
