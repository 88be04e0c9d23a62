#pragma once
// The "Answer Model" settings section: a card with one row per listed agent provider (its mark,
// status, a check-again button and a radio button), the built-in service's row, and the model
// row of the default provider, with each provider's advice below the card. The section only
// shows the settings model and forwards choices to it; every showing probes each provider.

#include "providers/QuickAnswerProviderBridging.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ostrel {

class AdaptiveControlRow;
class AnswerModelSettingsViewModel;
class Loc;
class ProviderAnswerModelViewModel;
class ProviderBrandMark;
class ProviderModelPicker;
class SettingsSection;
class SpinnerView;
class SymbolView;

// A radio symbol in a 22 pt frame. A selected button always stays active; an unselected one is
// disabled unless `isEnabled`.
class ProviderRadioButton : public QAbstractButton {
    Q_OBJECT
public:
    ProviderRadioButton(Loc& loc, bool isSelected, bool isEnabled, QString label, std::function<void()> action,
                        QWidget* parent = nullptr);

    void setState(bool isSelected, bool isEnabled, const QString& label);
    bool isSelected() const { return selected_; }
    QString symbolName() const;
    QColor symbolColor() const;

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;
    // Clicking reports the choice; the owner passes the new state back in.
    void nextCheckState() override {}

private:
    void refresh();

    Loc& loc_;
    bool selected_ = false;
    bool enabled_ = true;
    QString label_;
};

// One agent provider: its mark, name and description, its connection status, a check-again
// button and its radio button.
class ProviderSettingsRow : public QWidget {
    Q_OBJECT
public:
    ProviderSettingsRow(ProviderAnswerModelViewModel& model, bool isSelected, bool canSelect,
                        std::function<void()> onSelect, Loc& loc, QWidget* parent = nullptr);

    void setSelection(bool isSelected, bool canSelect);
    ProviderAnswerModelViewModel& model() const { return model_; }
    QString statusText() const;
    QColor statusColor() const;
    bool showsProgress() const;
    ProviderRadioButton* radio() const { return radio_; }
    QAbstractButton* recheckButton() const { return recheck_; }

    // The status key of a connection state.
    static QString statusKey(const ProviderConnectionState& state);

private:
    void refresh();

    ProviderAnswerModelViewModel& model_;
    Loc& loc_;
    QLabel* name_ = nullptr;
    QLabel* description_ = nullptr;
    SpinnerView* spinner_ = nullptr;
    QLabel* status_ = nullptr;
    QAbstractButton* recheck_ = nullptr;
    ProviderRadioButton* radio_ = nullptr;
    bool isSelected_;
    bool canSelect_;
};

// "Model for new conversations" of one provider: its status while it is not ready, the model
// picker, and the notice about a stored model the provider no longer offers.
class ProviderModelPickerRow : public QWidget {
    Q_OBJECT
public:
    ProviderModelPickerRow(ProviderAnswerModelViewModel& model, Loc& loc, QWidget* parent = nullptr);

    ProviderAnswerModelViewModel& model() const { return model_; }
    ProviderModelPicker* picker() const { return picker_; }
    AdaptiveControlRow* row() const { return row_; }
    bool showsProgress() const;
    // Empty when the provider is ready or being checked.
    QString statusText() const;
    QAbstractButton* recheckButton() const { return recheck_; }
    std::optional<QString> noticeText() const;

private:
    void refresh();

    ProviderAnswerModelViewModel& model_;
    Loc& loc_;
    AdaptiveControlRow* row_ = nullptr;
    SpinnerView* spinner_ = nullptr;
    QLabel* status_ = nullptr;
    QAbstractButton* recheck_ = nullptr;
    ProviderModelPicker* picker_ = nullptr;
    QLabel* notice_ = nullptr;
};

// The provider's advice for its connection state; draws nothing while it is checked or connected.
class ProviderHintRow : public QWidget {
    Q_OBJECT
public:
    ProviderHintRow(ProviderAnswerModelViewModel& model, Loc& loc, QWidget* parent = nullptr);

    std::optional<QString> hintKey() const;
    QString text() const;

private:
    void refresh();

    ProviderAnswerModelViewModel& model_;
    Loc& loc_;
    SymbolView* icon_ = nullptr;
    QLabel* text_ = nullptr;
};

class CodexAnswerModelSection : public QWidget {
    Q_OBJECT
public:
    // `settings` outlives the section (the pane that shows it owns it).
    CodexAnswerModelSection(AnswerModelSettingsViewModel& settings, Loc& loc, QWidget* parent = nullptr);
    ~CodexAnswerModelSection() override;

    const QList<ProviderSettingsRow*>& providerRows() const { return rows_; }
    ProviderRadioButton* builtInRadio() const { return builtInRadio_; }
    // The switched-off text under the built-in row; empty when it is not shown.
    QString switchedOffText() const;
    // The model row shown for the default provider; null when there is none.
    ProviderModelPickerRow* shownPickerRow() const;
    const QList<ProviderHintRow*>& hintRows() const { return hints_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AnswerModelSettingsViewModel& settings_;
    Loc& loc_;
    SettingsSection* section_ = nullptr;
    QList<ProviderSettingsRow*> rows_;
    QLabel* builtInName_ = nullptr;
    QLabel* builtInDescription_ = nullptr;
    QLabel* builtInStatus_ = nullptr;
    ProviderRadioButton* builtInRadio_ = nullptr;
    QLabel* switchedOff_ = nullptr;
    QWidget* pickerDivider_ = nullptr;
    QList<ProviderModelPickerRow*> pickerRows_;
    QList<ProviderHintRow*> hints_;
};

} // namespace ostrel
