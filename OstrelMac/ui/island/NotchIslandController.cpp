#include "ui/island/NotchIslandController.h"

#include "foundation/Loc.h"
#include "hotkeys/HotkeyLabels.h"
#include "hotkeys/HotkeyManager.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "runtime/ServiceRegistry.h"
#include "runtime/Text.h"
#include "ui/island/NotchIslandPanel.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace ostrel {

namespace {

QString fill(const QString& format, const QString& value) {
    QString text = format;
    return text.replace(QStringLiteral("%@"), value);
}

QString fill(const QString& format, int value) {
    QString text = format;
    return text.replace(QStringLiteral("%d"), QString::number(value));
}

bool isOcr(const DLMaterial& material) { return material.type.kind == DLMaterialType::Kind::ocrText; }

void showResultReadyRow(NotchIslandState& state, const Loc& loc) {
    const QString text = loc.t(QStringLiteral("widget.dictalineResultReady"));
    state.row = NotchIslandTerminalRow{QStringLiteral("doc.badge.checkmark"), text, text,
                                       NotchIslandTerminalRow::Style::info,   true, 1.0};
    state.showsCloseControl = true;
}

} // namespace

NotchIslandController::NotchIslandController(QObject* parent) : ObservableObject(parent) {}

NotchIslandController::~NotchIslandController() {
    if (panel_) delete panel_.data();
}

NotchIslandPanel* NotchIslandController::panel() const { return panel_; }

bool NotchIslandController::hasPanel() const { return panel_ != nullptr; }

NotchIslandController& NotchIslandController::shared() {
    return ServiceRegistry::instance().resolve<NotchIslandController>();
}

void NotchIslandController::setSources(std::shared_ptr<NotchIslandSources> sources) {
    assertMainThread();
    const bool subscribed = !observers_.isEmpty();
    unsubscribe();
    sources_ = std::move(sources);
    if (subscribed) subscribe();
}

std::optional<Screen> NotchIslandController::screenUnderPointer() {
    WindowServer& server = Platform::shared().windowServer();
    const QList<Screen> screens = server.screens();
    if (const auto pointer = server.pointerLocation())
        for (const Screen& screen : screens)
            if (screen.frame.contains(*pointer)) return screen;
    if (auto main = server.mainScreen()) return main;
    if (!screens.isEmpty()) return screens.first();
    return std::nullopt;
}

std::optional<Screen> NotchIslandController::resolveScreen() const {
    if (anchorScreen_) {
        // By identity: the same display, with its frame as it is now.
        for (const Screen& screen : Platform::shared().windowServer().screens())
            if (screen.number == anchorScreen_->number) return screen;
    }
    return screenUnderPointer();
}

// ---- Presentation ----

void NotchIslandController::show(Mode mode, std::optional<Screen> screen) {
    assertMainThread();
    if (!sources_) return;
    pendingDismissAfterRetainedResult_ = false;
    ++presentationGeneration_;
    mode_ = mode;
    isProcessingPhase_ = false;
    presentedRetainedTurn_.reset();
    expansion_ = Expansion::none;
    attachmentsPageIndex_ = 0;
    if (screen)
        anchorScreen_ = std::move(screen);
    else if (!anchorScreen_)
        anchorScreen_ = screenUnderPointer();
    subscribe();
    apply(makeState());
}

void NotchIslandController::present(Mode mode, std::optional<QString> owner, std::optional<Screen> screen) {
    assertMainThread();
    if (!sources_) return;
    mode_ = mode;
    ownerSessionID_ = std::move(owner);
    isProcessingPhase_ = true;
    expansion_ = Expansion::none;
    if (screen)
        anchorScreen_ = std::move(screen);
    else if (!anchorScreen_)
        anchorScreen_ = screenUnderPointer();
    subscribe();
    apply(makeState());
}

