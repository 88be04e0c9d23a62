#include "dictation/DictalineAnnotationOverlayViews.h"

#include "foundation/Loc.h"
#include "promptbuilder/AudioLevelMonitor.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WaveWidgetView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace DictalineAnnotationOverlayColors {
QColor accent() {
    static const QColor c = QColor::fromRgbF(45.0f / 255, 91.0f / 255, 1.0f);
    return c;
}
QColor liveAccent() { return accent(); }
QColor bottomAccent() { return QColor::fromRgbF(0.2f, 0.4f, 1.0f); }
QColor capsuleFill() { return QColor::fromRgbF(1, 1, 1, 0.97f); }
QColor capsuleOutline() { return QColor::fromRgbF(0.78f, 0.78f, 0.78f, 0.65f); }
QColor bottomFill() { return QColor::fromRgbF(1, 1, 1, 0.98f); }
QColor bottomOutline() {
    QColor c = bottomAccent();
    c.setAlphaF(0.7f);
    return c;
}
QColor deleteTint() { return QColor::fromRgbF(0.42f, 0.42f, 0.42f); }
} // namespace DictalineAnnotationOverlayColors

namespace {

void clearBackground(QWidget* view) {
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAutoFillBackground(false);
}

} // namespace

QList<double> resampleAnnotationWaveformLevels(const QList<double>& levels, int k) {
    if (k < 1) return {};
    QList<double> clean;
    clean.reserve(levels.size());
    for (double v : levels) clean.append(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0);
    const qsizetype n = clean.size();
    if (n == 0) return QList<double>(k, 0.0);
    if (n == k) return clean;
    QList<double> out;
    out.reserve(k);
    if (k < n) {
        for (qsizetype i = 0; i < k; ++i) {
            const qsizetype start = i * n / k;
            const qsizetype end = std::min(n, std::max(start + 1, (i + 1) * n / k));
            out.append(*std::max_element(clean.cbegin() + start, clean.cbegin() + end));
        }
        return out;
    }
    if (n == 1) return QList<double>(k, clean.first());
    for (qsizetype i = 0; i < k; ++i) {
        const double p = double(n - 1) * double(i) / double(k - 1);
        const qsizetype a = qsizetype(std::floor(p));
        const qsizetype b = std::min(a + 1, n - 1);
        out.append(clean[a] + (p - double(a)) * (clean[b] - clean[a]));
    }
    return out;
}

QList<double> annotationWaveformBarHeights(const QList<double>& levels, const QSizeF& size) {
    const int k = std::max(1, int((size.width() + 3) / 6));
    const QList<double> samples = resampleAnnotationWaveformLevels(levels, k);
    QList<double> heights;
    heights.reserve(k);
    for (double v : samples) {
        if (std::isnan(v) || v < 0.08) v = 0.08;
        if (v > 1) v = 1;
        heights.append(std::max(2.0, size.height() * v));
    }
    return heights;
}

QString annotationOrdinalText(int ordinal) {
    QString text = QString::number(ordinal);
    if (text.size() < 2) text.prepend(QLatin1Char('0')); // a minus sign counts towards the width
    return text;
}

