#include "quickanswer/render/KaTeXFormulaWebView.h"

#include "quickanswer/render/FormulaEngine.h"
#include "quickanswer/render/FormulaEngineLoader.h"
#include "quickanswer/render/KaTeXFormulaPage.h"
#include "quickanswer/render/MarkdownStyle.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// The box's padding around the formula area, and the space above and below the box.
constexpr int kPaddingX = 10;
constexpr int kPaddingY = 8;
constexpr int kOuterY = 4;

bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

void KaTeXFormulaCoordinator::didReceiveScriptMessage(const QString& name, const QVariant& body) {
    if (name != u"height" || !isNumber(body) || !height.get || !height.set) return;
    const double value = body.toDouble();
    if (!std::isfinite(value)) return;
    const double clamped = std::clamp(value, 32.0, 420.0);
    if (std::abs(clamped - height.get()) > 0.5) height.set(clamped);
}

void KaTeXFormulaCoordinator::postMessage(const QVariant& body) {
    didReceiveScriptMessage(QStringLiteral("height"), body);
}

KaTeXFormulaWebView::KaTeXFormulaWebView(QString tex, bool displayMode, HeightBinding height, QWidget* parent)
    : QWidget(parent), tex_(std::move(tex)), displayMode_(displayMode), coordinator_(std::move(height)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    updateView();
}

void KaTeXFormulaWebView::makeWebView() {
    FormulaEngineFactory* engine = FormulaEngineLoader::shared().factory();
    if (!engine) {
        makeSourceLabel();
        return;
    }
    page_ = engine->createPage(&coordinator_, this);
    page_->widget()->setGeometry(rect());
    page_->widget()->show();
    load();
}

void KaTeXFormulaWebView::makeSourceLabel() {
    source_ = new QLabel(this);
    source_->setTextFormat(Qt::PlainText);
    source_->setWordWrap(true);
    source_->setAlignment(Qt::AlignCenter);
    source_->setFont(MarkdownStyle::font(13, QFont::Normal, true));
    QPalette palette = source_->palette();
    palette.setColor(QPalette::WindowText, MarkdownStyle::color(MarkdownStyle::code));
    source_->setPalette(palette);
    source_->setAttribute(Qt::WA_TransparentForMouseEvents);
    source_->setGeometry(rect());
    source_->show();
    load();
}

void KaTeXFormulaWebView::showEvent(QShowEvent*) {
    if (!page_ && !source_) makeWebView();
}

void KaTeXFormulaWebView::load() {
    if (source_) {
        source_->setText(tex_);
        // The text's height stands in for the height a page would measure.
        coordinator_.postMessage(QVariant(double(source_->heightForWidth(std::max(1, width())))));
        return;
    }
    const std::optional<QUrl> base = KaTeXFormulaPage::resourceBaseURL();
    page_->setHtml(KaTeXFormulaPage::htmlDocument(tex_, displayMode_), base.value_or(QUrl()));
}

void KaTeXFormulaWebView::update(const QString& tex, bool displayMode, HeightBinding height) {
    tex_ = tex;
    displayMode_ = displayMode;
    coordinator_.height = std::move(height);
    updateView();
}

void KaTeXFormulaWebView::updateView() {
    const QString key = KaTeXFormulaPage::renderKey(tex_, displayMode_);
    if (coordinator_.renderKey == key) return;
    coordinator_.renderKey = key;
    ++loadCount_;
    if (page_ || source_) load();
}

void KaTeXFormulaWebView::resizeEvent(QResizeEvent*) {
    if (page_) page_->widget()->setGeometry(rect());
    if (source_) {
        source_->setGeometry(rect());
        coordinator_.postMessage(QVariant(double(source_->heightForWidth(std::max(1, width())))));
    }
}

MathFormulaView::MathFormulaView(QString tex, double height, QWidget* parent)
    : QWidget(parent), tex_(std::move(tex)), height_(height) {
    web_ = new KaTeXFormulaWebView(tex_, true, binding(), this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(height_)) + 2 * (kPaddingY + kOuterY));
    setMinimumWidth(2 * kPaddingX + 1);
}

KaTeXFormulaWebView::HeightBinding MathFormulaView::binding() {
    return {[this] { return height_; }, [this](double h) { setFormulaHeight(h); }};
}

void MathFormulaView::setTex(const QString& tex) {
    tex_ = tex;
    web_->update(tex_, true, binding());
}

void MathFormulaView::setFormulaHeight(double height) {
    height_ = height;
    setFixedHeight(int(std::ceil(height_)) + 2 * (kPaddingY + kOuterY));
    place();
    emit formulaHeightChanged(height_);
}

void MathFormulaView::place() {
    web_->setGeometry(kPaddingX, kOuterY + kPaddingY, std::max(1, width() - 2 * kPaddingX), int(std::ceil(height_)));
}

void MathFormulaView::resizeEvent(QResizeEvent*) { place(); }

void MathFormulaView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0, kOuterY, 0, -kOuterY);
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, MarkdownStyle::color(0xF8FAFC));
    p.setPen(QPen(MarkdownStyle::color(0xE2E8F0, 0.7), 1));
    p.drawPath(shape);
}

} // namespace ostrel
