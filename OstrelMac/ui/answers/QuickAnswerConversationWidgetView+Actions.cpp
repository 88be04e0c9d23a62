// The conversation widget's footers (the action footer with its notice line, "Check again" and
// action bar, or the running footer), the header controls' choices and their notice, and the
// hand-off of a conversation to the agent's own application.

#include "foundation/Loc.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "providers/ProviderHandoff.h"
#include "providers/QuickAnswerApprovalCatalog.h"
#include "providers/QuickAnswerModelSelection.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/MainActor.h"
#include "runtime/Text.h"
#include "ui/answers/QuickAnswerProviderRunningFooter.h"
#include "ui/parts/Palette.h"
#include "ui/widgets/ResultWidgetViews.h"
#include "ui/widgets/WidgetStyle.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using Provider = QuickAnswerProviderID;

QString t(const char* key) { return Loc::shared().t(QString::fromLatin1(key)); }

// The text of `widget`, padded on its sides and above.
QWidget* padded(QWidget* widget, int top, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(18, top, 18, 0);
    layout->addWidget(widget, 0, Qt::AlignLeft);
    widget->setParent(box);
    return box;
}

} // namespace

// ---- Derived ----

QuickAnswerConversationWidgetView::HandoffCopy QuickAnswerConversationWidgetView::handoffCopy() const {
    return {t("codex.handoff.open"), t("codex.handoff.title"), t("codex.handoff.message"), t("codex.handoff.confirm"),
            t("codex.handoff.failed")};
}

QString QuickAnswerConversationWidgetView::latestAnswerText() const {
    if (!viewModel_ || viewModel_->turns.get().isEmpty()) return {};
    const std::shared_ptr<QAStreamViewModel>& stream = viewModel_->turns.get().last().streamVM;
    return stream ? stream->answer.get() : QString();
}

bool QuickAnswerConversationWidgetView::canCopyLatestAnswer() const {
    return !trimmedWhitespaceAndNewlines(latestAnswerText()).isEmpty() && viewModel_ && !viewModel_->isStreaming.get();
}

QList<QAWidgetAction> QuickAnswerConversationWidgetView::footerLeadingActions() {
    if (!onDownloadAudio_) return {};
    return {QAWidgetAction{QUuid::createUuid(), QStringLiteral("arrow.down.circle"), t("widget.downloadAudio"),
                           QAWidgetActionButton::Role::normal, std::nullopt, [this] { downloadAudio(); }}};
}

QList<QAWidgetAction> QuickAnswerConversationWidgetView::footerTrailingActions() {
    if (!viewModel_ || !viewModel_->canContinueInProvider()) return {};
    return {QAWidgetAction{QUuid::createUuid(), QString(), handoffCopy().button, QAWidgetActionButton::Role::primary,
                           viewModel_->modelSelection.get().providerID, [this] { setShowContinueConfirmation(true); }}};
}

QuickAnswerConversationWidgetView::FooterKind QuickAnswerConversationWidgetView::footerKind() const {
    if (!viewModel_ || !viewModel_->isStreaming.get()) return FooterKind::action;
    if (viewModel_->modelSelection.get().providerID == Provider::ostrelBackend) return FooterKind::none;
    for (const QuickAnswerConversationTurn& turn : viewModel_->turns.get())
        if (turn.streamVM && turn.streamVM->isStreaming.get()) return FooterKind::running;
    return FooterKind::none;
}

std::optional<QString> QuickAnswerConversationWidgetView::noticeText() const {
    if (switchedModelNotice_) return switchedModelNotice_;
    return viewModel_ ? viewModel_->providerNotice.get() : std::nullopt;
}

// ---- Footer ----

