#include "foundation/SelectableText.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(SelectableText, SelectableReadOnlyAndFirstToShrink) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    const QString long_ = QStringLiteral("A fairly long piece of diagnostic text that will not fit");
    auto* text = new SelectableText(long_);
    auto* button = new QPushButton(QStringLiteral("Copy"));
    layout->addWidget(text);
    layout->addWidget(button);
    row.resize(160, 40);
    row.show();

    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(text->textInteractionFlags() & Qt::TextEditable);
    EXPECT_EQ(text->font().pointSizeF(), 13);
    EXPECT_EQ(text->frameShape(), QFrame::NoFrame);

    // The label gives up width (cut at the tail) while the button keeps its own.
    EXPECT_GE(button->width(), button->sizeHint().width());
    EXPECT_EQ(text->text(), long_);
    EXPECT_TRUE(text->QLabel::text().endsWith(QChar(0x2026)));

    text->setText(QStringLiteral("short"));
    row.resize(600, 40);
    EXPECT_EQ(text->text(), QStringLiteral("short"));
    EXPECT_EQ(text->QLabel::text(), QStringLiteral("short"));
}
