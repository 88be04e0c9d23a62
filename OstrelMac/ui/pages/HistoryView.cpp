#include "ui/pages/HistoryView.h"

#include "account/NamespaceCoordinator.h"
#include "account/RecoveryAvailabilityObserver.h"
#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "history/QuickAnswerContextEnvelope.h"
#include "history/QuickAnswerDeliveryRecord.h"
#include "runtime/AppPaths.h"
#include "runtime/Calendar.h"
#include "runtime/Clock.h"
#include "runtime/ContextGuard.h"
#include "runtime/Executor.h"
#include "runtime/GlobalQueues.h"
#include "runtime/Task.h"
#include "runtime/Text.h"
#include "runtime/UserDefaults.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SidebarPage.h"
#include "ui/pages/AccountRecoveryFocusCoordinator.h"
#include "ui/pages/HistoryListRow.h"
#include "ui/pages/HistoryNotKeptBanner.h"
#include "ui/pages/LegacyRecoveryEmptyState.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/TranscriptWidgetView.h"
#include "ui/widgets/WidgetStyle.h"
#include "ui/widgets/WidgetWindowManager.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace ostrel {

using WidgetColor::rgb;

namespace {

struct Retention {
    const char* value;
    const char* key;
};
constexpr Retention kRetentions[] = {{"24 hours", "history.24hours"},
                                     {"1 week", "history.1week"},
                                     {"1 month", "history.1month"},
                                     {"Forever", "history.forever"}};

// A white card clipped to 14 points and outlined in #F1F5F9, optionally lifted by a shadow.
class Card : public QWidget {
public:
    Card(bool shadow, QWidget* parent) : QWidget(parent), shadow_(shadow) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(shadow_ ? 2 : 0.5, 0.5, shadow_ ? -2 : -0.5, shadow_ ? -4 : -0.5);
        if (shadow_) paintShadow(p, roundedPath(r, 14), QColor(0, 0, 0, 10), 4, {0, 2});
        paintShape(p, roundedPath(r, 14), Qt::white, rgb(0xF1F5F9), 1);
    }

private:
    bool shadow_;
};

class Pill : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(capsulePath(rect()), rgb(0xF1F5F9));
        p.end();
        QLabel::paintEvent(e);
    }
};

// A filter chip: accent-filled while selected.
class Chip : public QAbstractButton {
public:
    Chip(QString symbol, QWidget* parent) : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(widgetFont(12, QFont::DemiBold));
        const double symbol = symbol_.isEmpty() ? 0 : 15;
        return {int(std::ceil(m.horizontalAdvance(text()) + symbol + 20)), int(std::ceil(m.height() + 16))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor content = isChecked() ? QColor(Qt::white) : rgb(0x475569);
        paintShape(p, roundedPath(r, 8), isChecked() ? rgb(0x2D5BFF) : QColor(Qt::white),
                   isChecked() ? rgb(0x2D5BFF) : rgb(0xE2E8F0), 1);
        double x = 10;
        if (!symbol_.isEmpty()) {
            SymbolTable::paint(p, symbol_, 11, QRectF(x, 0, 11, height()), content);
            x += 15;
        }
        p.setFont(widgetFont(12, QFont::DemiBold));
        p.setPen(content);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString symbol_;
};

QString chipSymbol(HistoryFilter f) {
    switch (f) {
    case HistoryFilter::transcript:
        return u"mic.fill"_s;
    case HistoryFilter::qa:
        return u"bubble.left.fill"_s;
    case HistoryFilter::prompt:
        return u"chevron.left.forwardslash.chevron.right"_s;
    case HistoryFilter::all:
        break;
    }
    return {};
}

// Decimal units, 1000 bytes to the kilobyte, as a file size reads.
QString fileSizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, bytes < 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}

} // namespace

QString historyFilterLabel(HistoryFilter filter, const Loc& loc) {
    switch (filter) {
    case HistoryFilter::transcript:
        return loc.t(u"history.filterTranscript"_s);
    case HistoryFilter::qa:
        return loc.t(u"history.filterQA"_s);
    case HistoryFilter::prompt:
        return loc.t(u"history.filterPrompt"_s);
    case HistoryFilter::all:
        break;
    }
    return loc.t(u"history.filterAll"_s);
}

std::optional<HistoryItem::ItemType> historyFilterItemType(HistoryFilter filter) {
    switch (filter) {
    case HistoryFilter::transcript:
        return HistoryItem::ItemType::transcript;
    case HistoryFilter::qa:
        return HistoryItem::ItemType::qa;
    case HistoryFilter::prompt:
        return HistoryItem::ItemType::prompt;
    case HistoryFilter::all:
        break;
    }
    return std::nullopt;
}

