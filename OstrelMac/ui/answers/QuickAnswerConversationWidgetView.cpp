// The conversation widget's card: header with the provider controls, status row, the turn list
// and the footer slot; the host window and the selection monitor that follows it.

#include "foundation/Loc.h"
#include "providers/QuickAnswerProviderChoice.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/QuickAnswerConversationViewModel.h"
#include "runtime/Executor.h"
#include "runtime/MainActor.h"
#include "ui/answers/ProviderApprovalControls.h"
#include "ui/answers/ProviderModelPickers.h"
#include "ui/answers/QuickAnswerInternalSelectionMonitor.h"
#include "ui/answers/QuickAnswerTurnView.h"
#include "ui/mainwindow/WindowAccessor.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/ResultWidgetViews.h"
#include "ui/widgets/WidgetPanel.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {

using Provider = QuickAnswerProviderID;

// The sparkles on a tinted disc at the header's start.
class HeaderIcon final : public QWidget {
public:
    explicit HeaderIcon(QWidget* parent) : QWidget(parent) { setFixedSize(34, 34); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accentBlue(0.12));
        p.drawEllipse(QRectF(rect()));
        SymbolTable::paint(p, QStringLiteral("sparkles"), 15, QRectF(rect()), Palette::accentBlue());
    }
};

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

void setWindowMovable(QWidget* window, bool movable) {
    if (auto* panel = qobject_cast<WidgetPanel*>(window)) panel->setMovableByWindowBackground(movable);
}

const QString middleDot = QStringLiteral("\u00B7");

} // namespace

QuickAnswerConversationWidgetView::QuickAnswerConversationWidgetView(
    std::shared_ptr<QuickAnswerConversationViewModel> viewModel, std::function<void()> onClose,
    std::function<void()> onDownloadAudio, std::function<void()> onReask, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), onClose_(std::move(onClose)),
      onDownloadAudio_(std::move(onDownloadAudio)), onReask_(std::move(onReask)) {
    setMinimumSize(520, 340);
    Loc& loc = Loc::shared();
    selectionMonitor_ = new QuickAnswerInternalSelectionMonitor(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // ---- Header ----
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 14, 14, 14);
    headerRow->setSpacing(12);
    headerRow->addWidget(new HeaderIcon(header));
    // The product's name, not a text of the tables.
    auto* title = new QLabel(QStringLiteral("QuickAnswer"), header);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(widgetFont(17, QFont::DemiBold));
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setTextColor(title, Palette::slate800());
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    controls_ = new QWidget(header);
    auto* controlsRow = new QHBoxLayout(controls_);
    controlsRow->setContentsMargins(0, 0, 0, 0);
    controlsRow->setSpacing(12);
    noModels_ = new QLabel(controls_);
    noModels_->setObjectName(QStringLiteral("noCompatibleModels"));
    noModels_->setFont(widgetFont(12, QFont::Medium));
    setTextColor(noModels_, Palette::slate500());
    controlsRow->addWidget(noModels_);
    picker_ = new ProviderConversationModelPicker(loc, ModelPickerConfig{}, controls_);
    controlsRow->addWidget(picker_);
    approvalMenu_ = new ProviderApprovalModeMenu(loc, ApprovalControlsConfig{}, controls_);
    controlsRow->addWidget(approvalMenu_);
    headerRow->addWidget(controls_);
    auto* close = new SymbolButton(QStringLiteral("xmark"), 15, Palette::slate400(), QSize(30, 30), header);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QAbstractButton::clicked, this, [this] { requestClose(); });
    headerRow->addWidget(close);
    column->addWidget(header);

    // ---- Status row ----
    statusRow_ = new QWidget(this);
    statusRow_->setObjectName(QStringLiteral("statusRow"));
    auto* statusLine = new QHBoxLayout(statusRow_);
    statusLine->setContentsMargins(18, 0, 18, 10);
    statusLine->setSpacing(6);
    const QFont statusFont = widgetFont(11, QFont::Normal);
    statusProvider_ = new LineText(statusFont, Palette::slate500(), statusRow_);
    statusState_ = new LineText(statusFont, Palette::slate500(), statusRow_);
    statusTitle_ = new LineText(statusFont, Palette::slate500(), statusRow_);
    // The title gives up its width first.
    statusTitle_->setElides(true);
    statusTitle_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    statusLine->addWidget(statusProvider_);
    for (LineText* text : {statusState_, statusTitle_}) {
        auto* dot = new LineText(statusFont, Palette::slate500(), statusRow_);
        dot->setText(middleDot);
        statusLine->addWidget(dot);
        statusLine->addWidget(text);
    }
    statusLine->addStretch(1);
    column->addWidget(statusRow_);

    column->addWidget(hairline(Palette::slate200(), this));

    // ---- Turns ----
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("turnScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showScrollBarWhileNeeded(scroll_);
    scroll_->viewport()->setAutoFillBackground(true);
    {
        QPalette palette = scroll_->viewport()->palette();
        palette.setColor(QPalette::Window, Palette::slate50());
        scroll_->viewport()->setPalette(palette);
    }
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    turnColumn_ = new QVBoxLayout(content);
    turnColumn_->setContentsMargins(18, 16, 18, 16);
    turnColumn_->setSpacing(14);
    turnColumn_->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    // ---- Footer ----
    footerRule_ = hairline(Palette::slate200(), this);
    column->addWidget(footerRule_);
    footer_ = new QWidget(this);
    footer_->setObjectName(QStringLiteral("footer"));
    footerColumn_ = new QVBoxLayout(footer_);
    footerColumn_->setContentsMargins(0, 0, 0, 0);
    footerColumn_->setSpacing(0);
    column->addWidget(footer_);

    new WindowAccessor(this, [this](QWidget* window) { setHostWindow(window); });
    if (viewModel_) {
        connect(viewModel_.get(), &ObservableObject::changed, this, [this] {
            refresh();
            scrollToNewestTurn();
        });
    }
    connect(&loc, &ObservableObject::changed, this, [this] { refresh(); });
    refresh();
}

