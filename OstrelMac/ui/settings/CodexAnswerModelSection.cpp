#include "ui/settings/CodexAnswerModelSection.h"

#include "foundation/Loc.h"
#include "providers/AnswerModelSettingsViewModel.h"
#include "providers/ProviderAnswerModelViewModel.h"
#include "runtime/UserDefaults.h"
#include "ui/answers/ProviderBrandViews.h"
#include "ui/answers/ProviderModelPickers.h"
#include "ui/parts/SymbolTable.h"
#include "ui/settings/SettingsRows.h"
#include "ui/widgets/ProcessingWidgetView.h"
#include "ui/widgets/WidgetParts.h"
#include "ui/widgets/WidgetStyle.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned accent = 0x2D5BFF;
constexpr unsigned strongText = 0x1E293B;
constexpr unsigned mutedText = 0x64748B;
constexpr unsigned faintText = 0x94A3B8;
constexpr unsigned idleRadio = 0xCBD5E1;
constexpr unsigned disabledRadio = 0xE2E8F0;
constexpr unsigned cardBorder = 0xF1F5F9;

QLabel* textLabel(double points, QFont::Weight weight, unsigned color, bool wraps, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wraps);
    l->setFont(widgetFont(points, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, WidgetColor::rgb(color));
    l->setPalette(p);
    return l;
}

void setTextColor(QLabel* label, unsigned color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, WidgetColor::rgb(color));
    label->setPalette(p);
}

// Rows grow to the height their wrapped descriptions need at the width they get.
void growsWithWrappedText(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setHeightForWidth(true);
    widget->setSizePolicy(policy);
}

void showSpinner(SpinnerView* spinner, bool shown) {
    spinner->setVisible(shown);
    spinner->setAnimating(shown);
}

// The check-again symbol in a 14 pt frame.
class RecheckIconButton final : public QAbstractButton {
public:
    explicit RecheckIconButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(14, 14);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SymbolTable::paint(p, u"arrow.clockwise"_s, 12, QRectF(rect()), WidgetColor::rgb(mutedText));
    }
};

// A plain text button, 12 pt semibold in the accent colour.
class TextLinkButton final : public QAbstractButton {
public:
    explicit TextLinkButton(QWidget* parent) : QAbstractButton(parent) {
        setFont(widgetFont(12, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(text()) + 2, m.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(WidgetColor::rgb(accent, isDown() ? 0.7 : 1.0));
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The white card the rows sit on: rounded 14 pt, a 1 pt border and a faint shadow below.
class AnswerModelCard final : public QWidget {
public:
    static constexpr int shadowRoom = 6;

    explicit AnswerModelCard(QWidget* parent = nullptr) : QWidget(parent) {
        growsWithWrappedText(this);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, shadowRoom);
        column->setSpacing(0);
    }
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0, 0, 0, -shadowRoom);
        const QPainterPath shape = roundedPath(box, 14);
        paintShadow(p, shape, QColor(0, 0, 0, qRound(255 * 0.04)), 4, {0, 2});
        paintShape(p, shape, Qt::white, WidgetColor::rgb(cardBorder), 1);
    }
};

QHBoxLayout* providerRowLayout(QWidget* row) {
    growsWithWrappedText(row);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    return layout;
}

// The name above its wrapping description, leading-aligned.
QVBoxLayout* nameColumn(QLabel* name, QLabel* description) {
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(name);
    column->addWidget(description);
    return column;
}

QString descriptionKey(QuickAnswerProviderID provider) {
    switch (provider) {
    case QuickAnswerProviderID::claudeCode:
        return u"settings.claudeDescription"_s;
    case QuickAnswerProviderID::cursor:
        return u"settings.cursorDescription"_s;
    case QuickAnswerProviderID::codex:
    case QuickAnswerProviderID::ostrelBackend:
        break;
    }
    return u"settings.codexDescription"_s;
}

constexpr int noticeWidth = 240;

bool isDetecting(const ProviderAnswerModelViewModel& model) {
    return model.connection.get().kind == ProviderConnectionState::Kind::detecting;
}

} // namespace

