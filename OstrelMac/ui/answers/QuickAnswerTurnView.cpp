#include "ui/answers/QuickAnswerTurnView.h"

#include "foundation/Loc.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "quickanswer/QAStreamViewModel.h"
#include "quickanswer/render/MarkdownText.h"
#include "runtime/Text.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/answers/ProviderInlineApprovalView.h"
#include "ui/answers/QAWidgetActionButton.h"
#include "ui/answers/QuickAnswerDeliveryFeedbackView.h"
#include "ui/answers/QuickAnswerMaterialChips.h"
#include "ui/answers/QuickAnswerProgressView.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/ProcessingWidgetView.h"
#include "ui/widgets/ResultWidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QString t(const char* key) { return Loc::shared().t(QString::fromLatin1(key)); }

// A symbol on a tinted disc: the person beside a question, the sparkles beside an answer.
class DiscAvatar final : public QWidget {
public:
    DiscAvatar(QString symbol, QColor symbolColor, QColor disc, QWidget* parent)
        : QWidget(parent), symbol_(std::move(symbol)), symbolColor_(std::move(symbolColor)), disc_(std::move(disc)) {
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(disc_);
        p.drawEllipse(QRectF(rect()));
        SymbolTable::paint(p, symbol_, 12, QRectF(rect()), symbolColor_);
    }

private:
    QString symbol_;
    QColor symbolColor_;
    QColor disc_;
};

// A white rounded bubble with a thin outline; its children are laid out by the given column.
class Bubble final : public QWidget {
public:
    Bubble(QColor outline, int spacing, QWidget* parent) : QWidget(parent), outline_(std::move(outline)) {
        column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(spacing);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QVBoxLayout* column = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintShape(p, roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10), Qt::white, outline_, 1);
    }

private:
    QColor outline_;
};

// The pencil's rounded square, drawn under its symbol.
class PencilButton final : public SymbolButton {
public:
    explicit PencilButton(QWidget* parent)
        : SymbolButton(QStringLiteral("pencil"), 12, Palette::slate500(), QSize(26, 26), parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            paintShape(p, roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7), Palette::slate50(),
                       Palette::slate200(), 1);
        }
        SymbolButton::paintEvent(event);
    }
};

void setTextColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

bool wasNotSent(const QAStreamViewModel& stream) {
    const std::optional<QuickAnswerDeliveryRecord>& record = stream.deliveryRecord.get();
    return record && record->stage == QuickAnswerDeliveryRecord::Stage::failed && !record->submittedAt;
}

} // namespace