QuickAnswerConversationWidgetView::~QuickAnswerConversationWidgetView() {
    if (appearanceTask_) appearanceTask_->cancel();
    setWindowMovable(hostWindow_, true);
}

void QuickAnswerConversationWidgetView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintResultCard(p, QRectF(rect()), 16);
}

void QuickAnswerConversationWidgetView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!viewModel_ || appearanceTask_) return;
    appearanceTask_ = spawn([model = std::weak_ptr(viewModel_)](CancellationToken token) -> QCoro::Task<void> {
        const std::shared_ptr<QuickAnswerConversationViewModel> shown = model.lock();
        if (!shown || token.isCancelled()) co_return;
        auto load = shown->loadModelCatalog();
        co_await std::move(load);
    });
}

void QuickAnswerConversationWidgetView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    disappear();
}

void QuickAnswerConversationWidgetView::disappear() {
    if (appearanceTask_) appearanceTask_->cancel();
    appearanceTask_.reset();
    setWindowMovable(hostWindow_, true);
    selectionMonitor_->stop();
    if (viewModel_) viewModel_->cancelMCPStatusTask();
}

void QuickAnswerConversationWidgetView::setHostWindow(QWidget* window) {
    if (window == hostWindow_) return;
    hostWindow_ = window;
    selectionMonitor_->start(window, viewModel_ ? viewModel_->sessionId.get() : QString());
}

void QuickAnswerConversationWidgetView::setSelectableContentHover(bool hovering) {
    // Dragging over selectable text selects it instead of moving the panel.
    setWindowMovable(hostWindow_, !hovering);
}

void QuickAnswerConversationWidgetView::requestClose() {
    if (onClose_) onClose_();
}

