#pragma once
// How the recording code learns which session its captured materials belong to.

#include <QString>
#include <optional>

namespace ostrel {

class DictalineSessionIDProvider {
public:
    virtual ~DictalineSessionIDProvider() = default;
    // The session ID to send, never empty; nullopt when there is none. Main thread only.
    virtual std::optional<QString> currentSessionID() const = 0;
};

} // namespace ostrel
