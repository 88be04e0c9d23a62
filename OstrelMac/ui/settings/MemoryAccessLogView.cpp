#include "ui/settings/MemoryAccessLogView.h"

#include "foundation/Loc.h"
#include "ui/parts/LocaleDateStyles.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/SettingsControls.h"
#include "ui/widgets/WidgetStyle.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;
using settingsui::text;

namespace {

struct FilterEntry {
    MemoryAccessLogToolFilter filter;
    const char16_t* raw;
    const char16_t* tool;
    const char16_t* segmentKey;
};

constexpr std::array<FilterEntry, 5> filterTable{{
    {MemoryAccessLogToolFilter::all, u"all", u"", u"memoryAccessLog.filterAll"},
    {MemoryAccessLogToolFilter::search, u"search", u"search_ostrel_memory", u"memoryAccessLog.filterSearch"},
    {MemoryAccessLogToolFilter::recall, u"recall", u"recall_recent_ostrel_memory", u"memoryAccessLog.filterRecall"},
    {MemoryAccessLogToolFilter::list, u"list", u"list_recent_ostrel_memories", u"memoryAccessLog.filterList"},
    {MemoryAccessLogToolFilter::delete_, u"delete", u"forget_ostrel_memory", u"memoryAccessLog.filterDelete"},
}};

QString formattedTime(qint64 tsEpoch) {
    const QDateTime time = QDateTime::fromSecsSinceEpoch(tsEpoch).toLocalTime();
    return shortDateText(time.date()) + u' ' + mediumTimeText(time.time());
}

QAbstractButton* symbolButton(const QString& symbol, const QString& tip, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    b->setIcon(SymbolTable::icon(symbol, 32, WidgetColor::rgb(0x64748B)));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(28, 28);
    return b;
}

} // namespace

QString toString(MemoryAccessLogToolFilter filter) {
    for (const FilterEntry& e : filterTable)
        if (e.filter == filter) return QString::fromUtf16(e.raw);
    return {};
}

std::optional<MemoryAccessLogToolFilter> memoryAccessLogToolFilterFromString(const QString& raw) {
    for (const FilterEntry& e : filterTable)
        if (raw == QStringView(e.raw)) return e.filter;
    return std::nullopt;
}

bool matches(MemoryAccessLogToolFilter filter, const QString& tool) {
    if (filter == MemoryAccessLogToolFilter::all) return true;
    for (const FilterEntry& e : filterTable)
        if (e.filter == filter) return tool == QStringView(e.tool);
    return false;
}

QString MemoryAccessLogRow::toolLabel(const QString& tool) {
    static const QList<std::pair<QString, QString>> labels{
        {u"search_ostrel_memory"_s, u"memoryAccessLog.toolSearch"_s},
        {u"recall_recent_ostrel_memory"_s, u"memoryAccessLog.toolRecall"_s},
        {u"list_recent_ostrel_memories"_s, u"memoryAccessLog.toolList"_s},
        {u"forget_ostrel_memory"_s, u"memoryAccessLog.toolDelete"_s},
    };
    for (const auto& [name, key] : labels)
        if (tool == name) return Loc::shared().t(key);
    return tool;
}

MemoryAccessLogRow::MemoryAccessLogRow(MemoryAccessLogEvent event, QWidget* parent)
    : QWidget(parent), event_(std::move(event)) {
    const Loc& loc = Loc::shared();
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    QLabel* time = text(formattedTime(event_.tsEpoch), 12, QFont::Normal, 0x334155, this);
    time->setFont(widgetFont(11, QFont::Normal, true));
    time->setFixedWidth(140);
    time->setObjectName(u"time"_s);
    line->addWidget(time);
    auto* who = new QVBoxLayout;
    who->setSpacing(1);
    QLabel* tool = text(toolLabel(event_.tool), 13, QFont::DemiBold, 0x1E293B, this);
    tool->setObjectName(u"tool"_s);
    QLabel* client =
        text(event_.clientLabel(loc.t(u"memoryAccessLog.unknownClient"_s)), 12, QFont::Normal, 0x64748B, this);
    client->setObjectName(u"client"_s);
    who->addWidget(tool);
    who->addWidget(client);
    line->addLayout(who, 1);
    QString count = loc.t(u"memoryAccessLog.resultsFormat"_s);
    count.replace(u"%d"_s, QString::number(event_.resultMemoryIDs.size()));
    QLabel* results = text(count, 12, QFont::DemiBold, 0x334155, this);
    results->setObjectName(u"results"_s);
    line->addWidget(results);
    column->addLayout(line);

    details_ = new QWidget(this);
    auto* detailColumn = new QVBoxLayout(details_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(3);
    detailColumn->addWidget(text(loc.t(u"memoryAccessLog.memoryIDs"_s), 12, QFont::DemiBold, 0x1E293B, details_));
    if (event_.resultMemoryIDs.isEmpty()) {
        detailColumn->addWidget(text(loc.t(u"memoryAccessLog.noMemoryIDs"_s), 12, QFont::Normal, 0x94A3B8, details_));
    } else {
        for (const QString& id : event_.resultMemoryIDs) {
            QLabel* l = text(id, 11, QFont::Normal, 0x334155, details_);
            l->setFont(widgetFont(11, QFont::Normal, true));
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            detailColumn->addWidget(l);
        }
    }
    column->addWidget(details_);
    details_->setVisible(false);
}

void MemoryAccessLogRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    details_->setVisible(expanded);
}

void MemoryAccessLogRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->position().y() < 48) setExpanded(!expanded_);
    QWidget::mousePressEvent(event);
}

void MemoryAccessLogRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10), Qt::white, WidgetColor::rgb(0xE2E8F0),
               1);
}

MemoryAccessLogView::MemoryAccessLogView(const std::optional<Namespace>& ns, QWidget* parent)
    : MemoryAccessLogView(
          [&]() -> std::optional<MemoryAccessLogStore> {
              if (!ns) return std::nullopt;
              try {
                  return MemoryAccessLogStore(*ns);
              } catch (const std::exception&) {
                  return std::nullopt; // the signed-out namespace has no folder
              }
          }(),
          parent) {}

MemoryAccessLogView::MemoryAccessLogView(std::optional<MemoryAccessLogStore> store, QWidget* parent)
    : QDialog(parent), store_(std::move(store)) {
    const Loc& loc = Loc::shared();
    setObjectName(u"memoryAccessLog"_s);
    setWindowTitle(loc.t(u"memoryAccessLog.title"_s));
    setMinimumSize(640, 480);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WidgetColor::rgb(0xF9FAFB));
    setPalette(pal);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(text(loc.t(u"memoryAccessLog.title"_s), 20, QFont::Bold, 0x0F172A, this));
    titles->addWidget(text(loc.t(u"memoryAccessLog.subtitle"_s), 12, QFont::Normal, 0x64748B, this));
    header->addLayout(titles, 1);
    QAbstractButton* refresh = symbolButton(u"arrow.clockwise"_s, loc.t(u"memoryAccessLog.refresh"_s), this);
    refresh->setObjectName(u"refresh"_s);
    QAbstractButton* close = symbolButton(u"xmark"_s, loc.t(u"memoryAccessLog.close"_s), this);
    close->setObjectName(u"close"_s);
    header->addWidget(refresh);
    header->addWidget(close);
    column->addLayout(header);
    connect(refresh, &QAbstractButton::clicked, this, &MemoryAccessLogView::reload);
    // Escape closes through QDialog's own reject().
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);

    QList<SegmentedControl::Segment> segments;
    for (const FilterEntry& e : filterTable)
        segments.append({QString::fromUtf16(e.raw), loc.t(QString::fromUtf16(e.segmentKey))});
    filterControl_ = new SegmentedControl(segments, this);
    filterControl_->setObjectName(u"filter"_s);
    filterControl_->setValue(toString(filter_));
    column->addWidget(filterControl_);
    connect(filterControl_, &SegmentedControl::valueChanged, this, [this](const QString& raw) {
        if (const auto f = memoryAccessLogToolFilterFromString(raw)) setFilter(*f);
    });

    empty_ = new QWidget(this);
    empty_->setObjectName(u"empty"_s);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    auto* icon = new QLabel(empty_);
    SymbolTable::whenRead(icon, [icon] {
        icon->setPixmap(
            QPixmap::fromImage(SymbolTable::image(u"doc.text.magnifyingglass"_s, 40, WidgetColor::rgb(0xCBD5E1))));
    });
    icon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(icon);
    QLabel* emptyTitle = text(loc.t(u"memoryAccessLog.empty"_s), 15, QFont::DemiBold, 0x334155, empty_);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    QLabel* emptyText = text(loc.t(u"memoryAccessLog.emptyDesc"_s), 12, QFont::Normal, 0x94A3B8, empty_);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 4, 0);
    listLayout_->setSpacing(8);
    listLayout_->addStretch(1);
    scroll->setWidget(list_);
    scroll_ = scroll;
    column->addWidget(scroll_, 1);
    render();
}

MemoryAccessLogView::~MemoryAccessLogView() {
    if (loadTask_) loadTask_->cancel();
}

void MemoryAccessLogView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    reload();
}

void MemoryAccessLogView::reload() {
    if (!store_) {
        setEvents({});
        return;
    }
    if (isLoading()) return;
    QPointer<MemoryAccessLogView> self(this);
    const MemoryAccessLogStore store = *store_;
    loadTask_ = spawn([self, store](CancellationToken token) -> QCoro::Task<void> {
        auto fetch = store.fetchRecentInBackground(fetchLimit);
        QList<MemoryAccessLogEvent> events = co_await std::move(fetch);
        if (!self || token.isCancelled()) co_return;
        self->setEvents(std::move(events));
    });
}

void MemoryAccessLogView::setEvents(QList<MemoryAccessLogEvent> events) {
    events_ = std::move(events);
    render();
}

void MemoryAccessLogView::setFilter(MemoryAccessLogToolFilter filter) {
    filter_ = filter;
    filterControl_->setValue(toString(filter));
    render();
}

QList<MemoryAccessLogEvent> MemoryAccessLogView::filteredEvents() const {
    QList<MemoryAccessLogEvent> shown;
    for (const MemoryAccessLogEvent& e : events_)
        if (matches(filter_, e.tool)) shown.append(e);
    return shown;
}

QList<MemoryAccessLogRow*> MemoryAccessLogView::rows() const {
    return list_->findChildren<MemoryAccessLogRow*>(Qt::FindDirectChildrenOnly);
}

void MemoryAccessLogView::render() {
    for (MemoryAccessLogRow* row : rows()) {
        listLayout_->removeWidget(row);
        delete row;
    }
    const QList<MemoryAccessLogEvent> shown = filteredEvents();
    for (int i = 0; i < shown.size(); ++i) listLayout_->insertWidget(i, new MemoryAccessLogRow(shown[i], list_));
    empty_->setVisible(shown.isEmpty());
    scroll_->setVisible(!shown.isEmpty());
}

} // namespace ostrel
