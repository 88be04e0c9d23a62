// Any text handed to the program as its sign-in callback: it is our callback or not, and what it
// carries reads the same again, and nothing is ever taken from another address.
#include "FuzzInput.h"
#include "account/AuthCallback.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::view(data, size));
    // As received, and behind our own address, where the query and fragment are read.
    for (const QString& callback : {text, QStringLiteral("ostrel://auth/callback") + text}) {
        const std::optional<AuthCallback> parsed = AuthCallback::parse(callback);
        if (!parsed) continue;
        fuzz::check(callback.startsWith(QLatin1String("ostrel:"), Qt::CaseInsensitive), "a foreign URL was read");
        fuzz::check(AuthCallback::parse(callback) == parsed, "the same callback reads otherwise");
    }
    return 0;
}