void QuickAnswerConversationWidgetView::downloadAudio() {
    if (onDownloadAudio_) onDownloadAudio_();
}

void QuickAnswerConversationWidgetView::reask() {
    if (viewModel_ && viewModel_->reaskAction) {
        const auto action = viewModel_->reaskAction;
        action();
    } else if (onReask_) {
        onReask_();
    }
}

bool QuickAnswerConversationWidgetView::canEditQuestion(const QuickAnswerConversationTurn& turn) const {
    if (!viewModel_ || viewModel_->isStreaming.get()) return false;
    const QList<QuickAnswerConversationTurn>& turns = viewModel_->turns.get();
    if (turns.isEmpty() || turns.last().id != turn.id) return false;
    if (!viewModel_->reaskEditedQuestionAction) return false;
    return !editingQuestionTurnId_ || *editingQuestionTurnId_ == turn.id;
}

void QuickAnswerConversationWidgetView::setEditing(const QString& turnID, bool editing) {
    if (editing)
        editingQuestionTurnId_ = turnID;
    else if (editingQuestionTurnId_ == turnID)
        editingQuestionTurnId_.reset();
    refresh();
}

QString QuickAnswerConversationWidgetView::statusText() const {
    return statusProvider_->text() + QLatin1Char(' ') + middleDot + QLatin1Char(' ') + statusState_->text() +
           QLatin1Char(' ') + middleDot + QLatin1Char(' ') + statusTitle_->text();
}

QList<QuickAnswerTurnView*> QuickAnswerConversationWidgetView::turnViews() const {
    QList<QuickAnswerTurnView*> views;
    for (int i = 0; i < turnColumn_->count(); ++i)
        if (auto* view = qobject_cast<QuickAnswerTurnView*>(turnColumn_->itemAt(i)->widget())) views << view;
    return views;
}

void QuickAnswerConversationWidgetView::refresh() {
    assertMainThread();
    refreshHeader();
    refreshTurns();
    refreshFooter();
    refreshAlert();
}

void QuickAnswerConversationWidgetView::refreshHeader() {
    const Loc& loc = Loc::shared();
    const QuickAnswerConversationViewModel* vm = viewModel_.get();
    const Provider provider = vm ? vm->modelSelection.get().providerID : Provider::ostrelBackend;
    const bool agent = provider != Provider::ostrelBackend;
    controls_->setVisible(agent);
    statusRow_->setVisible(agent && vm && !vm->turns.get().isEmpty());
    if (!vm) return;
    if (agent) {
        const bool noModels = vm->hasNoCompatibleModels.get();
        noModels_->setVisible(noModels);
        noModels_->setText(loc.t(QStringLiteral("codex.status.noCompatibleModels")));
        picker_->setVisible(!noModels);
        ModelPickerConfig picker;
        picker.provider = provider;
        picker.options = vm->availableModels.get();
        picker.selection = vm->modelSelection.get();
        picker.isEnabled = !vm->isStreaming.get();
        picker.mode = vm->modelMode.get();
        picker.onSelect = [this](const QuickAnswerModelSelection& selection) { chooseModel(selection); };
        picker.onUseAutomatic = [this] { useAutomaticEffort(); };
        picker.onUseProviderDefault = [this] { useProviderDefaultModel(); };
        picker_->setConfig(std::move(picker));
        picker_->setEnabled(!vm->isStreaming.get());
        ApprovalControlsConfig approval;
        approval.provider = provider;
        approval.selection = vm->approvalMode.get();
        approval.modelOption = vm->selectedModelOption();
        approval.mcpStatus = vm->mcpStatus.get();
        approval.onRefreshCapabilities = [this] {
            if (viewModel_) viewModel_->refreshMCPStatus();
        };
        approval.isEnabled = !vm->isStreaming.get();
        approval.onSelect = [this](const QuickAnswerApprovalMode& mode) { chooseApprovalMode(mode); };
        approvalMenu_->setConfig(std::move(approval));
        approvalMenu_->setEnabled(!vm->isStreaming.get());
    }
    if (statusRow_->isVisibleTo(this)) {
        const QString title = vm->destinationTitle();
        statusProvider_->setText(displayName(provider));
        statusState_->setText(loc.t(vm->destinationStatusKey()));
        statusTitle_->setText(title);
        QString help = title;
        if (const std::optional<QString>& session = vm->providerSessionID.get()) help += QLatin1Char('\n') + *session;
        statusRow_->setToolTip(help);
    }
}

