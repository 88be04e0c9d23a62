#include "ui/memory/MemoryView.h"

#include "foundation/Loc.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "ui/MainWindowStyle.h"
#include "ui/Palette.h"
#include "ui/SymbolTable.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

using namespace Qt::StringLiterals;
using mainwindow::label;

QString hex(const QColor& colour) { return colour.name(QColor::HexRgb); }
QString rgba(const QColor& colour) {
    return u"rgba(%1,%2,%3,%4)"_s.arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alphaF());
}

QLabel* symbolLabel(const QString& symbol, double points, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    const int px = int(std::lround(points * 1.3));
    l->setPixmap(QPixmap::fromImage(SymbolTable::image(symbol, px, colour)));
    l->setFixedSize(px, px);
    l->setStyleSheet(u"background:transparent;"_s);
    return l;
}

QIcon symbolIcon(const QString& symbol, int px, const QColor& colour) {
    return QIcon(QPixmap::fromImage(SymbolTable::image(symbol, px, colour)));
}

QPushButton* capsuleButton(const QString& text, const QString& style, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
}

// A capsule chip: filled `fill` with `text` colour and a 1-point `border`.
QString chipStyle(const QColor& fill, const QColor& text, const QColor& border, double points, int weight, int padV,
                  int padH) {
    return u"QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:%4px;padding:%5px %6px;"
           "font-size:%7px;font-weight:%8;text-align:left;}"_s.arg(rgba(fill), rgba(text), rgba(border))
               .arg(int(points + padV) + 2)
               .arg(padV)
               .arg(padH)
               .arg(points)
               .arg(weight);
}

QLabel* tagBadge(const QString& text, QWidget* parent) {
    QLabel* l = label(u"#"_s + text, 10.5, QFont::Medium, Palette::accentBlue(), parent);
    l->setStyleSheet(u"QLabel{background:rgba(45,91,255,0.1);border-radius:8px;padding:2px 7px;}"_s);
    return l;
}

QLabel* elided(QLabel* l) {
    l->setMinimumWidth(1);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

QString fileSizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, bytes < 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}

std::optional<QString> firstImageRef(const MemoryPacket& packet) {
    for (const auto& item : packet.evidence.items)
        if (item.imageRef) return item.imageRef;
    return std::nullopt;
}

QLabel* thumbnailLabel(const QImage& image, QSize size, int radius, QWidget* parent) {
    QImage scaled = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    scaled = scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(),
                         size.height());
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, scaled);
    auto* l = new QLabel(parent);
    l->setPixmap(pixmap);
    l->setFixedSize(size);
    return l;
}

// A white card with continuous-looking rounded corners and a 1-point outline.
void cardStyle(QWidget* widget, int radius, const QString& name) {
    widget->setObjectName(name);
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(
        u"#%1{background:white;border:1px solid #F1F5F9;border-radius:%2px;}"_s.arg(name).arg(radius));
}

const QString kAll = u"all"_s;

// A row whose whole area takes a click; sized by its layout, which a tool button is not.
class ClickableRow final : public QWidget {
public:
    explicit ClickableRow(std::function<void()> onClick, QWidget* parent = nullptr)
        : QWidget(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) onClick_();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onClick_;
};

// The short time of the user's locale; hours and minutes where the locale has none of its own.
QString shortTime(const QTime& time) {
    const QLocale locale;
    if (locale.language() == QLocale::C) return time.toString(u"HH:mm"_s);
    return locale.toString(time, QLocale::ShortFormat);
}

} // namespace

// ---- Helpers -------------------------------------------------------------------------------

QString memoryDateLabel(const QDateTime& date, const QDateTime& now) {
    const QLocale locale;
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    const QString time = shortTime(date.toLocalTime().time());
    const Loc& loc = Loc::shared();
    if (day == today) return loc.t(u"memory.today"_s) + u' ' + time;
    if (day == today.addDays(-1)) return loc.t(u"memory.yesterday"_s) + u' ' + time;
    return locale.toString(day, u"MMM d, yyyy"_s) + u' ' + time;
}

QString memoryDateLabel(const QDateTime& date) { return memoryDateLabel(date, Clock::shared().now()); }

