#include "ui/answers/ProviderApprovalControls.h"

#include "foundation/Loc.h"
#include "ui/parts/SymbolTable.h"
#include "ui/parts/WrappingLabel.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned titleInk = 0x1E293B, ink = 0x334155, slate = 0x475569, grey = 0x64748B, faint = 0x94A3B8,
                   disabledIcon = 0xCBD5E1, amber = 0xF59E0B, amberFill = 0xFFFBEB, amberLine = 0xFDE68A,
                   line = 0xE2E8F0, fillColor = 0xF8FAFC, accent = 0x2D5BFF, green = 0x10B981;

QLabel* label(const QString& text, double points, QFont::Weight weight, unsigned color, QWidget* parent,
              bool wraps = false) {
    QLabel* l = plainLabel(new QLabel(text, parent), points, weight, WidgetColor::rgb(color));
    l->setWordWrap(wraps);
    return l;
}

// A short text that takes a second line where its row is too narrow for it.
QLabel* fittedLabel(const QString& text, double points, QFont::Weight weight, unsigned color, QWidget* parent) {
    return plainLabel(new WrappingLabel(text, parent), points, weight, WidgetColor::rgb(color));
}

QString withProvider(QString text, QuickAnswerProviderID provider) {
    return text.replace("{provider}"_L1, displayName(provider));
}

// A rounded rectangle of `fill` behind its children.
class Tile : public QWidget {
public:
    Tile(QColor fill, double radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}
    void setFill(QColor fill) {
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (fill_.alpha() == 0) return;
        QPainter p(this);
        paintShape(p, roundedPath(QRectF(rect()), radius_), fill_);
    }

private:
    QColor fill_;
    double radius_;
};

// An option row: the whole rounded rectangle takes clicks.
class OptionRow : public QAbstractButton {
public:
    OptionRow(bool selected, QWidget* parent) : QAbstractButton(parent), selected_(selected) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!selected_) return;
        QPainter p(this);
        paintShape(p, roundedPath(QRectF(rect()), 7), WidgetColor::rgb(accent, 0.08));
    }

private:
    bool selected_;
};

} // namespace

// ---- Popover ----

