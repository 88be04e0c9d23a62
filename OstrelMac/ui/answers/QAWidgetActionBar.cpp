#include "ui/answers/QAWidgetActionBar.h"

#include "foundation/Loc.h"
#include "runtime/Clock.h"

#include <QHBoxLayout>
#include <QPainter>

namespace ostrel {

QAWidgetActionBar::QAWidgetActionBar(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("actionBar"));
    const Loc& loc = Loc::shared();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(8);
    const auto add = [&](const QAWidgetAction& a) {
        auto* button = new QAWidgetActionButton(a.icon, a.label, a.role, a.providerMark, a.action, this);
        row->addWidget(button);
        return button;
    };
    for (const QAWidgetAction& a : std::as_const(options_.leadingActions)) add(a);
    row->addStretch(1);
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
