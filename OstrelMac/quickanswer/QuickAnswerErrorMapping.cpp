#include "quickanswer/QuickAnswerErrorMapping.h"

#include "providers/QuickAnswerProviderBridging.h"
#include "providers/QuickAnswerRouteBlockedError.h"

namespace ostrel {

void registerQuickAnswerErrorMappers(UserFacingErrorMappers& mappers) {
    mappers.addHidden<QuickAnswerRouteBlockedError>();
    mappers.addHidden<QuickAnswerProviderRuntimeError>();
}

} // namespace ostrel
