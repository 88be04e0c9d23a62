#include "TextCheck.h"

#include "ui/parts/WrappedText.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>

namespace ostrel::gallery {

namespace {

constexpr int kSlack = 1; // rounding of fractional text widths

QString quoted(const QString& text) {
    QString shown = text.simplified();
    if (shown.size() > 60) shown = shown.left(57) + QStringLiteral("...");
    return u'"' + shown + u'"';
}

QString sizeText(const QSize& size) { return QString::number(size.width()) + u'x' + QString::number(size.height()); }

// The part of `widget` its text takes, in its own coordinates.
QRect textRect(const QWidget* widget, const QSize& need, Qt::Alignment alignment) {
    const QRect area = widget->contentsRect();
    return QStyle::alignedRect(widget->layoutDirection(), alignment, need.boundedTo(area.size()), area);
}

// Whether a parent within the widget's window cuts off part of `rect` (in `widget`'s
// coordinates). Scrolling views cut off on purpose.
bool cutByParent(const QWidget* widget, QRect rect) {
    for (const QWidget* child = widget; !child->isWindow() && child->parentWidget(); child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        rect.translate(child->pos());
        if (qobject_cast<const QAbstractScrollArea*>(parent ? parent->parentWidget() : nullptr)) return false;
        if (!parent->rect().contains(rect)) return true;
    }
    return false;
}

void checkWidget(const QWidget* widget, QStringList& out) {
    static const QRegularExpression glyph(QStringLiteral("[\u2303\u2325\u21E7\u2318]"));
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    QString text;
    QSize need;
    QRect taken;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
        if (text.isEmpty() || !label->pixmap().isNull()) return;
        need = label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
        taken = textRect(label, need, label->alignment());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
        if (text.isEmpty()) return;
        need = button->sizeHint();
        // A tool button's hint adds the style's padding, which a small fixed button goes without.
        if (qobject_cast<const QToolButton*>(button)) {
            const QFontMetrics metrics(button->font());
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            need = QSize(metrics.horizontalAdvance(text) + icon, metrics.height());
        }
        taken = button->rect();
    } else if (const auto* wrapped = qobject_cast<const WrappedText*>(widget)) {
        text = wrapped->text();
        if (text.isEmpty()) return;
        need = QSize(wrapped->width(), wrapped->heightForWidth(wrapped->width()));
        taken = wrapped->rect();
    }
    for (const QString& shown : {text, widget->toolTip()})
        if (shown.contains(glyph)) out << name + u' ' + quoted(shown) + QStringLiteral(" shows a stored key glyph");
    if (text.isEmpty()) return;
    if (need.width() > widget->width() + kSlack || need.height() > widget->height() + kSlack)
        out << name + u' ' + quoted(text) + QStringLiteral(" needs ") + sizeText(need) + QStringLiteral(", has ") +
                   sizeText(widget->size());
    else if (cutByParent(widget, taken))
        out << name + u' ' + quoted(text) + QStringLiteral(" is cut off by its parent");
}

} // namespace

QStringList textProblems(const Shot& shot) {
    QStringList out;
    for (const auto& layer : shot.layers) {
        if (!layer || !layer->isVisible()) continue;
        QList<QWidget*> widgets = layer->findChildren<QWidget*>();
        widgets.prepend(layer.data());
        for (const QWidget* widget : widgets)
            if (widget == layer || widget->isVisibleTo(layer)) checkWidget(widget, out);
    }
    return out;
}

} // namespace ostrel::gallery
