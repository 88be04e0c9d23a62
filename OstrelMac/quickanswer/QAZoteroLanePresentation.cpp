#include "quickanswer/QAZoteroLanePresentation.h"

#include "history/HistoryStore.h"
#include "history/TurnFailureRecords.h"
#include "quickanswer/ConversationStore.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerAttentionController.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "quickanswer/QuickAnswerSwitches.h"
#include "runtime/AtomicFileWriter.h"
#include "runtime/Clock.h"
#include "runtime/Error.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "runtime/json/EnumText.h"

#include <QDir>
#include <algorithm>

namespace ostrel {

namespace {

constexpr qsizetype kLabelLimit = 80;
constexpr qsizetype kPreviewLimit = 120;

QString sectionTailOrTitle(const ZoteroMaterialPackage& package) {
    if (package.hit.sectionPath) {
        const QStringList pieces = package.hit.sectionPath->split(QLatin1Char('>'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            if (const QString tail = trimmedWhitespaceAndNewlines(pieces.last()); !tail.isEmpty()) return tail;
    }
    return package.item.title;
}

QString cropFileName(int position) {
    return QStringLiteral("zotero_crop_%1.png").arg(position, 2, 10, QLatin1Char('0'));
}

bool writeFile(const QString& path, const QByteArray& bytes) { return !AtomicFileWriter::tryWrite(path, bytes); }

QString errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        if (const QString text = e.description(); !text.isEmpty()) return text;
    } catch (...) {
    }
    // What the platform says of an error with no text of its own.
    return QStringLiteral("The operation couldn\u2019t be completed.");
}

} // namespace

// ---- One material ----

std::optional<QString> zoteroEvidenceTextPreview(const ZoteroMaterialPackage& package) {
    const std::optional<QString>& source = package.selectedText ? package.selectedText : package.hit.textPreview;
    const QString trimmed = trimmedWhitespaceAndNewlines(source);
    if (trimmed.isEmpty()) return std::nullopt;
    return graphemePrefix(trimmed, kPreviewLimit);
}

QuickAnswerMaterialChip zoteroMaterialChip(const ZoteroMaterialPackage& package, const QString& turnID, int index) {
    QuickAnswerMaterialChip chip;
    chip.id = QStringLiteral("zotero-%1-%2").arg(turnID).arg(index);
    chip.label = graphemePrefix(sectionTailOrTitle(package), kLabelLimit);
    chip.kind = package.crop ? QuickAnswerAttentionMaterialKind::manualScreenshot
                             : QuickAnswerAttentionMaterialKind::selectedText;
    if (package.crop) chip.imageBase64 = package.crop->pngBase64;
    chip.textPreview = zoteroEvidenceTextPreview(package);
    chip.usage = ChipUsageState::pending;
    return chip;
}

QuickAnswerZoteroProvenance zoteroHistoryProvenance(const ZoteroMaterialPackage& package) {
    QuickAnswerZoteroProvenance provenance;
    provenance.paperKey = package.item.key;
    provenance.sectionPath = package.hit.sectionPath;
    if (package.hit.type) provenance.blockType = toString(*package.hit.type);
    provenance.pageIndex = package.target.pageIndex;
    const auto onPage = std::find_if(package.hit.pageRects.cbegin(), package.hit.pageRects.cend(),
                                     [&](const ZoteroPageRect& r) { return r.pageIndex == package.target.pageIndex; });
    if (onPage != package.hit.pageRects.cend())
        provenance.bbox = QList<double>{onPage->rect.x1, onPage->rect.y1, onPage->rect.x2, onPage->rect.y2};
    else if (package.target.x2 && package.target.y2)
        provenance.bbox = QList<double>{package.target.x, package.target.y, *package.target.x2, *package.target.y2};
    return provenance;
}

// ---- The turn ----

QAZoteroLanePresentation::QAZoteroLanePresentation(std::shared_ptr<HistoryStore> store, bool shouldPresent,
                                                   QString session, QString group, QString turn, QString asked,
                                                   QList<ZoteroMaterialPackage> packages,
                                                   std::optional<QAContext> qaContext,
                                                   std::optional<QByteArray> audioWAV, std::optional<double> duration,
                                                   std::optional<QuickAnswerAnswerAttribution> answerAttribution,
                                                   std::function<void()> cancelProviderTurn,
                                                   QAZoteroLaneSurfaces surfaces)
    : streamViewModel(std::make_shared<QAStreamViewModel>()), historyStore(std::move(store)),
      itemID(QUuid::createUuid()), sessionID(std::move(session)), conversationGroupID(std::move(group)),
      turnID(std::move(turn)), question(std::move(asked)), materials(std::move(packages)),
      attribution(std::move(answerAttribution)), surfaces_(std::move(surfaces)), shouldPresent_(shouldPresent) {
    assertMainThread();
    for (int i = 0; i < materials.size(); ++i) {
        chips.append(zoteroMaterialChip(materials[i], turnID, i));
        materialChipIDs.append(chips.last().id);
    }

    const QString folder = historyStore->itemFolder(itemID);
    for (int i = 0; i < materials.size(); ++i) {
        std::optional<QString> name;
        if (const std::optional<ZoteroCropResponse>& crop = materials[i].crop)
            if (const std::optional<QByteArray> bytes = decodeBase64Strict(crop->pngBase64)) {
                historyStore->ensureItemFolder(itemID);
                if (writeFile(QDir(folder).filePath(cropFileName(i + 1)), *bytes)) name = cropFileName(i + 1);
            }
        cropFilenames.append(name);
    }
    // The recording is written on the history's queue: the index names it only once it is
    // there, and drops it when it could not be written.
    if (audioWAV) historyStore->writeItemFiles(itemID, {{QStringLiteral("audio.wav"), *audioWAV, std::nullopt}});

    HistoryItem item;
    item.id = itemID;
    item.type = HistoryItem::ItemType::qa;
    item.text = question;
    item.timestamp = clock().now();
    item.duration = duration;
    item.answer = QString();
    for (const ZoteroMaterialPackage& package : materials)
        if (package.selectedText) {
            item.selectedText = package.selectedText;
            break;
        }
    if (!item.selectedText && qaContext) item.selectedText = qaContext->selectedText;
    if (qaContext) item.url = qaContext->browserURL ? qaContext->browserURL : qaContext->documentURL;
    if (!materials.isEmpty()) item.windowTitle = materials.first().item.title;
    for (const std::optional<QString>& name : cropFilenames)
        if (name) {
            item.roiImagePath = name;
            break;
        }
    if (audioWAV) item.audioFilePath = QStringLiteral("audio.wav");
    QList<HistoryItem> items = historyStore->items.get();
    items.prepend(item);
    historyStore->items.set(std::move(items));
    historyStore->requestSave(); // the recording comes first on the queue
    historyStore->purgeExpiredItemsIfDue(86400);

    if (shouldPresent_) {
        QuickAnswerConversationViewModel* conversation = attention().conversationViewModel(sessionID);
        const std::shared_ptr<QAConversationSession> engineSession =
            isQAConversationEngineEnabled() ? ConversationStore::shared().activeSession(sessionID) : nullptr;
        if (engineSession) {
            try {
                turnHandle = engineSession->beginTurn(turnID, QATurnHandle::Kind::live);
            } catch (const QAConversationError&) {
                // Another turn in flight or a closed session: the window still shows the turn.
            }
            if (turnHandle) {
                turnHandle->capture->dlCurrentTurnIds.clear();
                turnHandle->capture->frozenAt = clock().now();
                if (turnHandle->phase == QATurnHandle::Phase::capturing ||
                    turnHandle->phase == QATurnHandle::Phase::submitting)
                    turnHandle->phase = QATurnHandle::Phase::streaming;
            }
        }
        if (conversation) {
            conversation->appendTurn(turnID, question, streamViewModel, chips, attribution, false);
            // The window needs the owning pointer; the engine's session holds it when it serves this one.
            std::shared_ptr<QuickAnswerConversationViewModel> shown;
            if (const auto active = ConversationStore::shared().activeSession(sessionID);
                active && active->viewModel.get() == conversation)
                shown = active->viewModel;
            if (shown && surfaces_.showConversation) surfaces_.showConversation(shown);
        }
        presentedConversation = conversation;
    }

    if (attribution && attribution->selection.providerID != QuickAnswerProviderID::ostrelBackend &&
        cancelProviderTurn) {
        streamViewModel->preparationCanceller.set(nullptr);
        streamViewModel->clearPendingApprovals();
        streamViewModel->providerProgress.set(
            QuickAnswerProgress::start(attribution->selection.providerID, clock().now()));
        streamViewModel->cancelProviderTurn = std::move(cancelProviderTurn);
        streamViewModel->isStreaming.set(true);
    }
}

QAZoteroLanePresentation::~QAZoteroLanePresentation() = default;

QuickAnswerAttentionController& QAZoteroLanePresentation::attention() const {
    return surfaces_.attention ? *surfaces_.attention : QuickAnswerAttentionController::shared();
}

Clock& QAZoteroLanePresentation::clock() const { return surfaces_.clock ? *surfaces_.clock : Clock::shared(); }

QAZoteroLanePresentation::Openness QAZoteroLanePresentation::openness() const {
    const std::optional<QuickAnswerProgress>& run = streamViewModel->providerProgress.get();
    if (!run) return Openness::open;
    if (run->outcome) return Openness::closed;
    if (run->phase == QuickAnswerProgressPhase::cancelling) return Openness::cancelling;
    return Openness::open;
}

void QAZoteroLanePresentation::applyProgressEvent(const QuickAnswerProgressEvent& event) {
    assertMainThread();
    if (const std::optional<QuickAnswerProgress>& run = streamViewModel->providerProgress.get())
        streamViewModel->applyProgressEvent(event, run->runID, clock().now());
}

QuickAnswerEvidenceItem QAZoteroLanePresentation::evidenceItem(int index) const {
    const QuickAnswerMaterialChip& chip = chips[index];
    const ZoteroMaterialPackage& package = materials[index];
    QuickAnswerEvidenceItem evidence;
    evidence.id = chip.id;
    evidence.kind = toString(chip.kind);
    evidence.label = chip.label;
    evidence.textPreview = chip.textPreview;
    evidence.sourceTitle = package.item.title;
    evidence.imageFilename = cropFilenames[index];
    evidence.provenance = package.crop ? QStringLiteral("manual_screenshot") : QStringLiteral("selected_text");
    evidence.isUsed = true;
    return evidence;
}

QuickAnswerContextEnvelope QAZoteroLanePresentation::contextEnvelope() const {
    QuickAnswerContextEnvelope envelope;
    envelope.schemaVersion = 2;
    envelope.sessionId = sessionID;
    envelope.conversationGroupId = conversationGroupID;
    envelope.turnId = turnID;
    envelope.rawQuestion = question;
    if (attribution) envelope.answerModel = attribution->selection.scopedKey();
    envelope.usedMaterialIds = materialChipIDs;
    QList<QuickAnswerEvidenceItem> evidence;
    QList<QuickAnswerZoteroProvenance> referents;
    for (int i = 0; i < materials.size(); ++i) {
        evidence.append(evidenceItem(i));
        referents.append(zoteroHistoryProvenance(materials[i]));
    }
    envelope.evidenceItems = evidence;
    for (const ZoteroMaterialPackage& package : materials)
        if (package.selectedText) {
            envelope.selectedText = package.selectedText;
            break;
        }
    if (!referents.isEmpty()) envelope.zoteroProvenance = referents.first();
    envelope.zoteroReferents = referents;
    return envelope;
}

void QAZoteroLanePresentation::complete(const QString& fallbackAnswer) {
    assertMainThread();
    switch (openness()) {
    case Openness::closed:
        return;
    case Openness::cancelling:
        markCancelled();
        return;
    case Openness::open:
        break;
    }
    const QString streamed = streamViewModel->answer.get();
    const QString finalAnswer = streamed.isEmpty() ? fallbackAnswer : streamed;
    historyStore->completeQuickAnswer(itemID, finalAnswer);
    if (presentedConversation) {
        presentedConversation->markChipUsage(turnID, materialChipIDs);
        presentedConversation->setAttribution(turnID, attribution);
    }
    const QuickAnswerContextEnvelope envelope = contextEnvelope();
    historyStore->updateQuickAnswerContextEnvelope(itemID, envelope);
    QATurnRecord record;
    record.turnID = turnID;
    record.question = question;
    record.answer = finalAnswer;
    for (QuickAnswerMaterialChip chip : chips) {
        chip.usage = ChipUsageState::used;
        record.chips.append(chip);
    }
    record.itemId = itemID;
    record.envelope = envelope;

    const std::shared_ptr<QAConversationSession> owner = turnHandle ? turnHandle->owningSession() : nullptr;
    if (owner) {
        // The owning session completes the stream model with the record's answer.
        turnHandle->finish(record);
        // The session ends the turn's stream; the conversation's own flag follows its turns.
        if (presentedConversation) presentedConversation->stopStreaming(turnID);
        installReaskActions(owner->viewModel ? owner->viewModel.get() : presentedConversation.data());
        return;
    }
    // Without a session that still owns the turn nobody else ends the stream: a lost session
    // must not leave the answer streaming for ever.
    streamViewModel->complete(finalAnswer);
    if (presentedConversation) presentedConversation->stopStreaming();
    installReaskActions(presentedConversation.data());
    if (!turnHandle) {
        const QString current = attention().qaConversationID();
        if (!current.isEmpty() && current == sessionID) attention().appendHistoryExchange(question, finalAnswer);
    }
}

void QAZoteroLanePresentation::installReaskActions(QuickAnswerConversationViewModel* conversation) {
    if (!conversation) return;
    QPointer<QuickAnswerConversationViewModel> weakConversation(conversation);
    std::weak_ptr<HistoryStore> weakStore = historyStore;
    const QUuid id = itemID;
    const QString turn = turnID;
    auto reask = surfaces_.reask;
    auto reaskEdited = surfaces_.reaskEdited;
    conversation->reaskAction = [weakConversation, weakStore, id, reask] {
        const auto store = weakStore.lock();
        if (!weakConversation || !store || !reask) return;
        const QList<HistoryItem> items = store->items.get();
        if (std::any_of(items.cbegin(), items.cend(), [&](const HistoryItem& item) { return item.id == id; }))
            reask(id);
    };
    // An edit of another turn is not this item's to ask.
    conversation->reaskEditedQuestionAction = [weakConversation, weakStore, id, turn,
                                               reaskEdited](const QString& calledTurnID, const QString& edited) {
        if (!weakConversation || calledTurnID != turn || weakStore.expired() || !reaskEdited) return;
        reaskEdited(id, edited);
    };
}

void QAZoteroLanePresentation::markCancelled() {
    assertMainThread();
    if (openness() == Openness::closed) return;
    const QString partial = streamViewModel->answer.get();
    historyStore->markQuickAnswerCancelled(
        itemID, trimmedWhitespaceAndNewlines(partial).isEmpty() ? std::nullopt : std::optional<QString>(partial));
    if (const std::optional<QuickAnswerProgress>& run = streamViewModel->providerProgress.get())
        streamViewModel->finishProviderProgress(run->runID, QuickAnswerProgressOutcome::cancelled, clock().now());
    streamViewModel->endStreaming();
    const bool owned = turnHandle && turnHandle->owningSession();
    if (turnHandle) turnHandle->cancel(false);
    if (!owned && presentedConversation) presentedConversation->stopStreaming();
}

void QAZoteroLanePresentation::recordFailure(const std::exception_ptr& error) {
    assertMainThread();
    switch (openness()) {
    case Openness::closed:
        return;
    case Openness::cancelling:
        markCancelled();
        return;
    case Openness::open:
        break;
    }
    const QString message = errorDescription(error);
    QuickAnswerFailureRecord failure;
    failure.message = message;
    failure.technicalMessage = message;
    failure.occurredAt = clock().now();
    historyStore->markQuickAnswerFailed(itemID, failure, std::nullopt);
    streamViewModel->fail(message);
    if (turnHandle && turnHandle->owningSession())
        turnHandle->fail();
    else if (presentedConversation)
        presentedConversation->stopStreaming();
}

void QAZoteroLanePresentation::retract() {
    assertMainThread();
    if (ended_) return;
    ended_ = true;
    if (const std::optional<QuickAnswerProgress>& run = streamViewModel->providerProgress.get())
        streamViewModel->finishProviderProgress(run->runID, QuickAnswerProgressOutcome::cancelled, clock().now());
    streamViewModel->cancelProviderTurn = nullptr;
    streamViewModel->endStreaming();
    // The ordinary road answers this turn next: its engine turn must be over, or the session
    // would refuse the next one as still in flight.
    if (turnHandle) turnHandle->cancel(false);
    if (presentedConversation) {
        QList<QuickAnswerConversationTurn> turns = presentedConversation->turns.get();
        turns.erase(std::remove_if(turns.begin(), turns.end(),
                                   [&](const QuickAnswerConversationTurn& t) { return t.id == turnID; }),
                    turns.end());
        presentedConversation->turns.set(std::move(turns));
        presentedConversation->stopStreaming();
    }
    QList<HistoryItem> items = historyStore->items.get();
    const auto kept = std::remove_if(items.begin(), items.end(), [&](const HistoryItem& i) { return i.id == itemID; });
    if (kept != items.end()) {
        items.erase(kept, items.end());
        historyStore->items.set(std::move(items));
    }
    // On the history's queue: the list without the item, then its folder.
    historyStore->removeItemFolder(itemID);
}

} // namespace ostrel
