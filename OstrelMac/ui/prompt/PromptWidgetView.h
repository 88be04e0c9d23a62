#pragma once
// The prompt builder panel of one prompt item: a white card holding the compose step (header,
// editor with its add-context row, the materials list, the target column and action buttons)
// or the result step, with the toast and the selected-text preview over it. Everything it
// shows comes from its PromptPanelState; the widgets only draw it and call its actions.

#include "foundation/UserFacingError.h"
#include "history/PromptMaterial.h"
#include "promptbuilder/PromptPanelActions.h"
#include "promptbuilder/PromptPanelState.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QGridLayout;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class PromptActionButton;
class RichPromptEditor;
class WindowPicker;

class PromptWidgetView : public QWidget {
    Q_OBJECT
public:
    PromptWidgetView(QString promptText, QList<PromptMaterial> initialMaterials, QUuid itemId,
                     std::function<void()> onClose, PromptPanelState::Dependencies dependencies = {},
                     PromptPanelActions::Services services = {}, QWidget* parent = nullptr);
    ~PromptWidgetView() override;

    PromptPanelState& state() const { return *state_; }
    PromptPanelActions& actions() const { return *actions_; }

    // How a build's quota failure is shown: the composition root installs the recording
    // manager's error hint with its button and report; without it the hint has no button.
    static void setQuotaErrorPresenter(std::function<void(const MappedUserFacingError&)> presenter);
    static bool hasQuotaErrorPresenter();
    const QString& promptText() const { return state_->promptText(); }
    const QList<PromptMaterial>& initialMaterials() const { return state_->initialMaterials(); }
    const QUuid& itemId() const { return state_->itemId(); }
    // The compose step's close control.
    void requestClose() { state_->closePanel(); }

    // What the built state lists of a build's attachment plan: the header's hint, one card per
    // attached item that has a material (titled with the item's label, even an empty one) and
    // one row per inlined item that has a material. The counts are the plan's own.
    struct AttachmentPlanList {
        QString hint;
        QList<std::pair<PromptMaterial, QString>> cards;
        struct InlinedRow {
            QString emoji;
            QString title;
            // What the row's icon is drawn from: the source type's symbol or the file's own icon
            // (an emoji needs a font the desktop may not have).
            QString sourceType;
            std::optional<QUrl> fileURL;
            friend bool operator==(const InlinedRow&, const InlinedRow&) = default;
        };
        QList<InlinedRow> inlinedRows;
        qsizetype inlinedCount = 0;
    };
    // `attached` and `inlined` as the plan gives them, each already in its order.
    static AttachmentPlanList attachmentPlanList(const QList<T4AttachmentPlanItem>& attached,
                                                 const QList<T4AttachmentPlanItem>& inlined,
                                                 const QList<PromptMaterial>& materials);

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
    QWidget* buildResultStep();
    QWidget* buildWindowPicker();
    QWidget* buildExtensionHint();
    void refresh();
    void refreshResultStep();
    void refreshWindowPicker();
    void rebuildMaterials();
    void rebuildTargetMenu();
    // One draggable card of a file material, titled `name` or the material's own name.
    QWidget* attachmentCard(const PromptMaterial& material, const std::optional<QString>& name);
    void rebuildCards(const QList<std::pair<PromptMaterial, std::optional<QString>>>& cards);
    void rebuildInlinedRows(const QList<AttachmentPlanList::InlinedRow>& rows);
    void placeToast();
    void syncPreviewSheet();

    PromptPanelState* state_;
    PromptPanelActions* actions_ = nullptr;
    QWidget* resultStep_ = nullptr;
    QLabel* taskBadge_ = nullptr;
    QWidget* buildingCard_ = nullptr;
    QLabel* buildingText_ = nullptr;
    QWidget* copiedView_ = nullptr;
    QLabel* copiedMessage_ = nullptr;
    QWidget* builtView_ = nullptr;
    QLabel* builtMessage_ = nullptr;
    QLabel* promptPreview_ = nullptr;
    QToolButton* togglePrompt_ = nullptr;
    QWidget* planHeader_ = nullptr;
    QLabel* planHint_ = nullptr;
    QWidget* inlinedSection_ = nullptr;
    QLabel* inlinedCount_ = nullptr;
    QVBoxLayout* inlinedRows_ = nullptr;
    QList<AttachmentPlanList::InlinedRow> shownRows_;
    QLabel* filesHint_ = nullptr;
    QGridLayout* cardGrid_ = nullptr;
    QStringList shownCards_;
    QWidget* footerTarget_ = nullptr;
    QLabel* footerBuilding_ = nullptr;
    QToolButton* resultTargetMenu_ = nullptr;
    QWidget* resultButtons_ = nullptr;
    QWidget* picker_ = nullptr;
    QWidget* extensionHint_ = nullptr;
    WindowPicker* windowPicker_ = nullptr;
    QStackedLayout* steps_ = nullptr;
    QWidget* compose_ = nullptr;
    QWidget* editorRow_ = nullptr;
    QVBoxLayout* editorRowLayout_ = nullptr;
    RichPromptEditor* editor_ = nullptr;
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
