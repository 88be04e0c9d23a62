#include "ui/pages/DictionaryView.h"

#include "foundation/Loc.h"
#include "history/DictionaryProvider.h"
#include "runtime/Clock.h"
#include "runtime/ContextGuard.h"
#include "runtime/Text.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/parts/Palette.h"
#include "ui/parts/SymbolTable.h"
#include "ui/widgets/WidgetStyle.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace ostrel {

using WidgetColor::rgb;

namespace {

QString trimSpacesAndTabs(const QString& text) {
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

QToolButton* iconButton(QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFixedSize(22, 22);
    b->setIconSize(QSize(12, 12));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QIcon symbolIcon(const QString& name, const QColor& colour) { return SymbolTable::icon(name, 24, colour); }

constexpr int kMinColumn = 180, kMaxColumn = 260, kGridGap = 10, kGridInset = 20;

} // namespace

// ---- cell ----------------------------------------------------------------------------------------

DictionaryTermCell::DictionaryTermCell(DictionaryEntry entry, std::function<void()> onToggle,
                                       std::function<void()> onEdit, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)), onToggle_(std::move(onToggle)), onEdit_(std::move(onEdit)),
      onDelete_(std::move(onDelete)) {
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(38);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    term_ = mainwindow::label(QString(), 13, QFont::DemiBold, entry_.enabled ? rgb(0x0F172A) : rgb(0x94A3B8), this);
    term_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    term_->setTextFormat(Qt::PlainText);
    row->addWidget(term_, 1);
    row->addSpacing(6);
    actions_ = new QWidget(this);
    auto* group = new QHBoxLayout(actions_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(2);
    const Loc& loc = Loc::shared();
    toggle_ = iconButton(actions_);
    toggle_->setIcon(entry_.enabled ? symbolIcon(u"checkmark.circle.fill"_s, rgb(0x2D5BFF))
                                    : symbolIcon(u"circle"_s, rgb(0x94A3B8)));
    toggle_->setToolTip(loc.t(entry_.enabled ? u"dictionary.disable"_s : u"dictionary.enable"_s));
    edit_ = iconButton(actions_);
    edit_->setIcon(symbolIcon(u"pencil"_s, rgb(0x64748B)));
    edit_->setToolTip(loc.t(u"dictionary.edit"_s));
    delete_ = iconButton(actions_);
    delete_->setIcon(symbolIcon(u"trash"_s, rgb(0xEF4444)));
    delete_->setToolTip(loc.t(u"dictionary.delete"_s));
    connect(toggle_, &QAbstractButton::clicked, this, [this] {
        if (onToggle_) onToggle_();
    });
    connect(edit_, &QAbstractButton::clicked, this, [this] {
        if (onEdit_) onEdit_();
    });
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        if (onDelete_) onDelete_();
    });
    group->addWidget(toggle_);
    group->addWidget(edit_);
    group->addWidget(delete_);
    row->addWidget(actions_);
    // Hidden buttons take no clicks: the group is transparent and disabled until hovered.
    auto* fade = new QGraphicsOpacityEffect(actions_);
    fade->setOpacity(0);
    actions_->setGraphicsEffect(fade);
    actions_->setEnabled(false);
    if (!entry_.enabled) {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.62);
        setGraphicsEffect(dim);
    }
    fitTerm();
}

QSize DictionaryTermCell::sizeHint() const { return {kMinColumn, 38}; }

void DictionaryTermCell::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    static_cast<QGraphicsOpacityEffect*>(actions_->graphicsEffect())->setOpacity(hovered ? 1 : 0);
    actions_->setEnabled(hovered);
    update();
}

void DictionaryTermCell::fitTerm() {
    const int width = std::max(0, term_->width());
    term_->setText(QFontMetrics(term_->font()).elidedText(entry_.term, Qt::ElideRight, width));
}

void DictionaryTermCell::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void DictionaryTermCell::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void DictionaryTermCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitTerm();
}

void DictionaryTermCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintShape(p, roundedPath(r, 8), entry_.enabled ? QColor(Qt::white) : rgb(0xF8FAFC),
               hovered_ ? rgb(0xE2E8F0) : rgb(0xF1F5F9), 1);
}

QMenu* DictionaryTermCell::makeContextMenu(QWidget* parent) const {
    const Loc& loc = Loc::shared();
    auto* menu = new QMenu(parent);
    auto onToggle = onToggle_, onEdit = onEdit_, onDelete = onDelete_;
    menu->addAction(loc.t(entry_.enabled ? u"dictionary.disable"_s : u"dictionary.enable"_s), menu, [onToggle] {
        if (onToggle) onToggle();
    });
    menu->addAction(loc.t(u"dictionary.edit"_s), menu, [onEdit] {
        if (onEdit) onEdit();
    });
    QAction* remove = menu->addAction(loc.t(u"dictionary.delete"_s), menu, [onDelete] {
        if (onDelete) onDelete();
    });
    remove->setIcon(symbolIcon(u"trash"_s, rgb(0xEF4444)));
    return menu;
}