// MARK: - Radio button

ProviderRadioButton::ProviderRadioButton(Loc& loc, bool isSelected, bool isEnabled, QString label,
                                         std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), loc_(loc), selected_(isSelected), enabled_(isEnabled), label_(std::move(label)) {
    setFixedSize(22, 22);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    connect(&loc_, &ObservableObject::changed, this, &ProviderRadioButton::refresh);
    refresh();
}

void ProviderRadioButton::setState(bool isSelected, bool isEnabled, const QString& label) {
    if (isSelected == selected_ && isEnabled == enabled_ && label == label_) return;
    selected_ = isSelected;
    enabled_ = isEnabled;
    label_ = label;
    refresh();
}

QString ProviderRadioButton::symbolName() const { return selected_ ? u"largecircle.fill.circle"_s : u"circle"_s; }

QColor ProviderRadioButton::symbolColor() const {
    if (selected_) return WidgetColor::rgb(accent);
    return WidgetColor::rgb(enabled_ ? idleRadio : disabledRadio);
}

void ProviderRadioButton::refresh() {
    setEnabled(enabled_ || selected_);
    setChecked(selected_);
    setAccessibleName(loc_.t(u"settings.codexDefaultAnswerer"_s) + ": "_L1 + label_);
    update();
}

void ProviderRadioButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    SymbolTable::paint(p, symbolName(), 17, QRectF(rect()), symbolColor());
}

// MARK: - Provider row

ProviderSettingsRow::ProviderSettingsRow(ProviderAnswerModelViewModel& model, bool isSelected, bool canSelect,
                                         std::function<void()> onSelect, Loc& loc, QWidget* parent)
    : QWidget(parent), model_(model), loc_(loc), isSelected_(isSelected), canSelect_(canSelect) {
    auto* layout = providerRowLayout(this);
    layout->addWidget(new ProviderBrandMark(model_.provider, 34, 9, this));
    name_ = textLabel(13, QFont::DemiBold, strongText, false, this);
    name_->setObjectName(u"name"_s);
    description_ = textLabel(12, QFont::Normal, faintText, true, this);
    description_->setObjectName(u"description"_s);
    layout->addLayout(nameColumn(name_, description_), 1);
    layout->addSpacing(12);
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    spinner_ = new SpinnerView(this);
    status_ = textLabel(12, QFont::Medium, mutedText, false, this);
    status_->setObjectName(u"status"_s);
    status->addWidget(spinner_, 0, Qt::AlignVCenter);
    status->addWidget(status_, 0, Qt::AlignVCenter);
    layout->addLayout(status);
    recheck_ = new RecheckIconButton(this);
    connect(recheck_, &QAbstractButton::clicked, &model_, [this] { model_.refresh(); });
    layout->addWidget(recheck_);
    radio_ =
        new ProviderRadioButton(loc_, isSelected, canSelect, displayName(model_.provider), std::move(onSelect), this);
    layout->addWidget(radio_);
    connect(&model_, &ObservableObject::changed, this, &ProviderSettingsRow::refresh);
    connect(&loc_, &ObservableObject::changed, this, &ProviderSettingsRow::refresh);
    refresh();
}

void ProviderSettingsRow::setSelection(bool isSelected, bool canSelect) {
    isSelected_ = isSelected;
    canSelect_ = canSelect;
    radio_->setState(isSelected_, canSelect_, displayName(model_.provider));
}

QString ProviderSettingsRow::statusKey(const ProviderConnectionState& state) {
    using Kind = ProviderConnectionState::Kind;
    switch (state.kind) {
    case Kind::detecting:
        return u"codex.status.detecting"_s;
    case Kind::connected:
        return u"codex.status.connected"_s;
    case Kind::notInstalled:
        return u"codex.status.notInstalled"_s;
    case Kind::notSignedIn:
        return u"codex.status.notSignedIn"_s;
    case Kind::noCompatibleModels:
        return u"codex.status.noCompatibleModels"_s;
    case Kind::failed:
        break;
    }
    return u"codex.status.failed"_s;
}

