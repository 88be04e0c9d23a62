#pragma once
// The small pieces the getting-started surfaces share: the white section card with its eyebrow,
// the permission line with its tick or cross, the guide's progress pill, the tinted inline
// notice, and the pill buttons of the permission card. They keep no state: their hosts hand
// them finished texts.

#include "ui/PillButton.h"

#include <QColor>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class ActionPillButton : public PillButton {
    Q_OBJECT
public:
    enum class Prominence { primary, secondary };
    ActionPillButton(const QString& title, Prominence prominence, QWidget* parent = nullptr);
    Prominence prominence() const { return prominence_; }

private:
    Prominence prominence_;
};

// White, rounded, lightly outlined; the content widget is put below the subtitle.
class GuideSectionCard : public QWidget {
    Q_OBJECT
public:
    GuideSectionCard(const QString& eyebrow, const QString& title, const QString& subtitle, QWidget* content,
                     QWidget* parent = nullptr);
    QString eyebrow() const { return eyebrow_; }
    QString title() const;
    QString subtitle() const;
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString eyebrow_;
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* content_;
};

class GuidePermissionRow : public QWidget {
    Q_OBJECT
public:
    GuidePermissionRow(const QString& title, bool granted, QWidget* parent = nullptr);
    QString title() const { return title_; }
    bool granted() const { return granted_; }

private:
    QString title_;
    bool granted_;
};

class GuideProgressPill : public QWidget {
    Q_OBJECT
public:
    GuideProgressPill(const QString& title, bool isActive, bool isDone, QWidget* parent = nullptr);
    QString title() const { return title_; }
    bool isActive() const { return active_; }
    bool isDone() const { return done_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString title_;
    bool active_;
    bool done_;
};

// A line of text on a faint wash of its colour.
class GuideInlineNotice : public QWidget {
    Q_OBJECT
public:
    GuideInlineNotice(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QString text() const;
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* label_;
    QColor color_;
};

// A symbol drawn in one colour at a size in points.
class GuideSymbol : public QWidget {
    Q_OBJECT
public:
    GuideSymbol(QString name, double points, QColor color, QWidget* parent = nullptr);
    QString name() const { return name_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    double points_;
    QColor color_;
};

} // namespace ostrel
