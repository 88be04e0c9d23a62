#include "ui/answers/QAWidgetActionBar.h"

#include "foundation/Loc.h"
#include "runtime/Clock.h"

#include <QLayout>
#include <QPainter>

#include <algorithm>

namespace ostrel {

namespace {

// The bar's buttons in one row, the leading ones at the left and the rest at the right, when
// the width holds them all at their full size; otherwise on as many rows as they need, the
// leading ones from the left and the rest after them from the right, so no label is cut short.
class ActionBarLayout : public QLayout {
public:
    explicit ActionBarLayout(QWidget* parent) : QLayout(parent) {}
    ~ActionBarLayout() override {
        while (!items_.isEmpty()) delete items_.takeLast();
    }
    void endLeading() { leading_ = items_.size(); }

    void addItem(QLayoutItem* item) override { items_ << item; }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= items_.size()) return nullptr;
        if (index < leading_) --leading_;
        return items_.takeAt(index);
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override {
        const QMargins m = contentsMargins();
        int width = m.left() + m.right();
        for (const QLayoutItem* item : items_) width += item->sizeHint().width() + spacing();
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override {
        const QMargins m = contentsMargins();
        int widest = 0;
        for (const QLayoutItem* item : items_) widest = std::max(widest, item->sizeHint().width());
        return {widest + m.left() + m.right(), heightForWidth(widest + m.left() + m.right())};
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Places the items in `rect` when `apply`; the height they take at its width.
    int arrange(const QRect& rect, bool apply) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        const int gap = spacing();
        int lineHeight = 0, total = 0;
        for (const QLayoutItem* item : items_) {
            lineHeight = std::max(lineHeight, item->sizeHint().height());
            total += item->sizeHint().width();
        }
        total += gap * std::max<int>(0, int(items_.size()) - 1);
        const QMargins m = contentsMargins();
        const auto place = [&](QLayoutItem* item, int x, int y) {
            if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(item->sizeHint().width(), lineHeight)));
        };
        if (total <= area.width()) {
            int x = area.left();
            for (qsizetype i = 0; i < leading_; ++i) {
                place(items_[i], x, area.top());
                x += items_[i]->sizeHint().width() + gap;
            }
            x = area.right() + 1;
            for (qsizetype i = items_.size() - 1; i >= leading_; --i) {
                x -= items_[i]->sizeHint().width();
                place(items_[i], x, area.top());
                x -= gap;
            }
            return m.top() + lineHeight + m.bottom();
        }
        // Rows: the leading items flow from the left, the others on rows of their own from the right.
        int y = area.top();
        int rows = 0;
        const auto flow = [&](qsizetype from, qsizetype to, bool fromRight) {
            qsizetype i = from;
            while (i < to) {
                qsizetype end = i;
                int width = 0;
                while (end < to) {
                    const int next = width + (end > i ? gap : 0) + items_[end]->sizeHint().width();
                    if (end > i && next > area.width()) break;
                    width = next;
                    ++end;
                }
                int x = fromRight ? area.right() + 1 - width : area.left();
                for (qsizetype k = i; k < end; ++k) {
                    place(items_[k], x, y);
                    x += items_[k]->sizeHint().width() + gap;
                }
                y += lineHeight + gap;
                ++rows;
                i = end;
            }
        };
        flow(0, leading_, false);
        flow(leading_, items_.size(), true);
        return m.top() + rows * lineHeight + std::max(0, rows - 1) * gap + m.bottom();
    }

    QList<QLayoutItem*> items_;
    qsizetype leading_ = 0;
};

} // namespace

QAWidgetActionBar::QAWidgetActionBar(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("actionBar"));
    const Loc& loc = Loc::shared();
    auto* row = new ActionBarLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(8);
    const auto add = [&](const QAWidgetAction& a) {
        auto* button = new QAWidgetActionButton(a.icon, a.label, a.role, a.providerMark, a.action, this);
        row->addWidget(button);
        return button;
    };
    for (const QAWidgetAction& a : std::as_const(options_.leadingActions)) add(a);
    row->endLeading();
    if (options_.canCopy) {
        copyButton_ = new QAWidgetActionButton(
            QStringLiteral("doc.on.doc"), loc.t(QStringLiteral("widget.copyAnswer")),
            QAWidgetActionButton::Role::normal, std::nullopt, [this] { copy(); }, this);
        copyButton_->setObjectName(QStringLiteral("copyAnswer"));
        row->addWidget(copyButton_);
        refreshCopied();
    }
    if (options_.onReask) {
        reaskButton_ = new QAWidgetActionButton(QStringLiteral("arrow.clockwise"),
                                                options_.reaskLabel.value_or(loc.t(QStringLiteral("widget.reask"))),
                                                options_.reaskRole, std::nullopt, options_.onReask, this);
        reaskButton_->setObjectName(QStringLiteral("reask"));
        row->addWidget(reaskButton_);
    }
    for (const QAWidgetAction& a : std::as_const(options_.trailingActions)) add(a);
}

QList<QAWidgetActionButton*> QAWidgetActionBar::buttons() const {
    QList<QAWidgetActionButton*> out;
    auto* row = layout();
    for (int i = 0; i < row->count(); ++i)
        if (auto* b = qobject_cast<QAWidgetActionButton*>(row->itemAt(i)->widget())) out << b;
    return out;
}

void QAWidgetActionBar::refreshCopied() {
    if (!copyButton_) return;
    const Loc& loc = Loc::shared();
    const bool copied = options_.copied.get && options_.copied.get();
    if (copied)
        copyButton_->setIconAndLabel(QStringLiteral("checkmark"), loc.t(QStringLiteral("widget.copied")));
    else
        copyButton_->setIconAndLabel(QStringLiteral("doc.on.doc"), loc.t(QStringLiteral("widget.copyAnswer")));
}

void QAWidgetActionBar::copy() {
    if (options_.onCopy) options_.onCopy();
    const QAWidgetCopiedBinding binding = options_.copied;
    if (binding.set) binding.set(true);
    refreshCopied();
    // Each click clears the look 2 s after itself; a later click does not push it back.
    if (binding.owner && binding.set)
        Clock::shared().after(Clock::fromSeconds(2.0), binding.owner, [binding] {
            if (binding.owner) binding.set(false);
        });
}

void QAWidgetActionBar::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QColor(255, 255, 255, 184)); }

} // namespace ostrel