std::optional<QString> historyItemFile(const HistoryStore& store, const HistoryItem& item, const QString& name) {
    if (!AppPaths::isBareName(name)) return std::nullopt;
    return store.itemFolder(item.id) + u'/' + name;
}

HistoryReopenActions& HistoryReopenActions::installed() {
    static HistoryReopenActions actions;
    return actions;
}

HistoryReopenCase historyReopenCase(const HistoryItem& item) {
    switch (item.type) {
    case HistoryItem::ItemType::transcript:
        return item.canRetryTranscript() ? HistoryReopenCase::retryTranscript : HistoryReopenCase::transcriptWindow;
    case HistoryItem::ItemType::qa:
        return item.quickAnswerContextEnvelope || item.quickAnswerDelivery ? HistoryReopenCase::conversationWindow
                                                                           : HistoryReopenCase::singleAnswerWindow;
    case HistoryItem::ItemType::prompt:
        break;
    }
    return HistoryReopenCase::promptBuilder;
}

QString historySingleAnswerText(const HistoryItem& item, const Loc& loc) {
    if (item.quickAnswerFailure && item.quickAnswerFailure->message) return *item.quickAnswerFailure->message;
    if (item.answer) return *item.answer;
    if (const std::optional<QString> key = historyQuickAnswerStatusKey(item)) return loc.t(*key);
    return loc.t(u"dashboard.replayingHistory"_s);
}

// ---- model ----------------------------------------------------------------------------------------

HistoryTimelineModel::HistoryTimelineModel(QObject* parent) : QAbstractListModel(parent) {}

void HistoryTimelineModel::setRows(QList<HistoryTimelineRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void HistoryTimelineModel::refreshRow(int row) {
    if (row < 0 || row >= rows_.size()) return;
    emit dataChanged(index(row), index(row));
}

int HistoryTimelineModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant HistoryTimelineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const HistoryTimelineRow& row = rows_[index.row()];
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) return row.title();
    if (role != HistoryRowRole::content) return {};
    const Loc& loc = Loc::shared();
    std::optional<QString> detail;
    if (const QAConversationGroup* g = row.group(); g && g->turns.size() >= 2)
        detail = loc.t(u"history.turnCount"_s).replace(u"%d"_s, QString::number(g->turns.size()));
    const HistoryItem& shown = row.representative();
    const bool retry = shown.type != HistoryItem::ItemType::prompt;
    const bool starred = starred_ && starred_->contains(row.id());
    return QVariant::fromValue(historyListRowContent(shown, row.title(), detail, starred, retry, Clock::shared().now(),
                                                     Calendar::current(), loc));
}

// ---- page -----------------------------------------------------------------------------------------

HistoryView::HistoryView(QWidget* parent) : HistoryView(Dependencies{}, parent) {}

HistoryView::HistoryView(Dependencies dependencies, QWidget* parent) : QWidget(parent), deps_(std::move(dependencies)) {
    if (!deps_.coordinator && !deps_.store) deps_.coordinator = &NamespaceCoordinator::shared();
    if (!deps_.recoveryObserver) deps_.recoveryObserver = &RecoveryAvailabilityObserver::shared();
    if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
    if (!deps_.widgetManager) deps_.widgetManager = &WidgetWindowManager::shared();
    if (!deps_.storageSize)
        deps_.storageSize = [](const QString& folder) { return HistoryStore::storageSizeBytes(folder); };
    setObjectName(u"page.history"_s);
    model_ = new HistoryTimelineModel(this);
    model_->setStarred(&starredIds_);
    build();
    retranslate();
    normalizeRetention();
    observeStore();
    reload();

    Loc::shared().language.subscribe(this, [this](const QString&) {
        retranslate();
        reload();
    });
    deps_.recoveryObserver->pendingRecoveryCount.subscribe(this, [this](qint64) { reload(); });
    if (deps_.coordinator)
        connect(deps_.coordinator, &ObservableObject::changed, this, [this] {
            observeStore();
            reload();
        });
}

HistoryView::~HistoryView() {
    if (appearTask_) appearTask_->cancel();
}

HistoryStore* HistoryView::historyStore() const {
    if (deps_.store) return deps_.store();
    if (!deps_.coordinator) return nullptr;
    const auto& context = deps_.coordinator->currentContext.get();
    if (!context) return nullptr;
    return dynamic_cast<HistoryStore*>(context->history().get());
}

