#pragma once
// Choosing an agent provider's model and reasoning effort: the capsule button in a conversation's
// header, the plain button of the settings row, and the popover both open (a title, a filter
// field for long lists, one card per model with its effort chips). They only show and report:
// every choice goes to the callbacks, and the owner passes the new selection back in.

#include "providers/QuickAnswerModelSelection.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ostrel {

class Loc;

// The rules shared by both pickers and the popover.
namespace modelpicker {
// Trimmed and lowercased; an absent effort is empty.
QString normalizedEffort(const std::optional<QString>& effort);
// The button's text: in automatic mode a selected model with efforts reads "<model> · Auto effort".
QString selectionSummary(const Loc& loc, const QList<QuickAnswerModelOption>& options,
                         const QuickAnswerModelSelection& selection, QuickAnswerModelMode mode);
// The model and its effort label, whatever the mode.
QString plainSelectionText(const QuickAnswerModelSelection& selection);
// Lists under 11 entries are never filtered; else a case-blind match on the name or the id.
QList<QuickAnswerModelOption> filteredOptions(const QList<QuickAnswerModelOption>& options, const QString& filter);
bool isSameModel(const QuickAnswerModelOption& option, const QuickAnswerModelSelection& selection);
// A chip of `effort` (absent: the "Default" chip) is marked only in manual mode.
bool isMarked(const QuickAnswerModelOption& option, const std::optional<QString>& effort,
              const QuickAnswerModelSelection& selection, QuickAnswerModelMode mode);
bool isAutomaticActive(const QuickAnswerModelOption& option, const QuickAnswerModelSelection& selection,
                       QuickAnswerModelMode mode);
// The text of an effort chip: its label, else the effort itself.
QString effortChipText(const QString& effort);
// The default model's label for the provider, from `options`.
std::optional<QString> providerDefaultLabel(QuickAnswerProviderID provider,
                                            const QList<QuickAnswerModelOption>& options);
} // namespace modelpicker

struct ModelPickerConfig {
    QuickAnswerProviderID provider = QuickAnswerProviderID::codex;
    QList<QuickAnswerModelOption> options;
    QuickAnswerModelSelection selection;
    bool isEnabled = true;
    QuickAnswerModelMode mode = QuickAnswerModelMode::manual;
    std::function<void(const QuickAnswerModelSelection&)> onSelect;
    std::function<void()> onUseAutomatic;       // optional
    std::function<void()> onUseProviderDefault; // optional
};

class ProviderModelPickerPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 320;
    static constexpr int listHeightCap = 320;
    static constexpr int filterThreshold = 11;

    struct Content {
        ModelPickerConfig config;
        QString title;
        std::optional<QString> scopeNote;
        std::optional<QString> providerDefaultLabel;
    };

    ProviderModelPickerPopover(Loc& loc, Content content, QWidget* parent = nullptr);

    void setContent(Content content);
    const Content& content() const { return content_; }
    // The filter field; null for lists under 11 entries.
    QLineEdit* filterField() const { return filter_; }
    QString filterText() const;
    QList<QuickAnswerModelOption> shownOptions() const;

    // What the chips do.
    void select(const QuickAnswerModelOption& option, const std::optional<QString>& effort);
    void useAutomatic(const QuickAnswerModelOption& option);

private:
    void rebuild();
    void rebuildList();

    Loc& loc_;
    Content content_;
    QLineEdit* filter_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* scopeNote_ = nullptr;
};

// The button both pickers share: it opens the popover under itself and closes it after a choice.
class ModelPickerButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { conversation, settings };

    ModelPickerButton(Loc& loc, Style style, ModelPickerConfig config, QWidget* parent = nullptr);
    ~ModelPickerButton() override;

    void setConfig(ModelPickerConfig config);
    const ModelPickerConfig& config() const { return config_; }

    QString summaryText() const;
    QColor modelTextColor() const;
    bool isPresented() const { return popup_ && popup_->isVisible(); }
    void setPresented(bool presented);
    ProviderModelPickerPopover* popover() const { return popover_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ProviderModelPickerPopover::Content popoverContent();
    void refresh();

    Loc& loc_;
    Style style_;
    ModelPickerConfig config_;
    QPointer<QFrame> popup_;
    QPointer<ProviderModelPickerPopover> popover_;
};

class ProviderConversationModelPicker : public ModelPickerButton {
    Q_OBJECT
public:
    ProviderConversationModelPicker(Loc& loc, ModelPickerConfig config, QWidget* parent = nullptr)
        : ModelPickerButton(loc, Style::conversation, std::move(config), parent) {}
};

class ProviderModelPicker : public ModelPickerButton {
    Q_OBJECT
public:
    ProviderModelPicker(Loc& loc, ModelPickerConfig config, QWidget* parent = nullptr)
        : ModelPickerButton(loc, Style::settings, std::move(config), parent) {}
};

} // namespace ostrel
