// Small operations the turn paths share: quiet file clean-up and the summary lines of a turn's
// text materials.

#include "recording/RecordingStateManager.h"

#include "dictation/DictalineMaterialBlock.h"
#include "runtime/MainActor.h"

#include <QDir>

namespace ostrel {

void RecordingStateManager::removeFileIfPresent(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return;
    QDir().remove(*path); // a missing file is the usual case
}

QList<QString> RecordingStateManager::materialSummaries(const QList<DLMaterial>& materials, QSet<QString>& seen,
                                                        const DictalineDeliveryPlan& plan) const {
    assertMainThread();
    return ostrel::materialSummaries(materials, plan.supportsNativeFileReferences, seen,
                                     materialSession.dictalineSessionCoordinator.renderDescriptors(),
                                     plan.targetCapability, plan.includesSourceLabels);
}

} // namespace ostrel
