#include "ui/answers/QuickAnswerProgressView.h"

#include "foundation/Loc.h"
#include "runtime/json/EnumText.h"
#include "ui/widgets/ProcessingWidgetView.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned approvalBlue = 0x2D5BFF;
constexpr unsigned slate = 0x64748B;
constexpr unsigned faint = 0x94A3B8;
constexpr unsigned strong = 0x475569;
constexpr unsigned panelFill = 0xF8FAFC;

QString format(QString text, const QString& value) { return text.replace("%@"_L1, value); }
QString format(QString text, int value) { return text.replace("%d"_L1, QString::number(value)); }

// A borderless button whose children draw its label; clicks land on the button itself.
class PlainToggle : public QAbstractButton {
public:
    explicit PlainToggle(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
    }
    void add(QWidget* child, int spacingBefore = 0) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (spacingBefore > 0) row->addSpacing(spacingBefore);
        row->addWidget(child, 0, Qt::AlignVCenter);
    }
    QSize sizeHint() const override { return row->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    QHBoxLayout* row = nullptr;
};

QLabel* wrappingLabel(const QString& text, double points, QFont::Weight weight, unsigned color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(widgetFont(points, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, WidgetColor::rgb(color));
    label->setPalette(palette);
    return label;
}

bool live(const QuickAnswerProgress& p) { return !p.outcome.has_value(); }

} // namespace

QuickAnswerProgressView::QuickAnswerProgressView(Loc& loc, QuickAnswerProgress progress, bool hasAnswer,
                                                 bool wasNotSent, QWidget* parent)
    : QWidget(parent), loc_(loc), progress_(std::move(progress)), hasAnswer_(hasAnswer), wasNotSent_(wasNotSent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);

    divider_ = new QFrame(this);
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    QPalette dividerPalette = divider_->palette();
    dividerPalette.setColor(QPalette::Window, WidgetColor::rgb(WidgetColor::track));
    divider_->setPalette(dividerPalette);
    divider_->setObjectName(u"divider"_s);
    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(0, 4, 0, 0);
    dividerBox->addWidget(divider_);
    column->addLayout(dividerBox);

    statusRow_ = new QWidget(this);
    statusRow_->setObjectName(u"qa-progress-status"_s);
    auto* row = new QHBoxLayout(statusRow_);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(7);
    auto* iconBox = new QWidget(statusRow_);
    iconBox->setFixedSize(13, 13);
    icon_ = new SymbolView(QString(), 12, WidgetColor::rgb(slate), QSize(13, 13), iconBox);
    spinner_ = new SpinnerView(iconBox);
    spinner_->move((13 - spinner_->width()) / 2, (13 - spinner_->height()) / 2);
    row->addWidget(iconBox, 0, Qt::AlignVCenter);
    status_ = new LineText(widgetFont(12, QFont::Medium), WidgetColor::rgb(slate), statusRow_);
    status_->setObjectName(u"status"_s);
    status_->setElides(true);
    row->addWidget(status_, 0, Qt::AlignVCenter);
    elapsed_ = new LineText(widgetFont(11, QFont::Normal, true), WidgetColor::rgb(faint), statusRow_);
    elapsed_->setObjectName(u"elapsed"_s);
    elapsed_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(elapsed_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* toggle = new PlainToggle(statusRow_);
    toggle->setObjectName(u"qa-progress-details"_s);
    detailsLabel_ = new LineText(widgetFont(11, QFont::Normal), WidgetColor::rgb(slate), toggle);
    detailsChevron_ = new SymbolView(u"chevron.down"_s, 8, WidgetColor::rgb(slate), QSize(9, 9), toggle);
    toggle->add(detailsLabel_);
    toggle->add(detailsChevron_, 4);
    connect(toggle, &QAbstractButton::clicked, this, [this] { setDetailsExpanded(!detailsExpanded_); });
    detailsToggle_ = toggle;
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addWidget(statusRow_);

    note_ = wrappingLabel(QString(), 11, QFont::Normal, slate, this);
    note_->setObjectName(u"note"_s);
    column->addWidget(note_);

    panel_ = new QScrollArea(this);
    panel_->setObjectName(u"qa-progress-activity-list"_s);
    panel_->setFrameShape(QFrame::NoFrame);
    panel_->setWidgetResizable(true);
    panel_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel_->setStyleSheet(u"QScrollArea#qa-progress-activity-list { background: #F8FAFC; border-radius: 8px; }"_s);
    panel_->viewport()->setAutoFillBackground(false);
    column->addWidget(panel_);

    connect(&loc_, &ObservableObject::changed, this, [this] {
        refreshStatus();
        rebuildPanel();
    });
    restartTicking();
    refreshStatus();
    rebuildPanel();
}

