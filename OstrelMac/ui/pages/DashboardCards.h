#pragma once
// The dashboard's pieces: a hotkey hint of the header line, the tall statistic card that lifts
// under the pointer, the flat wide card, one row of the recent list, and the banner offering the
// restore of history kept from before the current account. They show what they are given and
// decide nothing; clicks go to the callbacks.

#include "history/HistoryItem.h"
#include "ui/parts/ClockAnimation.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace ostrel {

class HotkeyHint : public QWidget {
    Q_OBJECT
public:
    HotkeyHint(QString hotkey, QString label, QWidget* parent = nullptr);
    QString hotkey() const { return hotkey_; }
    QString label() const { return label_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString hotkey_;
    QString label_;
};

struct StatCardLook {
    QString icon;
    QColor iconBg;
    QColor iconColor;
};

class StatCard : public QWidget {
    Q_OBJECT
public:
    StatCard(StatCardLook look, QString value, QString label, QString trend, QColor trendColor,
             std::optional<QString> betaBadgeText = std::nullopt, QWidget* parent = nullptr);

    void setTexts(const QString& value, const QString& label, const QString& trend);
    QString value() const { return value_; }
    QString trend() const { return trend_; }
    // A trend beginning with "+" shows the arrow in the trend colour; any other is grey.
    bool showsTrendArrow() const;
    QColor shownTrendColor() const;
    bool isHovered() const { return hovered_; }
    // How far the card stands lifted now, 0 to 2 points.
    double lift() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void setHovered(bool hovered);

    StatCardLook look_;
    QString value_, label_, trend_;
    QColor trendColor_;
    std::optional<QString> badge_;
    bool hovered_ = false;
    ClockAnimation hover_;
};

class WideStatCard : public QWidget {
    Q_OBJECT
public:
    WideStatCard(StatCardLook look, QString value, QString label, QWidget* parent = nullptr);
    void setTexts(const QString& value, const QString& label);
    QString value() const { return value_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    StatCardLook look_;
    QString value_, label_;
};

// One line of the recent list: the provider's mark or the kind's tile, the title and an optional
// second line, the kind badge (and the Dictaline badge), and how long ago. The whole row is the
// button.
class RecentRow : public QAbstractButton {
    Q_OBJECT
public:
    RecentRow(HistoryItem item, std::optional<QString> title, std::optional<QString> detail,
              std::function<void()> onTap, QWidget* parent = nullptr);

    const HistoryItem& item() const { return item_; }
    QString titleText() const;
    std::optional<QString> detail() const { return detail_; }
    // None when the row shows the kind's tile.
    std::optional<QuickAnswerProviderID> provider() const;
    QStringList badges() const;
    QString timeText() const;
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    HistoryItem item_;
    std::optional<QString> title_;
    std::optional<QString> detail_;
    bool hovered_ = false;
};

class LegacyRecoveryBanner : public QWidget {
    Q_OBJECT
public:
    explicit LegacyRecoveryBanner(std::function<void()> onRestore, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QAbstractButton* restoreButton() const { return button_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retranslate();

    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QAbstractButton* button_ = nullptr;
};

} // namespace ostrel
