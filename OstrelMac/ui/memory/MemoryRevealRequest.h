#pragma once
// Asks the memory page to reveal one memory when it next shows.

#include "runtime/ObservableObject.h"
#include "runtime/Published.h"

#include <QString>
#include <optional>

namespace ostrel {

class MemoryRevealRequest : public ObservableObject {
    Q_OBJECT
public:
    using ObservableObject::ObservableObject;
    static MemoryRevealRequest& shared();

    Published<std::optional<QString>> pendingMemoryID{this};
};

} // namespace ostrel