QuickAnswerProgressView::~QuickAnswerProgressView() { tick_.cancel(); }

void QuickAnswerProgressView::setProgress(QuickAnswerProgress progress, bool hasAnswer, bool wasNotSent) {
    const bool newRun = progress.runID != progress_.runID;
    progress_ = std::move(progress);
    hasAnswer_ = hasAnswer;
    wasNotSent_ = wasNotSent;
    if (newRun) {
        detailsExpanded_ = false;
        thinkingExpanded_ = false;
    }
    if (newRun || live(progress_) != ticking_) restartTicking();
    refreshStatus();
    rebuildPanel();
}

void QuickAnswerProgressView::setDetailsExpanded(bool expanded) {
    if (expanded == detailsExpanded_) return;
    detailsExpanded_ = expanded;
    refreshStatus();
    rebuildPanel();
}

void QuickAnswerProgressView::setThinkingExpanded(bool expanded) {
    if (expanded == thinkingExpanded_) return;
    thinkingExpanded_ = expanded;
    rebuildPanel();
}

// Only a live run ticks; a new run starts its own one-second timeline.
void QuickAnswerProgressView::restartTicking() {
    tick_.cancel();
    ticking_ = live(progress_);
    if (ticking_) tick_ = Clock::shared().every(std::chrono::seconds(1), this, [this] { refreshStatus(); });
}

QDateTime QuickAnswerProgressView::now() const { return referenceTime(progress_, Clock::shared().now()); }

QDateTime QuickAnswerProgressView::referenceTime(const QuickAnswerProgress& progress, const QDateTime& now) {
    if (live(progress)) return now;
    return progress.finishedAt.value_or(progress.startedAt);
}

QString QuickAnswerProgressView::statusSymbol(const QuickAnswerProgress& p, const QDateTime& now) {
    if (p.outcome) {
        switch (*p.outcome) {
        case QuickAnswerProgressOutcome::completed:
            return u"checkmark.circle"_s;
        case QuickAnswerProgressOutcome::cancelled:
            return u"stop.circle"_s;
        case QuickAnswerProgressOutcome::failed:
            return u"exclamationmark.circle"_s;
        }
    }
    if (p.waitingForApproval) return u"hand.raised"_s;
    if (p.isStalled(now)) return u"clock"_s;
    return {};
}

QString QuickAnswerProgressView::statusText(const Loc& loc, const QuickAnswerProgress& p, bool wasNotSent,
                                            const QDateTime& now) {
    if (p.outcome) {
        switch (*p.outcome) {
        case QuickAnswerProgressOutcome::completed:
            return loc.t(u"qa.progress.completed"_s);
        case QuickAnswerProgressOutcome::cancelled:
            return loc.t(u"qa.progress.stopped"_s);
        case QuickAnswerProgressOutcome::failed:
            return loc.t(wasNotSent ? u"provider.destination.notSent"_s : u"qa.progress.failed"_s);
        }
    }
    if (p.isCancelling()) return loc.t(u"qa.progress.phase.cancelling"_s);
    if (p.waitingForApproval) return loc.t(u"qa.progress.approval"_s);
    if (p.isStalled(now)) return format(loc.t(u"qa.progress.waiting"_s), displayName(p.providerID));
    if (!p.activeActivities().isEmpty()) return loc.t(u"qa.progress.phase.working"_s);
    return loc.t("qa.progress.phase."_L1 + toString(p.phase));
}

