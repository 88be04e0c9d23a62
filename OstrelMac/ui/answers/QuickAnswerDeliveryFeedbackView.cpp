#include "ui/answers/QuickAnswerDeliveryFeedbackView.h"

#include "foundation/Loc.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "quickanswer/QAStreamViewModel.h"
#include "runtime/json/EnumText.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

using Stage = QuickAnswerDeliveryRecord::Stage;

const QString kCompletedKey = QStringLiteral("qa.delivery.completed");

QString stageKey(Stage stage) { return QStringLiteral("qa.delivery.") + toString(stage); }

QLabel* line(const QString& text, const QColor& color, double points, bool selectable, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(widgetFont(points, QFont::Normal));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Up to three lines: the status (slate when completed, amber otherwise), the failure's message
// and its operation.
QWidget* statusBlock(const QString& key, const std::optional<QuickAnswerFailureRecord>& failure, QWidget* parent,
                     QStringList* lines) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("deliveryStatus"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const QString status = Loc::shared().t(key);
    column->addWidget(
        line(status, key == kCompletedKey ? Palette::slate500() : Palette::accentAmber(), 12, false, block));
    if (lines) *lines << status;
    if (failure && failure->message) {
        column->addWidget(line(*failure->message, Palette::slate500(), 12, true, block));
        if (lines) *lines << *failure->message;
    }
    if (failure && failure->operation) {
        column->addWidget(line(*failure->operation, Palette::slate400(), 10, false, block));
        if (lines) *lines << *failure->operation;
    }
    return block;
}

// The group's title with its disclosure chevron.
class DisclosureButton final : public QAbstractButton {
public:
    DisclosureButton(const QString& text, bool expanded, QWidget* parent)
        : QAbstractButton(parent), expanded_(expanded) {
        setObjectName(QStringLiteral("attemptsToggle"));
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics m(widgetFont(12, QFont::Normal));
        return QSize(16 + m.horizontalAdvance(text()) + 2, m.height() + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        SymbolTable::paint(p, expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9,
                           QRectF(0, 0, 12, height()), Palette::slate500());
        p.setFont(widgetFont(12, QFont::Normal));
        p.setPen(Palette::slate500());
        p.drawText(QRectF(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool expanded_;
};

} // namespace

QuickAnswerDeliveryFeedbackView::QuickAnswerDeliveryFeedbackView(std::shared_ptr<QAStreamViewModel> stream,
                                                                 QWidget* parent)
    : QWidget(parent), stream_(std::move(stream)) {
    setObjectName(QStringLiteral("deliveryFeedback"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    if (stream_) connect(stream_.get(), &ObservableObject::changed, this, [this] { render(); });
    Loc::shared().language.subscribe(this, [this](const QString&) { render(); });
    render();
}

void QuickAnswerDeliveryFeedbackView::setAttemptsExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    render();
}

void QuickAnswerDeliveryFeedbackView::render() {
    if (body_) {
        column_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    statusLines_.clear();
    attemptsLabel_.clear();
    body_ = new QWidget(this);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    const QAStreamViewModel& s = *stream_;

    // A live record is the truth while it exists; the restored status only stands in for none.
    if (!s.providerProgress.get()) {
        if (const auto& record = s.deliveryRecord.get()) {
            if (QuickAnswerDeliveryRecord::isTerminal(record->stage) && record->stage != Stage::completed)
                body->addWidget(statusBlock(stageKey(record->stage), record->failure, body_, &statusLines_));
        } else if (const auto& key = s.restoredDeliveryStatusKey.get()) {
            body->addWidget(statusBlock(*key, s.restoredDeliveryFailure.get(), body_, &statusLines_));
        }
    }

    const QList<QuickAnswerDeliveryAttempt>& attempts = s.previousDeliveryAttempts.get();
    if (!attempts.isEmpty()) {
        attemptsLabel_ = Loc::shared()
                             .t(QStringLiteral("qa.delivery.attempts"))
                             .replace(QStringLiteral("{count}"), QString::number(attempts.size()));
        auto* toggle = new DisclosureButton(attemptsLabel_, expanded_, body_);
        connect(toggle, &QAbstractButton::clicked, this, [this] { setAttemptsExpanded(!expanded_); });
        body->addWidget(toggle);
        if (expanded_) {
            for (const QuickAnswerDeliveryAttempt& attempt : attempts) {
                auto* row = new QWidget(body_);
                row->setObjectName(QStringLiteral("attempt"));
                auto* rows = new QVBoxLayout(row);
                rows->setContentsMargins(16, 6, 0, 6);
                rows->setSpacing(5);
                rows->addWidget(
                    line(QLocale().toString(attempt.delivery.startedAt.toLocalTime().time(), QLocale::ShortFormat),
                         Palette::slate400(), 12, false, row));
                if (attempt.question && !attempt.question->isEmpty())
                    rows->addWidget(line(*attempt.question, Palette::slate500(), 12, true, row));
                rows->addWidget(statusBlock(stageKey(attempt.delivery.stage), attempt.delivery.failure, row, nullptr));
                if (attempt.partialAnswer && !attempt.partialAnswer->isEmpty())
                    rows->addWidget(line(*attempt.partialAnswer, Palette::slate500(), 12, true, row));
                body->addWidget(row);
            }
        }
    }
    column_->addWidget(body_);
    body_->show();
}

} // namespace ostrel
