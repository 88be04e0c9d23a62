#include "quickanswer/QuickAnswerErrorMapping.h"

#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QuickAnswerRouteBlockedError.h"

namespace ostrel {

void registerQuickAnswerErrorMappers(UserFacingErrorMappers& mappers) {
    mappers.addHidden<QuickAnswerRouteBlockedError>();
    mappers.addHidden<QuickAnswerProviderRuntimeError>();
}

} // namespace ostrel
