#pragma once
// A card listing the windows of a program or the tabs of the browser as a grid of thumbnail
// cards, the one under the pointer highlighted. It knows neither where the list comes from nor
// what a choice means: its owner gives it the title, the list and the empty-state texts, and
// decides what choosing, closing and refreshing do. It never closes itself.

#include "promptbuilder/DeliveryAdapter.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace ostrel {

class WindowCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit WindowCard(TargetInstance instance, QWidget* parent = nullptr);

    const TargetInstance& instance() const { return instance_; }
    bool isHovered() const { return hovered_; }
    void setHovered(bool hovered);
    // What the card shows under the picture.
    enum class Picture { thumbnail, tab, window };
    Picture picture() const;
    bool showsActiveBadge() const { return picture() == Picture::tab && instance_.isActive; }

    // The line under a tab's title: the address's host and path, a path of more than 20
    // characters cut to "…" and its last 18; none without an address that has a host.
    static std::optional<QString> subtitle(const std::optional<QString>& tabURL);

    // The pointer entered (true) or left (false) the card.
    std::function<void(bool)> onHoverChange;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    TargetInstance instance_;
    bool hovered_ = false;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
};

class WindowPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int pickerWidth = 560;
    static constexpr int maxGridHeight = 400;

    explicit WindowPicker(QWidget* parent = nullptr);

    // Shows `instances` (one card each, in order) under `title`, or the empty state's two texts.
    void setContent(const QString& title, const QList<TargetInstance>& instances, const QString& emptyTitle,
                    const QString& emptyMessage);
    const QList<TargetInstance>& instances() const { return instances_; }

    std::function<void(const TargetInstance&)> onSelect;
    std::function<void()> onCancel;
    std::function<void()> onRefresh;

    const std::optional<QString>& hoveredID() const { return hoveredID_; }
    QList<WindowCard*> cards() const { return cards_; }

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void setHoveredID(std::optional<QString> id);
    void rebuildCards();

    QList<TargetInstance> instances_;
    std::optional<QString> hoveredID_;
    QList<WindowCard*> cards_;
    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
};

} // namespace ostrel