void NotchIslandController::dismiss(bool force) {
    assertMainThread();
    // Only a kept result that is shown holds the island: an expired one is no longer drawn.
    const bool showsKeptResult = state_ && std::holds_alternative<NotchIslandRetainedResultPanel>(state_->expansion);
    if (!force && showsKeptResult && panel_) {
        pendingDismissAfterRetainedResult_ = true;
        return;
    }
    const bool wasShown = mode_.has_value() || panel_;
    pendingDismissAfterRetainedResult_ = false;
    if (!wasShown) return;
    ++presentationGeneration_;
    unsubscribe();
    expansion_ = Expansion::none;
    mode_.reset();
    ownerSessionID_.reset();
    isProcessingPhase_ = false;
    state_.reset();
    layout_.reset();
    hidePanel();
    // Escape goes to other programs again once the island is gone.
    if (sources_) sources_->publishPanelState(false, presentationGeneration_);
    emit changed();
}

void NotchIslandController::hidePanel() {
    if (!panel_) return;
    NotchIslandPanel* panel = panel_;
    panel_ = nullptr;
    panel->hide();
    panel->deleteLater();
}

void NotchIslandController::closeExpansion() {
    assertMainThread();
    const Expansion was = expansion_;
    if (was == Expansion::destination && sources_) sources_->closeMenu();
    expansion_ = Expansion::none;
    if (was == Expansion::retainedResult && pendingDismissAfterRetainedResult_) {
        dismiss(true);
        return;
    }
    if (mode_) refresh();
}

bool NotchIslandController::closeExpansionFor(quint64 generation) {
    assertMainThread();
    if (generation != presentationGeneration_ || !panel_ || expansion_ == Expansion::none) return false;
    closeExpansion();
    return true;
}

void NotchIslandController::toggleDestinationMenu() {
    assertMainThread();
    if (mode_ != Mode::quickAnswer || !sources_) return;
    if (sources_->destinationState().frozen) return;
    switch (sources_->toggleMenu()) {
    case NotchIslandSources::MenuToggle::opened:
        expansion_ = Expansion::destination;
        break;
    case NotchIslandSources::MenuToggle::closed:
    case NotchIslandSources::MenuToggle::committed:
        expansion_ = Expansion::none;
        break;
    case NotchIslandSources::MenuToggle::ignored:
        break;
    }
    if (mode_) refresh();
}

void NotchIslandController::subscribe() {
    if (!observers_.isEmpty() || !sources_) return;
    // Changes arrive in bursts (one per published field); one refresh follows each burst.
    observers_ << connect(sources_.get(), &ObservableObject::changed, this, [this] { scheduleRefresh(); });
    observers_ << connect(&Loc::shared(), &ObservableObject::changed, this, [this] { scheduleRefresh(); });
}

void NotchIslandController::unsubscribe() {
    for (const auto& connection : observers_) disconnect(connection);
    observers_.clear();
    refreshScheduled_ = false;
}

void NotchIslandController::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    Executor::main()->post([self = QPointer<NotchIslandController>(this)] {
        if (!self || !self->refreshScheduled_) return;
        self->refreshScheduled_ = false;
        self->refresh();
    });
}

void NotchIslandController::refresh() {
    assertMainThread();
    if (!mode_ || !sources_) return;
    ++refreshCount_;
    const NotchIslandState state = makeState();
    // The card held the island past its turn's end; once its text went in and the island said
    // so, nothing holds it.
    if (keptResultSettled_ && pendingDismissAfterRetainedResult_) {
        dismiss(true);
        return;
    }
    apply(state);
}

NotchIslandState NotchIslandController::makeState() {
    return mode_ == Mode::quickAnswer ? makeQuickAnswerState() : makeDictalineState();
}

void NotchIslandController::apply(const NotchIslandState& state) {
    const std::optional<Screen> screen = resolveScreen();
    if (!screen) {
        // No screen to hang from: the island stays hidden until one is there.
        const bool hadState = state_.has_value();
        state_.reset();
        layout_.reset();
        hidePanel();
        if (hadState) emit changed();
        return;
    }
    const NotchIslandScreenMetrics metrics{screen->frame, screen->visibleFrame, 0, std::nullopt, std::nullopt};
    const NotchIslandLayout layout = NotchIslandLayout::make(state, metrics);
    const bool stateChanged = !state_ || !sameDrawnState(*state_, state) || layout_ != layout;
    state_ = state;
    layout_ = layout;

    if (!panel_) {
        panel_ = new NotchIslandPanel(this, layout.frame);
        panel_->show();
    } else if (stateChanged) {
        panel_->setIslandFrame(layout.frame);
    }
    if (stateChanged) panel_->rootView()->update();

    const bool destinationOpen =
        mode_ == Mode::quickAnswer && std::holds_alternative<NotchIslandDestinationPanel>(state.expansion);
    panel_->setAllowsKeyWindow(destinationOpen);

    sources_->publishPanelState(state.hasExpansion(), presentationGeneration_);
    if (stateChanged) emit changed();
}

