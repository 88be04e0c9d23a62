#include "ui/widgets/ErrorHintView.h"

#include "foundation/ErrorHintText.h"
#include "foundation/Loc.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

QFont buttonFont() { return widgetFont(12, QFont::DemiBold); }

QLabel* cardLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

ErrorHintButton::ErrorHintButton(QString title, Prominence prominence, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), prominence_(prominence), action_(std::move(action)) {
    setText(std::move(title));
    setFont(buttonFont());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

QSize ErrorHintButton::sizeHint() const {
    const QFontMetricsF m(font());
    return {int(std::ceil(m.horizontalAdvance(text()) + 24)), int(std::ceil(m.height() + 12))};
}

void ErrorHintButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool primary = prominence_ == Prominence::primary;
    paintShape(p, capsulePath(QRectF(rect())), WidgetColor::rgb(0xFFFFFF, primary ? 0.18 : 0.08));
    p.setFont(font());
    p.setPen(WidgetColor::rgb(0xFFFFFF, primary ? 1.0 : 0.9));
    p.drawText(rect(), Qt::AlignCenter, text());
}

ErrorHintView::ErrorHintView(ErrorPresentation presentation, QWidget* parent)
    : ErrorHintView(std::move(presentation), Loc::shared(), parent) {}

ErrorHintView::ErrorHintView(ErrorPresentation presentation, Loc& loc, QWidget* parent)
    : QWidget(parent), presentation_(std::move(presentation)), loc_(loc) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(cardWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->setAlignment(Qt::AlignTop);
    // The accent dot, 10 pt, with 4 pt above it.
    header->addWidget(new DotView(accentColor(), 10, 4, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = cardLabel(widgetFont(14, QFont::DemiBold), Qt::white, this);
    title_->setObjectName(QStringLiteral("title"));
    message_ = cardLabel(widgetFont(12, QFont::Normal), WidgetColor::rgb(0xFFFFFF, 0.88), this);
    message_->setObjectName(QStringLiteral("message"));
    texts->addWidget(title_);
    texts->addWidget(message_);
    header->addLayout(texts, 1);
    column->addLayout(header);

    buttonRow_ = new QWidget(this);
    buttonRow_->setObjectName(QStringLiteral("buttonRow"));
    buttonLayout_ = new QHBoxLayout(buttonRow_);
    buttonLayout_->setContentsMargins(0, 0, 0, 0);
    buttonLayout_->setSpacing(8);
    buttonLayout_->addStretch(1);
    using P = ErrorHintButton::Prominence;
    if (const auto& secondary = presentation_.secondaryAction)
        buttonLayout_->addWidget(new ErrorHintButton({}, P::secondary, secondary->handler, buttonRow_));
    if (const auto& primary = presentation_.primaryAction)
        buttonLayout_->addWidget(new ErrorHintButton({}, P::primary, primary->handler, buttonRow_));
    buttonRow_->setVisible(presentation_.primaryAction || presentation_.secondaryAction);
    column->addWidget(buttonRow_);

    refreshTexts();
    connect(&loc_, &ObservableObject::changed, this, &ErrorHintView::refreshTexts);
}

void ErrorHintView::refreshTexts() {
    title_->setText(titleText());
    const QString detail = detailText();
    message_->setText(detail);
    message_->setVisible(!detail.isEmpty());
    QList<ErrorHintButton*> shown = buttons();
    int i = 0;
    for (const auto& action : {presentation_.secondaryAction, presentation_.primaryAction})
        if (action && i < shown.size()) shown[i++]->setText(buttonTitle(action->kind, loc_));
    for (ErrorHintButton* button : shown) button->updateGeometry();
    updateGeometry();
}

QList<ErrorHintButton*> ErrorHintView::buttons() const {
    QList<ErrorHintButton*> out;
    for (int i = 0; i < buttonLayout_->count(); ++i)
        if (auto* b = qobject_cast<ErrorHintButton*>(buttonLayout_->itemAt(i)->widget())) out << b;
    return out;
}

QString ErrorHintView::titleText() const { return ErrorHintText::make(presentation_, loc_).title; }

QString ErrorHintView::detailText() const { return ErrorHintText::make(presentation_, loc_).body; }

QString ErrorHintView::buttonTitle(const ErrorActionKind& kind, const Loc& loc) { return loc.t(kind.labelKey()); }

namespace {

// The accent (the platform's red, orange or blue) and the auto-dismiss delay of each case.
struct CaseLook {
    unsigned accent;
    std::optional<double> delay;
};

CaseLook caseLook(UserFacingError::Kind kind) {
    using K = UserFacingError::Kind;
    const CaseLook waits{WidgetColor::systemRed, std::nullopt};
    const CaseLook passes{WidgetColor::systemOrange, 4.0};
    switch (kind) {
    case K::noSpeech:
        return {WidgetColor::systemBlue, 2.0};
    case K::turnStillFinishing:
        return {WidgetColor::systemBlue, 4.0};
    case K::rateLimited:
        return {WidgetColor::systemBlue, 4.0};
    case K::recordingTooShort:
    case K::contentModerated:
    case K::networkUnreachable:
    case K::requestTimeout:
    case K::requestInvalid:
    case K::payloadTooLarge:
        return passes;
    case K::quotaExhausted:
    case K::unexpected:
    case K::micPermissionDenied:
    case K::screenRecordingPermissionDenied:
    case K::micUnavailable:
    case K::sessionExpired:
    case K::serverUnavailable:
    case K::backendNotConfigured:
        return waits;
    }
    return waits;
}

} // namespace

std::optional<double> ErrorHintView::autoDismissDelay(const ErrorPresentation& presentation) {
    if (presentation.primaryAction) return std::nullopt;
    return caseLook(presentation.mappedError.error.kind()).delay;
}

QColor ErrorHintView::accentColor(UserFacingError::Kind kind) { return WidgetColor::rgb(caseLook(kind).accent); }

void ErrorHintView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPainterPath card = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
    QColor border = accentColor();
    border.setAlphaF(0.45f);
    paintShape(p, card, WidgetColor::rgb(0x000000, 0.88));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, 1));
    p.drawPath(card);
}

} // namespace ostrel
