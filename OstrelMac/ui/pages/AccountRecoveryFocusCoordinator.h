#pragma once
// Asks the account page to bring its section for recovering local data into view. A requester
// stores a new identifier and then asks for the account page; the page clears the request it
// handled, so a newer request stored meanwhile survives.

#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QUuid>
#include <optional>

namespace ostrel {

class AccountRecoveryFocusCoordinator : public ObservableObject {
    Q_OBJECT
public:
    using ObservableObject::ObservableObject;
    static AccountRecoveryFocusCoordinator& shared();

    Published<std::optional<QUuid>> pendingRequestID{this};

    // Stores a new random identifier and returns it.
    QUuid makeRequest();
    // Clears the pending request when it is `requestID` (none matches none); a clear always
    // announces itself, even when nothing was pending.
    void clearRequest(const std::optional<QUuid>& requestID);
};

} // namespace ostrel
