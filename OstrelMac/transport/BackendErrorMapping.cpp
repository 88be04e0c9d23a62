#include "transport/BackendErrorMapping.h"

#include "transport/BackendError.h"
#include "transport/T4Error.h"

namespace ostrel {

namespace {

template <class E>
MappedUserFacingError mapClientError(const E& e) {
    using Kind = typename E::Kind;
    switch (e.kind()) {
    case Kind::server:
        return MappedUserFacingError(*e.context());
    case Kind::invalidURL:
        return MappedUserFacingError::unexpectedLocal(e.urlText());
    default:
        return MappedUserFacingError::unexpectedLocal();
    }
}

} // namespace

void registerBackendErrorMappers(UserFacingErrorMappers& mappers) {
    mappers.addNested<BackendError>([](const BackendError& e) {
        if (e.kind() == BackendError::Kind::audioEncodingFailed)
            return MappedUserFacingError(UserFacingError(UserFacingError::Kind::micUnavailable));
        return mapClientError(e);
    });
    // Its own case, without a support ID: support cannot help with a build that names no backend.
    mappers.addNested<BackendNotConfiguredError>([](const BackendNotConfiguredError& e) {
        return MappedUserFacingError(UserFacingError(UserFacingError::Kind::backendNotConfigured), std::nullopt,
                                     std::nullopt, e.path());
    });
    mappers.addNested<T4Error>([](const T4Error& e) { return mapClientError(e); });
}

} // namespace ostrel