QuickAnswerTurnView::QuickAnswerTurnView(QuickAnswerConversationTurn turn, QuickAnswerProviderID providerID,
                                         bool canEditQuestion, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), turn_(std::move(turn)), providerID_(providerID), canEditQuestion_(canEditQuestion),
      callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("turn:") + turn_.id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // ---- Question ----
    auto* questionLine = new QHBoxLayout;
    questionLine->setSpacing(10);
    questionLine->addWidget(
        new DiscAvatar(QStringLiteral("person.fill"), Palette::slate500(), Palette::slate200(0.9), this), 0,
        Qt::AlignTop);
    auto* questionBubble = new Bubble(Palette::slate200(0.9), 10, this);
    questionBubble_ = questionBubble->column;
    questionLine->addWidget(questionBubble, 1);
    column->addLayout(questionLine);

    questionRow_ = new QWidget(questionBubble);
    auto* questionRow = new QHBoxLayout(questionRow_);
    questionRow->setContentsMargins(0, 0, 0, 0);
    questionRow->setSpacing(8);
    question_ = new QLabel(questionRow_);
    question_->setObjectName(QStringLiteral("question"));
    question_->setTextFormat(Qt::PlainText);
    question_->setWordWrap(true);
    question_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    question_->setFont(widgetFont(15, QFont::Medium));
    question_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextColor(question_, QPalette::WindowText, Palette::slate900());
    question_->installEventFilter(this);
    questionRow->addWidget(question_, 1, Qt::AlignTop);
    questionRow->addSpacing(8);
    pencil_ = new PencilButton(questionRow_);
    pencil_->setObjectName(QStringLiteral("editQuestion"));
    connect(pencil_, &QAbstractButton::clicked, this, [this] { setEditingQuestion(true); });
    questionRow->addWidget(pencil_, 0, Qt::AlignTop);
    questionBubble_->addWidget(questionRow_);

    editorBox_ = new QWidget(questionBubble);
    auto* editorColumn = new QVBoxLayout(editorBox_);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(8);
    editor_ = new QPlainTextEdit(editorBox_);
    editor_->setObjectName(QStringLiteral("questionEditor"));
    editor_->setPlaceholderText(QString());
    editor_->setFont(widgetFont(15, QFont::Medium));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #F8FAFC; color: #0F172A; border: 1px solid "
                                          "rgba(45, 91, 255, 71); border-radius: 8px; padding: 8px 10px; }"));
    connect(editor_->document(), &QTextDocument::contentsChanged, this, [this] {
        fitEditor();
        if (submit_) submit_->setEnabled(canSubmitEditedQuestion());
    });
    editorColumn->addWidget(editor_);
    auto* editorButtons = new QHBoxLayout;
    editorButtons->setSpacing(8);
    cancel_ = new QAWidgetActionButton(
        QStringLiteral("xmark"), t("widget.cancel"), QAWidgetActionButton::Role::normal, std::nullopt,
        [this] { setEditingQuestion(false); }, editorBox_);
    cancel_->setObjectName(QStringLiteral("cancelEdit"));
    submit_ = new QAWidgetActionButton(
        QStringLiteral("arrow.clockwise"), t("widget.updateAndReask"), QAWidgetActionButton::Role::primary,
        std::nullopt, [this] { submitEditedQuestion(); }, editorBox_);
    submit_->setObjectName(QStringLiteral("submitEdit"));
    editorButtons->addWidget(cancel_);
    editorButtons->addWidget(submit_);
    editorButtons->addStretch(1);
    editorColumn->addLayout(editorButtons);
    questionBubble_->addWidget(editorBox_);
    editorBox_->hide();

    // ---- Answer ----
    auto* answerLine = new QHBoxLayout;
    answerLine->setSpacing(10);
    auto* avatar = new QWidget(this);
    avatar->setFixedSize(28, 28);
    brand_ = new ProviderBrandMark(QuickAnswerProviderID::codex, 28, 7, avatar);
    sparkles_ = new DiscAvatar(QStringLiteral("sparkles"), Palette::accentBlue(), Palette::accentBlue(0.14), avatar);
    answerLine->addWidget(avatar, 0, Qt::AlignTop);
    auto* answerBubble = new Bubble(Palette::accentBlue(0.16), 8, this);
    answerBubble_ = answerBubble->column;
    answerLine->addWidget(answerBubble, 1);
    column->addLayout(answerLine);

    answering_ = new QWidget(answerBubble);
    answering_->setObjectName(QStringLiteral("answering"));
    auto* answeringRow = new QHBoxLayout(answering_);
    answeringRow->setContentsMargins(0, 2, 0, 2);
    answeringRow->setSpacing(8);
    auto* spinner = new SpinnerView(answering_);
    spinner->setAnimating(true);
    answeringRow->addWidget(spinner);
    answeringText_ = new QLabel(t("widget.answering"), answering_);
    QLabel* answeringText = answeringText_;
    answeringText->setFont(widgetFont(14, QFont::Medium));
    setTextColor(answeringText, QPalette::WindowText, Palette::slate500());
    answeringRow->addWidget(answeringText);
    answeringRow->addStretch(1);
    answerBubble_->addWidget(answering_);
    answer_ = new MarkdownText(QString(), answerBubble);
    answer_->setObjectName(QStringLiteral("answer"));
    answer_->installEventFilter(this);
    answerBubble_->addWidget(answer_);
    delivery_ = new QuickAnswerDeliveryFeedbackView(turn_.streamVM, answerBubble);
    answerBubble_->addWidget(delivery_);

    if (turn_.streamVM) connect(turn_.streamVM.get(), &ObservableObject::changed, this, [this] { refreshAnswer(); });
    // A language switch shows every text of the turn in the new language.
    connect(&Loc::shared(), &ObservableObject::changed, this, [this] {
        answeringText_->setText(t("widget.answering"));
        cancel_->setIconAndLabel(QStringLiteral("xmark"), t("widget.cancel"));
        submit_->setIconAndLabel(QStringLiteral("arrow.clockwise"), t("widget.updateAndReask"));
        refreshQuestion();
    });
    refreshQuestion();
    refreshChips();
    refreshAnswer();
}

