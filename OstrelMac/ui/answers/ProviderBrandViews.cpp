#include "ui/answers/ProviderBrandViews.h"

#include "foundation/Loc.h"
#include "providers/ProviderAppIcon.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned accentBlue = 0x2D5BFF;

QString withProvider(QString text, QuickAnswerProviderID provider) {
    return text.replace("{provider}"_L1, displayName(provider));
}

} // namespace

ProviderBrandMark::ProviderBrandMark(QuickAnswerProviderID provider, double size, double cornerRadius, QWidget* parent)
    : QWidget(parent), provider_(provider), cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = qRound(size);
    setFixedSize(side, side);
    refreshAccessibleName();
    connect(&Loc::shared(), &ObservableObject::changed, this, &ProviderBrandMark::refreshAccessibleName);
}

void ProviderBrandMark::setProvider(QuickAnswerProviderID provider) {
    if (provider == provider_) return;
    provider_ = provider;
    refreshAccessibleName();
    update();
}

void ProviderBrandMark::refreshAccessibleName() {
    setAccessibleName(withProvider(Loc::shared().t(u"provider.accessibility.mark"_s), provider_));
}

ProviderBrandMark::Content ProviderBrandMark::content(QuickAnswerProviderID provider) {
    if (!providerAppIcon(provider).isNull()) return Content::appIcon;
    return provider == QuickAnswerProviderID::ostrelBackend ? Content::sparkles : Content::asset;
}

QString ProviderBrandMark::assetName(QuickAnswerProviderID provider) {
    switch (provider) {
    case QuickAnswerProviderID::codex:
        return u"CodexMark"_s;
    case QuickAnswerProviderID::claudeCode:
        return u"ClaudeCodeMark"_s;
    case QuickAnswerProviderID::cursor:
        return u"CursorMark"_s;
    case QuickAnswerProviderID::ostrelBackend:
        break;
    }
    return {};
}

void ProviderBrandMark::paint(QPainter& painter, const QRectF& box, QuickAnswerProviderID provider,
                              double cornerRadius) {
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    switch (content(provider)) {
    case Content::appIcon: {
        const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (box.size() * scale).toSize();
        const QPixmap pixmap = providerAppIcon(provider).pixmap(pixels);
        const QSizeF fitted = QSizeF(pixmap.size()).scaled(box.size(), Qt::KeepAspectRatio);
        painter.drawPixmap(QRectF(box.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted), pixmap,
                           QRectF(pixmap.rect()));
        break;
    }
    case Content::sparkles:
        painter.fillRect(box, WidgetColor::rgb(accentBlue, 0.12));
        SymbolTable::paint(painter, u"sparkles"_s, sparklesPoints(box.height()), box, WidgetColor::rgb(accentBlue));
        break;
    case Content::asset:
        // Read with the symbols, off the GUI thread: nothing is drawn before they are in.
        if (const auto bytes = SymbolTable::drawing("marks/"_L1 + assetName(provider) + ".svg"_L1)) {
            QSvgRenderer renderer(*bytes);
            QSizeF fitted = renderer.defaultSize().toSizeF().scaled(box.size(), Qt::KeepAspectRatio);
            renderer.render(&painter, QRectF(box.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted));
        }
        break;
    }
    painter.restore();
}

void ProviderBrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), provider_, cornerRadius_);
}

ProviderAnswerIdentityRow::ProviderAnswerIdentityRow(Loc& loc, QuickAnswerAnswerAttribution attribution,
                                                     QWidget* parent)
    : QWidget(parent), loc_(loc), attribution_(std::move(attribution)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    provider_ = new LineText(widgetFont(12, QFont::DemiBold), WidgetColor::rgb(0x334155), this);
    provider_->setObjectName(u"provider"_s);
    answeredBy_ = new LineText(widgetFont(10, QFont::Normal), WidgetColor::rgb(0x94A3B8), this);
    answeredBy_->setObjectName(u"answeredBy"_s);
    answeredBy_->setElides(true);
    texts->addWidget(provider_);
    texts->addWidget(answeredBy_);
    row->addLayout(texts, 1);
    row->addStretch(0);
    refresh();
    connect(&loc_, &ObservableObject::changed, this, &ProviderAnswerIdentityRow::refresh);
}

void ProviderAnswerIdentityRow::setAttribution(QuickAnswerAnswerAttribution attribution) {
    attribution_ = std::move(attribution);
    refresh();
}

QString ProviderAnswerIdentityRow::providerText() const { return displayName(attribution_.selection.providerID); }
QString ProviderAnswerIdentityRow::answeredByText() const { return attribution_.selection.answeredByText(); }

void ProviderAnswerIdentityRow::refresh() {
    provider_->setText(providerText());
    answeredBy_->setText(answeredByText());
    setAccessibleName(
        withProvider(loc_.t(u"provider.accessibility.providerPill"_s), attribution_.selection.providerID) + ", "_L1 +
        answeredByText());
}

} // namespace ostrel