QString ProviderSettingsRow::statusText() const { return status_->text(); }

QColor ProviderSettingsRow::statusColor() const { return status_->palette().color(QPalette::WindowText); }

bool ProviderSettingsRow::showsProgress() const { return !spinner_->isHidden(); }

void ProviderSettingsRow::refresh() {
    name_->setText(displayName(model_.provider));
    description_->setText(loc_.t(descriptionKey(model_.provider)));
    const ProviderConnectionState state = model_.connection.get();
    showSpinner(spinner_, state.kind == ProviderConnectionState::Kind::detecting);
    status_->setText(loc_.t(statusKey(state)));
    setTextColor(status_, state.kind == ProviderConnectionState::Kind::connected ? accent : mutedText);
    recheck_->setToolTip(loc_.t(u"settings.codexRecheck"_s));
    recheck_->setAccessibleName(loc_.t(u"settings.codexRecheck"_s));
    radio_->setState(isSelected_, canSelect_, displayName(model_.provider));
}

// MARK: - Model row

ProviderModelPickerRow::ProviderModelPickerRow(ProviderAnswerModelViewModel& model, Loc& loc, QWidget* parent)
    : QWidget(parent), model_(model), loc_(loc) {
    auto* control = new QWidget;
    auto* stack = new QVBoxLayout(control);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    spinner_ = new SpinnerView(control);
    status_ = textLabel(12, QFont::Medium, faintText, false, control);
    status_->setObjectName(u"status"_s);
    auto* recheck = new TextLinkButton(control);
    recheck_ = recheck;
    connect(recheck_, &QAbstractButton::clicked, &model_, [this] { model_.refresh(); });
    ModelPickerConfig config;
    config.provider = model_.provider;
    picker_ = new ProviderModelPicker(loc_, config, control);
    line->addStretch(1);
    line->addWidget(spinner_, 0, Qt::AlignVCenter);
    line->addWidget(status_, 0, Qt::AlignVCenter);
    line->addWidget(recheck_, 0, Qt::AlignVCenter);
    line->addWidget(picker_, 0, Qt::AlignVCenter);
    stack->addLayout(line);
    // Under the picker rather than beside it: a wrapped text beside the control would squeeze
    // the row's own texts.
    notice_ = textLabel(11, QFont::Normal, faintText, true, control);
    notice_->setObjectName(u"notice"_s);
    notice_->setFixedWidth(noticeWidth);
    stack->addWidget(notice_, 0, Qt::AlignRight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    row_ = new AdaptiveControlRow(loc_.t(u"settings.codexNewConversationModel"_s),
                                  loc_.t(u"settings.codexNewConversationModelDesc"_s), control, this);
    column->addWidget(row_);
    connect(&model_, &ObservableObject::changed, this, &ProviderModelPickerRow::refresh);
    connect(&loc_, &ObservableObject::changed, this, &ProviderModelPickerRow::refresh);
    refresh();
}

bool ProviderModelPickerRow::showsProgress() const { return !spinner_->isHidden(); }

QString ProviderModelPickerRow::statusText() const { return status_->isHidden() ? QString() : status_->text(); }

std::optional<QString> ProviderModelPickerRow::noticeText() const {
    if (notice_->isHidden()) return std::nullopt;
    return notice_->text();
}

void ProviderModelPickerRow::refresh() {
    row_->setTexts(loc_.t(u"settings.codexNewConversationModel"_s),
                   loc_.t(u"settings.codexNewConversationModelDesc"_s));
    const bool detecting = isDetecting(model_);
    const bool ready = model_.isReady();
    showSpinner(spinner_, detecting);
    const bool explains = !detecting && !ready;
    status_->setVisible(explains);
    recheck_->setVisible(explains);
    status_->setText(loc_.t(ProviderSettingsRow::statusKey(model_.connection.get())));
    recheck_->setText(loc_.t(u"settings.codexRecheck"_s));
    recheck_->updateGeometry();

    ModelPickerConfig config;
    config.provider = model_.provider;
    config.options = model_.catalog.get().options;
    config.selection = model_.selection.get();
    config.isEnabled = ready;
    config.mode = model_.mode.get();
    QPointer<ProviderAnswerModelViewModel> model(&model_);
    config.onSelect = [model](const QuickAnswerModelSelection& chosen) {
        if (model) model->select(chosen);
    };
    config.onUseAutomatic = [model] {
        if (model) model->setMode(QuickAnswerModelMode::automatic);
    };
    // Stored as a fixed model of the provider.
    config.onUseProviderDefault = [model] {
        if (model) model->setMode(QuickAnswerModelMode::followProviderDefault);
    };
    picker_->setConfig(std::move(config));

    const std::optional<QString> notice = model_.selectionNotice.get();
    notice_->setText(notice.value_or(QString()));
    notice_->setFixedHeight(notice ? notice_->heightForWidth(noticeWidth) : 0);
    notice_->setVisible(notice.has_value());
}

// MARK: - Hint row

ProviderHintRow::ProviderHintRow(ProviderAnswerModelViewModel& model, Loc& loc, QWidget* parent)
    : QWidget(parent), model_(model), loc_(loc) {
    growsWithWrappedText(this);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 4, 0, 0);
    line->setSpacing(5);
    icon_ = new SymbolView(u"exclamationmark.triangle.fill"_s, 11, WidgetColor::rgb(faintText), QSize(12, 12), this);
    text_ = textLabel(12, QFont::Normal, faintText, true, this);
    text_->setObjectName(u"hint"_s);
    line->addWidget(icon_, 0, Qt::AlignVCenter);
    line->addWidget(text_, 1, Qt::AlignVCenter);
    connect(&model_, &ObservableObject::changed, this, &ProviderHintRow::refresh);
    connect(&loc_, &ObservableObject::changed, this, &ProviderHintRow::refresh);
    refresh();
}