void DictionaryTermCell::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- filtering ----------------------------------------------------------------------------------------

QList<DictionaryEntry> filteredDictionaryEntries(const QList<DictionaryEntry>& entries, const QString& searchText) {
    const QString query = trimSpacesAndTabs(searchText).toLower();
    QList<DictionaryEntry> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const DictionaryEntry& a, const DictionaryEntry& b) { return a.updatedAt > b.updatedAt; });
    if (query.isEmpty()) return sorted;
    QList<DictionaryEntry> out;
    for (const DictionaryEntry& e : sorted) {
        const bool hit = e.term.toLower().contains(query) ||
                         std::any_of(e.variants.begin(), e.variants.end(),
                                     [&](const QString& v) { return v.toLower().contains(query); });
        if (hit) out.append(e);
    }
    return out;
}

bool dictionaryCanAdd(const QString& draftTerm, bool available) {
    return available && !trimSpacesAndTabs(draftTerm).isEmpty();
}

// ---- page -------------------------------------------------------------------------------------------

DictionaryView::DictionaryView(DictionaryProvider* provider, QWidget* parent)
    : QWidget(parent), provider_(provider ? *provider : DictionaryProvider::shared()) {
    setObjectName(u"page.dictionary"_s);
    build();
    retranslate();
    reload();
    changes_ = NotificationCenter::defaultCenter().addObserver(DictionaryProvider::dictionaryDidChange, this,
                                                               [this](const Notification&) { reload(); });
    Loc::shared().language.subscribe(this, [this](const QString&) {
        retranslate();
        refresh();
    });
}

DictionaryView::~DictionaryView() { changes_.remove(); }