void QuickAnswerConversationWidgetView::refreshFooter() {
    const FooterKind kind = footerKind();
    std::shared_ptr<QAStreamViewModel> runningStream;
    if (kind == FooterKind::running)
        for (const QuickAnswerConversationTurn& turn : viewModel_->turns.get())
            if (turn.streamVM && turn.streamVM->isStreaming.get()) {
                runningStream = turn.streamVM;
                break;
            }
    // The footer is rebuilt only when what it shows changed: a rebuild under the pointer would
    // eat a click, and the running footer follows its stream model by itself.
    QStringList parts{QString::number(int(kind))};
    if (kind == FooterKind::running) {
        parts << QString::number(quintptr(runningStream.get()));
    } else if (kind == FooterKind::action && viewModel_) {
        const QuickAnswerConversationViewModel& vm = *viewModel_;
        parts << noticeText().value_or(QStringLiteral("\u0000")) << QString::number(vm.catalogUnavailable.get())
              << QString::number(canCopyLatestAnswer()) << QString::number(editingQuestionTurnId_.has_value())
              << QString::number(bool(vm.reaskAction) || bool(onReask_))
              << QString::number(int(vm.modelSelection.get().providerID)) << QString::number(vm.canContinueInProvider())
              << Loc::shared().language.get();
    }
    const QString signature = parts.join(QChar(0x1F));
    if (signature == footerSignature_ && (kind != FooterKind::action || bar_)) return;
    footerSignature_ = signature;

    while (QLayoutItem* item = footerColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    notice_ = nullptr;
    recheck_ = nullptr;
    bar_ = nullptr;
    running_ = nullptr;
    footerRule_->setVisible(kind != FooterKind::none);
    footer_->setVisible(kind != FooterKind::none);
    footer_->setAutoFillBackground(kind == FooterKind::action);
    if (kind == FooterKind::action) {
        QPalette palette = footer_->palette();
        palette.setColor(QPalette::Window, QColor(255, 255, 255, int(0.72 * 255)));
        footer_->setPalette(palette);
        rebuildActionFooter();
    } else if (kind == FooterKind::running) {
        running_ = new QuickAnswerProviderRunningFooter(runningStream, onDownloadAudio_, footer_);
        footerColumn_->addWidget(running_);
    }
}

void QuickAnswerConversationWidgetView::rebuildActionFooter() {
    if (!viewModel_) return;
    const QuickAnswerConversationViewModel& vm = *viewModel_;
    if (const std::optional<QString> text = noticeText()) {
        auto* label = new QLabel(*text);
        label->setObjectName(QStringLiteral("notice"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(widgetFont(11, QFont::Normal));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Palette::slate400());
        label->setPalette(palette);
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QWidget* row = padded(label, 8, footer_);
        row->layout()->setAlignment(label, Qt::Alignment());
        footerColumn_->addWidget(row);
        notice_ = label;
    }
    if (vm.catalogUnavailable.get() && !vm.isStreaming.get()) {
        auto* button = new QPushButton(t("settings.codexRecheck"));
        button->setObjectName(QStringLiteral("recheckModels"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(widgetFont(11, QFont::Normal));
        button->setStyleSheet(QStringLiteral("QPushButton { color: #2D5BFF; border: none; padding: 0; }"));
        connect(button, &QPushButton::clicked, this, [this] { recheckModelCatalog(); });
        footerColumn_->addWidget(padded(button, 6, footer_));
        recheck_ = button;
    }
    const bool editing = editingQuestionTurnId_.has_value();
    const bool agent = vm.modelSelection.get().providerID != Provider::ostrelBackend;
    QAWidgetActionBar::Options options;
    options.leadingActions = footerLeadingActions();
    options.trailingActions = footerTrailingActions();
    options.canCopy = !editing && canCopyLatestAnswer();
    options.copied = {this, [this] { return copied_; },
                      [this](bool copied) {
                          copied_ = copied;
                          if (bar_) bar_->refreshCopied();
                      }};
    options.onCopy = [this] { copyLatestAnswer(); };
    if (!editing && (vm.reaskAction || onReask_)) options.onReask = [this] { reask(); };
    if (agent) options.reaskLabel = t("widget.reaskWithCodex");
    options.reaskRole =
        vm.canContinueInProvider() ? QAWidgetActionButton::Role::normal : QAWidgetActionButton::Role::primary;
    bar_ = new QAWidgetActionBar(std::move(options), footer_);
    footerColumn_->addWidget(bar_);
}

void QuickAnswerConversationWidgetView::copyLatestAnswer() {
    Pasteboard& pasteboard = Platform::shared().pasteboard();
    pasteboard.clearContents();
    pasteboard.setString(latestAnswerText());
}

void QuickAnswerConversationWidgetView::recheckModelCatalog() {
    if (!viewModel_) return;
    spawn([model = std::weak_ptr(viewModel_)]() -> QCoro::Task<void> {
        const std::shared_ptr<QuickAnswerConversationViewModel> vm = model.lock();
        if (!vm) co_return;
        auto retry = vm->retryModelCatalog();
        co_await std::move(retry);
    });
}

void QuickAnswerConversationWidgetView::setNotice(std::optional<QString> notice) {
    switchedModelNotice_ = std::move(notice);
    refreshFooter();
}

// ---- Header controls ----

void QuickAnswerConversationWidgetView::chooseModel(const QuickAnswerModelSelection& selection) {
    if (!viewModel_) return;
    if (selection.providerID != viewModel_->modelSelection.get().providerID) return;
    viewModel_->applyModelSelection(selection);
    viewModel_->setModelMode(QuickAnswerModelMode::manual);
    // Only a selection the conversation took is announced.
    if (!(viewModel_->modelSelection.get() == selection)) return;
    QString notice = t("widget.modelSwitchedPrefix") + QLatin1Char(' ') + selection.modelDisplayName;
    if (const std::optional<QString> effort = QuickAnswerModelCatalog::effortDisplayName(selection.effort))
        notice += QStringLiteral(" \u00B7 ") + *effort;
    setNotice(notice);
}

void QuickAnswerConversationWidgetView::useAutomaticEffort() {
    if (!viewModel_) return;
    viewModel_->setModelMode(QuickAnswerModelMode::automatic);
    viewModel_->providerNotice.set(std::nullopt);
    setNotice(t("codex.modelPicker.automatic"));
}

void QuickAnswerConversationWidgetView::useProviderDefaultModel() {
    if (!viewModel_) return;
    // Stored as "fixed", like a chosen model.
    viewModel_->setModelMode(QuickAnswerModelMode::manual);
    viewModel_->providerNotice.set(std::nullopt);
    setNotice(t("codex.modelPicker.followDefault"));
}

void QuickAnswerConversationWidgetView::chooseApprovalMode(const QuickAnswerApprovalMode& mode) {
    if (!viewModel_) return;
    const Provider provider = viewModel_->modelSelection.get().providerID;
    viewModel_->selectApprovalMode(mode);
    // A mode the conversation refused (not selectable with this model) is not announced.
    const QuickAnswerApprovalMode wanted = QuickAnswerApprovalCatalog::catalog(provider).mappedLegacy(mode);
    if (!(viewModel_->approvalMode.get() == wanted)) return;
    setNotice(t("widget.approvalSwitchedPrefix") + QLatin1Char(' ') +
              Loc::shared().t(QuickAnswerApprovalCatalog::displayName(wanted, provider)));
}

// ---- Continue in the agent's application ----

void QuickAnswerConversationWidgetView::setShowContinueConfirmation(bool shown) {
    showContinueConfirmation_ = shown;
    refreshAlert();
}

void QuickAnswerConversationWidgetView::refreshAlert() {
    if (!showContinueConfirmation_) {
        if (alert_) {
            QMessageBox* closing = alert_;
            alert_ = nullptr;
            closing->hide();
            closing->deleteLater();
        }
        return;
    }
    const HandoffCopy copy = handoffCopy();
    if (!alert_) {
        alert_ = new QMessageBox(this);
        alert_->setObjectName(QStringLiteral("continueConfirmation"));
        alert_->setWindowModality(Qt::WindowModal);
        alert_->setTextFormat(Qt::PlainText);
        QPushButton* cancel = alert_->addButton(QString(), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancel"));
        QPushButton* confirm = alert_->addButton(QString(), QMessageBox::AcceptRole);
        confirm->setObjectName(QStringLiteral("confirm"));
        alert_->setDefaultButton(confirm);
        alert_->setEscapeButton(cancel);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelContinue(); });
        connect(confirm, &QPushButton::clicked, this, [this] { confirmContinue(); });
        // Closed by the window system (Escape included): dismissed like Cancel.
        connect(alert_, &QMessageBox::rejected, this, [this] {
            if (showContinueConfirmation_) setShowContinueConfirmation(false);
        });
        alert_->open();
    }
    alert_->setText(copy.title);
    alert_->setInformativeText(copy.message);
    if (auto* cancel = alert_->findChild<QPushButton*>(QStringLiteral("cancel"))) cancel->setText(t("widget.cancel"));
    if (auto* confirm = alert_->findChild<QPushButton*>(QStringLiteral("confirm"))) confirm->setText(copy.confirm);
}

void QuickAnswerConversationWidgetView::cancelContinue() { setShowContinueConfirmation(false); }

void QuickAnswerConversationWidgetView::confirmContinue() {
    const QString failed = handoffCopy().failed;
    setShowContinueConfirmation(false);
    spawn([self = QPointer(this), failed]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto handoff = self->continueInProvider(failed);
        co_await std::move(handoff);
    });
}

QCoro::Task<void> QuickAnswerConversationWidgetView::continueInProvider(QString failedText) {
    assertMainThread();
    QPointer self(this);
    const std::shared_ptr<QuickAnswerConversationViewModel> model = viewModel_;
    if (!model) co_return;
    std::optional<QuickAnswerHandoffTarget> target;
    try {
        auto ask = model->handoffTarget();
        target = co_await std::move(ask);
    } catch (...) {
        target.reset(); // shown as the failure text, not as the error
    }
    if (!self) co_return;
    if (!target || !openHandoffTarget(*target, Platform::shared().workspace())) {
        setNotice(failedText);
        co_return;
    }
    setNotice(std::nullopt);
    requestClose();
}

} // namespace ostrel
