#pragma once
// The materials a Quick Answer question was asked with, under the question: an "Attachments"
// block of chips (text first, then images), each with a thumbnail or icon, its label and text
// preview, coloured by whether the answer used it, opening its preview when clicked.

#include "quickanswer/QuickAnswerMaterialChip.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QWidget>
#include <optional>

namespace ostrel {

class QuickAnswerMaterialChipView : public QAbstractButton {
    Q_OBJECT
public:
    struct Colours {
        QColor background;
        QColor border;
        QColor iconBackground;
        QColor icon;
    };
    enum class Badge { none, used, preview };

    explicit QuickAnswerMaterialChipView(QuickAnswerMaterialChip chip, QWidget* parent = nullptr);

    const QuickAnswerMaterialChip& chip() const { return chip_; }
    // Derived on every use: the decoded image, the trimmed text, and whether either is there.
    std::optional<QImage> previewImage() const;
    QString previewText() const;
    bool hasPreview() const;
    static bool usageStylingOn();
    static Colours colours(ChipUsageState usage, bool styling);
    Colours colours() const { return colours(chip_.usage, usageStylingOn()); }
    Badge badge() const;
    QString helpText() const;
    static QString kindTitle(QuickAnswerAttentionMaterialKind kind);
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void openPreview();

    QuickAnswerMaterialChip chip_;
    bool hovered_ = false;
};

class QuickAnswerMaterialChipRow : public QWidget {
    Q_OBJECT
public:
    explicit QuickAnswerMaterialChipRow(QList<QuickAnswerMaterialChip> chips, QWidget* parent = nullptr);

    QList<QuickAnswerMaterialChipView*> chipViews() const;
    // The section titles shown ("Text", "Images"), in order; none with one kind of material.
    QStringList sectionTitles() const;

private:
    QList<QuickAnswerMaterialChip> chips_;
    QStringList sectionTitles_;
};

} // namespace ostrel
