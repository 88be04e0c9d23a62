#include "account/InternalErrorReason.h"

namespace ostrel {

InternalErrorReasonError::InternalErrorReasonError(InternalErrorReason reason)
    : Error(QStringLiteral("InternalErrorReason.") + toString(reason)), reason_(reason) {}

} // namespace ostrel