std::optional<QString> ProviderHintRow::hintKey() const {
    return ostrel::hintKey(model_.provider, model_.connection.get());
}

QString ProviderHintRow::text() const { return isHidden() ? QString() : text_->text(); }

void ProviderHintRow::refresh() {
    const std::optional<QString> key = hintKey();
    text_->setText(key ? loc_.t(*key) : QString());
    setVisible(key.has_value());
}

// MARK: - Section

CodexAnswerModelSection::CodexAnswerModelSection(AnswerModelSettingsViewModel& settings, Loc& loc, QWidget* parent)
    : QWidget(parent), settings_(settings), loc_(loc) {
    auto* content = new QWidget;
    growsWithWrappedText(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);

    auto* card = new AnswerModelCard(content);
    QVBoxLayout* cardColumn = card->column();
    for (ProviderAnswerModelViewModel* model : settings_.providers()) {
        const QuickAnswerProviderID provider = model->provider;
        auto* row = new ProviderSettingsRow(
            *model, false, false, [this, provider] { settings_.setDefaultProvider(provider); }, loc_, card);
        rows_.append(row);
        cardColumn->addWidget(row);
        cardColumn->addWidget(new SectionDivider(card));
    }

    auto* builtIn = new QWidget(card);
    builtIn->setObjectName(u"builtIn"_s);
    auto* builtInLine = providerRowLayout(builtIn);
    builtInLine->addWidget(new ProviderBrandMark(QuickAnswerProviderID::ostrelBackend, 34, 9, builtIn));
    builtInName_ = textLabel(13, QFont::DemiBold, strongText, false, builtIn);
    builtInDescription_ = textLabel(12, QFont::Normal, faintText, true, builtIn);
    builtInLine->addLayout(nameColumn(builtInName_, builtInDescription_), 1);
    builtInLine->addSpacing(12);
    builtInStatus_ = textLabel(12, QFont::Medium, mutedText, false, builtIn);
    builtInLine->addWidget(builtInStatus_);
    builtInLine->addSpacing(14); // where agent rows have their check-again button
    builtInRadio_ = new ProviderRadioButton(
        loc_, false, true, QString(), [this] { settings_.setDefaultProvider(std::nullopt); }, builtIn);
    builtInLine->addWidget(builtInRadio_);
    cardColumn->addWidget(builtIn);

    switchedOff_ = textLabel(12, QFont::Normal, mutedText, true, card);
    switchedOff_->setObjectName(u"switchedOff"_s);
    switchedOff_->setContentsMargins(12, 12, 12, 12);
    cardColumn->addWidget(switchedOff_);

    pickerDivider_ = new SectionDivider(card);
    cardColumn->addWidget(pickerDivider_);
    for (ProviderAnswerModelViewModel* model : settings_.providers()) {
        auto* pickerRow = new ProviderModelPickerRow(*model, loc_, card);
        pickerRows_.append(pickerRow);
        cardColumn->addWidget(pickerRow);
    }
    column->addWidget(card);

    for (ProviderAnswerModelViewModel* model : settings_.providers()) {
        auto* hint = new ProviderHintRow(*model, loc_, content);
        hints_.append(hint);
        column->addWidget(hint);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    section_ = new SettingsSection(loc_.t(u"settings.answerModel"_s), loc_.t(u"settings.answerModelDesc"_s), nullptr,
                                   content, this);
    outer->addWidget(section_);

    connect(&settings_, &ObservableObject::changed, this, &CodexAnswerModelSection::refresh);
    connect(&loc_, &ObservableObject::changed, this, &CodexAnswerModelSection::refresh);
    refresh();
}

CodexAnswerModelSection::~CodexAnswerModelSection() = default;

void CodexAnswerModelSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) settings_.refreshAll();
}