void drawAnnotationCapsule(QPainter& painter, const QRectF& r) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double radius = r.height() / 2;
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, DictalineAnnotationOverlayColors::capsuleFill());
    painter.save();
    painter.setClipPath(path);
    painter.fillRect(QRectF(r.x(), r.y(), 4, r.height()), DictalineAnnotationOverlayColors::accent());
    painter.restore();
    painter.setPen(QPen(DictalineAnnotationOverlayColors::capsuleOutline(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

void drawAnnotationOrdinal(QPainter& painter, int ordinal, const QRectF& rect) {
    painter.save();
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::Monospace); // digits of one width
    painter.setFont(font);
    painter.setPen(DictalineAnnotationOverlayColors::accent());
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawText(rect, Qt::AlignCenter, annotationOrdinalText(ordinal));
    painter.restore();
}

void drawAnnotationWaveformBars(QPainter& painter, const QList<double>& levels, const QColor& color,
                                const QRectF& rect) {
    const QList<double> heights = annotationWaveformBarHeights(levels, rect.size());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const double midY = rect.center().y();
    for (qsizetype i = 0; i < heights.size(); ++i) {
        const double h = heights[i];
        painter.drawRoundedRect(QRectF(rect.x() + 6 * double(i), midY - h / 2, 3, h), 1.5, 1.5);
    }
    painter.restore();
}

QRectF annotationViewRect(const QRectF& frame, const QRectF& container) {
    // Window space counts y up from the container's bottom edge; a view counts it down from its top.
    const double top = container.height() - (frame.y() - container.y()) - frame.height();
    return QRectF(frame.x() - container.x(), top, frame.width(), frame.height());
}

// ---- Live waveform --------------------------------------------------------------------------

DictalineAnnotationLiveWaveformView::DictalineAnnotationLiveWaveformView(AudioLevelMonitor& levelMonitor,
                                                                         QWidget* parent)
    : QWidget(parent), levelMonitor_(levelMonitor),
      bars_(new WaveBarsView(DictalineAnnotationOverlayColors::liveAccent(), 13, 16, 2, this)) {
    clearBackground(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    bars_->setLevels(levelMonitor_.levels.get());
    levelMonitor_.levels.subscribe(this, [this](const QList<float>& levels) { bars_->setLevels(levels); });
}

void DictalineAnnotationLiveWaveformView::resizeEvent(QResizeEvent*) {
    const QSize size = bars_->size();
    bars_->move((width() - size.width()) / 2, (height() - size.height()) / 2);
}

// ---- Capsules -------------------------------------------------------------------------------

DictalineAnnotationCapsuleView::DictalineAnnotationCapsuleView(const QRectF& frame) {
    clearBackground(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(frame.toAlignedRect());
}

void DictalineAnnotationCapsuleView::syncLiveWaveformHost() {
    if (parts().displayState == DictalineAnnotationDisplayState::frozen) {
        if (liveWaveformHost_) delete liveWaveformHost_.data();
        liveWaveformHost_.clear();
        return;
    }
    if (!liveWaveformHost_) {
        liveWaveformHost_ = new DictalineAnnotationLiveWaveformView(AudioLevelMonitor::shared(), this);
        liveWaveformHost_->setObjectName(QStringLiteral("liveWaveformHost"));
        liveWaveformHost_->show();
    }
    layoutLiveWaveformHost();
}

void DictalineAnnotationCapsuleView::layoutLiveWaveformHost() {
    if (!liveWaveformHost_) return;
    const Parts p = parts();
    if (!p.waveformFrame) {
        liveWaveformHost_->hide();
        return;
    }
    liveWaveformHost_->show();
    liveWaveformHost_->setGeometry(annotationViewRect(*p.waveformFrame, p.decorationFrame).toAlignedRect());
}

void DictalineAnnotationCapsuleView::resizeEvent(QResizeEvent*) { layoutLiveWaveformHost(); }

void DictalineAnnotationCapsuleView::paintEvent(QPaintEvent*) {
    const Parts p = parts();
    QPainter painter(this);
    drawAnnotationCapsule(painter, QRectF(rect()));
    drawAnnotationOrdinal(painter, p.ordinal, annotationViewRect(p.ordinalFrame, p.decorationFrame));
    // An active capsule's waveform is the live host.
    if (p.waveformFrame && p.displayState == DictalineAnnotationDisplayState::frozen)
        drawAnnotationWaveformBars(painter, p.waveformLevels, DictalineAnnotationOverlayColors::accent(),
                                   annotationViewRect(*p.waveformFrame, p.decorationFrame));
}

DictalineAnnotationDecorationView::DictalineAnnotationDecorationView(const QRectF& frame,
                                                                     DictalineAnnotationOverlayPlacement placement)
    : DictalineAnnotationCapsuleView(frame), placement(std::move(placement)) {
    setObjectName(QStringLiteral("annotationDecoration"));
    syncLiveWaveformHost();
}

DictalineAnnotationCapsuleView::Parts DictalineAnnotationDecorationView::parts() const {
    return {placement.ordinal,      placement.displayState,  placement.decorationFrame,
            placement.ordinalFrame, placement.waveformFrame, placement.waveformLevels};
}

DictalineAnnotationFallbackView::DictalineAnnotationFallbackView(const QRectF& frame,
                                                                 DictalineAnnotationOverlayFallbackPlacement placement)
    : DictalineAnnotationCapsuleView(frame), placement(std::move(placement)) {
    setObjectName(QStringLiteral("annotationFallback"));
    syncLiveWaveformHost();
}

DictalineAnnotationCapsuleView::Parts DictalineAnnotationFallbackView::parts() const {
    return {placement.ordinal,      placement.displayState,  placement.decorationFrame,
            placement.ordinalFrame, placement.waveformFrame, placement.waveformLevels};
}

// ---- Bottom waveform ------------------------------------------------------------------------

DictalineAnnotationBottomWaveformView::DictalineAnnotationBottomWaveformView(const QRectF& frame, QList<double> levels)
    : levels(std::move(levels)), accent(DictalineAnnotationOverlayColors::bottomAccent()) {
    setObjectName(QStringLiteral("annotationBottomWaveform"));
    clearBackground(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(frame.toAlignedRect());
}

void DictalineAnnotationBottomWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    const double radius = bounds.height() / 2;
    painter.setPen(QPen(DictalineAnnotationOverlayColors::bottomOutline(), 1));
    painter.setBrush(DictalineAnnotationOverlayColors::bottomFill());
    painter.drawRoundedRect(bounds, radius, radius);
    drawAnnotationWaveformBars(painter, levels, accent, bounds.adjusted(18, 6, -18, -6));
}

// ---- Delete button --------------------------------------------------------------------------

DictalineAnnotationDeleteButton::DictalineAnnotationDeleteButton(const QRectF& frame) {
    setObjectName(QStringLiteral("annotationDelete"));
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAccessibleName(Loc::shared().t(QStringLiteral("widget.deleteAnnotation")));
    setToolTip(accessibleName());
    setGeometry(frame.toAlignedRect());
    connect(this, &QPushButton::clicked, this, [this] { press(); });
}

void DictalineAnnotationDeleteButton::press() {
    if (onPress) onPress();
}

void DictalineAnnotationDeleteButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = isDown() ? QColor::fromRgbF(0.9f, 0.9f, 0.9f) : QColor::fromRgbF(0.96f, 0.96f, 0.96f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(bounds);
    SymbolTable::paint(painter, QStringLiteral("xmark"), 11, QRectF(rect()),
                       DictalineAnnotationOverlayColors::deleteTint());
}

} // namespace ostrel