// ---- Derivation ----

NotchIslandState NotchIslandController::makeDictalineState() {
    const Loc& loc = Loc::shared();
    const NotchIslandTurnActivity activity = sources_->activity();
    NotchIslandState state;
    state.accent = NotchIslandAccent::dictaline;
    using Phase = NotchIslandTurnActivity::Phase;
    switch (activity.phase) {
    case Phase::idle:
    case Phase::recording:
        state.row = NotchIslandRecordingRow{activity.attachmentCount, activity.remainingRecordingSeconds,
                                            activity.validationHint, std::nullopt};
        state.showsCloseControl = true;
        break;
    case Phase::processing: {
        NotchIslandProcessingRow row;
        const QString processing = loc.t(QStringLiteral("widget.processing"));
        if (activity.target) row.appIcon = activity.target->icon;
        row.shortLabel = activity.target ? activity.target->shortName : processing;
        row.accessibilityLabel = activity.target ? activity.target->targetAppName : processing;
        row.progress = activity.progress;
        row.isOverEstimate = activity.isOverEstimate;
        state.row = row;
        state.showsCloseControl = true;
        break;
    }
    case Phase::delivered: {
        const QString format = loc.t(QStringLiteral("widget.dictalineDelivered"));
        const QString name = activity.target ? activity.target->shortName : loc.t(QStringLiteral("widget.dictaline"));
        const QString spoken =
            activity.target && !activity.target->targetAppName.isEmpty() ? activity.target->targetAppName : name;
        state.row = NotchIslandTerminalRow{QStringLiteral("checkmark.circle.fill"),
                                           fill(format, name),
                                           fill(format, spoken),
                                           NotchIslandTerminalRow::Style::success,
                                           true,
                                           1.0};
        state.showsCloseControl = false;
        break;
    }
    case Phase::resultReady:
        showResultReadyRow(state, loc);
        break;
    case Phase::cancelled: {
        const QString text = loc.t(QStringLiteral("widget.dictalineCancelled"));
        state.row = NotchIslandTerminalRow{QStringLiteral("xmark.circle"),         text,  text,
                                           NotchIslandTerminalRow::Style::neutral, false, 0};
        state.showsCloseControl = false;
        break;
    }
    }

    // A delivered turn's result stays retained for redelivery, but only a result that found no
    // input is offered as kept: its panel opens by itself once per turn, and once shown its row
    // outlives the activity session's reset while nothing records. Once the kept text went in
    // (Deliver again), the card goes and the row says where it went, as for a delivered turn.
    keptResultSettled_ = false;
    sources_->expireRetainedResultIfNeeded();
    const auto retained = sources_->retainedResult();
    if (retained && !sources_->isRecording()) {
        if (presentedRetainedTurn_ == retained->turn && keptResultWentIn(*retained)) {
            if (expansion_ == Expansion::retainedResult) expansion_ = Expansion::none;
            keptResultSettled_ = activity.phase == Phase::idle;
        } else {
            if (activity.phase == Phase::resultReady && presentedRetainedTurn_ != retained->turn) {
                presentedRetainedTurn_ = retained->turn;
                expansion_ = Expansion::retainedResult;
            }
            if (activity.phase == Phase::idle && presentedRetainedTurn_ == retained->turn)
                showResultReadyRow(state, loc);
        }
    }
    state.expansion = makeExpansion();
    return state;
}

