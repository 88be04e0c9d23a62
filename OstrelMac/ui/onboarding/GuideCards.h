#pragma once
// The common look of the getting-started page and the guide: a white section card with an
// upper-case eyebrow, a permission line with a tick or a cross, and one capsule of the guide's
// row of steps. Texts come finished from the host and are shown as given.

#include <QString>
#include <QWidget>

class QLabel;

namespace ostrel {

class GuideSectionCard : public QWidget {
    Q_OBJECT
public:
    // `content` becomes the card's child, below the texts.
    GuideSectionCard(const QString& eyebrow, const QString& title, const QString& subtitle, QWidget* content,
                     QWidget* parent = nullptr);
    QString shownEyebrow() const;

    // The white, clipped area inside the shadow's margin.
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* eyebrow_ = nullptr;
};

class GuidePermissionRow : public QWidget {
    Q_OBJECT
public:
    // `note` follows the title in grey (a permission this desktop does not need says so).
    GuidePermissionRow(const QString& title, bool granted, QWidget* parent = nullptr, const QString& note = {});
    const QString& title() const { return title_; }
    bool granted() const { return granted_; }
    QString symbolName() const;
    QColor symbolColor() const;

private:
    QString title_;
    bool granted_;
};

class GuideProgressPill : public QWidget {
    Q_OBJECT
public:
    GuideProgressPill(const QString& title, bool isActive, bool isDone, QWidget* parent = nullptr);
    QString symbolName() const;
    QColor symbolColor() const;
    QColor titleColor() const;
    QColor background() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isActive_;
    bool isDone_;
};

} // namespace ostrel
