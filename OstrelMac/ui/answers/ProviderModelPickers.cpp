#include "ui/answers/ProviderModelPickers.h"

#include "foundation/Loc.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/parts/SymbolTable.h"
#include "ui/parts/WrappingLabel.h"
#include "ui/widgets/WidgetStyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned titleInk = 0x1E293B, ink = 0x334155, strongMuted = 0x475569, faint = 0x94A3B8, border = 0xE2E8F0,
                   fill = 0xF8FAFC, accent = 0x2D5BFF;
const QString separator = u" \u00B7 "_s;

QLabel* label(const QString& text, double points, QFont::Weight weight, unsigned color, QWidget* parent,
              bool wrapping = false) {
    return plainLabel(wrapping ? new WrappingLabel(text, parent) : new QLabel(text, parent), points, weight,
                      WidgetColor::rgb(color));
}

// An effort, "Default" or "Auto effort" chip: a capsule that takes clicks anywhere.
class EffortChip : public QAbstractButton {
public:
    enum class Kind { effort, automatic };
    EffortChip(Kind kind, const QString& text, bool marked, QWidget* parent)
        : QAbstractButton(parent), kind_(kind), marked_(marked) {
        setText(text);
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFont(widgetFont(10, kind == Kind::automatic ? QFont::Normal : marked ? QFont::DemiBold : QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool isMarked() const { return marked_; }
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        const int inset = kind_ == Kind::automatic ? 6 : 8;
        const int mark = marked_ && kind_ == Kind::effort ? 4 + 8 : 0;
        return {m.horizontalAdvance(text()) + mark + inset * 2, m.height() + (kind_ == Kind::automatic ? 12 : 12)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = capsulePath(r);
        if (kind_ == Kind::automatic) {
            paintShape(p, shape, marked_ ? WidgetColor::rgb(accent, 0.10) : QColor(Qt::white));
        } else {
            paintShape(p, shape, marked_ ? WidgetColor::rgb(accent, 0.10) : QColor(Qt::white),
                       marked_ ? WidgetColor::rgb(accent, 0.45) : WidgetColor::rgb(border));
        }
        const QColor color = WidgetColor::rgb(kind_ == Kind::automatic || marked_ ? accent : strongMuted);
        p.setPen(color);
        p.setFont(font());
        const QFontMetrics m(font());
        const bool check = marked_ && kind_ == Kind::effort;
        const double w = m.horizontalAdvance(text()) + (check ? 12 : 0);
        QRectF textRect((width() - w) / 2, 0, m.horizontalAdvance(text()), height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
        if (check) SymbolTable::paint(p, u"checkmark"_s, 8, QRectF(textRect.right() + 4, 0, 8, height()), color);
    }

private:
    Kind kind_;
    bool marked_;
};

// A model's card: #F8FAFC in an 8 pt rounded rectangle.
class ModelCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintShape(p, roundedPath(QRectF(rect()), 8), WidgetColor::rgb(fill));
    }
};

} // namespace

namespace modelpicker {

QString normalizedEffort(const std::optional<QString>& effort) {
    return effort ? effort->trimmed().toLower() : QString();
}

QString plainSelectionText(const QuickAnswerModelSelection& selection) {
    const auto effort = QuickAnswerModelCatalog::effortDisplayName(selection.effort);
    return effort ? selection.modelDisplayName + separator + *effort : selection.modelDisplayName;
}

QString selectionSummary(const Loc& loc, const QList<QuickAnswerModelOption>& options,
                         const QuickAnswerModelSelection& selection, QuickAnswerModelMode mode) {
    if (mode == QuickAnswerModelMode::automatic) {
        const auto found = std::find_if(options.begin(), options.end(), [&](const QuickAnswerModelOption& o) {
            return o.requestModelID() == selection.modelID;
        });
        if (found != options.end() && !found->supportedEfforts.isEmpty())
            return selection.modelDisplayName + separator + loc.t(u"codex.modelPicker.automatic"_s);
    }
    return plainSelectionText(selection);
}

QList<QuickAnswerModelOption> filteredOptions(const QList<QuickAnswerModelOption>& options, const QString& filter) {
    const QString q = filter.trimmed().toLower();
    if (options.size() < ProviderModelPickerPopover::filterThreshold || q.isEmpty()) return options;
    QList<QuickAnswerModelOption> result;
    for (const auto& o : options)
        if (o.displayName.toLower().contains(q) || o.id.toLower().contains(q)) result << o;
    return result;
}

bool isSameModel(const QuickAnswerModelOption& option, const QuickAnswerModelSelection& selection) {
    return option.requestModelID() == selection.modelID;
}

bool isMarked(const QuickAnswerModelOption& option, const std::optional<QString>& effort,
              const QuickAnswerModelSelection& selection, QuickAnswerModelMode mode) {
    return mode == QuickAnswerModelMode::manual && isSameModel(option, selection) &&
           normalizedEffort(selection.effort) == normalizedEffort(effort);
}

bool isAutomaticActive(const QuickAnswerModelOption& option, const QuickAnswerModelSelection& selection,
                       QuickAnswerModelMode mode) {
    return mode == QuickAnswerModelMode::automatic && isSameModel(option, selection);
}

QString effortChipText(const QString& effort) {
    return QuickAnswerModelCatalog::effortDisplayName(effort).value_or(effort);
}

std::optional<QString> providerDefaultLabel(QuickAnswerProviderID provider,
                                            const QList<QuickAnswerModelOption>& options) {
    const QuickAnswerModelCatalog catalog{provider, options};
    const auto resolved = catalog.resolvedSelection(std::nullopt, std::nullopt);
    if (!resolved) return std::nullopt;
    return plainSelectionText(*resolved);
}

} // namespace modelpicker

// ---- Popover ----

ProviderModelPickerPopover::ProviderModelPickerPopover(Loc& loc, Content content, QWidget* parent)
    : QFrame(parent), loc_(loc), content_(std::move(content)) {
    setFixedWidth(popoverWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    title_ = label(QString(), 14, QFont::DemiBold, titleInk, this);
    title_->setObjectName(u"title"_s);
    title_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    // The note gives way to the title: it takes a second line rather than cut the title short.
    scopeNote_ = label(QString(), 10, QFont::Normal, faint, this, true);
    scopeNote_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    scopeNote_->setObjectName(u"scopeNote"_s);
    titleRow->addWidget(title_, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    titleRow->addWidget(scopeNote_, 0, Qt::AlignBaseline);
    column->addLayout(titleRow);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(u"filter"_s);
    filter_->setFont(widgetFont(11, QFont::Normal));
    connect(filter_, &QLineEdit::textChanged, this, &ProviderModelPickerPopover::rebuildList);
    column->addWidget(filter_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroll_);
    connect(&loc_, &ObservableObject::changed, this, &ProviderModelPickerPopover::rebuild);
    rebuild();
}

void ProviderModelPickerPopover::setContent(Content content) {
    const bool providerChanged = content.config.provider != content_.config.provider;
    content_ = std::move(content);
    if (providerChanged) filter_->clear();
    rebuild();
}

QString ProviderModelPickerPopover::filterText() const { return filter_->text(); }

QList<QuickAnswerModelOption> ProviderModelPickerPopover::shownOptions() const {
    return modelpicker::filteredOptions(content_.config.options, filter_->text());
}

void ProviderModelPickerPopover::rebuild() {
    title_->setText(content_.title);
    scopeNote_->setText(content_.scopeNote.value_or(QString()));
    scopeNote_->setVisible(content_.scopeNote.has_value());
    filter_->setPlaceholderText(loc_.t(u"provider.modelPicker.filter"_s));
    const bool long_ = content_.config.options.size() >= filterThreshold;
    filter_->setVisible(long_);
    if (!long_) filter_->clear();
    setEnabled(content_.config.isEnabled);
    rebuildList();
}

void ProviderModelPickerPopover::rebuildList() {
    const ModelPickerConfig& config = content_.config;
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignTop);
    for (const QuickAnswerModelOption& option : shownOptions()) {
        auto* card = new ModelCard(list);
        card->setObjectName("card:"_L1 + option.id);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(9, 9, 9, 9);
        cardColumn->setSpacing(7);
        cardColumn->addWidget(label(option.displayName, 11, QFont::DemiBold, ink, card));
        if (option.summary && !option.summary->isEmpty()) {
            auto* summary = label(*option.summary, 9, QFont::Normal, faint, card);
            summary->setObjectName(u"summary"_s);
            summary->setWordWrap(true);
            summary->setMaximumHeight(QFontMetrics(summary->font()).lineSpacing() * 2);
            cardColumn->addWidget(summary);
        }
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(6);
        QList<QAbstractButton*> chips;
        const auto addEffortChip = [&](const std::optional<QString>& effort) {
            const QString text =
                effort ? modelpicker::effortChipText(*effort) : loc_.t(u"codex.modelPicker.defaultEffort"_s);
            const bool marked = modelpicker::isMarked(option, effort, config.selection, config.mode);
            auto* chip = new EffortChip(EffortChip::Kind::effort, text, marked, card);
            chip->setObjectName(effort ? "effort:"_L1 + *effort : u"default"_s);
            chip->setAccessibleName(option.displayName + ", "_L1 + text);
            if (marked) chip->setAccessibleDescription(u"selected"_s);
            connect(chip, &QAbstractButton::clicked, this, [this, option, effort] { select(option, effort); });
            chips << chip;
        };
        if (option.supportedEfforts.isEmpty()) {
            addEffortChip(std::nullopt);
        } else {
            if (config.onUseAutomatic) {
                auto* chip =
                    new EffortChip(EffortChip::Kind::automatic, loc_.t(u"codex.modelPicker.automatic"_s),
                                   modelpicker::isAutomaticActive(option, config.selection, config.mode), card);
                chip->setObjectName(u"automatic"_s);
                connect(chip, &QAbstractButton::clicked, this, [this, option] { useAutomatic(option); });
                chips << chip;
            }
            if (option.effortIsOptional) addEffortChip(std::nullopt);
            for (const QString& effort : option.supportedEfforts) addEffortChip(effort);
        }
        // Adaptive columns at least 58 pt wide across the card's width, and never narrower than
        // the widest chip's text.
        int columnWidth = 58;
        for (const QAbstractButton* chip : chips) columnWidth = std::max(columnWidth, chip->sizeHint().width());
        const int available = popoverWidth - 28 - 18;
        const int columns = std::max(1, (available + 6) / (columnWidth + 6));
        for (int i = 0; i < chips.size(); ++i) grid->addWidget(chips[i], i / columns, i % columns);
        for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
        cardColumn->addLayout(grid);
        column->addWidget(card);
    }
    // A chip's click may lead here (the owner passing the choice back): the old list goes later.
    if (QWidget* previous = scroll_->takeWidget()) {
        previous->hide();
        previous->deleteLater();
    }
    scroll_->setWidget(list);
    list_ = list;
    column_ = column;
    list->adjustSize();
    scroll_->setFixedHeight(std::min(listHeightCap, list->sizeHint().height()));
}

void ProviderModelPickerPopover::select(const QuickAnswerModelOption& option, const std::optional<QString>& effort) {
    const QuickAnswerModelSelection selection{content_.config.provider, option.requestModelID(), option.displayName,
                                              effort};
    // Copies: the owner may pass new content in from inside the call.
    if (const auto onSelect = content_.config.onSelect) onSelect(selection);
}

void ProviderModelPickerPopover::useAutomatic(const QuickAnswerModelOption& option) {
    const auto onUseAutomatic = content_.config.onUseAutomatic;
    select(option, option.defaultEffort);
    if (onUseAutomatic) onUseAutomatic();
}

// ---- Buttons ----

ModelPickerButton::ModelPickerButton(Loc& loc, Style style, ModelPickerConfig config, QWidget* parent)
    : QAbstractButton(parent), loc_(loc), style_(style), config_(std::move(config)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(style_ == Style::conversation ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { setPresented(!isPresented()); });
    connect(&loc_, &ObservableObject::changed, this, &ModelPickerButton::refresh);
    refresh();
}

ModelPickerButton::~ModelPickerButton() { delete popup_.data(); }

void ModelPickerButton::setConfig(ModelPickerConfig config) {
    const bool providerChanged = config.provider != config_.provider;
    config_ = std::move(config);
    if (providerChanged && style_ == Style::settings) setPresented(false);
    if (popover_) popover_->setContent(popoverContent());
    refresh();
}

QString ModelPickerButton::summaryText() const {
    return modelpicker::selectionSummary(loc_, config_.options, config_.selection, config_.mode);
}

QColor ModelPickerButton::modelTextColor() const {
    if (style_ == Style::conversation) return WidgetColor::rgb(config_.isEnabled ? strongMuted : faint);
    return WidgetColor::rgb(config_.isEnabled ? ink : faint);
}

ProviderModelPickerPopover::Content ModelPickerButton::popoverContent() {
    ProviderModelPickerPopover::Content content;
    content.config = config_;
    QPointer<ModelPickerButton> self(this);
    const auto thenClose = [self](std::function<void()> fn) -> std::function<void()> {
        if (!fn) return {};
        return [self, fn] {
            fn();
            if (self) self->setPresented(false);
        };
    };
    content.config.onSelect = [self, onSelect = config_.onSelect](const QuickAnswerModelSelection& selection) {
        if (onSelect) onSelect(selection);
        // "Auto effort" closes after its second callback.
        if (self) self->setPresented(false);
    };
    content.config.onUseAutomatic = thenClose(config_.onUseAutomatic);
    content.config.onUseProviderDefault = thenClose(config_.onUseProviderDefault);
    content.providerDefaultLabel = modelpicker::providerDefaultLabel(config_.provider, config_.options);
    if (style_ == Style::conversation) {
        content.title = loc_.t(u"codex.modelPicker.title"_s);
        content.scopeNote = loc_.t(u"codex.approval.currentConversationOnly"_s);
    } else {
        content.title = loc_.t(u"settings.codexNewConversationModel"_s);
    }
    return content;
}

void ModelPickerButton::setPresented(bool presented) {
    if (presented == isPresented()) return;
    if (!presented) {
        if (popup_) popup_->hide();
        return;
    }
    if (!isEnabled()) return;
    if (!popup_) {
        popup_ = new QFrame(nullptr, Qt::Popup);
        popup_->setObjectName(u"modelPickerPopup"_s);
        auto* box = new QVBoxLayout(popup_);
        box->setContentsMargins(0, 0, 0, 0);
        popover_ = new ProviderModelPickerPopover(loc_, popoverContent(), popup_);
        box->addWidget(popover_);
    } else {
        popover_->filterField()->clear(); // every showing starts unfiltered
        popover_->setContent(popoverContent());
    }
    popup_->adjustSize();
    popup_->move(mapToGlobal(QPoint(0, height() + 4)));
    popup_->show();
}

void ModelPickerButton::refresh() {
    setEnabled(config_.isEnabled && !config_.options.isEmpty());
    const QString name = displayName(config_.provider);
    const QString plain = modelpicker::plainSelectionText(config_.selection);
    if (style_ == Style::conversation) {
        setToolTip(name + ' '_L1 + plain);
        setAccessibleName(loc_.t(u"provider.accessibility.modelPicker"_s).replace("{provider}"_L1, name));
        setAccessibleDescription(plain);
    } else {
        setToolTip(summaryText());
        setAccessibleName(loc_.t(u"settings.codexNewConversationModel"_s) + ": "_L1 + name);
        setAccessibleDescription(summaryText());
    }
    updateGeometry();
    update();
}

QSize ModelPickerButton::sizeHint() const {
    const QFontMetrics bold(widgetFont(12, QFont::DemiBold)), medium(widgetFont(12, QFont::Medium));
    if (style_ == Style::settings) return {medium.horizontalAdvance(summaryText()) + 4 + 9 + 2, medium.height() + 2};
    const int text =
        bold.horizontalAdvance(displayName(config_.provider) + u"  "_s) + medium.horizontalAdvance(summaryText());
    return {10 + 16 + 7 + text + 7 + 9 + 10 + 2, std::max(16, medium.height()) + 12};
}

void ModelPickerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics bold(widgetFont(12, QFont::DemiBold)), medium(widgetFont(12, QFont::Medium));
    const QColor chevron = WidgetColor::rgb(style_ == Style::conversation || !config_.isEnabled ? faint : ink);
    double x = 0;
    const double h = height();
    if (style_ == Style::conversation) {
        paintShape(p, capsulePath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)), WidgetColor::rgb(fill),
                   WidgetColor::rgb(border));
        x = 10;
        ProviderBrandMark::paint(p, QRectF(x, (h - 16) / 2, 16, 16), config_.provider, 4);
        x += 16 + 7;
        const QString name = displayName(config_.provider) + u"  "_s;
        const double room = width() - x - 7 - 9 - 10;
        p.setFont(widgetFont(12, QFont::DemiBold));
        p.setPen(WidgetColor::rgb(ink));
        const QString shownName = bold.elidedText(name, Qt::ElideRight, int(room));
        p.drawText(QRectF(x, 0, room, h), Qt::AlignVCenter | Qt::AlignLeft, shownName);
        x += bold.horizontalAdvance(shownName);
        const double modelRoom = std::max(0.0, room - bold.horizontalAdvance(shownName));
        p.setFont(widgetFont(12, QFont::Medium));
        p.setPen(modelTextColor());
        const QString model = medium.elidedText(summaryText(), Qt::ElideRight, int(modelRoom));
        p.drawText(QRectF(x, 0, modelRoom, h), Qt::AlignVCenter | Qt::AlignLeft, model);
        x = width() - 10 - 9;
    } else {
        p.setFont(widgetFont(12, QFont::Medium));
        p.setPen(modelTextColor());
        const double room = width() - 4 - 9;
        const QString text = medium.elidedText(summaryText(), Qt::ElideRight, int(room));
        p.drawText(QRectF(0, 0, room, h), Qt::AlignVCenter | Qt::AlignLeft, text);
        x = medium.horizontalAdvance(text) + 4;
    }
    SymbolTable::paint(p, u"chevron.down"_s, 9, QRectF(x, 0, 9, h), chevron);
}

} // namespace ostrel