QColor QuickAnswerProgressView::statusColor(const QuickAnswerProgress& p) {
    if (p.outcome == QuickAnswerProgressOutcome::failed) return WidgetColor::rgb(WidgetColor::systemOrange);
    if (p.waitingForApproval) return WidgetColor::rgb(approvalBlue);
    return WidgetColor::rgb(slate);
}

std::optional<QString> QuickAnswerProgressView::noteText(const Loc& loc, const QuickAnswerProgress& p,
                                                         const QDateTime& now) {
    if (p.isStalled(now) && p.reconnectingNotice && !p.reconnectingNotice->isEmpty()) return *p.reconnectingNotice;
    if (p.isStalled(now)) return loc.t(u"qa.progress.quietNote"_s);
    if (p.outcome == QuickAnswerProgressOutcome::cancelled) return loc.t(u"qa.progress.stoppedNote"_s);
    if (p.outcome == QuickAnswerProgressOutcome::failed) {
        if (p.failureMessage && !p.failureMessage->isEmpty()) return *p.failureMessage;
        return loc.t(u"qa.progress.failedNote"_s);
    }
    return std::nullopt;
}

QString QuickAnswerProgressView::toolStatusText(const Loc& loc, const QuickAnswerProgress& p,
                                                const QuickAnswerToolActivity& activity) {
    if (!isTerminal(activity.status) && p.outcome) {
        return loc.t(*p.outcome == QuickAnswerProgressOutcome::cancelled ? u"qa.progress.stopped"_s
                                                                         : u"qa.progress.unreported"_s);
    }
    if (activity.status == QuickAnswerToolStatus::pending && p.waitingForApproval)
        return loc.t(u"qa.progress.approval"_s);
    return loc.t("qa.progress.toolStatus."_L1 + toString(activity.status));
}

int QuickAnswerProgressView::panelHeight(const QuickAnswerProgress& p, bool thinkingExpanded) {
    const int rows = std::max<int>(static_cast<int>(p.activities.size()), 1);
    const int thinking = p.thinking.isEmpty() ? 0 : 28;
    const int expanded = thinkingExpanded ? 100 : 0;
    const int truncated = p.detailsTruncated ? 24 : 0;
    return std::min(panelHeightCap, rows * 24 + 35 + thinking + expanded + truncated);
}

QString QuickAnswerProgressView::toolSymbol(QuickAnswerToolKind kind) {
    switch (kind) {
    case QuickAnswerToolKind::read:
        return u"doc.text"_s;
    case QuickAnswerToolKind::search:
        return u"magnifyingglass"_s;
    case QuickAnswerToolKind::fetch:
        return u"globe"_s;
    case QuickAnswerToolKind::execute:
        return u"terminal"_s;
    case QuickAnswerToolKind::edit:
        return u"pencil"_s;
    case QuickAnswerToolKind::other:
        break;
    }
    return u"wrench.and.screwdriver"_s;
}

QString QuickAnswerProgressView::statusText() const { return statusText(loc_, progress_, wasNotSent_, now()); }
QString QuickAnswerProgressView::statusSymbol() const { return statusSymbol(progress_, now()); }
QColor QuickAnswerProgressView::statusColor() const { return statusColor(progress_); }
std::optional<QString> QuickAnswerProgressView::noteText() const { return noteText(loc_, progress_, now()); }
QString QuickAnswerProgressView::toolStatusText(const QuickAnswerToolActivity& activity) const {
    return toolStatusText(loc_, progress_, activity);
}
QString QuickAnswerProgressView::elapsedText() const {
    return u"\u00B7 "_s + format(loc_.t(u"qa.progress.elapsed"_s), progress_.elapsedSeconds(now()));
}

