#pragma once
// The Quick Q&A pane: the answer-model section, and how much screen context Quick Answer sends.

#include "ui/settings/SettingsControls.h"

#include <QWidget>

namespace ostrel {

class AnswerModelSettingsViewModel;
class ChoiceDescriptionLine;
class SegmentedControl;

class QuickQAPane : public QWidget {
    Q_OBJECT
public:
    static inline const QString contextSharingKey = QStringLiteral("settings.contextSharing");

    QuickQAPane(const SettingsPaneContext& context, QWidget* parent = nullptr);

    SegmentedControl* contextSharingPicker() const { return picker_; }
    ChoiceDescriptionLine* contextSharingDescription() const { return line_; }

private:
    void describe();

    SettingsPaneContext context_;
    AnswerModelSettingsViewModel* answerModel_ = nullptr;
    SegmentedControl* picker_ = nullptr;
    ChoiceDescriptionLine* line_ = nullptr;
};

} // namespace ostrel