void QuickAnswerConversationWidgetView::refreshTurns() {
    if (!viewModel_) return;
    const QList<QuickAnswerConversationTurn>& turns = viewModel_->turns.get();
    const Provider provider = viewModel_->modelSelection.get().providerID;
    QHash<QString, QPointer<QuickAnswerTurnView>> kept;
    QList<QuickAnswerTurnView*> order;
    for (const QuickAnswerConversationTurn& turn : turns) {
        if (kept.contains(turn.id)) continue; // ids are unique; a repeat is not shown twice
        QPointer<QuickAnswerTurnView> view = turnViews_.take(turn.id);
        const QString id = turn.id;
        QuickAnswerTurnView::Callbacks callbacks;
        if (viewModel_->reaskEditedQuestionAction) {
            callbacks.onReaskEditedQuestion = [model = std::weak_ptr(viewModel_)](const QString& turnID,
                                                                                  const QString& question) {
                if (const auto vm = model.lock(); vm && vm->reaskEditedQuestionAction) {
                    const auto action = vm->reaskEditedQuestionAction;
                    action(turnID, question);
                }
            };
        }
        callbacks.onResolveApproval = [this, id](const QuickAnswerApprovalRequest& request,
                                                 QuickAnswerApprovalDecision decision) {
            if (viewModel_) viewModel_->resolveApproval(id, request, decision);
        };
        callbacks.onEditingChanged = [this, id](bool editing) { setEditing(id, editing); };
        callbacks.onSelectableContentHoverChanged = [this](bool hovering) { setSelectableContentHover(hovering); };
        const bool editable = canEditQuestion(turn);
        if (view) {
            view->setCallbacks(std::move(callbacks));
            view->update(turn, provider, editable);
        } else {
            view = new QuickAnswerTurnView(turn, provider, editable, std::move(callbacks), scroll_->widget());
        }
        kept.insert(turn.id, view);
        order << view;
    }
    for (const QPointer<QuickAnswerTurnView>& gone : std::as_const(turnViews_)) delete gone.data();
    turnViews_ = std::move(kept);
    // Lay the views out in turn order, above the closing stretch.
    for (QuickAnswerTurnView* view : order) turnColumn_->removeWidget(view);
    for (int i = 0; i < order.size(); ++i) {
        turnColumn_->insertWidget(i, order[i]);
        order[i]->show();
    }
}

void QuickAnswerConversationWidgetView::scrollToNewestTurn() {
    if (!viewModel_ || viewModel_->turns.get().isEmpty()) return;
    const auto scroll = [self = QPointer(this)] {
        if (!self) return;
        const QList<QuickAnswerTurnView*> views = self->turnViews();
        if (views.isEmpty()) return;
        // The newest turn's bottom edge (with the list's padding) at the bottom of the view.
        QScrollBar* bar = self->scroll_->verticalScrollBar();
        const int bottom = views.last()->geometry().bottom() + 1 + self->turnColumn_->contentsMargins().bottom();
        bar->setValue(std::clamp(bottom - self->scroll_->viewport()->height(), bar->minimum(), bar->maximum()));
    };
    scroll();
    // Once the new content has been laid out the geometry is final.
    if (const std::shared_ptr<Executor> main = Executor::main()) main->post(scroll);
}

} // namespace ostrel
