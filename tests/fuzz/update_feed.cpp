// A release feed of any content: it gives a release or none, or throws a decoding error; a
// release found is on an allowed channel, names a version and is newer than the current one.
#include "FuzzInput.h"
#include "foundation/FeedUpdaterDriver.h"
#include "runtime/json/RecordCoding.h"

#include <QSet>

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray feed = fuzz::view(data, size).toByteArray();
    const QSet<QString> channels{QStringLiteral("beta")};
    for (const auto& [version, build] :
         {std::pair{"1.4.0", "140"}, std::pair{"", ""}, std::pair{"2.0.0-beta.1", "x"}}) {
        try {
            const auto release = FeedUpdaterDriver::newestRelease(feed, channels, QString::fromLatin1(version),
                                                                  QString::fromLatin1(build));
            if (release) {
                fuzz::check(!release->version.isEmpty(), "a release without a version");
                fuzz::check(release->channel.isEmpty() || channels.contains(release->channel),
                            "a release on a channel that is not allowed");
                fuzz::check(release->version != QLatin1String(version) || release->build != QLatin1String(build),
                            "the current release offered as newer");
            }
        } catch (const DecodingError&) {
        }
    }
    return 0;
}
