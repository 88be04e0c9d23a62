#include "dictation/DictalineSessionCoordinator.h"

#include <algorithm>

namespace ostrel {

int DictalineSessionCoordinator::attachmentCount() const {
    return int(std::count_if(materials_.begin(), materials_.end(),
                             [](const DLMaterial& m) { return m.type.kind != DLMaterialType::Kind::ocrText; }));
}

void DictalineSessionCoordinator::beginSession(const QString& sessionID) {
    sessionID_ = sessionID;
    materials_.clear();
}

void DictalineSessionCoordinator::resetSession(const std::optional<QString>& matching) {
    if (matching && matching != sessionID_) return;
    sessionID_.reset();
    materials_.clear();
}

void DictalineSessionCoordinator::commitMaterial(const DLMaterial& material, const QString& sessionID) {
    if (sessionID_ != sessionID) return;
    materials_.append(material);
}

} // namespace ostrel
