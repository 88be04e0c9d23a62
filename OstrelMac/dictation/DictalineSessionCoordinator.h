#pragma once
// The materials of the open dictation session: the registry in capture order and the side
// tables kept per material id (the backend's render descriptor, the revision, the selection
// gesture, the capture geometry) and the turn's annotation timeline. The only writer of that
// state, and the relay through which annotation events reach the timeline; GUI thread.

#include "backend/DLMaterial.h"
#include "dictation/DictalineAnnotationTurn.h"
#include "dictation/DictalineCaptureGeometry.h"
#include "dictation/DictalineMaterialRenderDescriptor.h"
#include "dictation/SelectionGestureToken.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

// A user material taken out of the registry with the recognised text read from it.
struct DictalineMaterialRemoval {
    DLMaterial removed;
    QList<DLMaterial> derivedMaterials;

    // Upper-case ids, the removed material first.
    QList<QString> materialIDs() const;

    friend bool operator==(const DictalineMaterialRemoval&, const DictalineMaterialRemoval&) = default;
};

struct DictalineMaterialRegistry {
    // Upper-case ids of the user materials (recognised text is derived, never active), in order.
    static QList<QString> activeMaterialIDs(const QList<DLMaterial>& materials);
};

// The newest selected-text material of a source, for revising it.
struct DictalineLatestSelectedTextMaterial {
    qsizetype index = 0;
    QString materialID;
    QString text;
    double capturedAt = 0;
    double lastRevisionAt = 0; // availableAt when present
    std::optional<SelectionGestureToken> gestureToken;
};

class DictalineSessionCoordinator {
public:
    const std::optional<QString>& sessionID() const { return sessionID_; }
    const QList<DLMaterial>& materials() const { return materials_; }
    const QHash<QString, DictalineMaterialRenderDescriptor>& renderDescriptors() const { return renderDescriptors_; }
    const QHash<QString, SelectionGestureToken>& selectionGestureTokensByMaterialID() const { return gestureTokens_; }
    const QHash<QString, quint64>& materialRevisions() const { return revisions_; }
    const QHash<QString, DictalineCaptureGeometry>& captureGeometryByMaterialID() const { return geometries_; }

    // User materials: recognised text is not counted.
    int materialCount() const;
    int attachmentCount() const { return materialCount(); }
    QList<QString> activeMaterialIDs() const { return DictalineMaterialRegistry::activeMaterialIDs(materials_); }
    bool containsMaterial(const QString& id) const;

    // Takes the new id and forgets whatever the previous session left, annotation turn included.
    void beginSession(const std::optional<QString>& sessionID);
    // Ends the session when `matching` is absent or names the open one; another id, or a given
    // id while none is open, changes nothing.
    void endSession(const std::optional<QString>& matching);
    // Ignored when a session id is given and another session (or none) is open. No duplicate
    // check: a material committed twice is listed twice and keeps its revision. A selected text's
    // gesture token and any material's geometry are kept under its id.
    void commitMaterial(const DLMaterial& material, const std::optional<QString>& sessionID,
                        const std::optional<SelectionGestureToken>& gestureToken = std::nullopt,
                        const std::optional<DictalineCaptureGeometry>& geometry = std::nullopt);

    // The first user material with that id and the recognised text read from it; recognised text
    // cannot be removed by its own id. Side entries stay until applyRemoval.
    std::optional<DictalineMaterialRemoval> removeMaterial(const QUuid& id);
    void applyRemoval(const DictalineMaterialRemoval& removal);
    // No cascade; drops the material's side entries. An index outside the list changes nothing.
    void removeMaterial(qsizetype index);

    // A selected text revised in place: same id, place and capture time, the new text, source and
    // availability, its revision one higher, its geometry replaced (removed when none) and its
    // render descriptor dropped. None (and no change) when the material is gone or is no longer
    // selected text.
    std::optional<DLMaterial> reviseSelectedText(const QUuid& id, const QString& text,
                                                 const std::optional<QString>& source, double availableAt,
                                                 const std::optional<DictalineCaptureGeometry>& geometry);

    // Kept only while its material is in the registry.
    void setRenderDescriptor(const DictalineMaterialRenderDescriptor& descriptor);
    void removeRenderDescriptors(const QList<QString>& materialIDs);

    // Sources compare as window keys: both absent, or equal once normalised.
    std::optional<DictalineLatestSelectedTextMaterial>
    latestSelectedTextMaterial(const std::optional<QString>& source) const;

    // The turn's spatial annotation timeline, while spatial annotations are on for it.
    const std::shared_ptr<DictalineAnnotationTurn>& annotationTurn() const { return annotationTurn_; }
    void setAnnotationTurn(std::shared_ptr<DictalineAnnotationTurn> turn) { annotationTurn_ = std::move(turn); }

    // Only inside an open session, and only once: a second call keeps the first turn.
    void beginAnnotationTurn(quint64 audioGeneration);
    // No transition (and no change) without a turn.
    std::optional<DictalineAnnotationTransition> applyAnnotationEvent(const DictalineAnnotationEvent& event);
    std::optional<DictalineAnnotationTransition> beginAnnotationSelection(const QUuid& token, DictalineAudioPoint at);
    std::optional<DictalineAnnotationTransition> cancelAnnotationSelection(const QUuid& token, DictalineAudioPoint at);
    std::optional<DictalineAnnotationTransition> resetAnnotationAudioTimeline(quint64 generation);
    // Only for a material already gone from the registry that the active turn, with its cursor
    // at `at`, still holds live.
    std::optional<DictalineAnnotationTransition> deleteAnnotationMaterial(const QUuid& materialID,
                                                                          DictalineAudioPoint at);
    // Cancels the turn and drops it; later events find none until a new one begins.
    void cancelAnnotationTurn();

private:
    void dropSideEntries(const QString& id);
    void clear();

    std::optional<QString> sessionID_;
    QList<DLMaterial> materials_;
    QHash<QString, DictalineMaterialRenderDescriptor> renderDescriptors_;
    QHash<QString, quint64> revisions_;
    QHash<QString, SelectionGestureToken> gestureTokens_;
    QHash<QString, DictalineCaptureGeometry> geometries_;
    std::shared_ptr<DictalineAnnotationTurn> annotationTurn_;
};

} // namespace ostrel
