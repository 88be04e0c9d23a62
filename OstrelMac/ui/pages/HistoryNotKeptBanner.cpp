#include "ui/pages/HistoryNotKeptBanner.h"

#include "foundation/Loc.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

QString historyNotKeptReason(const HistoryKeepFailure& failure, const Loc& loc) {
    using Reason = HistoryKeepFailure::Reason;
    switch (failure.reason) {
    case Reason::linkInPlace:
        return loc.t(u"history.notKeptReasonLink"_s);
    case Reason::notAFolder:
        return loc.t(u"history.notKeptReasonNotFolder"_s);
    case Reason::anotherUsersFolder:
        return loc.t(u"history.notKeptReasonOtherUser"_s);
    case Reason::diskFull:
        return loc.t(u"history.notKeptReasonDiskFull"_s);
    case Reason::readOnly:
        return loc.t(u"history.notKeptReasonReadOnly"_s);
    case Reason::noPermission:
        return loc.t(u"history.notKeptReasonNoPermission"_s);
    case Reason::other:
        break;
    }
    return failure.detail; // the system's own words
}

QString historyNotKeptText(const QString& key, const HistoryKeepFailure& failure, const Loc& loc) {
    return Loc::fill(loc.t(key), {failure.folder, historyNotKeptReason(failure, loc)});
}

HistoryNotKeptBanner::HistoryNotKeptBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(u"historyNotKept"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    auto* tile = new QWidget(this);
    tile->setFixedSize(36, 36);
    tile->setObjectName(u"tile"_s);
    row->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = plainLabel(new QLabel(this), 14, QFont::DemiBold, Palette::slate900());
    message_ = plainLabel(new QLabel(this), 12, QFont::Normal, Palette::slate600());
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse); // the folder, to copy
    texts->addWidget(title_);
    texts->addWidget(message_);
    row->addLayout(texts, 1);
    connect(&Loc::shared(), &ObservableObject::changed, this, &HistoryNotKeptBanner::retranslate);
    setVisible(false);
}

void HistoryNotKeptBanner::follow(HistoryStore* store) {
    if (store != store_ || !observation_) {
        QObject::disconnect(observation_);
        store_ = store;
        if (store)
            observation_ = store->keepFailure.subscribe(
                this, [this](const std::optional<HistoryKeepFailure>& failure) { showFailure(failure); });
    }
    showFailure(store ? store->keepFailure.get() : std::nullopt);
}

void HistoryNotKeptBanner::showFailure(const std::optional<HistoryKeepFailure>& failure) {
    if (failure) {
        const Loc& loc = Loc::shared();
        title_->setText(loc.t(u"history.notKeptTitle"_s));
        message_->setText(historyNotKeptText(u"history.notKeptMessage"_s, *failure, loc));
    }
    if (isHidden() == failure.has_value()) {
        setVisible(failure.has_value());
        emit shownChanged(failure.has_value());
    }
}

void HistoryNotKeptBanner::retranslate() { showFailure(store_ ? store_->keepFailure.get() : std::nullopt); }

void HistoryNotKeptBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, roundedPath(QRectF(rect()), 14), Palette::amber50(), Palette::amber200(), 1);
    const QRectF tile = findChild<QWidget*>(u"tile"_s)->geometry();
    p.fillPath(roundedPath(tile, 10), Palette::amber100());
    SymbolTable::paint(p, u"exclamationmark.triangle.fill"_s, 18, tile, Palette::amber700());
}

} // namespace ostrel
