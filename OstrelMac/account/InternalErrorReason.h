#pragma once
// Why a namespace switch ended in the internal-error screen. A failing step may throw the
// reason itself (as InternalErrorReasonError), which the coordinator then reports unchanged.
//
//   dirtyTeardown     any other failure of tearing down the old context or building the new one
//   teardownTimeout   the switch did not finish within its time limit
//   migrationFailure  legacy data could not be brought into the namespace layout
//   diskFull          the file system ran out of space

#include "runtime/Error.h"
#include "runtime/json/EnumText.h"

#include <QString>
#include <optional>

namespace ostrel {

enum class InternalErrorReason { dirtyTeardown, teardownTimeout, migrationFailure, diskFull };

// The raw texts are the case names.
constexpr auto enumText(InternalErrorReason) {
    using enum InternalErrorReason;
    return std::to_array<EnumCase<InternalErrorReason>>({
        {dirtyTeardown, "dirtyTeardown"},
        {teardownTimeout, "teardownTimeout"},
        {migrationFailure, "migrationFailure"},
        {diskFull, "diskFull"},
    });
}

class InternalErrorReasonError : public Error {
public:
    explicit InternalErrorReasonError(InternalErrorReason reason);
    InternalErrorReason reason() const { return reason_; }
    bool operator==(const InternalErrorReasonError& other) const { return reason_ == other.reason_; }

private:
    InternalErrorReason reason_;
};

} // namespace ostrel