bool NotchIslandController::keptResultWentIn(const DictalinePreparedTurnResult& retained) const {
    const DictalineTurnDeliverySession::State turnState = sources_->makeTurnState();
    return turnState.turn == retained.turn &&
           (turnState.lastDispatchEvidence == DictalineDispatchEvidence::dispatched ||
            turnState.lastDispatchEvidence == DictalineDispatchEvidence::strong);
}

NotchIslandState NotchIslandController::makeQuickAnswerState() {
    NotchIslandState state;
    state.accent = NotchIslandAccent::quickAnswer;
    state.showsCloseControl = true;
    const NotchIslandDestinationControl control = makeDestinationControl();
    if (isProcessingPhase_) {
        const QString text = Loc::shared().t(QStringLiteral("island.transcribing"));
        state.row = NotchIslandProcessingRow{std::nullopt, text, text, 0, true, false, control};
    } else {
        NotchIslandRecordingRow row;
        row.attachmentCount = sources_->visibleMaterialCount();
        row.validationHint = sources_->imageValidationHint();
        row.destination = control;
        const int elapsed = sources_->elapsedMs();
        if (elapsed >= 540000) row.countdownSeconds = std::max(0, (570999 - elapsed) / 1000);
        state.row = row;
    }
    state.expansion = makeExpansion();
    return state;
}

NotchIslandExpansion NotchIslandController::makeExpansion() const {
    switch (expansion_) {
    case Expansion::none:
        return {};
    case Expansion::attachments:
        return makeAttachmentsPanel();
    case Expansion::destination:
        return makeDestinationPanel();
    case Expansion::retainedResult:
        if (auto panel = makeRetainedResultPanel()) return *panel;
        return {};
    }
    return {};
}

NotchIslandAttachmentsPanel NotchIslandController::makeAttachmentsPanel() const {
    const Loc& loc = Loc::shared();
    QList<DLMaterial> items;
    for (const DLMaterial& material : sources_->materials())
        if (!isOcr(material)) items << material;
    const int n = int(items.size());
    const int pageSize = std::clamp(NotchIslandLayout::fittingCount(366, 44, 8) * 2, 2, 6);

    NotchIslandAttachmentsPanel panel;
    panel.pageCount = std::max(1, (n + pageSize - 1) / pageSize);
    panel.pageIndex = std::clamp(attachmentsPageIndex_, 0, panel.pageCount - 1);
    const int start = panel.pageIndex * pageSize;
    const int end = std::min(start + pageSize, n);
    for (int i = start; i < end; ++i) panel.items << attachmentItem(items.at(i));
    panel.title = fill(loc.t(QStringLiteral("island.attachmentsTitle")), n);
    panel.totalCount = n;
    panel.rangeLabel =
        n == 0 ? loc.t(QStringLiteral("island.noAttachments"))
               : QString::number(start + 1) + u'–' + QString::number(end) + QStringLiteral(" / ") + QString::number(n);
    return panel;
}

NotchIslandAttachmentItem NotchIslandController::attachmentItem(const DLMaterial& material) {
    const Loc& loc = Loc::shared();
    const DLMaterialType& type = material.type;
    const QFileInfo file(type.filePath);
    NotchIslandAttachmentItem item;
    item.id = uuidUpper(material.id);
    switch (type.kind) {
    case DLMaterialType::Kind::screenshot:
        item.systemImage = QStringLiteral("photo");
        item.title = file.fileName();
        item.subtitle = loc.t(QStringLiteral("island.attachmentScreenshot"));
        break;
    case DLMaterialType::Kind::selectedText:
        item.systemImage = QStringLiteral("text.quote");
        item.title = trimmedWhitespaceAndNewlines(type.text);
        item.subtitle = type.source ? *type.source : loc.t(QStringLiteral("widget.selectedText"));
        break;
    case DLMaterialType::Kind::ocrText:
        item.systemImage = QStringLiteral("text.viewfinder");
        item.title = trimmedWhitespaceAndNewlines(type.text);
        item.subtitle = type.source ? *type.source : loc.t(QStringLiteral("island.attachmentScreenshot"));
        break;
    case DLMaterialType::Kind::imageFile:
    case DLMaterialType::Kind::fileReference:
        item.systemImage = QStringLiteral("doc");
        item.title = file.fileName();
        item.subtitle = QFileInfo(file.path()).fileName();
        break;
    }
    return item;
}