ProviderApprovalModePopover::ProviderApprovalModePopover(Loc& loc, ApprovalControlsConfig config, QWidget* parent)
    : QFrame(parent), loc_(loc), config_(std::move(config)) {
    setFixedWidth(popoverWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    connect(&loc_, &ObservableObject::changed, this, &ProviderApprovalModePopover::rebuild);
    rebuild();
}

void ProviderApprovalModePopover::setConfig(ApprovalControlsConfig config) {
    config_ = std::move(config);
    rebuild();
}

int ProviderApprovalModePopover::listHeight() const { return scroll_ ? scroll_->height() : 0; }

QString ProviderApprovalModePopover::mcpStatusSummary(const Loc& loc, const QuickAnswerMCPStatus& status) {
    if (status.kind != QuickAnswerMCPStatus::Kind::servers) return loc.t(status.labelKey());
    QStringList lines;
    for (const auto& server : status.servers)
        lines << server.name + u" \u00B7 "_s + loc.t(QuickAnswerMCPStatus::withServers({server}).labelKey());
    return lines.join(u'\n');
}

void ProviderApprovalModePopover::rebuild() {
    // Rebuilt whole. A row may be rebuilt from inside its own click (the owner passing the chosen
    // mode back), so the previous children go once that has returned.
    const QObjectList previous = children();
    for (QObject* child : previous) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
    }
    delete layout();
    scroll_ = nullptr;

    const QuickAnswerApprovalCatalog& catalog = config_.catalog();
    const auto current = catalog.option(config_.selection);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = label(withProvider(loc_.t(u"provider.approval.title"_s), config_.provider), 14, QFont::DemiBold,
                        titleInk, this);
    title->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    // The note gives way to the title: it takes a second line rather than cut the title short.
    QLabel* scope = fittedLabel(loc_.t(u"provider.approval.currentConversationOnly"_s), 10, QFont::Normal, faint, this);
    scope->setAlignment(Qt::AlignRight | Qt::AlignTop);
    header->addWidget(scope, 0, Qt::AlignBaseline);
    column->addLayout(header);

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const QuickAnswerApprovalOption& option : catalog.options) {
        const auto reason = option.unavailabilityReason(config_.modelOption);
        const bool available = !reason;
        const bool selected = option.id.rawValue == config_.selection.rawValue;
        auto* row = new OptionRow(selected, list);
        row->setObjectName("option:"_L1 + option.id.rawValue);
        row->setEnabled(available && config_.isEnabled);
        if (selected) row->setAccessibleDescription(u"selected"_s);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(9, 7, 9, 7);
        h->setSpacing(9);
        const unsigned tint = !available ? disabledIcon : option.isUnrestricted ? amber : slate;
        auto* icon = new SymbolView(option.iconName, 12, WidgetColor::rgb(tint), QSize(18, 18), row);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = label(loc_.t(option.titleKey), 11, QFont::DemiBold,
                            !available              ? faint
                            : option.isUnrestricted ? amber
                                                    : ink,
                            row);
        title->setObjectName(u"title"_s);
        auto* detail = label(loc_.t(reason.value_or(option.descriptionKey)), 9, QFont::Normal, faint, row, true);
        detail->setObjectName(u"detail"_s);
        for (QLabel* l : {title, detail}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        texts->addWidget(detail);
        h->addLayout(texts, 1);
        h->addSpacing(8);
        if (selected) {
            auto* check = new SymbolView(u"checkmark"_s, 10, WidgetColor::rgb(accent), QSize(12, 14), row);
            check->setObjectName(u"checkmark"_s);
            h->addWidget(check, 0, Qt::AlignTop);
        }
        const QuickAnswerApprovalMode mode = option.id;
        connect(row, &QAbstractButton::clicked, this, [this, mode, available] {
            // A copy: the owner may replace this popover's configuration from inside the call.
            if (const auto onSelect = config_.onSelect; available && onSelect) onSelect(mode);
        });
        rows->addWidget(row);
    }
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(u"options"_s);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list);
    // As tall as the list up to the cap, scrolling beyond it.
    list->setFixedWidth(popoverWidth - 28);
    const int natural = list->layout()->heightForWidth(popoverWidth - 28) > 0
                            ? list->layout()->heightForWidth(popoverWidth - 28)
                            : list->sizeHint().height();
    list->setMinimumWidth(0);
    list->setMaximumWidth(QWIDGETSIZE_MAX);
    scroll_->setFixedHeight(std::min(listHeightCap, natural));
    column->addWidget(scroll_);

    auto* divider = new Tile(WidgetColor::rgb(line), 0, this);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto* capabilities = new QVBoxLayout;
    capabilities->setSpacing(8);
    auto* capHeader = new QHBoxLayout;
    capHeader->addWidget(label(loc_.t(u"provider.approval.availableCapabilities"_s), 11, QFont::DemiBold, slate, this));
    capHeader->addStretch(1);
    auto* follows = label(loc_.t(u"provider.approval.follows"_s) + u' ' +
                              loc_.t(current ? current->titleKey : u"provider.approval.unknown"_s),
                          10, QFont::Medium, faint, this);
    follows->setObjectName(u"follows"_s);
    capHeader->addWidget(follows);
    capabilities->addLayout(capHeader);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const auto capabilityRows = catalog.capabilityRowsFor(config_.selection, config_.modelOption);
    for (int i = 0; i < capabilityRows.size(); ++i) {
        const ProviderCapabilityRow& r = capabilityRows[i];
        const bool liveMCP = r.id == "mcp"_L1 && config_.provider == QuickAnswerProviderID::claudeCode;
        auto* cell = new Tile(WidgetColor::rgb(fillColor), 6, this);
        cell->setObjectName("capability:"_L1 + r.id);
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(7, 6, 7, 6);
        h->setSpacing(6);
        h->addWidget(new SymbolView(r.iconName, 10, WidgetColor::rgb(grey), QSize(14, 12), cell));
        h->addWidget(fittedLabel(loc_.t(r.titleKey), 10, QFont::Medium, slate, cell), 1);
        h->addStretch(1);
        h->addSpacing(3);
        const bool on = liveMCP ? config_.mcpStatus.hasConnectedServer() : r.isEnabled;
        auto* status = label(loc_.t(liveMCP ? config_.mcpStatus.labelKey() : r.statusKey), 9, QFont::Medium,
                             on ? green : faint, cell);
        status->setObjectName(u"status"_s);
        h->addWidget(status);
        const QString help = liveMCP ? mcpStatusSummary(loc_, config_.mcpStatus) : loc_.t(r.statusKey);
        cell->setToolTip(help);
        grid->addWidget(cell, i / 2, i % 2);
    }
    capabilities->addLayout(grid);
    if (catalog.noteKey) {
        auto* note = label(loc_.t(*catalog.noteKey), 9, QFont::Normal, faint, this, true);
        note->setObjectName(u"note"_s);
        capabilities->addWidget(note);
    }
    column->addLayout(capabilities);
    setEnabled(config_.isEnabled);
}

// ---- Menu button ----