void QuickAnswerProgressView::refreshStatus() {
    divider_->setVisible(hasAnswer_);
    const QDateTime at = now();
    const QColor color = statusColor();
    const QString symbol = statusSymbol(progress_, at);
    icon_->setSymbol(symbol, 12, color);
    icon_->setVisible(!symbol.isEmpty());
    spinner_->setVisible(symbol.isEmpty());
    spinner_->setAnimating(symbol.isEmpty());
    status_->setText(statusText(loc_, progress_, wasNotSent_, at));
    status_->setColor(color);
    elapsed_->setText(elapsedText());
    detailsLabel_->setText(loc_.t(detailsExpanded_ ? u"qa.progress.hide"_s : u"qa.progress.show"_s));
    detailsChevron_->setSymbol(detailsExpanded_ ? u"chevron.up"_s : u"chevron.down"_s, 8, WidgetColor::rgb(slate));
    detailsToggle_->updateGeometry();
    const auto note = noteText(loc_, progress_, at);
    note_->setText(note.value_or(QString()));
    note_->setVisible(note.has_value());
}

void QuickAnswerProgressView::rebuildPanel() {
    panel_->setVisible(detailsExpanded_);
    if (!detailsExpanded_) {
        delete panel_->takeWidget();
        return;
    }
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, WidgetColor::rgb(panelFill));
    content->setPalette(palette);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(9);
    column->setAlignment(Qt::AlignTop);

    auto* title = wrappingLabel(loc_.t(u"qa.progress.details"_s), 11, QFont::DemiBold, strong, content);
    title->setObjectName(u"title"_s);
    column->addWidget(title);
    if (progress_.activities.isEmpty() && progress_.thinking.isEmpty()) {
        auto* none = wrappingLabel(loc_.t(u"qa.progress.noDetails"_s), 11, QFont::Normal, slate, content);
        none->setObjectName(u"noDetails"_s);
        column->addWidget(none);
    }
    for (const QuickAnswerToolActivity& activity : progress_.activities) {
        auto* rowWidget = new QWidget(content);
        rowWidget->setObjectName("tool:"_L1 + activity.id);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(7);
        row->addWidget(new SymbolView(toolSymbol(activity.kind), 11, WidgetColor::rgb(faint), QSize(13, 13), rowWidget),
                       0, Qt::AlignVCenter);
        auto* label = new LineText(widgetFont(11, QFont::Normal), WidgetColor::rgb(strong), rowWidget);
        label->setObjectName(u"label"_s);
        label->setText(loc_.t("qa.progress.tool."_L1 + toString(activity.kind)));
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addSpacing(3);
        const bool failed = activity.status == QuickAnswerToolStatus::failed;
        auto* status = new LineText(widgetFont(10, QFont::Normal),
                                    WidgetColor::rgb(failed ? WidgetColor::systemOrange : faint), rowWidget);
        status->setObjectName(u"toolStatus"_s);
        status->setText(toolStatusText(activity));
        row->addWidget(status, 0, Qt::AlignVCenter);
        column->addWidget(rowWidget);
    }
    if (!progress_.thinking.isEmpty()) {
        auto* toggle = new PlainToggle(content);
        toggle->setObjectName(u"qa-progress-thinking"_s);
        toggle->add(new SymbolView(thinkingExpanded_ ? u"chevron.down"_s : u"chevron.right"_s, 8,
                                   WidgetColor::rgb(slate), QSize(9, 9), toggle));
        auto* label = new LineText(widgetFont(11, QFont::Normal), WidgetColor::rgb(slate), toggle);
        label->setText(loc_.t(u"qa.progress.thinkingSummary"_s));
        toggle->add(label, 5);
        // Rebuilding deletes the toggle, so flip the state after its click has returned.
        connect(toggle, &QAbstractButton::clicked, this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { setThinkingExpanded(!thinkingExpanded_); }, Qt::QueuedConnection);
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
        if (thinkingExpanded_) {
            auto* text = wrappingLabel(progress_.thinking, 11, QFont::Normal, slate, content);
            text->setObjectName(u"thinking"_s);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            text->setContentsMargins(14, 0, 0, 0);
            column->addWidget(text);
        }
    }
    if (progress_.detailsTruncated) {
        auto* truncated = wrappingLabel(loc_.t(u"qa.progress.truncated"_s), 11, QFont::Normal, slate, content);
        truncated->setObjectName(u"truncated"_s);
        column->addWidget(truncated);
    }
    delete panel_->takeWidget();
    panel_->setWidget(content);
    panel_->setFixedHeight(panelHeight());
}

} // namespace ostrel