std::optional<QImage> loadMemoryThumbnail(const HistoryStore* store, const QString& historyItemID,
                                          const std::optional<QString>& imageRef) {
    if (!store || !imageRef) return std::nullopt;
    const std::optional<QString> path = memoryEvidenceFile(*store, historyItemID, imageRef);
    if (!path) return std::nullopt;
    // Stands in for the platform's purging cache: decoded pictures, evicted oldest first past
    // about 256 MB of pixels.
    static QMutex mutex;
    static QCache<QString, QImage> cache(256 * 1024 * 1024);
    {
        const QMutexLocker lock(&mutex);
        if (const QImage* hit = cache.object(*path)) return *hit;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QImage image;
    if (!image.loadFromData(file.readAll()) || image.isNull()) return std::nullopt;
    const QMutexLocker lock(&mutex);
    cache.insert(*path, new QImage(image), int(std::min<qint64>(image.sizeInBytes(), 1 << 30)));
    return image;
}

QString deletedMemoryRetentionText(const DeletedMemoryRecord& record, const QDateTime& now, const Loc& loc) {
    if (!record.deletedAtEpoch) return loc.t(u"memory.deletedRetentionUnknown"_s);
    const double elapsed = std::max(0.0, double(now.toMSecsSinceEpoch()) / 1000.0 - double(*record.deletedAtEpoch));
    const qint64 left = MemoryViewState::deletedRetentionDays - qint64(std::floor(elapsed / 86400.0));
    if (left < 1) return loc.t(u"memory.deletedRetentionSoon"_s);
    return loc.t(u"memory.deletedRetentionDays"_s).replace(u"%d"_s, QString::number(left));
}

// ---- MemoryRow -----------------------------------------------------------------------------

QString MemoryRow::title(const MemoryPacket& packet) {
    if (packet.organizer && !packet.organizer->title.isEmpty()) return packet.organizer->title;
    return packet.content.userQuestion;
}

QString MemoryRow::summary(const MemoryPacket& packet) {
    if (packet.organizer && !packet.organizer->summary.isEmpty()) return packet.organizer->summary;
    return packet.content.answerSummary;
}

MemoryRow::MemoryRow(const MemoryPacket& packet, const HistoryStore* store, QWidget* parent) : QWidget(parent) {
    setObjectName(u"memoryRow"_s);
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    if (const std::optional<QImage> image = loadMemoryThumbnail(store, packet.historyItemID, firstImageRef(packet))) {
        hasThumbnail_ = true;
        QLabel* thumb = thumbnailLabel(*image, QSize(74, 56), 8, this);
        thumb->setStyleSheet(u"QLabel{border:1px solid #E2E8F0;border-radius:8px;}"_s);
        row->addWidget(thumb, 0, Qt::AlignTop);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(elided(label(title(packet), 14, QFont::DemiBold, Palette::slate900(), this)), 1);
    if (packet.source.type == MemoryPacket::Source::Kind::dictaline) {
        auto* badge = new QWidget(this);
        badge->setObjectName(u"dictalineBadge"_s);
        badge->setAttribute(Qt::WA_StyledBackground);
        badge->setStyleSheet(u"#dictalineBadge{background:rgba(45,91,255,0.1);border-radius:8px;}"_s);
        auto* b = new QHBoxLayout(badge);
        b->setContentsMargins(7, 2, 7, 2);
        b->setSpacing(4);
        b->addWidget(symbolLabel(u"waveform"_s, 9, Palette::accentBlue(), badge));
        b->addWidget(label(u"Dictaline"_s, 10, QFont::Bold, Palette::accentBlue(), badge));
        titleLine->addWidget(badge);
    }
    if (packet.mcpVisibility == MemoryPacket::MCPVisibility::visible) {
        QLabel* mcp = label(u"MCP"_s, 10, QFont::Bold, Palette::accentBlue(), this);
        mcp->setObjectName(u"mcpBadge"_s);
        mcp->setStyleSheet(u"QLabel{background:rgba(45,91,255,0.12);border-radius:8px;padding:2px 7px;}"_s);
        titleLine->addWidget(mcp);
    } else {
        QLabel* mark = symbolLabel(u"eye.slash"_s, 10, Palette::slate400(), this);
        mark->setObjectName(u"hiddenMark"_s);
        titleLine->addWidget(mark);
    }
    column->addLayout(titleLine);
    QLabel* summaryText = label(summary(packet), 12, QFont::Normal, Palette::slate600(), this);
    summaryText->setWordWrap(true);
    summaryText->setMaximumHeight(summaryText->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(summaryText);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(6);
    const SourceBucket bucket = SourceBucket::of(packet);
    auto* source = new QWidget(this);
    source->setObjectName(u"sourceBadge"_s);
    source->setAttribute(Qt::WA_StyledBackground);
    source->setStyleSheet(u"#sourceBadge{background:#F1F5F9;border-radius:8px;}"_s);
    auto* s = new QHBoxLayout(source);
    s->setContentsMargins(7, 2, 7, 2);
    s->setSpacing(4);
    s->addWidget(symbolLabel(bucket.symbol, 9, Palette::slate500(), source));
    s->addWidget(label(bucket.displayLabel(Loc::shared()), 10.5, QFont::Medium, Palette::slate500(), source));
    meta->addWidget(source);
    const QList<QString> tags = memoryDisplayTags(packet);
    for (qsizetype i = 0; i < std::min<qsizetype>(3, tags.size()); ++i) meta->addWidget(tagBadge(tags[i], this));
    meta->addStretch(1);
    meta->addWidget(label(memoryDateLabel(packet.createdAt), 11, QFont::Normal, Palette::slate400(), this));
    column->addLayout(meta);
    row->addLayout(column, 1);
    setStyleSheet(u"#memoryRow{background:white;border:1px solid #F1F5F9;border-radius:12px;}"_s);
    if (packet.mcpVisibility == MemoryPacket::MCPVisibility::hidden) {
        opacity_ = 0.6;
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(opacity_);
        setGraphicsEffect(effect);
    }
}

void MemoryRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
    QWidget::mouseReleaseEvent(event);
}

// ---- Hidden and deleted rows ---------------------------------------------------------------

HiddenMemoryRow::HiddenMemoryRow(const MemoryPacket& packet, const HistoryStore* store, std::function<void()> onTap,
                                 std::function<void()> onUnhide, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* memory = new MemoryRow(packet, store, this);
    connect(memory, &MemoryRow::tapped, this, [onTap] { onTap(); });
    row->addWidget(memory, 1);
    auto* unhide =
        new QPushButton(symbolIcon(u"eye"_s, 14, Palette::slate700()), Loc::shared().t(u"memory.unhide"_s), this);
    unhide->setFont(widgetFont(12, QFont::Bold));
    connect(unhide, &QPushButton::clicked, this, [onUnhide] { onUnhide(); });
    row->addWidget(unhide, 0, Qt::AlignVCenter);
    unhide_ = unhide;
}

DeletedMemoryRow::DeletedMemoryRow(const DeletedMemoryRecord& record, const QDateTime& now,
                                   std::function<void()> onRestore, QWidget* parent)
    : QWidget(parent) {
    cardStyle(this, 12, u"deletedMemoryRow"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(elided(label(MemoryRow::title(record.packet), 14, QFont::DemiBold, Palette::slate900(), this)),
                         1);
    titleLine->addWidget(
        label(memoryDateLabel(record.packet.createdAt, now), 11, QFont::Normal, Palette::slate400(), this));
    column->addLayout(titleLine);
    QLabel* summary = label(MemoryRow::summary(record.packet), 12, QFont::Normal, Palette::slate600(), this);
    summary->setWordWrap(true);
    summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(summary);
    retention_ = label(deletedMemoryRetentionText(record, now, Loc::shared()), 11, QFont::DemiBold,
                       Palette::accentAmber(), this);
    column->addWidget(retention_);
    row->addLayout(column, 1);
    auto* restore = new QPushButton(symbolIcon(u"arrow.uturn.backward"_s, 14, Palette::slate700()),
                                    Loc::shared().t(u"memory.restore"_s), this);
    restore->setFont(widgetFont(12, QFont::Bold));
    connect(restore, &QPushButton::clicked, this, [onRestore] { onRestore(); });
    row->addWidget(restore, 0, Qt::AlignTop);
    restore_ = restore;
}

QString DeletedMemoryRow::retentionText() const { return retention_->text(); }

// ---- Group cards ---------------------------------------------------------------------------

QList<QString> MemoryGroupCard::previewTagsOf(const QList<MemoryPacket>& packets) {
    QList<QString> tags;
    for (const MemoryPacket& packet : packets)
        for (const QString& tag : memoryDisplayTags(packet))
            if (!tags.contains(tag)) tags.append(tag);
    if (tags.size() >= 5) tags = tags.mid(0, 4);
    return tags;
}

QDateTime MemoryGroupCard::latestDate(const QList<MemoryPacket>& packets, const QDateTime& now) {
    if (packets.isEmpty()) return now;
    QDateTime latest = packets.first().createdAt;
    for (const MemoryPacket& packet : packets)
        if (packet.createdAt > latest) latest = packet.createdAt;
    return latest;
}

MemoryGroupCard::MemoryGroupCard(Kind kind, const QString& name, const QList<MemoryPacket>& packets,
                                 const HistoryStore* store, const QDateTime& now,
                                 std::function<void(const MemoryPacket&)> onTapCapture,
                                 std::function<void()> onDeleteTag, QWidget* parent)
    : QWidget(parent), kind_(kind), packets_(packets), store_(store), now_(now),
      onTapCapture_(std::move(onTapCapture)) {
    cardStyle(this, 13, u"memoryGroupCard"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* headerRow = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(headerRow);
    headerLayout->setContentsMargins(14, 14, 14, 14);
    headerLayout->setSpacing(12);
    auto* header = new ClickableRow([this] { toggleExpanded(); }, headerRow);
    header->setObjectName(u"cardHeader"_s);
    auto* label_ = new QHBoxLayout(header);
    label_->setContentsMargins(0, 0, 0, 0);
    label_->setSpacing(12);
    const SourceBucket bucket =
        packets.isEmpty() ? SourceBucket::forKey(u"other"_s) : SourceBucket::of(packets.first());
    auto* tile = new QLabel(header);
    tile->setFixedSize(42, 42);
    tile->setAlignment(Qt::AlignCenter);
    const QColor tileColour = kind == Kind::source ? bucket.color : Palette::slate800();
    tile->setStyleSheet(u"QLabel{background:%1;border-radius:11px;}"_s.arg(hex(tileColour)));
    tile->setPixmap(QPixmap::fromImage(
        SymbolTable::image(kind == Kind::source ? bucket.symbol : u"number"_s, 20, QColor(Qt::white))));
    label_->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(
        elided(label(kind == Kind::source ? name : u"#"_s + name, 14, QFont::Bold, Palette::slate900(), header)));
    subtitle_ = label(QString(), 12, QFont::Normal, Palette::slate500(), header);
    texts->addWidget(subtitle_);
    if (kind == Kind::source) {
        previewTags_ = previewTagsOf(packets);
        if (!previewTags_.isEmpty()) {
            auto* chips = new QHBoxLayout;
            chips->setSpacing(5);
            for (const QString& tag : previewTags_) chips->addWidget(tagBadge(tag, header));
            chips->addStretch(1);
            texts->addLayout(chips);
        }
    }
    label_->addLayout(texts, 1);
    chevron_ = new QLabel(header);
    label_->addWidget(chevron_);
    headerLayout->addWidget(header, 1);
    if (kind == Kind::tag) {
        auto* remove = new QToolButton(headerRow);
        remove->setAutoRaise(true);
        remove->setFixedSize(30, 30);
        remove->setIcon(symbolIcon(u"trash"_s, 16, Palette::accentRed()));
        remove->setToolTip(Loc::shared().t(u"memory.deleteTag"_s));
        connect(remove, &QToolButton::clicked, this, [onDeleteTag] {
            if (onDeleteTag) onDeleteTag();
        });
        headerLayout->addWidget(remove);
        delete_ = remove;
    }
    column->addWidget(headerRow);
    subtitle_->setText(subtitle());
    toggleExpanded();
    toggleExpanded(); // draws the collapsed chevron
}

QString MemoryGroupCard::subtitle() const {
    const Loc& loc = Loc::shared();
    QString text = QString::number(packets_.size()) + u' ' + loc.t(u"memory.items"_s) + u" · "_s +
                   loc.t(u"memory.latest"_s) + u' ' + memoryDateLabel(latestDate(packets_, now_), now_);
    if (kind_ == Kind::source) {
        const SourceBucket bucket =
            packets_.isEmpty() ? SourceBucket::forKey(u"other"_s) : SourceBucket::of(packets_.first());
        text = bucket.displayLabel(loc) + u" · "_s + text;
    }
    return text;
}

void MemoryGroupCard::toggleExpanded() {
    expanded_ = !expanded_;
    QImage chevron = SymbolTable::image(u"chevron.right"_s, 16, Palette::slate400());
    if (expanded_) chevron = chevron.transformed(QTransform().rotate(90));
    chevron_->setPixmap(QPixmap::fromImage(chevron));
    if (!expanded_) {
        delete rows_;
        rows_ = nullptr;
        return;
    }
    rows_ = new QWidget(this);
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 6);
    rows->setSpacing(0);
    auto* divider = new QWidget(rows_);
    divider->setFixedHeight(1);
    mainwindow::fill(divider, Palette::slate100());
    auto* dividerBox = new QHBoxLayout;
    dividerBox->setContentsMargins(14, 0, 14, 0);
    dividerBox->addWidget(divider);
    rows->addLayout(dividerBox);
    for (qsizetype i = 0; i < packets_.size(); ++i) {
        const MemoryPacket& packet = packets_[i];
        auto* button = new ClickableRow(
            [this, packet] {
                if (onTapCapture_) onTapCapture_(packet);
            },
            rows_);
        button->setObjectName(u"captureRow"_s);
        auto* line = new QHBoxLayout(button);
        line->setContentsMargins(14, 9, 14, 9);
        line->setSpacing(10);
        if (const std::optional<QImage> image =
                loadMemoryThumbnail(store_, packet.historyItemID, firstImageRef(packet)))
            line->addWidget(thumbnailLabel(*image, QSize(54, 40), 6, button));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(elided(label(packet.content.userQuestion, 13, QFont::DemiBold, Palette::slate800(), button)));
        texts->addWidget(elided(label(packet.content.answerSummary, 11.5, QFont::Normal, Palette::slate400(), button)));
        line->addLayout(texts, 1);
        line->addWidget(label(memoryDateLabel(packet.createdAt, now_), 11, QFont::Normal, Palette::slate400(), button));
        rows->addWidget(button);
        if (packet.memoryID != packets_.last().memoryID) {
            auto* rule = new QWidget(rows_);
            rule->setFixedHeight(1);
            mainwindow::fill(rule, Palette::slate100());
            auto* ruleBox = new QHBoxLayout;
            ruleBox->setContentsMargins(78, 0, 0, 0);
            ruleBox->addWidget(rule);
            rows->addLayout(ruleBox);
        }
    }
    layout()->addWidget(rows_);
}

QList<QWidget*> MemoryGroupCard::captureRows() const {
    if (!rows_) return {};
    return rows_->findChildren<QWidget*>(u"captureRow"_s, Qt::FindDirectChildrenOnly);
}

// ---- Detail sheet --------------------------------------------------------------------------

MemoryDetailView::MemoryDetailView(const MemoryPacket& packet, const HistoryStore* store, bool organized,
                                   std::function<void()> onForget, std::function<void()> onHide,
                                   std::function<void(const QString&)> onEntityTap, std::function<void()> onClose,
                                   QWidget* parent)
    : QDialog(parent), packet_(packet) {
    setObjectName(u"memoryDetail"_s);
    const Loc& loc = Loc::shared();
    setWindowTitle(MemoryRow::title(packet));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(label(MemoryRow::title(packet), 16, QFont::Bold, Palette::slate900(), this));
    if (const std::optional<QImage> image = loadMemoryThumbnail(store, packet.historyItemID, firstImageRef(packet)))
        column->addWidget(thumbnailLabel(*image, QSize(240, 150), 8, this));
    column->addWidget(label(loc.t(u"memory.question"_s), 11, QFont::DemiBold, Palette::slate500(), this));
    QLabel* question = label(packet.content.userQuestion, 13, QFont::Normal, Palette::slate900(), this);
    question->setWordWrap(true);
    question->setTextFormat(Qt::PlainText);
    column->addWidget(question);
    column->addWidget(label(loc.t(u"memory.answer"_s), 11, QFont::DemiBold, Palette::slate500(), this));
    QLabel* answer = label(MemoryRow::summary(packet), 13, QFont::Normal, Palette::slate600(), this);
    answer->setWordWrap(true);
    answer->setTextFormat(Qt::PlainText);
    column->addWidget(answer);
    if (!organized)
        column->addWidget(label(loc.t(u"memory.notOrganized"_s), 11, QFont::Normal, Palette::slate400(), this));
    if (packet.organizer && !packet.organizer->entities.isEmpty()) {
        auto* entities = new QHBoxLayout;
        entities->setSpacing(6);
        for (const auto& entity : packet.organizer->entities) {
            QPushButton* chip = capsuleButton(
                entity.name, chipStyle(Palette::slate100(), Palette::slate600(), Palette::slate200(), 11, 600, 3, 8),
                this);
            chip->setObjectName(u"entityChip"_s);
            const QString name = entity.name;
            connect(chip, &QPushButton::clicked, this, [onEntityTap, name] { onEntityTap(name); });
            entities->addWidget(chip);
        }
        entities->addStretch(1);
        column->addLayout(entities);
    }
    auto* footer = new QHBoxLayout;
    const bool visible = packet.mcpVisibility == MemoryPacket::MCPVisibility::visible;
    auto* hide = new QPushButton(symbolIcon(visible ? u"eye.slash"_s : u"eye"_s, 14, Palette::slate700()),
                                 loc.t(visible ? u"memory.hide"_s : u"memory.unhide"_s), this);
    hide->setObjectName(u"detailHide"_s);
    connect(hide, &QPushButton::clicked, this, [onHide] { onHide(); });
    footer->addWidget(hide);
    footer->addStretch(1);
    auto* forget = new QPushButton(symbolIcon(u"trash"_s, 14, Palette::accentRed()), loc.t(u"memory.delete"_s), this);
    forget->setObjectName(u"detailForget"_s);
    connect(forget, &QPushButton::clicked, this, [onForget] { onForget(); });
    footer->addWidget(forget);
    column->addLayout(footer);
    connect(this, &QDialog::rejected, this, [onClose] { onClose(); });
    resize(480, sizeHint().height());
}

// ---- MemoryView ----------------------------------------------------------------------------

MemoryView::MemoryView(QWidget* parent) : MemoryView(MemoryViewState::Dependencies{}, parent) {}

MemoryView::MemoryView(MemoryViewState::Dependencies dependencies, QWidget* parent) : QWidget(parent) {
    setObjectName(u"page.memory"_s);
    if (!dependencies.shiftHeld)
        dependencies.shiftHeld = [] { return QApplication::keyboardModifiers().testFlag(Qt::ShiftModifier); };
    state_ = new MemoryViewState(std::move(dependencies), this);
    build();
    connect(state_, &ObservableObject::changed, this, &MemoryView::scheduleRefresh);
    connect(&Loc::shared(), &ObservableObject::changed, this, &MemoryView::scheduleRefresh);
    refresh();
}

MemoryView::~MemoryView() {
    // The dialogs are children; closing them must not call back into a state being destroyed.
    disconnect(state_, nullptr, this, nullptr);
    if (detail_) detail_->disconnect(this);
    delete detail_;
}

void MemoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    state_->pageAppeared();
}

void MemoryView::build() {
    mainwindow::fill(this, Palette::pageBackground());
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto* controls = new QWidget(this);
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(label(u"Memory"_s, 22, QFont::Bold, Palette::slate900(), controls));
    count_ = label(QString(), 12, QFont::DemiBold, Palette::slate500(), controls);
    count_->setStyleSheet(u"QLabel{background:#F1F5F9;border-radius:9px;padding:2px 8px;}"_s);
    header->addWidget(count_);
    auto* storageBox = new QWidget(controls);
    storageBox->setObjectName(u"storageBadge"_s);
    storageBox->setAttribute(Qt::WA_StyledBackground);
    storageBox->setStyleSheet(u"#storageBadge{background:#F1F5F9;border-radius:9px;}"_s);
    auto* storageRow = new QHBoxLayout(storageBox);
    storageRow->setContentsMargins(8, 2, 8, 2);
    storageRow->setSpacing(4);
    storageRow->addWidget(symbolLabel(u"internaldrive"_s, 10, Palette::slate500(), storageBox));
    storage_ = label(QString(), 12, QFont::DemiBold, Palette::slate500(), storageBox);
    storageRow->addWidget(storage_);
    header->addWidget(storageBox);
    storageBox->setToolTip(Loc::shared().t(u"memory.storageHelp"_s));
    organizingBox_ = new QWidget(controls);
    auto* organizingRow = new QHBoxLayout(organizingBox_);
    organizingRow->setContentsMargins(0, 0, 0, 0);
    organizingRow->setSpacing(5);
    auto* spinner = new QProgressBar(organizingBox_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(22, 6);
    organizingRow->addWidget(spinner);
    organizing_ = label(QString(), 11, QFont::Normal, Palette::slate400(), organizingBox_);
    organizingRow->addWidget(organizing_);
    header->addWidget(organizingBox_);
    header->addStretch(1);
    column->addLayout(header);

    linkWarning_ = new QWidget(controls);
    linkWarning_->setObjectName(u"linkWarning"_s);
    linkWarning_->setAttribute(Qt::WA_StyledBackground);
    linkWarning_->setStyleSheet(u"#linkWarning{background:rgba(245,158,11,0.08);border-radius:8px;}"_s);
    auto* warning = new QHBoxLayout(linkWarning_);
    warning->setContentsMargins(10, 10, 10, 10);
    warning->addWidget(symbolLabel(u"exclamationmark.triangle.fill"_s, 12, Palette::accentAmber(), linkWarning_));
    QLabel* warningText =
        label(Loc::shared().t(u"memory.linkOff"_s), 12, QFont::Normal, Palette::accentAmber(), linkWarning_);
    warningText->setWordWrap(true);
    warning->addWidget(warningText, 1);
    column->addWidget(linkWarning_);

    auto* searchBox = new QWidget(controls);
    searchBox->setObjectName(u"searchBox"_s);
    searchBox->setAttribute(Qt::WA_StyledBackground);
    searchBox->setStyleSheet(u"#searchBox{background:white;border:1px solid #E2E8F0;border-radius:8px;}"_s);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchRow->setSpacing(6);
    searchRow->addWidget(symbolLabel(u"magnifyingglass"_s, 12, Palette::slate400(), searchBox));
    search_ = new QLineEdit(searchBox);
    search_->setFrame(false);
    search_->setFont(widgetFont(13, QFont::Normal));
    search_->setStyleSheet(u"QLineEdit{background:transparent;border:none;}"_s);
    connect(search_, &QLineEdit::textEdited, state_, &MemoryViewState::setSearchText);
    searchRow->addWidget(search_, 1);
    column->addWidget(searchBox);

    const auto chipScroller = [controls](QWidget*& row) {
        auto* scroll = new QScrollArea(controls);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        row = new QWidget(scroll);
        mainwindow::fill(scroll->viewport(), Palette::pageBackground());
        mainwindow::fill(row, Palette::pageBackground());
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 1, 0, 1);
        layout->setSpacing(7);
        scroll->setWidget(row);
        scroll->setFixedHeight(36);
        return scroll;
    };
    column->addWidget(chipScroller(sourceRow_));
    tagRowBox_ = chipScroller(tagRow_);
    column->addWidget(tagRowBox_);

    tagsBar_ = new QWidget(controls);
    tagsBar_->setObjectName(u"selectedTagsBar"_s);
    column->addWidget(tagsBar_);
    entityBar_ = new QWidget(controls);
    entityBar_->setObjectName(u"entityBar"_s);
    column->addWidget(entityBar_);

    modePicker_ = new QWidget(controls);
    auto* segments = new QHBoxLayout(modePicker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    modes_ = new QButtonGroup(modePicker_);
    modes_->setExclusive(true);
    for (MemoryViewMode mode : allMemoryViewModes) {
        auto* segment = new QPushButton(modePicker_);
        segment->setCheckable(true);
        segment->setStyleSheet(u"QPushButton{background:white;color:#475569;border:1px solid #E2E8F0;padding:4px 12px;}"
                               "QPushButton:checked{background:#1E293B;color:white;border-color:#1E293B;}"_s);
        modes_->addButton(segment, int(mode));
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { state_->setViewMode(MemoryViewMode(id)); });
    column->addWidget(modePicker_);

    page->addWidget(controls);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    mainwindow::fill(divider, Palette::slate200());
    page->addWidget(divider);
    auto* contentBox = new QWidget(this);
    contentLayout_ = new QVBoxLayout(contentBox);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    page->addWidget(contentBox, 1);

    // The two shortcut "buttons": they act only while the selection bar is shown.
    auto* deleteShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), this);
    connect(deleteShortcut, &QShortcut::activated, this, [this] {
        if (selectionBar_ && selectionBar_->isVisible()) state_->deleteSelected();
    });
    auto* deleteKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), this);
    connect(deleteKey, &QShortcut::activated, deleteShortcut, &QShortcut::activated);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (selectionBar_ && selectionBar_->isVisible()) state_->clearSelection();
    });
}

