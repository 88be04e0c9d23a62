#pragma once
// The shown and stored side of one paper-lane Quick Answer turn: its stream model, one chip per
// material, the crops and question audio in the history item's folder, the history item itself,
// the conversation turn (and a conversation-engine turn when that engine is on), and exactly one
// end: completed (answer, envelope with every material's place in the paper, turn record),
// cancelled (the partial answer) or failed. A turn that goes back to the ordinary road before
// any answer text is retracted instead, so it leaves nothing behind. Main thread only.

#include "backend/QAContext.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "providers/QuickAnswerProgress.h"
#include "providers/QuickAnswerProviderBridging.h"
#include "quickanswer/QuickAnswerMaterialChip.h"
#include "quickanswer/ZoteroMaterialAssembler.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;
class HistoryStore;
class QAStreamViewModel;
class QATurnHandle;
class QuickAnswerAttentionController;
class QuickAnswerConversationViewModel;

// What the presentation reaches beyond the lane, given by the recording manager.
struct QAZoteroLaneSurfaces {
    QuickAnswerAttentionController* attention = nullptr; // the shared one when null
    // Shows the conversation's window; nothing when unset.
    std::function<void(std::shared_ptr<QuickAnswerConversationViewModel>)> showConversation;
    // Asks a stored item again, as it was or with an edited question.
    std::function<void(const QUuid& itemID)> reask;
    std::function<void(const QUuid& itemID, const QString& question)> reaskEdited;
    Clock* clock = nullptr; // the process clock when null
};

// The chip, the place in the paper and the preview text of one material.
QuickAnswerMaterialChip zoteroMaterialChip(const ZoteroMaterialPackage& package, const QString& turnID, int index);
QuickAnswerZoteroProvenance zoteroHistoryProvenance(const ZoteroMaterialPackage& package);
std::optional<QString> zoteroEvidenceTextPreview(const ZoteroMaterialPackage& package);

class QAZoteroLanePresentation {
public:
    // Writes the files and the history item, shows the turn (when `shouldPresent`) and opens a
    // provider run for an agent provider that can be cancelled, all before it returns.
    QAZoteroLanePresentation(std::shared_ptr<HistoryStore> historyStore, bool shouldPresent, QString sessionID,
                             QString conversationGroupID, QString turnID, QString question,
                             QList<ZoteroMaterialPackage> materials, std::optional<QAContext> qaContext,
                             std::optional<QByteArray> audioWAV, std::optional<double> duration,
                             std::optional<QuickAnswerAnswerAttribution> attribution,
                             std::function<void()> cancelProviderTurn, QAZoteroLaneSurfaces surfaces = {});
    ~QAZoteroLanePresentation();
    QAZoteroLanePresentation(const QAZoteroLanePresentation&) = delete;
    QAZoteroLanePresentation& operator=(const QAZoteroLanePresentation&) = delete;

    const std::shared_ptr<QAStreamViewModel> streamViewModel;
    QList<QString> materialChipIDs;
    const std::shared_ptr<HistoryStore> historyStore;
    const QUuid itemID;
    const QString sessionID;
    const QString conversationGroupID;
    const QString turnID;
    const QString question;
    const QList<ZoteroMaterialPackage> materials;
    QList<QuickAnswerMaterialChip> chips;
    QList<std::optional<QString>> cropFilenames;
    QPointer<QuickAnswerConversationViewModel> presentedConversation;
    std::shared_ptr<QATurnHandle> turnHandle;
    std::optional<QuickAnswerAnswerAttribution> attribution;

    void applyProgressEvent(const QuickAnswerProgressEvent& event);
    // The streamed answer, else `fallbackAnswer`.
    void complete(const QString& fallbackAnswer);
    void markCancelled();
    void recordFailure(const std::exception_ptr& error);
    // Takes the turn back before any answer text: the item and its folder go, the conversation
    // turn is removed, the engine turn ends without an error and nothing streams any more.
    void retract();

    QuickAnswerEvidenceItem evidenceItem(int index) const;
    QuickAnswerContextEnvelope contextEnvelope() const;

private:
    // Nothing to do once the provider run has an outcome; a run being cancelled ends cancelled.
    enum class Openness { open, closed, cancelling };
    Openness openness() const;
    void installReaskActions(QuickAnswerConversationViewModel* conversation);
    QuickAnswerAttentionController& attention() const;
    Clock& clock() const;

    QAZoteroLaneSurfaces surfaces_;
    bool shouldPresent_ = false;
    bool ended_ = false;
};

} // namespace ostrel
