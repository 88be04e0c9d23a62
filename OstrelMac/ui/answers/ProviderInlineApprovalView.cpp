#include "ui/answers/ProviderInlineApprovalView.h"

#include "foundation/Loc.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "ui/parts/Palette.h"
#include "ui/parts/PillButton.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kCommandMaxLines = 8;

QString titleKey(QuickAnswerApprovalKind kind) {
    switch (kind) {
    case QuickAnswerApprovalKind::command:
        return QStringLiteral("provider.approval.request.command");
    case QuickAnswerApprovalKind::fileChange:
        return QStringLiteral("provider.approval.request.file");
    case QuickAnswerApprovalKind::permissions:
        return QStringLiteral("provider.approval.request.permissions");
    }
    return QStringLiteral("provider.approval.request.command");
}

QLabel* label(const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

} // namespace

ProviderInlineApprovalView::ProviderInlineApprovalView(QuickAnswerProviderID provider,
                                                       QuickAnswerApprovalRequest request,
                                                       std::function<void()> onAllow, std::function<void()> onDecline,
                                                       QWidget* parent)
    : QWidget(parent), provider_(provider), request_(std::move(request)), onAllow_(std::move(onAllow)),
      onDecline_(std::move(onDecline)) {
    setObjectName(QStringLiteral("inlineApproval"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(
        new SymbolView(QStringLiteral("checkmark.shield"), 13, Palette::accentAmber(), QSize(14, 14), this));
    title_ = label(widgetFont(12, QFont::DemiBold), Palette::slate700(), this);
    title_->setObjectName(QStringLiteral("approvalTitle"));
    header->addWidget(title_, 1);
    column->addLayout(header);

    reason_ = label(widgetFont(11, QFont::Normal), Palette::slate500(), this);
    reason_->setObjectName(QStringLiteral("approvalReason"));
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(reason_);

    // The command the user approves is shown whole, never cut.
    command_ = new QPlainTextEdit(this);
    command_->setObjectName(QStringLiteral("approvalCommand"));
    command_->setReadOnly(true);
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    command_->setFont(widgetFont(11, QFont::Normal, true));
    command_->setFrameShape(QFrame::NoFrame);
    command_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    command_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    command_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    command_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgba(255, 255, 255, 150); border-radius: 4px; }"));
    QPalette commandPalette = command_->palette();
    commandPalette.setColor(QPalette::Text, Palette::slate800());
    command_->setPalette(commandPalette);
    column->addWidget(command_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    PillButton::Look bordered;
    bordered.foreground = Palette::slate700();
    bordered.background = Qt::white;
    bordered.border = Palette::slate300();
    bordered.padding = QMargins(10, 4, 10, 4);
    bordered.radius = 6;
    bordered.textPoints = 11;
    PillButton::Look prominent = bordered;
    prominent.foreground = Qt::white;
    prominent.background = Palette::accentBlue();
    prominent.border = Palette::accentBlue();
    decline_ = new PillButton(QString(), QString(), bordered, this);
    decline_->setObjectName(QStringLiteral("decline"));
    allow_ = new PillButton(QString(), QString(), prominent, this);
    allow_->setObjectName(QStringLiteral("allowOnce"));
    connect(decline_, &QAbstractButton::clicked, this, [this] {
        if (acceptsClicks() && onDecline_) onDecline_();
    });
    connect(allow_, &QAbstractButton::clicked, this, [this] {
        if (acceptsClicks() && onAllow_) onAllow_();
    });
    buttons->addWidget(decline_);
    buttons->addWidget(allow_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    Loc::shared().language.subscribe(this, [this](const QString&) { fill(); });
    fill();
    filledAt_ = Clock::shared().uptime();
}

void ProviderInlineApprovalView::setRequest(const QuickAnswerApprovalRequest& request) {
    request_ = request;
    fill();
    filledAt_ = Clock::shared().uptime();
}

QString ProviderInlineApprovalView::title() const {
    return Loc::shared().t(titleKey(request_.kind)).replace(QStringLiteral("{provider}"), displayName(provider_));
}

std::optional<QString> ProviderInlineApprovalView::reasonLine() const {
    if (!request_.reason || trimmedWhitespaceAndNewlines(*request_.reason).isEmpty()) return std::nullopt;
    return request_.reason;
}

std::optional<QString> ProviderInlineApprovalView::commandText() const {
    if (!request_.command || request_.command->isEmpty()) return std::nullopt;
    return request_.command;
}

void ProviderInlineApprovalView::fill() {
    const Loc& loc = Loc::shared();
    title_->setText(title());
    const std::optional<QString> reason = reasonLine();
    reason_->setVisible(reason.has_value());
    reason_->setText(reason.value_or(QString()));
    const std::optional<QString> command = commandText();
    command_->setVisible(command.has_value());
    if (command && command_->toPlainText() != *command) command_->setPlainText(*command);
    if (command) {
        // Up to eight lines tall; a longer command scrolls inside its box.
        const double line = QFontMetricsF(command_->font()).lineSpacing();
        const int lines =
            std::clamp(int(command->count(QLatin1Char('\n'))) + 1 + int(command->size() / 60), 1, kCommandMaxLines);
        command_->setFixedHeight(int(std::ceil(line * lines)) + 10);
    }
    decline_->setContent(QString(), loc.t(QStringLiteral("codex.approval.decline")));
    allow_->setContent(QString(), loc.t(QStringLiteral("codex.approval.allowOnce")));
}

bool ProviderInlineApprovalView::acceptsClicks() const {
    return Clock::shared().uptime() - filledAt_ >= Clock::fromSeconds(clickGuardSeconds);
}

void ProviderInlineApprovalView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8), Palette::amber50(),
               Palette::amber200(), 1);
}

} // namespace ostrel