ProviderApprovalModeMenu::ProviderApprovalModeMenu(Loc& loc, ApprovalControlsConfig config, QWidget* parent)
    : QAbstractButton(parent), loc_(loc), config_(std::move(config)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { setPresented(!isPresented()); });
    connect(&loc_, &ObservableObject::changed, this, &ProviderApprovalModeMenu::refresh);
    refresh();
}

ProviderApprovalModeMenu::~ProviderApprovalModeMenu() { delete popup_.data(); }

void ProviderApprovalModeMenu::setConfig(ApprovalControlsConfig config) {
    config_ = std::move(config);
    if (popover_) popover_->setConfig(popoverConfig());
    refresh();
}

std::optional<QuickAnswerApprovalOption> ProviderApprovalModeMenu::currentOption() const {
    return config_.catalog().option(config_.selection);
}

QString ProviderApprovalModeMenu::titleText() const {
    const auto current = currentOption();
    return loc_.t(current ? current->titleKey : u"provider.approval.unknown"_s);
}

QString ProviderApprovalModeMenu::helpText() const {
    const auto current = currentOption();
    if (!current) return loc_.t(u"provider.approval.unsupported"_s);
    return loc_.t(current->unavailabilityReason(config_.modelOption).value_or(current->descriptionKey));
}

bool ProviderApprovalModeMenu::isUnrestricted() const {
    const auto current = currentOption();
    return current && current->isUnrestricted;
}

QColor ProviderApprovalModeMenu::foreground() const { return WidgetColor::rgb(isUnrestricted() ? amber : slate); }
QColor ProviderApprovalModeMenu::fill() const { return WidgetColor::rgb(isUnrestricted() ? amberFill : fillColor); }
QColor ProviderApprovalModeMenu::outline() const { return WidgetColor::rgb(isUnrestricted() ? amberLine : line); }

ApprovalControlsConfig ProviderApprovalModeMenu::popoverConfig() {
    ApprovalControlsConfig config = config_;
    QPointer<ProviderApprovalModeMenu> self(this);
    config.onSelect = [self, onSelect = config_.onSelect](const QuickAnswerApprovalMode& mode) {
        if (onSelect) onSelect(mode);
        if (self) self->setPresented(false);
    };
    return config;
}

void ProviderApprovalModeMenu::setPresented(bool presented) {
    if (presented == isPresented()) return;
    if (!presented) {
        if (popup_) popup_->hide();
        return;
    }
    if (!isEnabled()) return;
    // Built anew at each opening, after the owner had its chance to refresh the MCP state.
    if (config_.onRefreshCapabilities) config_.onRefreshCapabilities();
    delete popup_.data();
    popup_ = new QFrame(nullptr, Qt::Popup);
    popup_->setObjectName(u"approvalPopup"_s);
    auto* box = new QVBoxLayout(popup_);
    box->setContentsMargins(0, 0, 0, 0);
    popover_ = new ProviderApprovalModePopover(loc_, popoverConfig(), popup_);
    box->addWidget(popover_);
    popup_->adjustSize();
    popup_->move(mapToGlobal(QPoint(0, height() + 4)));
    popup_->show();
}

void ProviderApprovalModeMenu::refresh() {
    setEnabled(config_.isEnabled);
    setToolTip(helpText());
    setAccessibleName(withProvider(loc_.t(u"provider.approval.title"_s), config_.provider));
    setAccessibleDescription(titleText());
    updateGeometry();
    update();
}

QSize ProviderApprovalModeMenu::sizeHint() const {
    const QFontMetrics m(widgetFont(11, QFont::Medium));
    return {9 + 12 + 5 + m.horizontalAdvance(titleText()) + 5 + 8 + 9 + 2, std::max(12, m.height()) + 12};
}

void ProviderApprovalModeMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintShape(p, capsulePath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)), fill(), outline());
    const auto current = currentOption();
    const QColor ink = foreground();
    const double h = height();
    double x = 9;
    SymbolTable::paint(p, current ? current->iconName : u"hand.raised"_s, 11, QRectF(x, 0, 12, h), ink);
    x += 12 + 5;
    const QFontMetrics m(widgetFont(11, QFont::Medium));
    p.setFont(widgetFont(11, QFont::Medium));
    p.setPen(ink);
    p.drawText(QRectF(x, 0, m.horizontalAdvance(titleText()) + 1, h), Qt::AlignVCenter | Qt::AlignLeft, titleText());
    x += m.horizontalAdvance(titleText()) + 5;
    SymbolTable::paint(p, u"chevron.down"_s, 8, QRectF(x, 0, 8, h), ink);
}

} // namespace ostrel
