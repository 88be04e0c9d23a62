#pragma once
// The stage of the feature pages: the guide's tutorial stage (caption, clip with its play veil,
// scrub bar, or the placeholder when the clip is not shipped) under the caption "Tutorial Video",
// as tall as its width needs.

#include "ui/guide/GuideTutorial.h"

#include <QString>

namespace ostrel {

class PromptBuilderVideoStage : public GuideTutorialVideoStage {
    Q_OBJECT
public:
    // `videoName` is a file name below the resources' "videos/" folder, extension included.
    PromptBuilderVideoStage(QString videoName, double aspectRatio, QWidget* parent = nullptr);
    const QString& videoName() const { return videoName_; }
    double aspectRatio() const { return aspectRatio_; }

    bool hasHeightForWidth() const override { return true; }
    // The caption, the clip at its proportions and the bar.
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    QString videoName_;
    double aspectRatio_;
};

} // namespace ostrel
