#include "ui/widgets/WidgetModels.h"

#include "runtime/ServiceRegistry.h"

namespace ostrel {

WidgetActivityModel& WidgetActivityModel::shared() {
    return ServiceRegistry::instance().resolve<WidgetActivityModel>();
}

WidgetRecordingModel& WidgetRecordingModel::shared() {
    return ServiceRegistry::instance().resolve<WidgetRecordingModel>();
}

} // namespace ostrel
