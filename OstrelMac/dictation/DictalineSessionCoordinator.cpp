#include "dictation/DictalineSessionCoordinator.h"

#include "dictation/SelectionTextNormalizer.h"
#include "runtime/Text.h"

#include <algorithm>

namespace ostrel {

namespace {

bool isUserMaterial(const DLMaterial& m) { return m.type.kind != DLMaterialType::Kind::ocrText; }

// Pauses longer than this end an annotation's speech span.
constexpr double annotationSilenceThresholdSeconds = 1.2;

} // namespace

QList<QString> DictalineMaterialRemoval::materialIDs() const {
    QList<QString> ids = {uuidUpper(removed.id)};
    for (const DLMaterial& m : derivedMaterials) ids << uuidUpper(m.id);
    return ids;
}

QList<QString> DictalineMaterialRegistry::activeMaterialIDs(const QList<DLMaterial>& materials) {
    QList<QString> ids;
    for (const DLMaterial& m : materials)
        if (isUserMaterial(m)) ids << uuidUpper(m.id);
    return ids;
}

int DictalineSessionCoordinator::materialCount() const {
    return int(std::count_if(materials_.begin(), materials_.end(), isUserMaterial));
}

bool DictalineSessionCoordinator::containsMaterial(const QString& id) const {
    return std::any_of(materials_.begin(), materials_.end(),
                       [&](const DLMaterial& m) { return isUserMaterial(m) && uuidUpper(m.id) == id; });
}

void DictalineSessionCoordinator::clear() {
    materials_.clear();
    renderDescriptors_.clear();
    revisions_.clear();
    gestureTokens_.clear();
    geometries_.clear();
    annotationTurn_.reset();
}

void DictalineSessionCoordinator::beginSession(const std::optional<QString>& sessionID) {
    sessionID_ = sessionID;
    clear();
}

void DictalineSessionCoordinator::endSession(const std::optional<QString>& matching) {
    if (matching && matching != sessionID_) return;
    sessionID_.reset();
    clear();
}

void DictalineSessionCoordinator::commitMaterial(const DLMaterial& material, const std::optional<QString>& sessionID,
                                                 const std::optional<SelectionGestureToken>& gestureToken,
                                                 const std::optional<DictalineCaptureGeometry>& geometry) {
    if (sessionID && sessionID_ != sessionID) return;
    materials_.append(material);
    const QString id = uuidUpper(material.id);
    revisions_.insert(id, revisions_.value(id, 0));
    if (material.type.kind == DLMaterialType::Kind::selectedText && gestureToken)
        gestureTokens_.insert(id, *gestureToken);
    if (geometry) geometries_.insert(id, *geometry);
}

std::optional<DLMaterial>
DictalineSessionCoordinator::reviseSelectedText(const QUuid& id, const QString& text,
                                                const std::optional<QString>& source, double availableAt,
                                                const std::optional<DictalineCaptureGeometry>& geometry) {
    const auto it = std::find_if(materials_.begin(), materials_.end(), [&](const DLMaterial& m) { return m.id == id; });
    if (it == materials_.end() || it->type.kind != DLMaterialType::Kind::selectedText) return std::nullopt;
    const QString key = uuidUpper(id);
    *it = DLMaterial{id, it->capturedAt, availableAt, DLMaterialType::selectedText(text, source)};
    revisions_.insert(key, revisions_.value(key, 0) + 1);
    if (geometry)
        geometries_.insert(key, *geometry);
    else
        geometries_.remove(key);
    renderDescriptors_.remove(key);
    return *it;
}

std::optional<DictalineMaterialRemoval> DictalineSessionCoordinator::removeMaterial(const QUuid& id) {
    const auto it = std::find_if(materials_.begin(), materials_.end(),
                                 [&](const DLMaterial& m) { return m.id == id && isUserMaterial(m); });
    if (it == materials_.end()) return std::nullopt;
    DictalineMaterialRemoval removal{*it, {}};
    materials_.erase(it);
    const QString removedID = uuidUpper(removal.removed.id);
    materials_.removeIf([&](const DLMaterial& m) {
        const bool derived = m.type.kind == DLMaterialType::Kind::ocrText && m.type.sourceImageMaterialID == removedID;
        if (derived) removal.derivedMaterials << m;
        return derived;
    });
    return removal;
}

void DictalineSessionCoordinator::applyRemoval(const DictalineMaterialRemoval& removal) {
    for (const QString& id : removal.materialIDs()) dropSideEntries(id);
}

void DictalineSessionCoordinator::removeMaterial(qsizetype index) {
    if (index < 0 || index >= materials_.size()) return;
    dropSideEntries(uuidUpper(materials_.at(index).id));
    materials_.removeAt(index);
}

void DictalineSessionCoordinator::setRenderDescriptor(const DictalineMaterialRenderDescriptor& descriptor) {
    const bool present = std::any_of(materials_.begin(), materials_.end(),
                                     [&](const DLMaterial& m) { return uuidUpper(m.id) == descriptor.materialID; });
    if (present) renderDescriptors_.insert(descriptor.materialID, descriptor);
}

void DictalineSessionCoordinator::removeRenderDescriptors(const QList<QString>& materialIDs) {
    for (const QString& id : materialIDs) renderDescriptors_.remove(id);
}

std::optional<DictalineLatestSelectedTextMaterial>
DictalineSessionCoordinator::latestSelectedTextMaterial(const std::optional<QString>& source) const {
    const auto wanted = normalizeSelectionText(source);
    for (qsizetype i = materials_.size() - 1; i >= 0; --i) {
        const DLMaterial& m = materials_.at(i);
        if (m.type.kind != DLMaterialType::Kind::selectedText) continue;
        if (normalizeSelectionText(m.type.source) != wanted) continue;
        const QString id = uuidUpper(m.id);
        const auto token = gestureTokens_.constFind(id);
        return DictalineLatestSelectedTextMaterial{i,
                                                   id,
                                                   m.type.text,
                                                   m.capturedAt,
                                                   m.availableAt.value_or(m.capturedAt),
                                                   token == gestureTokens_.constEnd() ? std::nullopt
                                                                                      : std::optional(*token)};
    }
    return std::nullopt;
}

void DictalineSessionCoordinator::beginAnnotationTurn(quint64 audioGeneration) {
    if (!sessionID_ || annotationTurn_) return;
    annotationTurn_ = std::make_shared<DictalineAnnotationTurn>(annotationSilenceThresholdSeconds, audioGeneration);
}

std::optional<DictalineAnnotationTransition>
DictalineSessionCoordinator::applyAnnotationEvent(const DictalineAnnotationEvent& event) {
    if (!annotationTurn_) return std::nullopt;
    return annotationTurn_->apply(event);
}

std::optional<DictalineAnnotationTransition>
DictalineSessionCoordinator::beginAnnotationSelection(const QUuid& token, DictalineAudioPoint at) {
    return applyAnnotationEvent(DictalineAnnotationEvent::selectionBegan(token, at));
}

std::optional<DictalineAnnotationTransition>
DictalineSessionCoordinator::cancelAnnotationSelection(const QUuid& token, DictalineAudioPoint at) {
    return applyAnnotationEvent(DictalineAnnotationEvent::selectionCancelled(token, at));
}

std::optional<DictalineAnnotationTransition>
DictalineSessionCoordinator::resetAnnotationAudioTimeline(quint64 generation) {
    return applyAnnotationEvent(DictalineAnnotationEvent::audioTimelineReset(generation));
}

std::optional<DictalineAnnotationTransition>
DictalineSessionCoordinator::deleteAnnotationMaterial(const QUuid& id, DictalineAudioPoint at) {
    // The event is about materials already gone; one still listed is not deleted yet.
    const bool listed =
        std::any_of(materials_.begin(), materials_.end(), [&](const DLMaterial& m) { return m.id == id; });
    if (listed || !annotationTurn_) return std::nullopt;
    const DictalineAnnotationProjection projection = annotationTurn_->projection();
    if (projection.phase != DictalineAnnotationTurnPhase::active || projection.currentAudioOffset != at ||
        !annotationTurn_->isLiveMaterial(id))
        return std::nullopt;
    return applyAnnotationEvent(DictalineAnnotationEvent::materialDeleted(id, at));
}

void DictalineSessionCoordinator::cancelAnnotationTurn() {
    if (!annotationTurn_) return;
    annotationTurn_->apply(DictalineAnnotationEvent::cancel());
    annotationTurn_.reset();
}

void DictalineSessionCoordinator::dropSideEntries(const QString& id) {
    renderDescriptors_.remove(id);
    revisions_.remove(id);
    gestureTokens_.remove(id);
    geometries_.remove(id);
}

} // namespace ostrel
