#include "ui/memory/MemoryView.h"

#include "foundation/Loc.h"
#include "foundation/StoreFolder.h"
#include "history/HistoryStore.h"
#include "history/MemoryLink.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "runtime/Clock.h"
#include "runtime/Text.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/memory/FlowLayout.h"
#include "ui/parts/LocaleDateStyles.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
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
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

using namespace Qt::StringLiterals;
using mainwindow::label;

QLabel* symbolLabel(const QString& symbol, double points, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    const int px = int(std::lround(points * 1.3));
    SymbolTable::whenRead(
        l, [l, symbol, px, colour] { l->setPixmap(QPixmap::fromImage(SymbolTable::image(symbol, px, colour))); });
    l->setFixedSize(px, px);
    return l;
}

QIcon symbolIcon(const QString& symbol, int px, const QColor& colour) { return SymbolTable::icon(symbol, px, colour); }

// How a chip or badge looks: a capsule (radius below 0) or rounded box with its text and symbol.
struct ChipLook {
    double points = 12;
    QFont::Weight weight = QFont::DemiBold;
    QColor text;
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent;
    QMargins padding{10, 5, 10, 5};
    double radius = -1;
    double symbolPoints = 0; // the text size when 0
    int spacing = 5;
};

// A painted chip or badge, clickable when something listens to it.
class Chip final : public QAbstractButton {
public:
    Chip(const QString& text, const QString& symbol, ChipLook look, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), look_(std::move(look)) {
        setText(text);
        setFont(widgetFont(look_.points, look_.weight));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setFocusPolicy(Qt::NoFocus);
    }
    void setLook(ChipLook look) {
        look_ = std::move(look);
        setFont(widgetFont(look_.points, look_.weight));
        updateGeometry();
        update();
    }
    void setFixedBox(QSize size) {
        fixed_ = size;
        setFixedSize(size);
    }
    QSize sizeHint() const override {
        if (fixed_.isValid()) return fixed_;
        // Measured and drawn with the look's own font, whatever the widget's font resolves to.
        const QFont face = widgetFont(look_.points, look_.weight);
        const QFontMetrics metrics(face);
        int width = text().isEmpty() ? 0 : int(std::ceil(QFontMetricsF(face).horizontalAdvance(text()))) + 2;
        const int icon = symbolPixels();
        if (!symbol_.isEmpty()) width += icon + (text().isEmpty() ? 0 : look_.spacing);
        const int height = std::max(metrics.height(), icon);
        return {width + look_.padding.left() + look_.padding.right(),
                height + look_.padding.top() + look_.padding.bottom()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = look_.radius < 0 ? box.height() / 2 : look_.radius;
        painter.setPen(look_.border.alpha() ? QPen(look_.border, 1) : Qt::NoPen);
        painter.setBrush(look_.fill);
        painter.drawRoundedRect(box, radius, radius);
        const QRect inner = rect().marginsRemoved(look_.padding);
        const QFont face = widgetFont(look_.points, look_.weight);
        const QFontMetrics metrics(face);
        const int icon = symbolPixels();
        int x = inner.left();
        if (text().isEmpty() && !symbol_.isEmpty()) x = rect().center().x() - icon / 2;
        if (!symbol_.isEmpty()) {
            SymbolTable::paint(painter, symbol_, icon, QRectF(x, rect().center().y() - icon / 2.0, icon, icon),
                               look_.text);
            x += icon + look_.spacing;
        }
        if (text().isEmpty()) return;
        painter.setPen(look_.text);
        painter.setFont(face);
        painter.drawText(QRect(x, inner.top(), inner.right() - x + 1, inner.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(text(), Qt::ElideRight, inner.right() - x + 1));
    }

private:
    int symbolPixels() const {
        return symbol_.isEmpty() ? 0
                                 : int(std::lround((look_.symbolPoints > 0 ? look_.symbolPoints : look_.points) * 1.1));
    }
    QString symbol_;
    ChipLook look_;
    QSize fixed_;
};

Chip* chip(const QString& text, const QString& symbol, const ChipLook& look, QWidget* parent, bool clickable = true) {
    auto* c = new Chip(text, symbol, look, parent);
    if (clickable)
        c->setCursor(Qt::PointingHandCursor);
    else
        c->setAttribute(Qt::WA_TransparentForMouseEvents);
    return c;
}

// A filter chip: filled with its colour while selected, white with a grey outline otherwise.
ChipLook filterLook(bool selected, const QColor& colour, double points, QMargins padding) {
    ChipLook look;
    look.points = points;
    look.text = selected ? QColor(Qt::white) : Palette::slate600();
    look.fill = selected ? colour : QColor(Qt::white);
    look.border = selected ? colour : Palette::slate200();
    look.padding = padding;
    return look;
}

ChipLook badgeLook(const QColor& text, const QColor& fill, double points = 10.5, QFont::Weight weight = QFont::Medium) {
    ChipLook look;
    look.points = points;
    look.weight = weight;
    look.text = text;
    look.fill = fill;
    look.padding = QMargins(7, 2, 7, 2);
    look.spacing = 4;
    return look;
}

// A text button without a box, as in the dark bars.
ChipLook plainLook(const QColor& text, double points, QFont::Weight weight) {
    ChipLook look;
    look.points = points;
    look.weight = weight;
    look.text = text;
    look.padding = QMargins(2, 2, 2, 2);
    return look;
}

Chip* tagBadge(const QString& text, QWidget* parent) {
    return chip(u"#"_s + text, QString(), badgeLook(Palette::accentBlue(), Palette::accentBlue(0.1)), parent, false);
}

MemoryPanel* panel(QWidget* parent, const QColor& fill, const QColor& border, double borderWidth, double radius) {
    auto* p = new MemoryPanel(parent);
    p->setLook(fill, border, borderWidth, radius);
    return p;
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

QLabel* thumbnailLabel(const QImage& image, QSize size, int radius, QWidget* parent, bool outlined = false) {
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
    if (outlined) {
        painter.setClipping(false);
        painter.setPen(QPen(Palette::slate200(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), radius, radius);
    }
    painter.end();
    auto* l = new QLabel(parent);
    l->setPixmap(pixmap);
    l->setFixedSize(size);
    return l;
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

QString memoryTimestampLabel(const QDateTime& date, const QDateTime& now) {
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    const QString time = shortTime(date.toLocalTime().time());
    const Loc& loc = Loc::shared();
    if (day == today) return loc.t(u"memory.today"_s) + u' ' + time;
    if (day == today.addDays(-1)) return loc.t(u"memory.yesterday"_s) + u' ' + time;
    return mediumDateText(day) + u' ' + time;
}

QString memoryTimestampLabel(const QDateTime& date) { return memoryTimestampLabel(date, Clock::shared().now()); }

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
    const RegularFileReader::Result read =
        readStoredFile(*path, QStringLiteral("history item"), HistoryStore::kMaxImageBytes);
    if (!read.ok()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(read.bytes) || image.isNull()) return std::nullopt;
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

// ---- MemoryPanel ---------------------------------------------------------------------------

MemoryPanel::MemoryPanel(QWidget* parent) : QWidget(parent) {}

void MemoryPanel::setLook(const QColor& fill, const QColor& border, double borderWidth, double radius) {
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    radius_ = radius;
    update();
}

void MemoryPanel::paintEvent(QPaintEvent*) {
    if (!fill_.isValid() || (fill_.alpha() == 0 && borderWidth_ <= 0)) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = borderWidth_ / 2;
    painter.setPen(borderWidth_ > 0 ? QPen(border_, borderWidth_) : Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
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

MemoryRow::MemoryRow(const MemoryPacket& packet, const HistoryStore* store, QWidget* parent) : MemoryPanel(parent) {
    setObjectName(u"memoryRow"_s);
    setLook(Qt::white, Palette::slate100(), 1, 12);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    if (const std::optional<QImage> image = loadMemoryThumbnail(store, packet.historyItemID, firstImageRef(packet))) {
        hasThumbnail_ = true;
        row->addWidget(thumbnailLabel(*image, QSize(74, 56), 8, this, true), 0, Qt::AlignTop);
    }
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    titleLine->addWidget(elided(label(title(packet), 14, QFont::DemiBold, Palette::slate900(), this)), 1);
    if (packet.source.type == MemoryPacket::Source::Kind::dictaline) {
        Chip* badge = chip(u"Dictaline"_s, u"waveform"_s,
                           badgeLook(Palette::accentBlue(), Palette::accentBlue(0.1), 10, QFont::Bold), this, false);
        badge->setObjectName(u"dictalineBadge"_s);
        titleLine->addWidget(badge);
    }
    if (packet.mcpVisibility == MemoryPacket::MCPVisibility::visible) {
        Chip* mcp = chip(u"MCP"_s, QString(),
                         badgeLook(Palette::accentBlue(), Palette::accentBlue(0.12), 10, QFont::Bold), this, false);
        mcp->setObjectName(u"mcpBadge"_s);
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
    Chip* source = chip(bucket.displayLabel(Loc::shared()), bucket.symbol,
                        badgeLook(Palette::slate500(), Palette::slate100()), this, false);
    source->setObjectName(u"sourceBadge"_s);
    meta->addWidget(source);
    const QList<QString> tags = memoryDisplayTags(packet);
    for (qsizetype i = 0; i < std::min<qsizetype>(3, tags.size()); ++i) meta->addWidget(tagBadge(tags[i], this));
    meta->addStretch(1);
    meta->addWidget(label(memoryTimestampLabel(packet.createdAt), 11, QFont::Normal, Palette::slate400(), this));
    column->addLayout(meta);
    row->addLayout(column, 1);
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
    : MemoryPanel(parent) {
    setObjectName(u"deletedMemoryRow"_s);
    setLook(Qt::white, Palette::slate100(), 1, 12);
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
        label(memoryTimestampLabel(record.packet.createdAt, now), 11, QFont::Normal, Palette::slate400(), this));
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
    : MemoryPanel(parent), kind_(kind), packets_(packets), store_(store), now_(now),
      onTapCapture_(std::move(onTapCapture)) {
    setObjectName(u"memoryGroupCard"_s);
    setLook(Qt::white, Palette::slate100(), 1, 13);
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
    const QColor tileColour = kind == Kind::source ? bucket.color : Palette::slate800();
    ChipLook tileLook;
    tileLook.points = 16;
    tileLook.text = Qt::white;
    tileLook.fill = tileColour;
    tileLook.radius = 11;
    tileLook.padding = {};
    Chip* tile = chip(QString(), kind == Kind::source ? bucket.symbol : u"number"_s, tileLook, header, false);
    tile->setFixedBox(QSize(42, 42));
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
                   loc.t(u"memory.latest"_s) + u' ' + memoryTimestampLabel(latestDate(packets_, now_), now_);
    if (kind_ == Kind::source) {
        const SourceBucket bucket =
            packets_.isEmpty() ? SourceBucket::forKey(u"other"_s) : SourceBucket::of(packets_.first());
        text = bucket.displayLabel(loc) + u" · "_s + text;
    }
    return text;
}

void MemoryGroupCard::toggleExpanded() {
    expanded_ = !expanded_;
    SymbolTable::whenRead(chevron_, [this] {
        QImage chevron = SymbolTable::image(u"chevron.right"_s, 16, Palette::slate400());
        if (expanded_) chevron = chevron.transformed(QTransform().rotate(90));
        chevron_->setPixmap(QPixmap::fromImage(chevron));
    });
    emit expandedChanged(expanded_);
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
        line->addWidget(
            label(memoryTimestampLabel(packet.createdAt, now_), 11, QFont::Normal, Palette::slate400(), button));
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

QString memoryFullDateText(const QDateTime& date) {
    const QDateTime local = date.toLocalTime();
    return fullDateText(local.date()) + u' ' + mediumTimeText(local.time());
}

QList<QWidget*> detailBlock(const QString& title, const QString& text, double size, const QColor& color) {
    QLabel* caption = label(title.toUpper(), 10, QFont::Bold, Palette::slate400(), nullptr);
    QLabel* body = label(text, size, QFont::Normal, color, nullptr);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return {caption, body};
}

bool MemoryDetailView::isBlankImage(const QImage& image) {
    if (image.isNull() || image.width() < 2 || image.height() < 2) return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QList<double> luminances;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 12; ++j) {
            const int x = int(double(rgb.width() - 1) * i / 11.0);
            const int y = int(double(rgb.height() - 1) * j / 11.0);
            const QColor c = QColor::fromRgb(rgb.pixel(x, y));
            luminances.append(0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF());
        }
    }
    if (luminances.size() < 16) return false;
    double mean = 0;
    for (double l : luminances) mean += l;
    mean /= double(luminances.size());
    double variance = 0;
    for (double l : luminances) variance += (l - mean) * (l - mean);
    variance /= double(luminances.size());
    return variance < 0.0008;
}

QList<MemoryPacket::Evidence::Item> MemoryDetailView::imageItems(const MemoryPacket& packet) {
    QList<MemoryPacket::Evidence::Item> items;
    for (const auto& item : packet.evidence.items)
        if (item.imageRef) items.append(item);
    return items;
}

std::optional<MemoryPacket::Evidence::Item> MemoryDetailView::primaryImageItem(const MemoryPacket& packet) {
    const QList<MemoryPacket::Evidence::Item> items = imageItems(packet);
    for (const auto& item : items)
        if (item.kind == MemoryPacket::Evidence::Item::Kind::activeWindowFrame) return item;
    if (items.isEmpty()) return std::nullopt;
    return items.first();
}

QList<MemoryPacket::Evidence::Item> MemoryDetailView::otherImageItems(const MemoryPacket& packet) {
    const std::optional<MemoryPacket::Evidence::Item> primary = primaryImageItem(packet);
    if (!primary) return {};
    QList<MemoryPacket::Evidence::Item> others;
    for (const auto& item : imageItems(packet)) {
        if (primary->id ? item.id == primary->id : item.imageRef == primary->imageRef) continue;
        others.append(item);
    }
    return others;
}

QString MemoryDetailView::evidenceLabel(const MemoryPacket::Evidence::Item& item) {
    if (const std::optional<QString> text = trimmedNonEmpty(item.label)) return *text;
    using Kind = MemoryPacket::Evidence::Item::Kind;
    const Loc& loc = Loc::shared();
    switch (item.kind) {
    case Kind::selectedText:
        return loc.t(u"memory.selectedText"_s);
    case Kind::manualScreenshot:
        return loc.t(u"memory.manualScreenshot"_s);
    case Kind::gazeFrame:
        return loc.t(u"memory.gazeFrame"_s);
    case Kind::activeWindowFrame:
        return loc.t(u"memory.windowFrame"_s);
    case Kind::reference:
        break;
    }
    return loc.t(u"memory.reference"_s);
}

bool MemoryDetailView::showsPolishedText(const MemoryPacket& packet) {
    const QString polished = trimmedWhitespaceAndNewlines(packet.content.answerSummary);
    return !polished.isEmpty() && polished != trimmedWhitespaceAndNewlines(packet.content.userQuestion);
}

bool MemoryDetailView::canOpenSourceURL(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http"_s || scheme == u"https"_s) return !url.host().isEmpty();
    if (scheme != u"file"_s || !url.isLocalFile()) return false;
    // A stored link that names a program or script must not start it: only existing documents.
    const QFileInfo file(url.toLocalFile());
    return file.isFile() && !file.isExecutable();
}

void MemoryDetailView::openSourceURL(const QString& text) {
    const QUrl url(trimmedWhitespaceAndNewlines(text), QUrl::StrictMode);
    if (canOpenSourceURL(url)) Platform::shared().workspace().openURL(url);
}

namespace {

// A picture scaled to fit within `maxWidth`, with the gaze marker when a point is given.
QLabel* windowPicture(const QImage& image, const std::optional<MemoryPacket::Evidence::Item::GazePoint>& gaze,
                      QWidget* parent) {
    const double scale = std::min(1.0, 440.0 / std::max(1, image.width()));
    const QSize size(std::max(1, int(image.width() * scale)), std::max(1, int(image.height() * scale)));
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 8, 8);
    painter.setClipPath(clip);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    if (gaze) {
        const QPointF centre(size.width() * gaze->x, size.height() * gaze->y);
        painter.setPen(QPen(Palette::accentRed(), 3));
        painter.setBrush(Palette::accentRed(0.25));
        painter.drawEllipse(centre, 10, 10);
    }
    painter.setClipping(false);
    painter.setPen(QPen(Palette::slate200(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 8, 8);
    painter.end();
    auto* l = new QLabel(parent);
    l->setObjectName(u"windowPicture"_s);
    l->setPixmap(pixmap);
    l->setFixedSize(size);
    return l;
}

QVBoxLayout* section(QVBoxLayout* column, const QString& title) {
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    if (!title.isEmpty()) box->addWidget(label(title.toUpper(), 10, QFont::Bold, Palette::slate400(), nullptr));
    column->addLayout(box);
    return box;
}

} // namespace

MemoryDetailView::MemoryDetailView(const MemoryPacket& packet, const HistoryStore* store, bool organized,
                                   std::function<void()> onForget, std::function<void()> onHide,
                                   std::function<void(const QString&)> onEntityTap, std::function<void()> onClose,
                                   QWidget* parent)
    : QDialog(parent), packet_(packet) {
    setObjectName(u"memoryDetail"_s);
    const Loc& loc = Loc::shared();
    setFixedSize(540, 680);
    mainwindow::fill(this, Palette::pageBackground());
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    const QString title =
        organized && packet.organizer ? packet.organizer->title : u"Memory"_s; // "Memory" in every language
    QLabel* titleLabel = elided(label(title, 15, QFont::DemiBold, Palette::slate900(), this));
    titleLabel->setObjectName(u"detailTitle"_s);
    titleLabel->setTextFormat(Qt::PlainText);
    header->addWidget(titleLabel, 1);
    auto* close = new QPushButton(loc.t(u"memory.close"_s), this);
    close->setObjectName(u"detailClose"_s);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    frame->addLayout(header);
    const auto divider = [this, frame] {
        auto* line = new QWidget(this);
        line->setFixedHeight(1);
        mainwindow::fill(line, Palette::slate200());
        frame->addWidget(line);
    };
    divider();

    // Sections.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inner = new QWidget(scroll);
    mainwindow::fill(scroll->viewport(), Palette::pageBackground());
    mainwindow::fill(inner, Palette::pageBackground());
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    scroll->setWidget(inner);
    frame->addWidget(scroll, 1);

    const std::optional<MemoryPacket::Evidence::Item> primary = primaryImageItem(packet);
    if (primary) {
        if (const std::optional<QImage> image = loadMemoryThumbnail(store, packet.historyItemID, primary->imageRef);
            image && !isBlankImage(*image)) {
            QVBoxLayout* box = section(column, loc.t(u"memory.window"_s));
            box->addWidget(windowPicture(*image, primary->gazePoint, inner), 0, Qt::AlignHCenter);
            showsWindow_ = true;
        }
    }
    const QList<MemoryPacket::Evidence::Item> others = otherImageItems(packet);
    if (!others.isEmpty()) {
        QVBoxLayout* box = section(column, loc.t(u"memory.visualEvidence"_s));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(10);
        const int columns = 3; // 150 points at least in the panel's 500
        int cell = 0;
        for (const auto& item : others) {
            const std::optional<QImage> image = loadMemoryThumbnail(store, packet.historyItemID, item.imageRef);
            if (!image) continue;
            MemoryPanel* card = panel(inner, Qt::white, Palette::slate100(), 1, 10);
            card->setObjectName(u"evidenceCard"_s);
            auto* stack = new QVBoxLayout(card);
            stack->setContentsMargins(8, 8, 8, 8);
            stack->setSpacing(6);
            stack->addWidget(thumbnailLabel(*image, QSize(134, 96), 8, card, true));
            stack->addWidget(elided(label(evidenceLabel(item), 11, QFont::DemiBold, Palette::slate600(), card)));
            grid->addWidget(card, cell / columns, cell % columns);
            ++cell;
        }
        box->addLayout(grid);
        evidenceCards_ = cell;
    }
    const auto block = [&](const QString& caption, const QString& text, double size, const QColor& colour) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        for (QWidget* w : detailBlock(caption, text, size, colour)) {
            w->setParent(inner);
            box->addWidget(w);
        }
        column->addLayout(box);
    };
    if (packet.organizer) {
        if (const QString summary = trimmedWhitespaceAndNewlines(packet.organizer->summary); !summary.isEmpty())
            block(loc.t(u"memory.detail.summary"_s), summary, 13, Palette::slate700());
        if (const std::optional<QString> visual = trimmedNonEmpty(packet.organizer->visualText))
            block(loc.t(u"memory.detail.visualText"_s), *visual, 13, Palette::slate700());
    }
    const auto words = [&](const QString& caption, const QString& text, double size, QFont::Weight weight,
                           const QColor& colour) {
        QVBoxLayout* box = section(column, caption);
        QLabel* body = label(text, size, weight, colour, inner);
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->addWidget(body);
    };
    if (packet.source.type == MemoryPacket::Source::Kind::dictaline) {
        words(loc.t(u"memory.transcript"_s), packet.content.userQuestion, 14, QFont::Medium, Palette::slate900());
        if (showsPolishedText(packet))
            words(loc.t(u"memory.polishedText"_s), packet.content.answerSummary, 13, QFont::Normal,
                  Palette::slate700());
    } else {
        words(loc.t(u"memory.question"_s), packet.content.userQuestion, 14, QFont::Medium, Palette::slate900());
        if (packet.content.refinedQuestion && !packet.content.refinedQuestion->isEmpty())
            block(loc.t(u"memory.refined"_s), *packet.content.refinedQuestion, 12, Palette::slate500());
        words(loc.t(u"memory.answer"_s), packet.content.answerSummary, 13, QFont::Normal, Palette::slate700());
    }

    // Source.
    {
        QVBoxLayout* box = section(column, loc.t(u"memory.source"_s));
        const QString url = packet.source.url.value_or(QString());
        const QString sourceTitle = packet.source.title.value_or(QString());
        if (!url.isEmpty()) {
            ChipLook look = plainLook(Palette::accentBlue(), 12, QFont::Normal);
            look.symbolPoints = 11;
            Chip* link = chip(sourceTitle.isEmpty() ? url : sourceTitle, SourceBucket::of(packet).symbol, look, inner);
            link->setObjectName(u"sourceLink"_s);
            connect(link, &QAbstractButton::clicked, this, [url] { openSourceURL(url); });
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(link);
            row->addWidget(symbolLabel(u"arrow.up.right.square"_s, 11, Palette::accentBlue(), inner));
            row->addStretch(1);
            box->addLayout(row);
        } else if (!sourceTitle.isEmpty()) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(symbolLabel(u"doc.text"_s, 11, Palette::slate600(), inner), 0, Qt::AlignTop);
            QLabel* text = label(sourceTitle, 12, QFont::Normal, Palette::slate600(), inner);
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
            row->addWidget(text, 1);
            box->addLayout(row);
        } else {
            box->addWidget(label(u"—"_s, 12, QFont::Normal, Palette::slate400(), inner));
        }
    }

    // Organization.
    if (!organized) {
        QLabel* notice = label(loc.t(u"memory.notOrganized"_s), 12, QFont::Normal, Palette::slate400(), inner);
        notice->setObjectName(u"notOrganized"_s);
        notice->setWordWrap(true);
        column->addWidget(notice);
    } else {
        const ChipLook plain = badgeLook(Palette::slate600(), Palette::slate100(), 11, QFont::Normal);
        const auto plainChips = [&](const QString& caption, const QStringList& texts) {
            if (texts.isEmpty()) return;
            QVBoxLayout* box = section(column, caption);
            box->addWidget(flexWrap(
                texts,
                [&](const QString& text) {
                    ChipLook look = plain;
                    look.padding = QMargins(8, 3, 8, 3);
                    return chip(text, QString(), look, nullptr, false);
                },
                inner));
        };
        QStringList tags;
        for (const QString& tag : memoryDisplayTags(packet)) tags << u"#"_s + tag;
        plainChips(loc.t(u"memory.tags"_s), tags);
        if (packet.organizer && !packet.organizer->entities.isEmpty()) {
            QVBoxLayout* box = section(column, loc.t(u"memory.entities"_s));
            QStringList names;
            for (const auto& entity : packet.organizer->entities) names << entity.name;
            box->addWidget(flexWrap(
                names,
                [&](const QString& name) {
                    ChipLook look = badgeLook(Qt::white, Palette::slate800(), 12, QFont::DemiBold);
                    look.padding = QMargins(10, 5, 10, 5);
                    look.radius = 8;
                    look.symbolPoints = 10;
                    Chip* entityChip = chip(name, u"brain"_s, look, nullptr);
                    entityChip->setObjectName(u"entityChip"_s);
                    connect(entityChip, &QAbstractButton::clicked, this, [onEntityTap, name] { onEntityTap(name); });
                    return entityChip;
                },
                inner));
        }
        QStringList phrases;
        if (packet.organizer)
            for (const QString& phrase : packet.organizer->recallPhrases) phrases << u"\u201C"_s + phrase + u"\u201D"_s;
        plainChips(loc.t(u"memory.recall"_s), phrases);
    }

    // Debug.
    {
        auto* toggle = new QToolButton(inner);
        toggle->setObjectName(u"debugToggle"_s);
        toggle->setText(loc.t(u"memory.debug"_s));
        toggle->setCheckable(true);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setAutoRaise(true);
        toggle->setFont(widgetFont(11, QFont::Normal));
        mainwindow::setTextColour(toggle, Palette::slate500());
        column->addWidget(toggle);
        auto* debug = new QWidget(inner);
        debug->setObjectName(u"debugFields"_s);
        auto* rows = new QGridLayout(debug);
        rows->setContentsMargins(0, 6, 0, 0);
        rows->setVerticalSpacing(3);
        rows->setHorizontalSpacing(6);
        const QList<std::pair<QString, QString>> fields{{u"memory_id"_s, packet.memoryID},
                                                        {u"organizer_status"_s, toString(packet.organizerStatus)},
                                                        {u"mcp_visibility"_s, toString(packet.mcpVisibility)},
                                                        {u"created_at"_s, memoryFullDateText(packet.createdAt)}};
        int row = 0;
        for (const auto& [key, value] : fields) {
            QLabel* k = label(key, 11, QFont::Normal, Palette::slate400(), debug);
            k->setFont(widgetFont(11, QFont::Normal, true));
            k->setFixedWidth(120);
            QLabel* v = label(value, 11, QFont::Normal, Palette::slate600(), debug);
            v->setFont(widgetFont(11, QFont::Normal, true));
            v->setTextFormat(Qt::PlainText);
            v->setTextInteractionFlags(Qt::TextSelectableByMouse);
            rows->addWidget(k, row, 0, Qt::AlignTop);
            rows->addWidget(v, row, 1, Qt::AlignTop);
            ++row;
        }
        debug->hide();
        connect(toggle, &QToolButton::toggled, debug, [toggle, debug](bool open) {
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            debug->setVisible(open);
        });
        column->addWidget(debug);
    }
    column->addStretch(1);
    divider();

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    footer->setSpacing(8);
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
    frame->addLayout(footer);
    // Escape is the dialog's reject, the panel's cancel action.
    connect(this, &QDialog::rejected, this, [onClose] { onClose(); });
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
    // Every time the page comes into view, not when its window is only restored: the lists are
    // read again, and the once-only steps keep their own flags.
    if (event->spontaneous()) return;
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
    MemoryPanel* storageBox = panel(controls, Palette::slate100(), Qt::transparent, 0, 9);
    storageBox->setObjectName(u"storageBadge"_s);
    auto* storageRow = new QHBoxLayout(storageBox);
    storageRow->setContentsMargins(8, 2, 8, 2);
    storageRow->setSpacing(4);
    storageRow->addWidget(symbolLabel(u"internaldrive"_s, 10, Palette::slate500(), storageBox));
    storage_ = label(QString(), 12, QFont::DemiBold, Palette::slate500(), storageBox);
    storageRow->addWidget(storage_);
    header->addWidget(storageBox);
    storageBadge_ = storageBox;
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

    linkWarning_ = panel(controls, Palette::accentAmber(0.08), Qt::transparent, 0, 8);
    linkWarning_->setObjectName(u"linkWarning"_s);
    auto* warning = new QHBoxLayout(linkWarning_);
    warning->setContentsMargins(10, 10, 10, 10);
    warning->addWidget(symbolLabel(u"exclamationmark.triangle.fill"_s, 12, Palette::accentAmber(), linkWarning_));
    linkWarningText_ = label(QString(), 12, QFont::Normal, Palette::accentAmber(), linkWarning_);
    linkWarningText_->setWordWrap(true);
    warning->addWidget(linkWarningText_, 1);
    column->addWidget(linkWarning_);

    MemoryPanel* searchBox = panel(controls, Qt::white, Palette::slate200(), 1, 8);
    searchBox->setObjectName(u"searchBox"_s);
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

    tagsBar_ = panel(controls, Palette::slate800(), Qt::transparent, 0, 10);
    tagsBar_->setObjectName(u"selectedTagsBar"_s);
    column->addWidget(tagsBar_);
    entityBar_ = panel(controls, Palette::slate800(), Qt::transparent, 0, 10);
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
    for (QAbstractButton* b : sourceRow_->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        chips.append(b);
    return chips;
}

QList<QAbstractButton*> MemoryView::tagChips() const {
    QList<QAbstractButton*> chips;
    for (QAbstractButton* b : tagRow_->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        chips.append(b);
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
    storageBadge_->setToolTip(loc.t(u"memory.storageHelp"_s));
    linkWarningText_->setText(loc.t(u"memory.linkOff"_s));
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
        ChipLook look = filterLook(selected, colour, 13, QMargins(12, 6, 12, 6));
        look.symbolPoints = 10;
        Chip* sourceChip = chip(title + u"  "_s + QString::number(count), symbol, look, sourceRow_);
        sourceChip->setProperty("sourceKey", key);
        connect(sourceChip, &QAbstractButton::clicked, state_,
                [this, key, selected] { state_->selectSource(key, selected); });
        sourceLayout->addWidget(sourceChip);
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
        ChipLook look = filterLook(selected, Palette::slate800(), 12, QMargins(10, 5, 10, 5));
        look.symbolPoints = 9;
        Chip* tagChip = chip(facet.name + u"  "_s + QString::number(facet.count), u"number"_s, look, tagRow_);
        const QString name = facet.name;
        connect(tagChip, &QAbstractButton::clicked, state_,
                [this, name, selected] { state_->toggleTag(name, selected); });
        tagLayout->addWidget(tagChip);
    }
    if (facets.size() > MemoryViewState::tagFacetPreviewLimit) {
        ChipLook look = filterLook(false, Palette::slate500(), 12, QMargins(10, 5, 10, 5));
        look.text = Palette::slate500();
        Chip* more = chip(u"+"_s + QString::number(facets.size() - MemoryViewState::tagFacetPreviewLimit) + u' ' +
                              loc.t(u"memory.moreTags"_s),
                          QString(), look, tagRow_);
        more->setObjectName(u"moreTags"_s);
        more->setToolTip(loc.t(u"memory.moreTagsHelp"_s));
        connect(more, &QAbstractButton::clicked, state_, &MemoryViewState::showAllTags);
        tagLayout->addWidget(more);
    }
    tagLayout->addStretch(1);

    // The two dark bars.
    const auto darkBar = [](QWidget* bar) {
        delete bar->layout();
        qDeleteAll(bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(12, 9, 12, 9);
        row->setSpacing(8);
        return row;
    };
    const auto clearButton = [&](QWidget* bar) {
        Chip* clear = chip(loc.t(u"memory.clear"_s), QString(), plainLook(Qt::white, 11, QFont::DemiBold), bar);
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
        QLabel* title =
            label(loc.t(sorted.size() == 1 ? u"memory.tag"_s : u"memory.tags"_s) + loc.t(u"memory.labelSeparator"_s),
                  12, QFont::Normal, Qt::white, tagsBar_);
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
            ChipLook look = badgeLook(Qt::white, Palette::accentRed(), 11, QFont::Bold);
            look.padding = QMargins(10, 4, 10, 4);
            Chip* remove = chip(loc.t(u"memory.deleteAction"_s) + u' ' + QString::number(matching.size()), u"trash"_s,
                                look, tagsBar_);
            remove->setObjectName(u"deleteTagged"_s);
            remove->setToolTip(loc.t(u"memory.deleteTag"_s));
            connect(remove, &QAbstractButton::clicked, state_,
                    [this, sorted, matching] { state_->requestTagDelete(sorted, matching); });
            row->addWidget(remove);
        }
        Chip* clear = clearButton(tagsBar_);
        connect(clear, &QAbstractButton::clicked, state_, [this] { state_->setSelectedTags({}); });
        row->addWidget(clear);
    }
    entityBar_->setVisible(s.entityFilter().has_value());
    if (s.entityFilter()) {
        QHBoxLayout* row = darkBar(entityBar_);
        row->addWidget(symbolLabel(u"brain"_s, 12, Qt::white, entityBar_));
        auto* words = new QHBoxLayout;
        words->setSpacing(0);
        words->addWidget(label(loc.t(u"memory.entity"_s) + loc.t(u"memory.labelSeparator"_s), 12, QFont::Normal,
                               Qt::white, entityBar_));
        QLabel* text = label(*s.entityFilter(), 12, QFont::Bold, Qt::white, entityBar_);
        text->setTextFormat(Qt::PlainText);
        words->addWidget(text);
        row->addLayout(words);
        row->addStretch(1);
        Chip* clear = clearButton(entityBar_);
        connect(clear, &QAbstractButton::clicked, state_, [this] { state_->setEntityFilter(std::nullopt); });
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
    // A wrapping label placed with an alignment gets no height for its width, so fix both.
    const int width = std::min(360, text->fontMetrics().horizontalAdvance(message) + 2);
    text->setFixedWidth(width);
    text->setFixedHeight(text->heightForWidth(width));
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
        const int end = std::min(count, *built + 20);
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
    if (selected) memory->setLook(Qt::white, Palette::accentBlue(), 2, 12);
    connect(memory, &MemoryRow::tapped, state_, [this, packet] { state_->openDetail(packet); });
    line->addWidget(memory, 1);
    return row;
}

MemoryGroupCard* MemoryView::groupCard(MemoryGroupCard::Kind kind, const QString& key, const QString& name,
                                       const QList<MemoryPacket>& packets, const QDateTime& now,
                                       std::function<void()> onDeleteTag) {
    const QString id = (kind == MemoryGroupCard::Kind::source ? u"source:"_s : u"tag:"_s) + key;
    auto* card = new MemoryGroupCard(
        kind, name, packets, state_->historyStore(), now,
        [this](const MemoryPacket& packet) { state_->openDetail(packet); }, std::move(onDeleteTag));
    if (expandedCards_.contains(id)) card->toggleExpanded();
    connect(card, &MemoryGroupCard::expandedChanged, this, [this, id](bool expanded) {
        if (expanded)
            expandedCards_.insert(id);
        else
            expandedCards_.remove(id);
    });
    return card;
}

QList<MemoryGroupCard*> MemoryView::groupCards() const {
    if (!content_) return {};
    return content_->findChildren<MemoryGroupCard*>();
}

QWidget* MemoryView::searchResultsList() {
    const QList<MemorySearchResult> results = state_->searchResults();
    const bool fallback = state_->searchMatchMode() == MemorySearchMatchMode::keywordFallback;
    const int offset = fallback ? 1 : 0;
    return lazyList(int(results.size()) + offset, [this, results, fallback, offset](int i) -> QWidget* {
        if (fallback && i == 0) {
            MemoryPanel* notice = panel(nullptr, Palette::slate100(), Qt::transparent, 0, 8);
            notice->setObjectName(u"keywordFallbackNotice"_s);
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
    if (s.loadError()) {
        expandedCards_.clear();
        return placeholder(u"xmark.octagon"_s,
                           loc.t(u"memory.loadFailed"_s) + loc.t(u"memory.labelSeparator"_s) + *s.loadError());
    }
    if (s.viewMode() != MemoryViewMode::sources && s.viewMode() != MemoryViewMode::tags) expandedCards_.clear();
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
    if (visible.isEmpty()) {
        expandedCards_.clear();
        return placeholder(u"brain"_s, loc.t(s.packets().isEmpty() ? u"memory.empty"_s : u"memory.emptySearch"_s));
    }
    const QDateTime now = s.clock().now();
    // A card that left the list forgets that it was open.
    const auto keepOpenOf = [this](const QSet<QString>& present) { expandedCards_ &= present; };
    if (s.viewMode() == MemoryViewMode::sources) {
        const QList<MemorySourceGroup> groups = s.sourceGroups();
        QSet<QString> present;
        for (const MemorySourceGroup& group : groups) present.insert(u"source:"_s + group.key);
        keepOpenOf(present);
        return lazyList(int(groups.size()), [this, groups, now](int i) -> QWidget* {
            return groupCard(MemoryGroupCard::Kind::source, groups[i].key, groups[i].label, groups[i].packets, now,
                             nullptr);
        });
    }
    if (s.viewMode() == MemoryViewMode::tags) {
        const QList<MemoryTagGroup> groups = s.tagGroups();
        QSet<QString> present;
        for (const MemoryTagGroup& group : groups) present.insert(u"tag:"_s + group.name);
        keepOpenOf(present);
        return lazyList(int(groups.size()), [this, groups, now](int i) -> QWidget* {
            const MemoryTagGroup group = groups[i];
            return groupCard(MemoryGroupCard::Kind::tag, group.name, group.name, group.packets, now,
                             [this, group] { state_->requestTagDelete(group.name, group.packets); });
        });
    }
    expandedCards_.clear();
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
        MemoryPanel* bar = panel(this, Palette::slate800(), Qt::transparent, 0, 12);
        bar->setObjectName(name);
        bar->setMaximumWidth(520);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(14);
        return std::pair{bar, row};
    };
    const ChipLook plain = plainLook(QColor(255, 255, 255, 217), 12, QFont::DemiBold);
    const QSet<QString> visibleSelection = s.visibleSelection();
    if (s.viewMode() == MemoryViewMode::captures && !visibleSelection.isEmpty()) {
        auto [bar, row] = darkFloating(u"selectionBar"_s);
        row->addWidget(
            label(loc.t(u"memory.selectedCount"_s).replace(u"%d"_s, QString::number(visibleSelection.size())), 13,
                  QFont::DemiBold, Qt::white, bar));
        Chip* all = chip(loc.t(u"memory.selectAll"_s), QString(), plain, bar);
        all->setObjectName(u"selectAll"_s);
        connect(all, &QAbstractButton::clicked, state_, &MemoryViewState::toggleSelectAll);
        row->addWidget(all);
        row->addStretch(1);
        Chip* cancel = chip(loc.t(u"memory.cancel"_s), QString(), plain, bar);
        cancel->setObjectName(u"cancelSelection"_s);
        connect(cancel, &QAbstractButton::clicked, state_, &MemoryViewState::clearSelection);
        row->addWidget(cancel);
        ChipLook red = badgeLook(Qt::white, Palette::accentRed(), 12, QFont::Bold);
        red.padding = QMargins(12, 6, 12, 6);
        Chip* remove = chip(loc.t(u"memory.deleteAction"_s) + u' ' + QString::number(visibleSelection.size()),
                            u"trash"_s, red, bar);
        remove->setObjectName(u"deleteSelected"_s);
        connect(remove, &QAbstractButton::clicked, state_, &MemoryViewState::deleteSelected);
        row->addWidget(remove);
        selectionBar_ = bar;
    } else if (!s.undoDeleted().isEmpty()) {
        auto [bar, row] = darkFloating(u"undoBanner"_s);
        row->addWidget(symbolLabel(u"trash"_s, 12, Qt::white, bar));
        row->addWidget(label(loc.t(u"memory.deletedCount"_s).replace(u"%d"_s, QString::number(s.undoDeleted().size())),
                             13, QFont::DemiBold, Qt::white, bar));
        row->addStretch(1);
        Chip* undo = chip(loc.t(u"memory.undo"_s), u"arrow.uturn.backward"_s,
                          plainLook(Palette::accentBlue(), 12, QFont::Bold), bar);
        undo->setObjectName(u"undo"_s);
        connect(undo, &QAbstractButton::clicked, state_, &MemoryViewState::undoDelete);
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
