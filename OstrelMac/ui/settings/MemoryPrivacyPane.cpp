#include "ui/settings/MemoryPrivacyPane.h"

#include "account/ActiveContext.h"
#include "account/NamespaceCoordinator.h"
#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "runtime/UserDefaults.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/MemoryAccessLogView.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/WidgetStyle.h"

#include <QComboBox>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

MemoryAccessLogSettingRow::MemoryAccessLogSettingRow(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(Loc::shared().t(u"settings.memoryAccessLog"_s));
}

QSize MemoryAccessLogSettingRow::sizeHint() const { return {360, 16 + 18 + 2 + 16 + 16}; }

void MemoryAccessLogSettingRow::paintEvent(QPaintEvent*) {
    const Loc& loc = Loc::shared();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect texts = rect().adjusted(20, 16, -20 - 12 - 14, -16);
    p.setFont(widgetFont(13, QFont::DemiBold));
    p.setPen(WidgetColor::rgb(0x1E293B));
    p.drawText(texts, Qt::AlignLeft | Qt::AlignTop, loc.t(u"settings.memoryAccessLog"_s));
    p.setFont(widgetFont(12, QFont::Normal));
    p.setPen(WidgetColor::rgb(0x94A3B8));
    p.drawText(texts, Qt::AlignLeft | Qt::AlignBottom, loc.t(u"settings.memoryAccessLogDesc"_s));
    SymbolTable::paint(p, u"chevron.right"_s, 13, QRectF(width() - 20 - 13, (height() - 13) / 2.0, 13, 13),
                       WidgetColor::rgb(0x94A3B8));
}

MemoryPrivacyPane::MemoryPrivacyPane(const SettingsPaneContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    const Loc& loc = Loc::shared();
    UserDefaults& defaults = context_.defaults;
    QVBoxLayout* column = settingsui::paneColumn(this);
    auto* card = new SettingsCard;

    // Both switches store only: no saved notice.
    memoryLink_ = new ToggleSettingRow(loc.t(u"settings.memoryLinkTitle"_s), loc.t(u"settings.memoryLinkToggleDesc"_s),
                                       settingsui::flag(defaults, memoryLinkKey, true), card);
    memoryLink_->setObjectName(u"memoryLink"_s);
    connect(memoryLink_, &ToggleSettingRow::toggled, this,
            [this](bool on) { context_.defaults.setBool(memoryLinkKey, on); });
    card->addDividedRow(memoryLink_);

    notice_ =
        new ToggleSettingRow(loc.t(u"settings.memoryUpdatedNotice"_s), loc.t(u"settings.memoryUpdatedNoticeDesc"_s),
                             settingsui::flag(defaults, updatedNoticeKey, true), card);
    notice_->setObjectName(u"updatedNotice"_s);
    connect(notice_, &ToggleSettingRow::toggled, this,
            [this](bool on) { context_.defaults.setBool(updatedNoticeKey, on); });
    card->addDividedRow(notice_);

    retention_ = new QComboBox;
    retention_->setObjectName(u"retention"_s);
    retention_->setFixedWidth(150);
    retention_->addItem(loc.t(u"settings.memoryMediaRetention30"_s), 30);
    retention_->addItem(loc.t(u"settings.memoryMediaRetention90"_s), 90);
    retention_->addItem(loc.t(u"settings.memoryMediaRetention180"_s), 180);
    retention_->addItem(loc.t(u"settings.memoryMediaRetentionNever"_s), 0);
    // A stored value none of the items holds (45) selects none and stays as it is.
    const qint64 days = defaults.object(retentionKey) ? defaults.integerForKey(retentionKey) : 90;
    retention_->setCurrentIndex(retention_->findData(QVariant::fromValue(int(days))));
    connect(retention_, &QComboBox::activated, this, [this](int index) {
        const qint64 chosen = retention_->itemData(index).toInt();
        const auto stored = context_.defaults.object(retentionKey);
        if (stored && context_.defaults.integerForKey(retentionKey) == chosen) return;
        if (!stored && chosen == 90) return;
        context_.defaults.setInteger(retentionKey, chosen);
        if (context_.onSave) context_.onSave();
    });
    card->addDividedRow(new AdaptiveControlRow(loc.t(u"settings.memoryMediaRetention"_s),
                                               loc.t(u"settings.memoryMediaRetentionDesc"_s), retention_, card));

    accessLog_ = new MemoryAccessLogSettingRow(card);
    accessLog_->setObjectName(u"accessLog"_s);
    connect(accessLog_, &QAbstractButton::clicked, this, &MemoryPrivacyPane::showMemoryAccessLog);
    card->addDividedRow(accessLog_);

    column->addWidget(new SettingsSection(loc.t(u"settings.memoryLinkTitle"_s),
                                          loc.t(u"settings.memoryLinkToggleDesc"_s), nullptr, card, this));
}

std::optional<Namespace> MemoryPrivacyPane::currentNamespace() {
    const auto& context = NamespaceCoordinator::shared().currentContext.get();
    if (!context) return std::nullopt;
    const auto* store = dynamic_cast<const HistoryStore*>(context->history().get());
    if (!store) return std::nullopt;
    return store->ns();
}

void MemoryPrivacyPane::showMemoryAccessLog() {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    sheet_ = new MemoryAccessLogView(currentNamespace(), this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->show();
}

} // namespace ostrel
