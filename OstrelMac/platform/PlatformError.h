#pragma once
// A desktop service this platform does not offer (yet). Services that cannot answer on the
// running desktop throw this, or give the documented empty answer, so callers can tell "not
// available here" from a failure of the other application.

#include "runtime/Error.h"

namespace ostrel {

class PlatformUnavailableError : public Error {
public:
    // `service` names what was asked for ("key event tap", "window list").
    explicit PlatformUnavailableError(QString service)
        : Error(QStringLiteral("%1 is not available on this desktop").arg(service)), service_(std::move(service)) {}
    const QString& service() const { return service_; }

private:
    QString service_;
};

} // namespace ostrel