void MemoryView::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (refreshQueued_) refresh();
        },
        Qt::QueuedConnection);
}

void MemoryView::refresh() {
    refreshQueued_ = false;
    refreshControls();
    refreshContent();
    refreshOverlays();
    refreshDialogs();
}

QList<QAbstractButton*> MemoryView::sourceChips() const {
    QList<QAbstractButton*> chips;
    for (QPushButton* b : sourceRow_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        chips.append(b);
    return chips;
}

QList<QAbstractButton*> MemoryView::tagChips() const {
    QList<QAbstractButton*> chips;
    for (QPushButton* b : tagRow_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) chips.append(b);
    return chips;
}

QList<QAbstractButton*> MemoryView::modeSegments() const { return modes_->buttons(); }

void MemoryView::refreshControls() {
    const Loc& loc = Loc::shared();
    const MemoryViewState& s = *state_;
    count_->setText(QString::number(s.activeMemoryCount()));
    storage_->setText(fileSizeText(s.storageBytes()));
    const MemoryOrganizeState& organize = s.organizeState();
    organizingBox_->setVisible(organize.running && organize.total > 0);
    organizing_->setText(loc.t(u"memory.organizing"_s) + u' ' + QString::number(organize.processed) + u'/' +
                         QString::number(organize.total));
    linkWarning_->setVisible(!MemoryLink::isEnabled());
    if (search_->text() != s.searchText()) search_->setText(s.searchText());
    search_->setPlaceholderText(loc.t(u"memory.search"_s));

    // Source chips.
    qDeleteAll(sourceRow_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* sourceLayout = static_cast<QHBoxLayout*>(sourceRow_->layout());
    while (QLayoutItem* item = sourceLayout->takeAt(0)) delete item;
    const auto addSourceChip = [&](const QString& key, const QString& symbol, const QString& title, int count,
                                   const QColor& colour) {
        const bool selected = s.selectedSource() == key;
        QPushButton* chip =
            capsuleButton(title + u"  "_s + QString::number(count),
                          selected ? chipStyle(colour, Qt::white, colour, 13, 600, 6, 12)
                                   : chipStyle(Qt::white, Palette::slate600(), Palette::slate200(), 13, 600, 6, 12),
                          sourceRow_);
        chip->setProperty("sourceKey", key);
        chip->setChecked(selected);
        if (!symbol.isEmpty())
            chip->setIcon(symbolIcon(symbol, 13, selected ? QColor(Qt::white) : Palette::slate600()));
        connect(chip, &QPushButton::clicked, state_, [this, key, selected] { state_->selectSource(key, selected); });
        sourceLayout->addWidget(chip);
    };
    addSourceChip(kAll, QString(), loc.t(u"memory.sourceAll"_s), s.activeMemoryCount(), Palette::accentBlue());
    for (const MemorySourceBucketCount& entry : s.sourceBuckets())
        addSourceChip(entry.bucket.key, entry.bucket.symbol, entry.bucket.displayLabel(loc), entry.count,
                      entry.bucket.color);
    sourceLayout->addStretch(1);

    // Tag chips.
    const QList<MemoryTagFacet> facets = s.tagFacets();
    tagRowBox_->setVisible(!facets.isEmpty());
    qDeleteAll(tagRow_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* tagLayout = static_cast<QHBoxLayout*>(tagRow_->layout());
    while (QLayoutItem* item = tagLayout->takeAt(0)) delete item;
    for (qsizetype i = 0; i < std::min<qsizetype>(facets.size(), MemoryViewState::tagFacetPreviewLimit); ++i) {
        const MemoryTagFacet& facet = facets[i];
        const bool selected = s.selectedTags().contains(facet.name);
        QPushButton* chip =
            capsuleButton(facet.name + u"  "_s + QString::number(facet.count),
                          selected ? chipStyle(Palette::slate800(), Qt::white, Palette::slate800(), 12, 600, 5, 10)
                                   : chipStyle(Qt::white, Palette::slate600(), Palette::slate200(), 12, 600, 5, 10),
                          tagRow_);
        chip->setIcon(symbolIcon(u"number"_s, 12, selected ? QColor(Qt::white) : Palette::slate600()));
        const QString name = facet.name;
        connect(chip, &QPushButton::clicked, state_, [this, name, selected] { state_->toggleTag(name, selected); });
        tagLayout->addWidget(chip);
    }
    if (facets.size() > MemoryViewState::tagFacetPreviewLimit) {
        QPushButton* more =
            capsuleButton(u"+"_s + QString::number(facets.size() - MemoryViewState::tagFacetPreviewLimit) + u' ' +
                              loc.t(u"memory.moreTags"_s),
                          chipStyle(Qt::white, Palette::slate500(), Palette::slate200(), 12, 600, 5, 10), tagRow_);
        more->setObjectName(u"moreTags"_s);
        more->setToolTip(loc.t(u"memory.moreTagsHelp"_s));
        connect(more, &QPushButton::clicked, state_, &MemoryViewState::showAllTags);
        tagLayout->addWidget(more);
    }
    tagLayout->addStretch(1);

    // The two dark bars.
    const auto darkBar = [](QWidget* bar) {
        delete bar->layout();
        qDeleteAll(bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(u"#%1{background:#1E293B;border-radius:10px;}"_s.arg(bar->objectName()));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(12, 9, 12, 9);
        row->setSpacing(8);
        return row;
    };
    const auto clearButton = [&](QWidget* bar) {
        QPushButton* clear = capsuleButton(loc.t(u"memory.clear"_s),
                                           u"QPushButton{color:white;background:transparent;border:none;font-size:11px;"
                                           "font-weight:600;}"_s,
                                           bar);
        clear->setObjectName(u"clear"_s);
        return clear;
    };
    tagsBar_->setVisible(!s.selectedTags().isEmpty());
    if (!s.selectedTags().isEmpty()) {
        QHBoxLayout* row = darkBar(tagsBar_);
        const QList<QString> sorted = s.sortedSelectedTags();
        const QList<MemoryPacket> matching = s.visiblePackets();
        row->addWidget(symbolLabel(u"number"_s, 12, Qt::white, tagsBar_));
        auto* words = new QHBoxLayout;
        words->setSpacing(0);
        QLabel* title = label(loc.t(sorted.size() == 1 ? u"memory.tag"_s : u"memory.tags"_s) + u"："_s, 12,
                              QFont::Normal, Qt::white, tagsBar_);
        QLabel* text = label(sorted.join(u" + "_s), 12, QFont::Bold, Qt::white, tagsBar_);
        text->setObjectName(u"tagsText"_s);
        text->setTextFormat(Qt::PlainText);
        words->addWidget(title);
        words->addWidget(text);
        row->addLayout(words);
        QLabel* count = label(QString::number(matching.size()), 11, QFont::Bold, QColor(255, 255, 255, 191), tagsBar_);
        count->setObjectName(u"tagsCount"_s);
        row->addWidget(count);
        row->addStretch(1);
        if (!matching.isEmpty()) {
            QPushButton* remove = capsuleButton(
                loc.t(u"memory.deleteAction"_s) + u' ' + QString::number(matching.size()),
                u"QPushButton{color:white;background:#EF4444;border:none;border-radius:10px;padding:4px 10px;"
                "font-size:11px;font-weight:700;}"_s,
                tagsBar_);
            remove->setObjectName(u"deleteTagged"_s);
            remove->setIcon(symbolIcon(u"trash"_s, 12, Qt::white));
            remove->setToolTip(loc.t(u"memory.deleteTag"_s));
            connect(remove, &QPushButton::clicked, state_,
                    [this, sorted, matching] { state_->requestTagDelete(sorted, matching); });
            row->addWidget(remove);
        }
        QPushButton* clear = clearButton(tagsBar_);
        connect(clear, &QPushButton::clicked, state_, [this] { state_->setSelectedTags({}); });
        row->addWidget(clear);
    }
    entityBar_->setVisible(s.entityFilter().has_value());
    if (s.entityFilter()) {
        QHBoxLayout* row = darkBar(entityBar_);
        row->addWidget(symbolLabel(u"brain"_s, 12, Qt::white, entityBar_));
        auto* words = new QHBoxLayout;
        words->setSpacing(0);
        words->addWidget(label(loc.t(u"memory.entity"_s) + u"："_s, 12, QFont::Normal, Qt::white, entityBar_));
        QLabel* text = label(*s.entityFilter(), 12, QFont::Bold, Qt::white, entityBar_);
        text->setTextFormat(Qt::PlainText);
        words->addWidget(text);
        row->addLayout(words);
        row->addStretch(1);
        QPushButton* clear = clearButton(entityBar_);
        connect(clear, &QPushButton::clicked, state_, [this] { state_->setEntityFilter(std::nullopt); });
        row->addWidget(clear);
    }

    for (MemoryViewMode mode : allMemoryViewModes) {
        QAbstractButton* segment = modes_->button(int(mode));
        segment->setText(loc.t(memoryViewModeKey(mode)));
        segment->setChecked(mode == s.viewMode());
    }
}

QWidget* MemoryView::placeholder(const QString& symbol, const QString& message) {
    placeholderText_ = message;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(12);
    column->addStretch(1);
    QLabel* icon = symbolLabel(symbol, 34, Palette::slate300(), box);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* text = label(message, 13, QFont::Normal, Palette::slate500(), box);
    text->setObjectName(u"placeholderText"_s);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setMaximumWidth(360);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

std::optional<QString> MemoryView::placeholderText() const { return placeholderText_; }

// A scrolled column that builds its rows in pages as the user scrolls near its end.
QWidget* MemoryView::lazyList(int count, std::function<QWidget*(int)> make) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(u"lazyColumn"_s);
    mainwindow::fill(scroll->viewport(), Palette::pageBackground());
    mainwindow::fill(inner, Palette::pageBackground());
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addStretch(1);
    scroll->setWidget(inner);
    auto built = std::make_shared<int>(0);
    auto more = [column, inner, count, make, built] {
        const int end = std::min(count, *built + 40);
        for (; *built < end; ++*built) {
            QWidget* row = make(*built);
            row->setParent(inner);
            column->insertWidget(column->count() - 1, row);
        }
    };
    more();
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, scroll, [scroll, more](int value) {
        if (value >= scroll->verticalScrollBar()->maximum() - 400) more();
    });
    return scroll;
}

QWidget* MemoryView::captureRow(const MemoryPacket& packet) {
    auto* row = new QWidget;
    row->setObjectName(u"captureRow"_s);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    const bool selected = state_->selection().contains(packet.memoryID);
    auto* circle = new QToolButton(row);
    circle->setObjectName(u"selectionCircle"_s);
    circle->setAutoRaise(true);
    circle->setFixedWidth(22);
    circle->setIcon(symbolIcon(selected ? u"checkmark.circle.fill"_s : u"circle"_s, 20,
                               selected ? Palette::accentBlue() : Palette::slate300()));
    circle->setProperty("selected", selected);
    circle->setToolTip(Loc::shared().t(u"memory.selectHint"_s));
    connect(circle, &QToolButton::clicked, state_, [this, packet] { state_->handleSelectionClick(packet); });
    line->addWidget(circle);
    auto* memory = new MemoryRow(packet, state_->historyStore(), row);
    if (selected) memory->setStyleSheet(u"#memoryRow{background:white;border:2px solid #2D5BFF;border-radius:12px;}"_s);
    connect(memory, &MemoryRow::tapped, state_, [this, packet] { state_->openDetail(packet); });
    line->addWidget(memory, 1);
    return row;
}

QWidget* MemoryView::searchResultsList() {
    const QList<MemorySearchResult> results = state_->searchResults();
    const bool fallback = state_->searchMatchMode() == MemorySearchMatchMode::keywordFallback;
    const int offset = fallback ? 1 : 0;
    return lazyList(int(results.size()) + offset, [this, results, fallback, offset](int i) -> QWidget* {
        if (fallback && i == 0) {
            auto* notice = new QWidget;
            notice->setObjectName(u"keywordFallbackNotice"_s);
            notice->setAttribute(Qt::WA_StyledBackground);
            notice->setStyleSheet(u"#keywordFallbackNotice{background:#F1F5F9;border-radius:8px;}"_s);
            auto* row = new QHBoxLayout(notice);
            row->setContentsMargins(12, 8, 12, 8);
            row->setSpacing(6);
            row->addWidget(symbolLabel(u"exclamationmark.triangle.fill"_s, 11, Palette::slate600(), notice));
            row->addWidget(label(Loc::shared().t(u"memory.searchKeywordFallback"_s), 12, QFont::Medium,
                                 Palette::slate600(), notice),
                           1);
            return notice;
        }
        const MemoryPacket packet = results[i - offset].packet;
        auto* memory = new MemoryRow(packet, state_->historyStore());
        connect(memory, &MemoryRow::tapped, state_, [this, packet] { state_->openDetail(packet); });
        return memory;
    });
}

QWidget* MemoryView::buildContent() {
    const Loc& loc = Loc::shared();
    MemoryViewState& s = *state_;
    placeholderText_.reset();
    if (s.loadError()) return placeholder(u"xmark.octagon"_s, loc.t(u"memory.loadFailed"_s) + u"："_s + *s.loadError());
    switch (s.viewMode()) {
    case MemoryViewMode::search: {
        const QString q = trimmedWhitespaceAndNewlines(s.searchText());
        if (q.isEmpty()) return placeholder(u"magnifyingglass"_s, loc.t(u"memory.searchPrompt"_s));
        if (s.isSearching()) return placeholder(u"hourglass"_s, loc.t(u"memory.searching"_s));
        if (!s.searchResults().isEmpty()) return searchResultsList();
        return placeholder(u"magnifyingglass"_s, loc.t(u"memory.searchNoMatch"_s));
    }
    case MemoryViewMode::hidden: {
        const QList<MemoryPacket> hidden = s.hiddenPackets();
        if (hidden.isEmpty()) return placeholder(u"eye.slash"_s, loc.t(u"memory.hiddenEmpty"_s));
        return lazyList(int(hidden.size()), [this, hidden](int i) -> QWidget* {
            const MemoryPacket packet = hidden[i];
            return new HiddenMemoryRow(
                packet, state_->historyStore(), [this, packet] { state_->openDetail(packet); },
                [this, packet] { state_->unhide(packet); });
        });
    }
    case MemoryViewMode::deleted: {
        const QList<DeletedMemoryRecord> records = s.deletedRecords();
        if (records.isEmpty()) return placeholder(u"trash"_s, loc.t(u"memory.deletedEmpty"_s));
        const QDateTime now = s.clock().now();
        return lazyList(int(records.size()), [this, records, now](int i) -> QWidget* {
            const DeletedMemoryRecord record = records[i];
            return new DeletedMemoryRow(record, now, [this, record] { state_->restore(record); });
        });
    }
    case MemoryViewMode::sources:
    case MemoryViewMode::tags:
    case MemoryViewMode::captures:
        break;
    }
    const QList<MemoryPacket> visible = s.visiblePackets();
    if (visible.isEmpty())
        return placeholder(u"brain"_s, loc.t(s.packets().isEmpty() ? u"memory.empty"_s : u"memory.emptySearch"_s));
    const QDateTime now = s.clock().now();
    const auto open = [this](const MemoryPacket& packet) { state_->openDetail(packet); };
    if (s.viewMode() == MemoryViewMode::sources) {
        const QList<MemorySourceGroup> groups = s.sourceGroups();
        return lazyList(int(groups.size()), [this, groups, now, open](int i) -> QWidget* {
            return new MemoryGroupCard(MemoryGroupCard::Kind::source, groups[i].label, groups[i].packets,
                                       state_->historyStore(), now, open, nullptr);
        });
    }
    if (s.viewMode() == MemoryViewMode::tags) {
        const QList<MemoryTagGroup> groups = s.tagGroups();
        return lazyList(int(groups.size()), [this, groups, now, open](int i) -> QWidget* {
            const MemoryTagGroup group = groups[i];
            return new MemoryGroupCard(MemoryGroupCard::Kind::tag, group.name, group.packets, state_->historyStore(),
                                       now, open,
                                       [this, group] { state_->requestTagDelete(group.name, group.packets); });
        });
    }
    return lazyList(int(visible.size()), [this, visible](int i) { return captureRow(visible[i]); });
}

void MemoryView::refreshContent() {
    int scrollValue = 0;
    if (content_)
        if (auto* scroll = qobject_cast<QScrollArea*>(content_)) scrollValue = scroll->verticalScrollBar()->value();
    QWidget* next = buildContent();
    if (content_) {
        contentLayout_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = next;
    content_->setParent(contentLayout_->parentWidget());
    contentLayout_->addWidget(content_);
    content_->show();
    if (auto* scroll = qobject_cast<QScrollArea*>(content_)) {
        // Build rows as far down as the reader was, then keep the position.
        while (scroll->verticalScrollBar()->maximum() < scrollValue) {
            const int before = scroll->widget()->layout()->count();
            scroll->widget()->adjustSize();
            emit scroll->verticalScrollBar()->valueChanged(scroll->verticalScrollBar()->maximum());
            if (scroll->widget()->layout()->count() == before) break;
        }
        scroll->verticalScrollBar()->setValue(scrollValue);
    }
}

void MemoryView::refreshOverlays() {
    const Loc& loc = Loc::shared();
    MemoryViewState& s = *state_;
    delete selectionBar_;
    selectionBar_ = nullptr;
    delete undoBanner_;
    undoBanner_ = nullptr;
    const auto darkFloating = [this](const QString& name) {
        auto* bar = new QWidget(this);
        bar->setObjectName(name);
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(u"#%1{background:#1E293B;border-radius:12px;}"_s.arg(name));
        bar->setMaximumWidth(520);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(14);
        return std::pair{bar, row};
    };
    const QString plain =
        u"QPushButton{color:rgba(255,255,255,0.85);background:transparent;border:none;font-size:12px;font-weight:600;}"_s;
    const QSet<QString> visibleSelection = s.visibleSelection();
    if (s.viewMode() == MemoryViewMode::captures && !visibleSelection.isEmpty()) {
        auto [bar, row] = darkFloating(u"selectionBar"_s);
        row->addWidget(
            label(loc.t(u"memory.selectedCount"_s).replace(u"%d"_s, QString::number(visibleSelection.size())), 13,
                  QFont::DemiBold, Qt::white, bar));
        QPushButton* all = capsuleButton(loc.t(u"memory.selectAll"_s), plain, bar);
        all->setObjectName(u"selectAll"_s);
        connect(all, &QPushButton::clicked, state_, &MemoryViewState::toggleSelectAll);
        row->addWidget(all);
        row->addStretch(1);
        QPushButton* cancel = capsuleButton(loc.t(u"memory.cancel"_s), plain, bar);
        cancel->setObjectName(u"cancelSelection"_s);
        connect(cancel, &QPushButton::clicked, state_, &MemoryViewState::clearSelection);
        row->addWidget(cancel);
        QPushButton* remove =
            capsuleButton(loc.t(u"memory.deleteAction"_s) + u' ' + QString::number(visibleSelection.size()),
                          u"QPushButton{color:white;background:#EF4444;border:none;border-radius:12px;padding:6px 12px;"
                          "font-size:12px;font-weight:700;}"_s,
                          bar);
        remove->setObjectName(u"deleteSelected"_s);
        remove->setIcon(symbolIcon(u"trash"_s, 12, Qt::white));
        connect(remove, &QPushButton::clicked, state_, &MemoryViewState::deleteSelected);
        row->addWidget(remove);
        selectionBar_ = bar;
    } else if (!s.undoDeleted().isEmpty()) {
        auto [bar, row] = darkFloating(u"undoBanner"_s);
        row->addWidget(symbolLabel(u"trash"_s, 12, Qt::white, bar));
        row->addWidget(label(loc.t(u"memory.deletedCount"_s).replace(u"%d"_s, QString::number(s.undoDeleted().size())),
                             13, QFont::DemiBold, Qt::white, bar));
        row->addStretch(1);
        QPushButton* undo =
            capsuleButton(loc.t(u"memory.undo"_s),
                          u"QPushButton{color:#2D5BFF;background:transparent;border:none;font-size:12px;"
                          "font-weight:700;}"_s,
                          bar);
        undo->setObjectName(u"undo"_s);
        undo->setIcon(symbolIcon(u"arrow.uturn.backward"_s, 12, Palette::accentBlue()));
        connect(undo, &QPushButton::clicked, state_, &MemoryViewState::undoDelete);
        row->addWidget(undo);
        undoBanner_ = bar;
    }
    QWidget* bar = selectionBar_ ? selectionBar_ : undoBanner_;
    if (!bar) return;
    const int width = std::min(520, std::max(0, this->width() - 40));
    bar->setFixedWidth(width);
    bar->adjustSize();
    bar->move((this->width() - width) / 2, this->height() - bar->height() - 16);
    bar->show();
    bar->raise();
}

void MemoryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshOverlays();
}

void MemoryView::refreshDialogs() {
    const Loc& loc = Loc::shared();
    MemoryViewState& s = *state_;
    // Detail sheet: open while a packet is selected.
    const std::optional<QString> wanted = s.selected() ? std::optional(s.selected()->memoryID) : std::nullopt;
    if (detailFor_ != wanted) {
        if (detail_) {
            detail_->disconnect(this);
            MemoryDetailView* old = detail_;
            detail_ = nullptr;
            old->hide();
            old->deleteLater();
        }
        detailFor_ = wanted;
        if (s.selected()) {
            const MemoryPacket packet = *s.selected();
            detail_ = new MemoryDetailView(
                packet, s.historyStore(), packet.organizerStatus == MemoryPacket::OrganizerStatus::done,
                [this, packet] { state_->forget(packet); }, [this, packet] { state_->toggleHidden(packet); },
                [this](const QString& name) { state_->filterByEntity(name); }, [this] { state_->closeDetail(); }, this);
            detail_->setModal(false);
            if (isVisible()) detail_->show();
        }
    }
    // The alert for failed actions.
    if (s.actionError() && !alert_) {
        alert_ = new QMessageBox(QMessageBox::Warning, loc.t(u"memory.actionFailed"_s), *s.actionError(),
                                 QMessageBox::NoButton, this);
        alert_->setTextFormat(Qt::PlainText);
        alert_->addButton(loc.t(u"memory.close"_s), QMessageBox::RejectRole);
        connect(alert_, &QMessageBox::finished, state_, [this] {
            state_->dismissActionError();
            if (alert_) alert_->deleteLater();
        });
        if (isVisible()) alert_->open();
    } else if (!s.actionError() && alert_) {
        alert_->disconnect(state_);
        alert_->deleteLater();
        alert_ = nullptr;
    }
    // The tag deletion dialog.
    if (s.tagDeleteCandidate() && !tagDialog_) {
        const PendingTagDelete& candidate = *s.tagDeleteCandidate();
        const QString message = loc.t(u"memory.deleteTagMessage"_s) + u" #"_s + candidate.label + u" · "_s +
                                QString::number(candidate.memoryIDs.size()) + u' ' + loc.t(u"memory.items"_s) + u'\n' +
                                loc.t(u"memory.deleteTagFutureNote"_s);
        tagDialog_ = new QMessageBox(QMessageBox::Warning, loc.t(u"memory.deleteTagTitle"_s), message,
                                     QMessageBox::NoButton, this);
        tagDialog_->setTextFormat(Qt::PlainText);
        tagDialog_->addButton(loc.t(u"memory.cancel"_s), QMessageBox::RejectRole);
        QPushButton* confirm = tagDialog_->addButton(loc.t(u"memory.deleteTag"_s), QMessageBox::DestructiveRole);
        confirm->setObjectName(u"confirmTagDelete"_s);
        connect(tagDialog_, &QMessageBox::buttonClicked, state_, [this, confirm](QAbstractButton* button) {
            if (button == confirm)
                state_->confirmTagDelete();
            else
                state_->cancelTagDelete();
        });
        connect(tagDialog_, &QMessageBox::finished, state_, [this] {
            state_->cancelTagDelete();
            if (tagDialog_) tagDialog_->deleteLater();
        });
        if (isVisible()) tagDialog_->open();
    } else if (!s.tagDeleteCandidate() && tagDialog_) {
        tagDialog_->disconnect(state_);
        tagDialog_->deleteLater();
        tagDialog_ = nullptr;
    }
}

} // namespace ostrel
