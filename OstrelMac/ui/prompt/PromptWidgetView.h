#pragma once
// The prompt builder panel of one prompt item: a white card holding the compose step (header,
// editor with its add-context row, the materials list, the target column and action buttons)
// or the result step, with the toast and the selected-text preview over it. Everything it
// shows comes from its PromptPanelState; the widgets only draw it and call its actions.

#include "history/PromptMaterial.h"
#include "promptbuilder/PromptPanelState.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class PromptActionButton;
class PromptEditorField;

class PromptWidgetView : public QWidget {
    Q_OBJECT
public:
    PromptWidgetView(QString promptText, QList<PromptMaterial> initialMaterials, QUuid itemId,
                     std::function<void()> onClose, PromptPanelState::Dependencies dependencies = {},
                     QWidget* parent = nullptr);
    ~PromptWidgetView() override;

    PromptPanelState& state() const { return *state_; }
    const QString& promptText() const { return state_->promptText(); }
    const QList<PromptMaterial>& initialMaterials() const { return state_->initialMaterials(); }
    const QUuid& itemId() const { return state_->itemId(); }
    // The compose step's close control.
    void requestClose() { state_->closePanel(); }

    // The open panel of "Add Context" (multiple files, no folders); none when cancelled.
    static std::optional<QList<QUrl>> runAddFilesPanel(QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildComposeStep();
    QWidget* buildHeader();
    QWidget* buildEditorArea();
    QWidget* buildMaterialsSection();
    QWidget* buildBottomBar();
    QWidget* buildMaterialRow(int index, const PromptMaterial& material);
    QWidget* buildSelectedTextRow(const QString& selection, int selectionIndex, const PromptMaterial& material,
                                  int materialIndex);
    void refresh();
    void rebuildMaterials();
    void rebuildTargetMenu();
    void placeToast();
    void syncPreviewSheet();

    PromptPanelState* state_;
    QStackedLayout* steps_ = nullptr;
    QWidget* compose_ = nullptr;
    QWidget* editorRow_ = nullptr;
    QVBoxLayout* editorRowLayout_ = nullptr;
    PromptEditorField* editor_ = nullptr;
    QLabel* dropHint_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* materialsRow_ = nullptr;
    QLabel* materialsCount_ = nullptr;
    QVBoxLayout* materialsList_ = nullptr;
    QList<PromptMaterial> shownMaterials_;
    bool materialsShown_ = false;
    QWidget* statusDot_ = nullptr;
    QLabel* statusText_ = nullptr;
    QToolButton* targetMenu_ = nullptr;
    QString targetMenuIdentity_;
    QToolButton* windowButton_ = nullptr;
    PromptActionButton* regenerate_ = nullptr;
    PromptActionButton* action_ = nullptr;
    QLabel* toast_ = nullptr;
    QPointer<QDialog> previewSheet_;
};

} // namespace ostrel
