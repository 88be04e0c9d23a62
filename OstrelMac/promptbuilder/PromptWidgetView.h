#pragma once
// The prompt builder panel of one prompt item: the prompt text and the materials it starts
// with. Closing is its window's owner's, through `onClose`.

#include "history/PromptMaterial.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>

namespace ostrel {

class PromptWidgetView : public QWidget {
    Q_OBJECT
public:
    PromptWidgetView(QString promptText, QList<PromptMaterial> initialMaterials, QUuid itemId,
                     std::function<void()> onClose, QWidget* parent = nullptr);

    const QString& promptText() const { return promptText_; }
    const QList<PromptMaterial>& initialMaterials() const { return initialMaterials_; }
    const QUuid& itemId() const { return itemId_; }
    void requestClose();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString promptText_;
    QList<PromptMaterial> initialMaterials_;
    QUuid itemId_;
    std::function<void()> onClose_;
};

} // namespace ostrel