void QuickAnswerTurnView::update(QuickAnswerConversationTurn turn, QuickAnswerProviderID providerID,
                                 bool canEditQuestion) {
    const bool streamChanged = turn.streamVM != turn_.streamVM;
    turn_ = std::move(turn);
    providerID_ = providerID;
    canEditQuestion_ = canEditQuestion;
    if (streamChanged) {
        // A turn keeps its stream model; a replaced one is followed from here on.
        delete delivery_;
        delivery_ = new QuickAnswerDeliveryFeedbackView(turn_.streamVM, this);
        answerBubble_->insertWidget(answerBubble_->indexOf(answer_) + 1 + (progress_ ? 1 : 0), delivery_);
        if (turn_.streamVM)
            connect(turn_.streamVM.get(), &ObservableObject::changed, this, [this] { refreshAnswer(); });
    }
    refreshQuestion();
    refreshChips();
    refreshAnswer();
}

QuickAnswerMaterialChipRow* QuickAnswerTurnView::chipRow() const { return chips_; }
ProviderAnswerIdentityRow* QuickAnswerTurnView::identityRow() const { return identity_; }
QuickAnswerProgressView* QuickAnswerTurnView::progressView() const { return progress_; }
ProviderInlineApprovalView* QuickAnswerTurnView::approvalView() const { return approval_; }

QString QuickAnswerTurnView::displayedQuestion() const {
    return turn_.question.isEmpty() ? t("widget.thinking") : turn_.question;
}

std::optional<QuickAnswerProviderID> QuickAnswerTurnView::answerProvider() const {
    if (!turn_.attribution) return std::nullopt;
    const QuickAnswerProviderID provider = turn_.attribution->selection.providerID;
    if (provider == QuickAnswerProviderID::ostrelBackend) return std::nullopt;
    return provider;
}

QString QuickAnswerTurnView::draftQuestion() const { return editor_->toPlainText(); }

void QuickAnswerTurnView::setDraftQuestion(const QString& text) { editor_->setPlainText(text); }

bool QuickAnswerTurnView::canSubmitEditedQuestion() const {
    return !trimmedWhitespaceAndNewlines(draftQuestion()).isEmpty();
}

void QuickAnswerTurnView::setEditingQuestion(bool editing) {
    // The editor starts from the question itself: the "Thinking…" placeholder is not a question
    // anybody asked, and submitting it unchanged would ask it.
    setDraftQuestion(turn_.question);
    isEditingQuestion_ = editing;
    refreshQuestion();
    if (editing) editor_->setFocus();
    if (callbacks_.onEditingChanged) callbacks_.onEditingChanged(editing);
}

void QuickAnswerTurnView::submitEditedQuestion() {
    const QString trimmed = trimmedWhitespaceAndNewlines(draftQuestion());
    if (trimmed.isEmpty()) return;
    isEditingQuestion_ = false;
    refreshQuestion();
    const QString id = turn_.id;
    // The callbacks may rebuild the conversation around this view: copy what they need first.
    const Callbacks callbacks = callbacks_;
    if (callbacks.onEditingChanged) callbacks.onEditingChanged(false);
    if (callbacks.onReaskEditedQuestion) callbacks.onReaskEditedQuestion(id, trimmed);
}

