// Any bytes a later start sends to the running program: the message is complete or not yet, its
// arguments are the URLs or a reopen, and the list sent again the way a later start sends it
// reads the same.
#include "FuzzInput.h"
#include "app/SingleInstance.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray received = fuzz::view(data, size).toByteArray();
    const std::optional<QStringList> arguments = SingleInstance::messageArguments(received);
    // Bytes arriving in pieces: nothing is taken before the message ends.
    QByteArray sofar;
    std::optional<QStringList> first;
    for (QByteArrayView piece : fuzz::pieces(received, size ? data[size - 1] : 0)) {
        sofar.append(piece);
        if ((first = SingleInstance::messageArguments(sofar))) break;
    }
    fuzz::check(first.has_value() == arguments.has_value(), "a message ends in pieces but not whole");
    if (!arguments) return 0;
    fuzz::check(*first == *arguments, "a message read in pieces gives other arguments");

    QByteArray again;
    for (const QString& argument : *arguments) {
        fuzz::check(!argument.isEmpty() && !argument.contains(QLatin1Char('\n')), "an empty or multi-line argument");
        again += argument.toUtf8() + '\n';
    }
    again += '\n';
    fuzz::check(SingleInstance::messageArguments(again) == arguments, "a resent list reads otherwise");
    for (const QUrl& url : SingleInstance::urlsIn(*arguments))
        fuzz::check(url.isValid() && url.scheme() == QLatin1String("ostrel"), "a foreign URL was handed over");
    return 0;
}