void DictionaryView::build() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Palette::pageBackground());
    setPalette(pal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* h = new QVBoxLayout(header);
    h->setContentsMargins(20, 20, 20, 20);
    h->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    title_ = mainwindow::label(QString(), 22, QFont::Bold, rgb(0x0F172A), header);
    count_ = mainwindow::label(QString(), 12, QFont::DemiBold, rgb(0x64748B), header);
    count_->setStyleSheet(u"background:#F1F5F9;border-radius:9px;padding:2px 8px;"_s);
    titleRow->addWidget(title_);
    titleRow->addWidget(count_);
    titleRow->addStretch(1);
    h->addLayout(titleRow);
    subtitle_ = mainwindow::label(QString(), 12, QFont::Normal, rgb(0x64748B), header);
    subtitle_->setWordWrap(true);
    h->addWidget(subtitle_);

    unavailable_ = new QWidget(header);
    auto* u = new QHBoxLayout(unavailable_);
    u->setContentsMargins(0, 0, 0, 0);
    u->setSpacing(6);
    auto* lock = new QLabel(unavailable_);
    SymbolTable::whenRead(lock, [lock] {
        lock->setPixmap(QPixmap::fromImage(SymbolTable::image(u"lock"_s, 22, rgb(0x94A3B8)))
                            .scaled(11, 11, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
    unavailableText_ = mainwindow::label(QString(), 12, QFont::Normal, rgb(0x64748B), unavailable_);
    u->addWidget(lock);
    u->addWidget(unavailableText_);
    u->addStretch(1);
    h->addWidget(unavailable_);

    auto* card = new QWidget(header);
    card->setObjectName(u"dictionary.inputCard"_s);
    card->setMaximumWidth(560);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(u"#dictionary\\.inputCard{background:white;border:1px solid #F1F5F9;border-radius:12px;}"_s);
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(14, 14, 14, 14);
    c->setSpacing(6);
    termLabel_ = mainwindow::label(QString(), 11, QFont::DemiBold, rgb(0x64748B), card);
    c->addWidget(termLabel_);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    draft_ = new QLineEdit(card);
    draft_->setFont(widgetFont(13, QFont::Normal));
    draft_->setStyleSheet(u"QLineEdit{background:white;border:1px solid #E2E8F0;border-radius:8px;padding:6px 8px;}"_s);
    connect(draft_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(draft_, &QLineEdit::returnPressed, this, [this] { submitDraft(); });
    cancel_ = new QPushButton(card);
    cancel_->setFont(widgetFont(13, QFont::DemiBold));
    cancel_->setStyleSheet(
        u"QPushButton{color:#475569;background:white;border:1px solid #E2E8F0;border-radius:8px;padding:6px 12px;}"_s);
    connect(cancel_, &QPushButton::clicked, this, &DictionaryView::cancelEditing);
    submit_ = new QPushButton(card);
    submit_->setFont(widgetFont(13, QFont::Bold));
    connect(submit_, &QPushButton::clicked, this, [this] { submitDraft(); });
    fieldRow->addWidget(draft_, 1);
    fieldRow->addWidget(cancel_, 0, Qt::AlignBottom);
    fieldRow->addWidget(submit_, 0, Qt::AlignBottom);
    c->addLayout(fieldRow);
    hint_ = mainwindow::label(QString(), 11, QFont::Normal, rgb(0x94A3B8), card);
    hint_->setWordWrap(false);
    c->addWidget(hint_);
    h->addWidget(card, 0, Qt::AlignLeft);
    card->setMinimumWidth(520);

    search_ = new QLineEdit(header);
    search_->setFont(widgetFont(13, QFont::Normal));
    search_->addAction(symbolIcon(u"magnifyingglass"_s, rgb(0x94A3B8)), QLineEdit::LeadingPosition);
    search_->setStyleSheet(
        u"QLineEdit{background:white;border:1px solid #E2E8F0;border-radius:8px;padding:6px 8px;}"_s);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    h->addWidget(search_);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(u"color:#E2E8F0;"_s);
    column->addWidget(divider);

    body_ = new QStackedWidget(this);
    auto* empty = new QWidget(body_);
    auto* e = new QVBoxLayout(empty);
    e->setSpacing(12);
    e->addStretch(1);
    auto* book = new QLabel(empty);
    book->setAlignment(Qt::AlignCenter);
    SymbolTable::whenRead(book, [book] {
        book->setPixmap(QPixmap::fromImage(SymbolTable::image(u"character.book.closed"_s, 68, rgb(0xCBD5E1)))
                            .scaled(34, 34, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
    emptyText_ = mainwindow::wrappingLabel(QString(), 13, QFont::Normal, rgb(0x64748B), 360, empty);
    emptyText_->setAlignment(Qt::AlignCenter);
    e->addWidget(book, 0, Qt::AlignHCenter);
    e->addWidget(emptyText_, 0, Qt::AlignHCenter);
    e->addStretch(1);
    scroll_ = new QScrollArea(body_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    grid_ = new QWidget;
    scroll_->setWidget(grid_);
    body_->addWidget(empty);
    body_->addWidget(scroll_);
    column->addWidget(body_, 1);
}

void DictionaryView::retranslate() {
    const Loc& loc = Loc::shared();
    title_->setText(loc.t(u"dictionary.title"_s));
    subtitle_->setText(loc.t(u"dictionary.subtitle"_s));
    unavailableText_->setText(loc.t(u"dictionary.unavailable"_s));
    termLabel_->setText(loc.t(u"dictionary.term"_s));
    draft_->setPlaceholderText(loc.t(u"dictionary.termPlaceholder"_s));
    cancel_->setText(loc.t(u"dictionary.cancel"_s));
    hint_->setText(loc.t(u"dictionary.termHint"_s));
    search_->setPlaceholderText(loc.t(u"dictionary.search"_s));
}

QList<DictionaryEntry> DictionaryView::filteredEntries() const {
    return filteredDictionaryEntries(entries_, search_->text());
}

bool DictionaryView::canAdd() const { return dictionaryCanAdd(draft_->text(), provider_.isAvailable()); }

void DictionaryView::reload() {
    entries_ = provider_.entries();
    refresh();
}

QList<DictionaryTermCell*> DictionaryView::cells() const { return cells_; }

// Everything shown follows the current state; the cells are built anew for the filtered list.
void DictionaryView::refresh() {
    const Loc& loc = Loc::shared();
    count_->setText(QString::number(entries_.size()));
    unavailable_->setVisible(!provider_.isAvailable());
    cancel_->setVisible(editingID_.has_value());
    submit_->setText(loc.t(editingID_ ? u"dictionary.save"_s : u"dictionary.addEntry"_s));
    const bool enabled = canAdd();
    submit_->setEnabled(enabled);
    submit_->setStyleSheet(
        enabled ? u"QPushButton{color:white;background:#2D5BFF;border:none;border-radius:8px;padding:6px 14px;}"_s
                : u"QPushButton{color:white;background:#CBD5E1;border:none;border-radius:8px;padding:6px 14px;}"_s);

    qDeleteAll(cells_);
    cells_.clear();
    const QList<DictionaryEntry> shown = filteredEntries();
    if (shown.isEmpty()) {
        emptyText_->setText(loc.t(entries_.isEmpty() ? u"dictionary.empty"_s : u"dictionary.emptySearch"_s));
        body_->setCurrentIndex(0);
        return;
    }
    for (const DictionaryEntry& entry : shown) {
        auto* cell = new DictionaryTermCell(
            entry, [this, entry] { toggleEntry(entry); }, [this, entry] { beginEditing(entry); },
            [this, entry] { requestDelete(entry); }, grid_);
        cell->show();
        cells_.append(cell);
    }
    body_->setCurrentIndex(1);
    layoutGrid();
}

void DictionaryView::layoutGrid() {
    const int available = std::max(kMinColumn, scroll_->viewport()->width() - 2 * kGridInset);
    const int columns = std::max(1, (available + kGridGap) / (kMinColumn + kGridGap));
    const int columnWidth = std::min(kMaxColumn, (available - (columns - 1) * kGridGap) / columns);
    const int rowHeight = 38;
    for (qsizetype i = 0; i < cells_.size(); ++i) {
        const int col = int(i % columns), row = int(i / columns);
        cells_[i]->setGeometry(kGridInset + col * (columnWidth + kGridGap), kGridInset + row * (rowHeight + kGridGap),
                               columnWidth, rowHeight);
    }
    const int rows = int((cells_.size() + columns - 1) / columns);
    grid_->resize(scroll_->viewport()->width(), 2 * kGridInset + rows * rowHeight + std::max(0, rows - 1) * kGridGap);
}

void DictionaryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void DictionaryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutGrid();
}

void DictionaryView::showSaveError() {
    if (saveAlert_) return;
    const Loc& loc = Loc::shared();
    auto* box = new QMessageBox(QMessageBox::Warning, loc.t(u"dictionary.saveFailed"_s), QString(),
                                QMessageBox::NoButton, this);
    box->setText(loc.t(u"dictionary.saveFailed"_s));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(loc.t(u"dictionary.ok"_s), QMessageBox::RejectRole);
    saveAlert_ = box;
    box->open();
}

QCoro::Task<void> DictionaryView::submitDraft() {
    const QString typed = draft_->text();
    const QString term = typed.trimmed();
    if (term.isEmpty()) co_return;
    const QDateTime now = Clock::shared().now();
    DictionaryEntry entry;
    const auto found = editingID_ ? std::find_if(entries_.begin(), entries_.end(),
                                                 [&](const DictionaryEntry& e) { return e.id == *editingID_; })
                                  : entries_.end();
    if (found != entries_.end()) {
        entry = *found;
        entry.term = term;
        entry.updatedAt = now;
    } else {
        entry.id = uuidUpper(QUuid::createUuid());
        entry.term = term;
        entry.enabled = true;
        entry.createdAt = now;
        entry.updatedAt = now;
    }
    const ContextGuard alive(this);
    auto saving = provider_.upsert(entry);
    if (!co_await alive(saving)) {
        showSaveError();
        co_return;
    }
    // What was typed while the save ran is kept.
    if (draft_->text() == typed) {
        editingID_.reset();
        draft_->clear();
    }
    reload();
}

void DictionaryView::cancelEditing() {
    editingID_.reset();
    draft_->clear();
    refresh();
}

QCoro::Task<void> DictionaryView::toggleEntry(DictionaryEntry entry) {
    entry.enabled = !entry.enabled;
    entry.updatedAt = Clock::shared().now();
    const ContextGuard alive(this);
    auto saving = provider_.upsert(std::move(entry));
    if (!co_await alive(saving)) showSaveError();
    reload();
}

void DictionaryView::beginEditing(const DictionaryEntry& entry) {
    editingID_ = entry.id;
    draft_->setText(entry.term);
    refresh();
}

void DictionaryView::requestDelete(const DictionaryEntry& entry) {
    if (deleteAlert_) deleteAlert_->close(); // clears the earlier candidate
    deleteCandidate_ = entry;
    const Loc& loc = Loc::shared();
    // Replaced in one pass, so a term holding "%@" is shown as typed.
    const QString message = loc.t(u"dictionary.deleteConfirmMessage"_s).split(u"%@"_s).join(entry.term);
    auto* box = new QMessageBox(QMessageBox::Warning, loc.t(u"dictionary.deleteConfirmTitle"_s), message,
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(loc.t(u"dictionary.cancel"_s), QMessageBox::RejectRole);
    QAbstractButton* remove = box->addButton(loc.t(u"dictionary.delete"_s), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* pressed) {
        if (pressed == remove) confirmDelete();
    });
    connect(box, &QDialog::finished, this, [this] { deleteCandidate_.reset(); });
    deleteAlert_ = box;
    box->open();
}

QCoro::Task<void> DictionaryView::confirmDelete() {
    if (!deleteCandidate_) co_return;
    const QString id = deleteCandidate_->id;
    if (editingID_ == id) {
        editingID_.reset();
        draft_->clear();
    }
    deleteCandidate_.reset();
    if (deleteAlert_) deleteAlert_->close();
    const ContextGuard alive(this);
    auto deleting = provider_.deleteEntry(id);
    if (!co_await alive(deleting)) showSaveError();
    reload();
}

} // namespace ostrel
