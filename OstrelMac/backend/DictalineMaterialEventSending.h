#pragma once
// How the material upload queue reaches the backend: one call per material event.

#include "backend/DictalineMaterialEvent.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace ostrel {

class DictalineMaterialEventSending {
public:
    virtual ~DictalineMaterialEventSending() = default;
    // Posts the event; the decoded reply, or the request's error.
    virtual QCoro::Task<std::optional<DictalineMaterialEventResponse>>
    sendMaterialEvent(DictalineMaterialEventRequest event) = 0;
};

} // namespace ostrel