int HistoryView::storedItemCount() const {
    const HistoryStore* store = historyStore();
    return store ? int(store->items.get().size()) : 0;
}

bool HistoryView::showsLegacyRecoveryEmptyState() const {
    return deps_.recoveryObserver->pendingRecoveryCount.get() >= 1 && storedItemCount() == 0 &&
           filter_ == HistoryFilter::all && searchText().isEmpty();
}

QString HistoryView::searchText() const { return search_->text(); }
void HistoryView::setSearchText(const QString& text) { search_->setText(text); }

void HistoryView::setFilter(HistoryFilter filter) {
    filter_ = filter;
    for (qsizetype i = 0; i < chips_.size(); ++i) chips_[i]->setChecked(allHistoryFilters[size_t(i)] == filter);
    reload();
}

QString HistoryView::retention() const {
    return deps_.defaults->stringForKey(historyRetentionKey).value_or(u"Forever"_s);
}

void HistoryView::setRetention(const QString& value) {
    const bool changed = value != retention();
    deps_.defaults->setString(historyRetentionKey, value);
    const int index = retentionPicker_->findData(value);
    {
        const QSignalBlocker block(retentionPicker_);
        retentionPicker_->setCurrentIndex(index);
    }
    if (changed) applyRetention();
}

void HistoryView::build() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Palette::pageBackground());
    setPalette(pal);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(32, 32, 32, 32);
    page->setSpacing(24);

    // Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(10);
    title_ = mainwindow::label(QString(), 24, QFont::Black, rgb(0x0F172A), this);
    QFont tf = title_->font();
    tf.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    title_->setFont(tf);
    itemCount_ = new Pill(this);
    itemCount_->setFont(widgetFont(12, QFont::DemiBold));
    itemCount_->setContentsMargins(8, 2, 8, 2);
    mainwindow::setTextColour(itemCount_, rgb(0x64748B));
    storage_ = new Pill(this);
    storage_->setFont(widgetFont(12, QFont::DemiBold));
    storage_->setContentsMargins(8, 2, 8, 2);
    mainwindow::setTextColour(storage_, rgb(0x64748B));
    titleLine->addWidget(title_);
    titleLine->addWidget(itemCount_);
    titleLine->addWidget(storage_);
    titleLine->addStretch(1);
    subtitle_ = mainwindow::label(QString(), 14, QFont::Normal, rgb(0x64748B), this);
    titles->addLayout(titleLine);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    auto* clear = new QToolButton(this);
    clear->setAutoRaise(true);
    clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    clear->setIcon(SymbolTable::icon(u"trash"_s, 28, rgb(0xEF4444)));
    clear->setFont(widgetFont(13, QFont::Medium));
    mainwindow::setTextColour(clear, rgb(0xEF4444));
    clear->setObjectName(u"history.clearAll"_s);
    connect(clear, &QToolButton::clicked, this, &HistoryView::requestClearAll);
    clearButton_ = clear;
    header->addWidget(clear, 0, Qt::AlignTop);
    page->addLayout(header);

    // While the history is not kept.
    notKept_ = new HistoryNotKeptBanner(this);
    page->addWidget(notKept_);

    // Banner for data waiting to be imported.
    banner_ = new Card(false, this);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(16, 12, 16, 12);
    bannerText_ = mainwindow::label(QString(), 13, QFont::Medium, rgb(0x0F172A), banner_);
    bannerText_->setWordWrap(true);
    auto* bannerButton = new QPushButton(banner_);
    bannerButton->setFlat(true);
    bannerButton->setCursor(Qt::PointingHandCursor);
    bannerButton->setFont(widgetFont(13, QFont::DemiBold));
    mainwindow::setTextColour(bannerButton, rgb(0x2D5BFF));
    connect(bannerButton, &QPushButton::clicked, this, &HistoryView::openAccountRecovery);
    bannerButton_ = bannerButton;
    bannerRow->addWidget(bannerText_, 1);
    bannerRow->addWidget(bannerButton);
    page->addWidget(banner_);

    // Retention card.
    auto* retentionCard = new Card(true, this);
    auto* rc = new QVBoxLayout(retentionCard);
    rc->setContentsMargins(20, 20, 20, 20);
    rc->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* tile = new QLabel(retentionCard);
    tile->setFixedSize(32, 32);
    tile->setAlignment(Qt::AlignCenter);
    SymbolTable::whenRead(tile, [tile] {
        tile->setPixmap(QPixmap::fromImage(SymbolTable::image(u"clock"_s, 30, rgb(0x64748B)))
                            .scaled(15, 15, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
    tile->setStyleSheet(u"background:#F1F5F9;border-radius:8px;"_s);
    auto* texts = new QVBoxLayout;
    keepTitle_ = mainwindow::label(QString(), 13, QFont::DemiBold, rgb(0x1E293B), retentionCard);
    keepDesc_ = mainwindow::label(QString(), 12, QFont::Normal, rgb(0x94A3B8), retentionCard);
    texts->addWidget(keepTitle_);
    texts->addWidget(keepDesc_);
    retentionPicker_ = new QComboBox(retentionCard);
    retentionPicker_->setFixedWidth(120);
    for (const Retention& r : kRetentions) retentionPicker_->addItem(QString(), QString::fromLatin1(r.value));
    connect(retentionPicker_, &QComboBox::activated, this,
            [this](int index) { setRetention(retentionPicker_->itemData(index).toString()); });
    top->addWidget(tile, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    top->addWidget(retentionPicker_, 0, Qt::AlignTop);
    rc->addLayout(top);
    auto* note = new QHBoxLayout;
    note->setContentsMargins(44, 0, 0, 0);
    note->setSpacing(6);
    auto* lock = new QLabel(retentionCard);
    SymbolTable::whenRead(lock, [lock] {
        lock->setPixmap(QPixmap::fromImage(SymbolTable::image(u"lock.fill"_s, 22, rgb(0x94A3B8)))
                            .scaled(11, 11, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
    privacy_ = mainwindow::label(QString(), 11, QFont::Normal, rgb(0x94A3B8), retentionCard);
    privacy_->setWordWrap(true);
    note->addWidget(lock, 0, Qt::AlignTop);
    note->addWidget(privacy_, 1);
    rc->addLayout(note);
    page->addWidget(retentionCard);

    // Search and chips.
    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    search_ = new QLineEdit(this);
    search_->setClearButtonEnabled(true);
    search_->setFont(widgetFont(14, QFont::Normal));
    search_->addAction(SymbolTable::icon(u"magnifyingglass"_s, 28, rgb(0x94A3B8)), QLineEdit::LeadingPosition);
    search_->setStyleSheet(
        u"QLineEdit{background:white;border:1px solid #E2E8F0;border-radius:14px;padding:8px 12px;color:#0F172A;}"_s);
    connect(search_, &QLineEdit::textChanged, this, [this] { reload(); });
    controls->addWidget(search_, 1);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(6);
    for (HistoryFilter f : allHistoryFilters) {
        auto* chip = new Chip(chipSymbol(f), this);
        chip->setObjectName(u"history.filter."_s + toString(f));
        chip->setChecked(f == filter_);
        connect(chip, &QAbstractButton::clicked, this, [this, f] { setFilter(f); });
        chips_.append(chip);
        chipRow->addWidget(chip);
    }
    controls->addLayout(chipRow);
    page->addLayout(controls);

    // List area.
    listStack_ = new QStackedWidget(this);
    recoveryCard_ = new LegacyRecoveryEmptyState([this] { openAccountRecovery(); }, listStack_);
    auto* noRecordsCard = new Card(false, listStack_);
    auto* nr = new QVBoxLayout(noRecordsCard);
    nr->setContentsMargins(0, 40, 0, 40);
    noRecords_ = mainwindow::label(QString(), 14, QFont::Normal, rgb(0x94A3B8), noRecordsCard);
    noRecords_->setAlignment(Qt::AlignCenter);
    nr->addWidget(noRecords_);
    auto* listCard = new Card(true, listStack_);
    auto* lc = new QVBoxLayout(listCard);
    lc->setContentsMargins(2, 2, 2, 5);
    list_ = new QListView(listCard);
    list_->setModel(model_);
    delegate_ = new HistoryListRowDelegate(list_);
    list_->setItemDelegate(delegate_);
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMouseTracking(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setLayoutDirection(Qt::LeftToRight);
    list_->setSpacing(0);
    list_->setStyleSheet(u"QListView{background:transparent;} QListView::item{border-bottom:1px solid #F8FAFC;}"_s);
    list_->viewport()->setAutoFillBackground(false);
    connect(delegate_, &HistoryListRowDelegate::activated, this,
            [this](int row, HistoryListRowDelegate::Control control) { onRowControl(row, int(control)); });
    lc->addWidget(list_);
    listStack_->addWidget(recoveryCard_);
    listStack_->addWidget(noRecordsCard);
    listStack_->addWidget(listCard);
    page->addWidget(listStack_, 1);

    countLine_ = mainwindow::label(QString(), 12, QFont::Normal, rgb(0x94A3B8), this);
    page->addWidget(countLine_);
}

void HistoryView::retranslate() {
    const Loc& loc = Loc::shared();
    title_->setText(loc.t(u"history.title"_s));
    subtitle_->setText(loc.t(u"history.subtitle"_s));
    clearButton_->setText(loc.t(u"history.clearAll"_s));
    bannerText_->setText(loc.t(u"history.emptyWithLegacyMessage"_s));
    bannerButton_->setText(loc.t(u"history.emptyWithLegacyCTA"_s));
    keepTitle_->setText(loc.t(u"history.keepHistory"_s));
    keepDesc_->setText(loc.t(u"history.keepHistoryDesc"_s));
    privacy_->setText(loc.t(u"history.privacyNote"_s));
    for (int i = 0; i < retentionPicker_->count(); ++i)
        retentionPicker_->setItemText(i, loc.t(QString::fromLatin1(kRetentions[i].key)));
    search_->setPlaceholderText(loc.t(u"history.searchPlaceholder"_s));
    for (qsizetype i = 0; i < chips_.size(); ++i) {
        chips_[i]->setText(historyFilterLabel(allHistoryFilters[size_t(i)], loc));
        chips_[i]->updateGeometry();
    }
    noRecords_->setText(loc.t(u"history.noRecords"_s));
}

void HistoryView::observeStore() {
    HistoryStore* store = historyStore();
    notKept_->follow(store);
    if (store == observedStore_ && storeObservation_) return;
    QObject::disconnect(storeObservation_);
    observedStore_ = store;
    if (!store) return;
    storeObservation_ = store->items.subscribe(this, [this](const QList<HistoryItem>&) { reload(); });
}

void HistoryView::reload() {
    HistoryStore* store = historyStore();
    const int count = storedItemCount();
    model_->setRows(
        store ? HistoryStore::buildTimelineRows(store->items.get(), historyFilterItemType(filter_), searchText())
              : QList<HistoryTimelineRow>{});
    const Loc& loc = Loc::shared();
    itemCount_->setText(QString::number(count));
    countLine_->setText(loc.t(u"history.filterAll"_s) + u": "_s + QString::number(model_->rows().size()) + u" / "_s +
                        QString::number(count));
    banner_->setVisible(deps_.recoveryObserver->pendingRecoveryCount.get() >= 1);
    if (!model_->rows().isEmpty())
        listStack_->setCurrentIndex(2);
    else
        listStack_->setCurrentIndex(showsLegacyRecoveryEmptyState() ? 0 : 1);
    if (lastItemCount_ >= 0 && count != lastItemCount_) refreshStorageBytesOnceWritten();
    lastItemCount_ = count;
    storage_->setText(u"\u26C1 "_s + fileSizeText(storageBytes_));
}

QWidget* HistoryView::listArea() const { return listStack_->currentWidget(); }

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appearTask_) appearTask_->cancel();
    QPointer<HistoryView> self(this);
    QPointer<RecoveryAvailabilityObserver> observer = deps_.recoveryObserver;
    appearTask_ = spawn([self, observer](CancellationToken token) -> QCoro::Task<void> {
        if (!self || !observer || token.isCancelled()) co_return;
        co_await observer->refresh();
        if (self && !token.isCancelled()) self->refreshStorageBytes();
    });
}

void HistoryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (appearTask_) appearTask_->cancel();
}

void HistoryView::refreshStorageBytes() {
    const HistoryStore* store = historyStore();
    const quint64 walk = ++storageWalk_;
    if (!store) {
        storageBytes_ = 0;
        storage_->setText(u"\u26C1 "_s + fileSizeText(storageBytes_));
        return;
    }
    // The walk stats every file of the history, which a busy disk can stretch to seconds.
    QPointer<HistoryView> self(this);
    spawn([self, walk, folder = store->historyBaseDir(), size = deps_.storageSize]() -> QCoro::Task<void> {
        auto walking = GlobalQueues::utility().run([folder, size] { return size(folder); });
        const qint64 bytes = co_await walking;
        // An earlier walk that ends late would show a figure older than the one already shown.
        if (!self || walk != self->storageWalk_) co_return;
        self->storageBytes_ = bytes;
        self->storage_->setText(u"\u26C1 "_s + fileSizeText(bytes));
    });
}

// An item's files are written, and a deleted item's folder removed, on the history's write queue:
// the folder is walked once, when the queue has got that far, not before as well.
void HistoryView::refreshStorageBytesOnceWritten() {
    HistoryStore* store = historyStore();
    if (!store) {
        refreshStorageBytes();
        return;
    }
    QPointer<HistoryView> self(this);
    store->whenFilesWritten([self] {
        if (self) self->refreshStorageBytes();
    });
}

void HistoryView::onRowControl(int row, int control) {
    if (row < 0 || row >= model_->rows().size()) return;
    const HistoryTimelineRow line = model_->rows()[row];
    switch (HistoryListRowDelegate::Control(control)) {
    case HistoryListRowDelegate::Control::row:
        openTimelineRow(line);
        break;
    case HistoryListRowDelegate::Control::retry:
        if (line.representative().type != HistoryItem::ItemType::prompt) retryItem(line.representative());
        break;
    case HistoryListRowDelegate::Control::star:
        toggleStar(line);
        model_->refreshRow(row);
        break;
    case HistoryListRowDelegate::Control::remove:
        deleteRow(line);
        break;
    }
}

void HistoryView::toggleStar(const HistoryTimelineRow& row) {
    const QString id = row.id();
    if (!starredIds_.remove(id)) starredIds_.insert(id);
}

void HistoryView::deleteRow(const HistoryTimelineRow& row) {
    if (const HistoryItem* item = row.item()) {
        if (HistoryStore* store = historyStore()) store->deleteItem(item->id);
    } else if (const QAConversationGroup* group = row.group()) {
        const QList<HistoryItem> turns = group->turns;
        for (const HistoryItem& turn : turns)
            if (HistoryStore* store = historyStore()) store->deleteItem(turn.id);
    }
    refreshStorageBytesOnceWritten();
}

void HistoryView::openAccountRecovery() {
    AccountRecoveryFocusCoordinator::shared().pendingRequestID.set(QUuid::createUuid());
    postNavigateToPage(SidebarPage::account);
}

// ---- retention and clearing ------------------------------------------------------------------------

void HistoryView::normalizeRetention() {
    const QString value = retention();
    if (value == u"Never"_s) {
        setRetention(u"Forever"_s);
        return;
    }
    const QSignalBlocker block(retentionPicker_);
    retentionPicker_->setCurrentIndex(retentionPicker_->findData(value));
}

void HistoryView::applyRetention() {
    if (HistoryStore* store = historyStore()) store->purgeExpiredItems();
}

void HistoryView::requestClearAll() {
    if (clearConfirm_) return;
    const Loc& loc = Loc::shared();
    auto* box = new QMessageBox(QMessageBox::Warning, loc.t(u"history.clearConfirmTitle"_s),
                                loc.t(u"history.clearConfirmMsg"_s), QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(loc.t(u"history.cancel"_s), QMessageBox::RejectRole);
    QAbstractButton* deleteAll = box->addButton(loc.t(u"history.deleteAll"_s), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, deleteAll](QAbstractButton* pressed) {
        if (pressed == deleteAll) clearAllHistory();
    });
    clearConfirm_ = box;
    box->open();
}

QCoro::Task<void> HistoryView::clearAllHistory() {
    if (HistoryStore* store = historyStore()) {
        const ContextGuard alive(this);
        auto clearing = store->clearAll();
        if (std::optional<QString> error = co_await alive(clearing)) {
            memoryClearError_ = std::move(error);
            const Loc& loc = Loc::shared();
            auto* box = new QMessageBox(QMessageBox::Warning, loc.t(u"history.memoryClearFailedTitle"_s),
                                        loc.t(u"history.memoryClearFailedMsg"_s) + u"\n\n"_s + *memoryClearError_,
                                        QMessageBox::NoButton, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->addButton(loc.t(u"support.ok"_s), QMessageBox::RejectRole);
            connect(box, &QDialog::finished, this, [this] { memoryClearError_.reset(); });
            memoryAlert_ = box;
            box->open();
        }
    }
    refreshStorageBytesOnceWritten();
}

// ---- reopening and retrying ------------------------------------------------------------------------

void HistoryView::openTimelineRow(const HistoryTimelineRow& row) {
    if (const QAConversationGroup* group = row.group())
        openQuickAnswerGroup(*group);
    else if (const HistoryItem* item = row.item())
        reopenItem(*item);
}

void HistoryView::openQuickAnswerGroup(const QAConversationGroup& group) {
    const HistoryItem& newest = group.latestTurn();
    HistoryReopenActions& actions = HistoryReopenActions::installed();
    if (group.turns.size() >= 2 && actions.openConversation) {
        const bool restorable = std::any_of(group.turns.begin(), group.turns.end(), [](const HistoryItem& t) {
            return t.quickAnswerContextEnvelope || t.quickAnswerDelivery;
        });
        if (restorable && actions.openConversation(group.turns, newest, group.id, historyStore(), {})) return;
    }
    reopenItem(newest);
}

void HistoryView::reopenItem(const HistoryItem& item) {
    switch (historyReopenCase(item)) {
    case HistoryReopenCase::retryTranscript:
        retryTranscriptIfKept(item);
        return;
    case HistoryReopenCase::transcriptWindow:
        showTranscriptWindow(item);
        return;
    case HistoryReopenCase::conversationWindow:
        if (HistoryReopenActions& actions = HistoryReopenActions::installed();
            actions.openConversation &&
            actions.openConversation({item}, item, item.quickAnswerConversationKey(), historyStore(), {}))
            return;
        showSingleAnswer(item);
        return;
    case HistoryReopenCase::singleAnswerWindow:
        showSingleAnswer(item);
        return;
    case HistoryReopenCase::promptBuilder:
        showPrompt(item);
        return;
    }
}

void HistoryView::retryItem(const HistoryItem& item) {
    if (item.type == HistoryItem::ItemType::transcript) {
        retryTranscriptIfKept(item);
    } else if (item.type == HistoryItem::ItemType::qa) {
        if (!HistoryReopenActions::installed().reanswerQuickAnswer) return;
        withScreenshot(item, [item](const std::optional<QString>& screenshot) {
            if (const auto& reanswer = HistoryReopenActions::installed().reanswerQuickAnswer)
                reanswer(item, item.text, screenshot);
        });
    }
}

// A transcript whose recording is gone cannot be transcribed again: the user is told so rather
// than the press doing nothing.
void HistoryView::retryTranscriptIfKept(const HistoryItem& item) {
    const HistoryStore* store = historyStore();
    std::optional<QString> recording;
    if (store && item.audioFilePath) recording = historyItemFile(*store, item, *item.audioFilePath);
    if (!recording || !QFileInfo(*recording).isFile()) {
        deps_.widgetManager->showHint(Loc::shared().t(u"history.recordingGone"_s), 3.0);
        return;
    }
    if (const auto& retry = HistoryReopenActions::installed().retryTranscript) retry(item);
}

// The picture is read on the history's queue, after the item's files still being written; at once
// for an item without one.
void HistoryView::withScreenshot(const HistoryItem& item, std::function<void(const std::optional<QString>&)> use) {
    HistoryStore* store = historyStore();
    if (!store || !item.roiImagePath) {
        use(std::nullopt);
        return;
    }
    spawn([self = QPointer<HistoryView>(this), store = QPointer<HistoryStore>(store), id = item.id,
           name = *item.roiImagePath, use = std::move(use)]() -> QCoro::Task<void> {
        if (!store) co_return;
        auto reading = store->readItemFile(id, name, HistoryStore::kMaxImageBytes);
        const RegularFileReader::Result read = co_await std::move(reading);
        if (!self) co_return;
        use(read.ok() ? std::optional<QString>(QString::fromLatin1(read.bytes.toBase64())) : std::nullopt);
    });
}

void HistoryView::showTranscriptWindow(const HistoryItem& item) {
    QPointer<HistoryView> self(this);
    const HistoryItem copy = item;
    showHistoryTranscriptWindow(
        *deps_.widgetManager, item, historyStore(),
        [self, copy] {
            if (self && copy.type == HistoryItem::ItemType::transcript) self->retryTranscriptIfKept(copy);
        },
        deps_.coordinator);
}

namespace {

// Reads and decodes the item's images on a worker thread and hands them to the window, when it
// is still open; the window shows its other materials meanwhile.
void loadTranscriptImages(TranscriptWidgetView* view, const HistoryItem& item, const HistoryStore* store) {
    if (!item.serializedMaterials || item.serializedMaterials->isEmpty()) return;
    const std::optional<QString> folder = store ? std::optional<QString>(store->itemFolder(item.id)) : std::nullopt;
    QPointer<TranscriptWidgetView> target(view);
    GlobalQueues::userInitiated().async([target, item, folder] {
        QList<TranscriptImageAttachment> attachments = item.transcriptImageAttachments(folder);
        Executor::main()->post([target, attachments = std::move(attachments)]() mutable {
            if (!target || attachments.isEmpty()) return;
            QList<QImage> images;
            for (const TranscriptImageAttachment& a : std::as_const(attachments)) images.append(a.image);
            target->setMaterialImages(std::move(images), std::move(attachments));
        });
    });
}

} // namespace

WidgetPanel* showHistoryTranscriptWindow(WidgetWindowManager& manager, const HistoryItem& item,
                                         const HistoryStore* store, std::function<void()> onRetry,
                                         NamespaceCoordinator* coordinator) {
    const QString key = u"transcript-history:"_s + uuidUpper(item.id);
    if (WidgetPanel* open = manager.resultWindow(key)) {
        manager.bringResultWindowToFront(open);
        return open;
    }
    const QList<SerializedDLMaterial> materials = item.serializedMaterials.value_or(QList<SerializedDLMaterial>{});
    WidgetPanel* panel =
        manager.showResultWindow(key, WidgetPanelKind::quickAnswerResult, std::nullopt,
                                 [&](std::shared_ptr<WidgetWindowManager::WeakPanelRef> ref) -> QWidget* {
                                     TranscriptWidgetView::Content content;
                                     content.original = item.text;
                                     content.onRetry = std::move(onRetry);
                                     content.itemId = item.id;
                                     content.coordinator = coordinator;
                                     content.materials = materials;
                                     if (const auto& draft = HistoryReopenActions::installed().fullDraftText)
                                         content.fullDraftText = draft(item);
                                     WidgetWindowManager* m = &manager;
                                     content.onClose = [m, ref] {
                                         if (ref && ref->value) m->closeResultWindow(ref->value, false);
                                     };
                                     auto* view = new TranscriptWidgetView(std::move(content));
                                     loadTranscriptImages(view, item, store);
                                     return view;
                                 });
    if (!panel) return nullptr;
    const bool hasMaterials = !materials.isEmpty();
    panel->setMinimumSize(hasMaterials ? QSize(420, 340) : QSize(420, 260));
    panel->resize(hasMaterials ? QSize(560, 520) : QSize(480, 320));
    return panel;
}

void HistoryView::showSingleAnswer(const HistoryItem& item) {
    QPointer<HistoryView> self(this);
    withScreenshot(item, [self, copy = item](const std::optional<QString>& screenshot) {
        const auto retry = [self, copy](const QString& question) {
            if (!self || copy.type != HistoryItem::ItemType::qa) return;
            if (!HistoryReopenActions::installed().reanswerQuickAnswer) return;
            self->withScreenshot(copy, [copy, question](const std::optional<QString>& again) {
                if (const auto& reanswer = HistoryReopenActions::installed().reanswerQuickAnswer)
                    reanswer(copy, question, again);
            });
        };
        self->deps_.widgetManager->showQAResultWidget(copy.text, historySingleAnswerText(copy, Loc::shared()),
                                                      screenshot, copy.id, retry);
    });
}

void showHistoryPrompt(WidgetWindowManager& manager, HistoryStore* store, const HistoryItem& item,
                       std::function<bool()> mayShow, std::function<void(qsizetype)> loaded) {
    if (!store) {
        if (loaded) loaded(0);
        manager.showPromptWidget(item.text, {}, item.id);
        return;
    }
    spawn([target = QPointer<WidgetWindowManager>(&manager), held = QPointer<HistoryStore>(store), text = item.text,
           id = item.id, mayShow = std::move(mayShow), loaded = std::move(loaded)]() -> QCoro::Task<void> {
        if (!held) co_return;
        auto read = held->loadPromptMaterials(id);
        const QList<PromptMaterial> materials = co_await std::move(read);
        if (!target || (mayShow && !mayShow())) co_return;
        if (loaded) loaded(materials.size());
        target->showPromptWidget(text, materials, id);
    });
}

void HistoryView::showPrompt(const HistoryItem& item) {
    QTextStream out(stdout);
    out << "[HistoryView] reopenItem .prompt: id=" << uuidUpper(item.id) << '\n';
    out.flush();
    HistoryStore* store = historyStore();
    const QPointer<HistoryView> self(this);
    const QPointer<HistoryStore> held(store);
    showHistoryPrompt(
        *deps_.widgetManager, store, item, [self, held] { return self && held && self->historyStore() == held; },
        [](qsizetype count) {
            QTextStream out(stdout);
            out << "[HistoryView] loaded " << count << " materials, passing to showPromptWidget\n";
            out.flush();
        });
}

} // namespace ostrel