void QuickAnswerTurnView::refreshQuestion() {
    question_->setText(displayedQuestion());
    questionRow_->setVisible(!isEditingQuestion_);
    editorBox_->setVisible(isEditingQuestion_);
    pencil_->setVisible(canEditQuestion_ && !isEditingQuestion_);
    pencil_->setToolTip(t("widget.editQuestion"));
    submit_->setEnabled(canSubmitEditedQuestion());
    fitEditor();
}

void QuickAnswerTurnView::refreshChips() {
    if (chips_ && shownChips_ == turn_.chips) return;
    delete chips_;
    shownChips_ = turn_.chips;
    if (turn_.chips.isEmpty()) return;
    chips_ = new QuickAnswerMaterialChipRow(turn_.chips, this);
    questionBubble_->addWidget(chips_);
}

void QuickAnswerTurnView::fitEditor() {
    // Between two and eight lines of text; more scroll inside the field.
    const double line = QFontMetricsF(editor_->font()).lineSpacing() + 3;
    const int lines = std::clamp(int(editor_->document()->documentLayout()->documentSize().height()), 2, 8);
    editor_->setFixedHeight(int(std::ceil(line * lines)) + 2 * 8 + 2);
}

void QuickAnswerTurnView::refreshAnswer() {
    const std::optional<QuickAnswerProviderID> provider = answerProvider();
    brand_->setVisible(provider.has_value());
    if (provider) brand_->setProvider(*provider);
    sparkles_->setVisible(!provider);

    if (provider && turn_.attribution) {
        if (!identity_) {
            identity_ = new ProviderAnswerIdentityRow(Loc::shared(), *turn_.attribution, this);
            answerBubble_->insertWidget(0, identity_);
        } else {
            identity_->setAttribution(*turn_.attribution);
        }
    } else {
        delete identity_;
    }

    const QAStreamViewModel* stream = turn_.streamVM.get();
    const QString answer = stream ? stream->answer.get() : QString();
    const bool streaming = stream && stream->isStreaming.get();
    const std::optional<QuickAnswerProgress> progress =
        stream ? stream->providerProgress.get() : std::optional<QuickAnswerProgress>();
    answering_->setVisible(answer.isEmpty() && streaming && !progress);
    answer_->setVisible(!answer.isEmpty());
    answer_->setSource(answer);

    if (progress) {
        const bool notSent = stream && wasNotSent(*stream);
        if (!progress_) {
            progress_ = new QuickAnswerProgressView(Loc::shared(), *progress, !answer.isEmpty(), notSent, this);
            answerBubble_->insertWidget(answerBubble_->indexOf(answer_) + 1, progress_);
        } else {
            progress_->setProgress(*progress, !answer.isEmpty(), notSent);
        }
    } else {
        delete progress_;
    }

    const std::optional<QuickAnswerApprovalRequest> request =
        stream ? stream->pendingCodexApproval.get() : std::optional<QuickAnswerApprovalRequest>();
    if (!request) {
        delete approval_;
        return;
    }
    if (approval_) {
        // The same request keeps its card (and its click guard running); the next one of the
        // queue fills it afresh.
        if (!(approval_->request() == *request)) approval_->setRequest(*request);
        return;
    }
    const QuickAnswerProviderID cardProvider = provider.value_or(providerID_);
    const auto resolve = [this](QuickAnswerApprovalDecision decision) {
        if (!approval_ || !callbacks_.onResolveApproval) return;
        const QuickAnswerApprovalRequest shown = approval_->request();
        const auto onResolve = callbacks_.onResolveApproval;
        onResolve(shown, decision);
    };
    approval_ = new ProviderInlineApprovalView(
        cardProvider, *request, [resolve] { resolve(QuickAnswerApprovalDecision::allowOnce); },
        [resolve] { resolve(QuickAnswerApprovalDecision::decline); }, this);
    answerBubble_->addWidget(approval_);
}

bool QuickAnswerTurnView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == question_ || watched == answer_) &&
        (event->type() == QEvent::Enter || event->type() == QEvent::Leave) &&
        callbacks_.onSelectableContentHoverChanged)
        callbacks_.onSelectableContentHoverChanged(event->type() == QEvent::Enter);
    return QWidget::eventFilter(watched, event);
}

} // namespace ostrel
