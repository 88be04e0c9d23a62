#include "recording/RateLimitRetry.h"

#include "foundation/URLError.h"
#include "foundation/UserFacingError.h"

namespace ostrel {

bool isCancellationError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const URLError& e) {
        return e.code() == QNetworkReply::OperationCanceledError;
    } catch (...) {
        return false;
    }
}

bool isRateLimitedError(const std::exception_ptr& error) {
    const auto mapped = MappedUserFacingError::fromError(error);
    return mapped && mapped->error.kind() == UserFacingError::Kind::rateLimited;
}

} // namespace ostrel