std::optional<QString> NotchIslandController::destinationShortcut() const {
    const QString text = sources_->destinationHotkey().value_or(HotkeyManager::defaultQADestinationHotkey);
    const auto name = sources_->readHotkeyName(text);
    if (!name) return std::nullopt;
    return hotkeyLabel(name->first);
}

NotchIslandDestinationPanel NotchIslandController::makeDestinationPanel() const {
    NotchIslandDestinationPanel panel;
    panel.newConversationProviders = sources_->newConversationProviders();
    if (!panel.newConversationProviders.isEmpty() &&
        panel.newConversationProviders.first() != QuickAnswerProviderID::ostrelBackend) {
        const QuickAnswerProviderID first = panel.newConversationProviders.first();
        if (const auto dir = sources_->defaultWorkingDirectory(first))
            panel.workspaceHint = homeAbbreviatedPath(*dir, QDir::homePath());
    }
    if (const auto shortcut = destinationShortcut())
        panel.confirmHint = fill(Loc::shared().t(QStringLiteral("island.confirmHint")), *shortcut);

    const QList<QuickAnswerDestinationEntry> entries = sources_->filteredEntries();
    const QList<QuickAnswerDestinationEntry> shown = entries.mid(0, std::max(sources_->visibleLimit(), 0));
    panel.page = quickAnswerConversationPage(shown, 0, std::max<int>(int(shown.size()), 1));

    const QuickAnswerDestinationSelectionState selection = sources_->destinationState();
    panel.query = sources_->destinationQuery();
    panel.highlighted = selection.highlighted;
    panel.committed = selection.committed;
    panel.directoryStatus = sources_->directoryStatusText();
    panel.showsOtherSessions = sources_->showsOtherSessions();
    panel.matchingCount = int(entries.size());
    panel.hasMoreSessions = shown.size() < entries.size();
    for (QuickAnswerProviderID provider : panel.newConversationProviders) {
        if (provider == QuickAnswerProviderID::ostrelBackend) continue;
        if (const auto dir = sources_->defaultWorkingDirectory(provider))
            panel.providerWorkspaces.insert(provider, homeAbbreviatedPath(*dir, QDir::homePath()));
    }
    return panel;
}

NotchIslandDestinationControl NotchIslandController::makeDestinationControl() const {
    const Loc& loc = Loc::shared();
    const QuickAnswerDestinationSelectionState selection = sources_->destinationState();
    const QuickAnswerDestination shown = selection.frozen.value_or(selection.committed);

    NotchIslandDestinationControl control;
    QString text;
    switch (shown.kind) {
    case QuickAnswerDestination::Kind::newConversation:
        control.label = {QuickAnswerDestinationLabel::Kind::newConversation, shown.providerID, {}};
        text = displayName(shown.providerID) + QStringLiteral(" · ") + loc.t(QStringLiteral("island.newConversation"));
        break;
    case QuickAnswerDestination::Kind::existing: {
        const auto entry = sources_->entry(shown.conversationGroupID);
        const QString title = entry ? entry->title : shown.conversationGroupID;
        control.label = {QuickAnswerDestinationLabel::Kind::existing, shown.providerID, title};
        text = displayName(shown.providerID) + QStringLiteral(" · ") + title;
        break;
    }
    case QuickAnswerDestination::Kind::automatic:
        control.label = {};
        text = loc.t(QStringLiteral("island.destinationAutomatic"));
        break;
    }
    control.isMenuOpen = selection.isMenuOpen;
    if (selection.frozen) {
        control.mode = NotchIslandDestinationControl::Mode::frozen;
        control.accessibilityDetail = text;
    } else {
        control.mode = NotchIslandDestinationControl::Mode::selectable;
        control.accessibilityDetail = shown.kind == QuickAnswerDestination::Kind::automatic
                                          ? loc.t(QStringLiteral("island.chooseConversationHelp"))
                                          : text;
        control.shortcutLabel = destinationShortcut();
    }
    return control;
}

