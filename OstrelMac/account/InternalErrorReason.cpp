#include "account/InternalErrorReason.h"

namespace ostrel {

QString toString(InternalErrorReason reason) {
    switch (reason) {
    case InternalErrorReason::dirtyTeardown:
        return QStringLiteral("dirtyTeardown");
    case InternalErrorReason::teardownTimeout:
        return QStringLiteral("teardownTimeout");
    case InternalErrorReason::migrationFailure:
        return QStringLiteral("migrationFailure");
    case InternalErrorReason::diskFull:
        return QStringLiteral("diskFull");
    }
    return {};
}

template <> std::optional<InternalErrorReason> fromString<InternalErrorReason>(QStringView text) {
    for (InternalErrorReason r : {InternalErrorReason::dirtyTeardown, InternalErrorReason::teardownTimeout,
                                  InternalErrorReason::migrationFailure, InternalErrorReason::diskFull})
        if (text == toString(r))
            return r;
    return std::nullopt;
}

InternalErrorReasonError::InternalErrorReasonError(InternalErrorReason reason)
    : Error(QStringLiteral("InternalErrorReason.") + toString(reason)), reason_(reason) {}

} // namespace ostrel
