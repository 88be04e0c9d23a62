// A failed backend reply of any status, headers and body becomes a failure context without
// throwing, and what it reports keeps its promises.
//
// Input: two bytes of status, then header lines "name: value" up to an empty line, then the body.
#include "FuzzInput.h"
#include "foundation/BackendErrorParsing.h"
#include "foundation/UserFacingError.h"

#include <cmath>

using namespace ostrel;

namespace {

HTTPResponse response(QByteArrayView head, qint64 status) {
    HTTPResponse r;
    r.statusCode = status;
    for (QByteArrayView line : head.toByteArray().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            r.headers.append({line.toByteArray(), {}});
        else
            r.headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const qint64 status = data[0] * 256 + data[1];
    const QByteArrayView rest = fuzz::view(data + 2, size - 2);
    const qsizetype split = rest.indexOf(QByteArrayView("\n\n"));
    const QByteArrayView head = split < 0 ? rest : rest.first(split);
    const QByteArray body = split < 0 ? QByteArray() : rest.sliced(split + 2).toByteArray();
    const HTTPResponse reply = response(head, status);

    for (const auto& sent : {std::optional<QByteArray>(body), std::optional<QByteArray>()}) {
        const BackendFailureContext context =
            BackendErrorParsing::failureContext(QStringLiteral("/api/transcribe"), reply, sent);
        if (context.retryAfter)
            fuzz::check(std::isfinite(*context.retryAfter) && *context.retryAfter >= 0, "bad Retry-After delay");
        if (context.requestID) fuzz::check(!context.requestID->trimmed().isEmpty(), "empty request id");
        if (context.quotaDetail && context.quotaDetail->weeklyResetAt)
            QuotaBlockInfo::parseInternetDateTime(*context.quotaDetail->weeklyResetAt);
    }
    const QString text = QString::fromUtf8(body);
    BackendErrorParsing::supportID(text);
    BackendErrorParsing::parseRetryAfter(text);
    BackendErrorParsing::responseMessage(body);
    BackendErrorParsing::quotaDetail(body);
    BackendErrorParsing::decodeEnvelope(body);
    QuotaBlockInfo::parseInternetDateTime(text);
    return 0;
}