std::optional<NotchIslandRetainedResultPanel> NotchIslandController::makeRetainedResultPanel() const {
    // Read without publishing: a refresh must never itself change what it observes.
    sources_->expireRetainedResultIfNeeded();
    const auto retained = sources_->retainedResult();
    if (!retained) return std::nullopt;
    const DictalineTurnDeliverySession::State turnState = sources_->makeTurnState();
    const bool matches = turnState.turn == retained->turn;

    NotchIslandRetainedResultPanel panel;
    panel.title = Loc::shared().t(QStringLiteral("island.retained.title"));
    panel.text = retained->displayText;
    panel.exportDraft = retained->exportDraft.value_or(retained->displayText);
    panel.turn = retained->turn;
    const auto visible = std::count_if(retained->materials.begin(), retained->materials.end(),
                                       [](const DLMaterial& m) { return !isOcr(m); });
    if (visible > 0)
        panel.materialSummary = fill(Loc::shared().t(QStringLiteral("island.attachmentsCount")), int(visible));
    if (matches) panel.actionToken = turnState.actionToken;
    using Action = DictalineTurnDeliverySession::Action;
    // A text that went in is never offered to be delivered again.
    const bool offers = matches && !keptResultWentIn(*retained);
    panel.canDeliverToCurrentInput = offers && turnState.allowedActions.contains(Action::acceptCurrentInput);
    panel.canRedeliver = offers && turnState.allowedActions.contains(Action::retryDelivery);
    panel.lineCount = NotchIslandLayout::retainedLineCapacity(panel.materialSummary.has_value(), 460);
    return panel;
}

// ---- Actions ----

void NotchIslandController::handle(const NotchIslandAction& action) {
    assertMainThread();
    if (!sources_) return;
    using Kind = NotchIslandAction::Kind;
    switch (action.kind) {
    case Kind::attachmentsPage:
        attachmentsPageIndex_ = std::max(action.page, 0);
        break;
    case Kind::highlightDestination:
        sources_->highlight(action.destination);
        break;
    case Kind::commitDestination:
        if (!action.destination) return;
        sources_->commit(*action.destination);
        if (!sources_->destinationState().isMenuOpen) expansion_ = Expansion::none;
        break;
    case Kind::destinationSearch:
        sources_->setQuery(action.text);
        break;
    case Kind::destinationPage:
        sources_->setPage(action.page);
        break;
    case Kind::openDestinationSource:
        sources_->openSource(action.text);
        return;
    case Kind::copyRetainedResult:
        if (!action.text.isEmpty()) {
            Pasteboard& pasteboard = Platform::shared().pasteboard();
            pasteboard.clearContents();
            pasteboard.setString(action.text);
        }
        return;
    case Kind::deliverRetainedToCurrentInput:
        if (action.token) sources_->acceptCurrentInput(*action.token);
        break;
    case Kind::redeliverRetainedResult:
        if (action.token) sources_->retryDelivery(*action.token);
        break;
    case Kind::closeOrCancel:
        if (expansion_ != Expansion::none) {
            closeExpansion();
        } else if (sources_->isRecording()) {
            sources_->cancelRecording();
        } else {
            sources_->cancelProcessing();
        }
        return;
    case Kind::toggleAttachments:
        if (!mode_) return;
        expansion_ = expansion_ == Expansion::attachments ? Expansion::none : Expansion::attachments;
        attachmentsPageIndex_ = 0;
        sources_->closeMenu();
        break;
    case Kind::toggleDestinationMenu:
        if (mode_ != Mode::quickAnswer || sources_->destinationState().frozen) return;
        if (expansion_ == Expansion::destination) {
            closeExpansion();
            return;
        }
        expansion_ = Expansion::destination;
        sources_->openMenu();
        break;
    case Kind::toggleOtherSessions:
        sources_->toggleOtherSessions();
        break;
    case Kind::showMoreSessions:
        sources_->setVisibleLimit(sources_->visibleLimit() + 24);
        break;
    }
    refresh();
}

} // namespace ostrel
