#pragma once
// One running OCR job of an image material, with the session it belongs to.

#include "runtime/Task.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace ostrel {

struct DictalineOCRTaskState {
    QUuid identity;
    QString sessionID;
    std::optional<TaskHandle<void>> task;

    void cancel() const {
        if (task) task->cancel();
    }
};

} // namespace ostrel