QString CodexAnswerModelSection::switchedOffText() const {
    return switchedOff_->isHidden() ? QString() : switchedOff_->text();
}

ProviderModelPickerRow* CodexAnswerModelSection::shownPickerRow() const {
    for (ProviderModelPickerRow* row : pickerRows_)
        if (!row->isHidden()) return row;
    return nullptr;
}

void CodexAnswerModelSection::refresh() {
    section_->setTexts(loc_.t(u"settings.answerModel"_s), loc_.t(u"settings.answerModelDesc"_s));
    const std::optional<QuickAnswerProviderID> chosen = settings_.defaultProvider.get();
    for (ProviderSettingsRow* row : rows_) {
        const QuickAnswerProviderID provider = row->model().provider;
        row->setSelection(chosen == provider, settings_.canSelect(provider));
    }
    builtInName_->setText(loc_.t(u"provider.default.name"_s));
    builtInDescription_->setText(loc_.t(u"provider.default.desc"_s));
    builtInStatus_->setText(loc_.t(u"provider.status.builtIn"_s));
    builtInRadio_->setState(!chosen, true, loc_.t(u"provider.default.name"_s));

    const bool switchedOff = chosen && !ostrel::isEnabled(*chosen, UserDefaults::standard());
    switchedOff_->setVisible(switchedOff);
    switchedOff_->setText(
        switchedOff ? loc_.t(u"island.route.blocked.providerOff"_s).replace("{provider}"_L1, displayName(*chosen))
                    : QString());

    const ProviderAnswerModelViewModel* shown = settings_.viewModel(chosen);
    pickerDivider_->setVisible(shown != nullptr);
    for (ProviderModelPickerRow* row : pickerRows_) row->setVisible(&row->model() == shown);
}

} // namespace ostrel
