#include "UiTestSupport.h"

#include "ui/settings/SettingsRows.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SettingsRowsTest, ControlMovesBelowTheTextsWhenNarrow) {
    auto* control = new QPushButton(QStringLiteral("Choose a model"));
    auto* row = new AdaptiveControlRow(QStringLiteral("Model for new conversations"),
                                       QStringLiteral("New conversations start with this model."), control);
    test::HostedView host(row, {640, 120});
    row->resize(640, 120);
    EXPECT_FALSE(row->isStacked());
    EXPECT_GT(control->geometry().left(), row->findChild<QLabel*>("label")->geometry().right());
    row->resize(260, 160);
    QApplication::processEvents();
    EXPECT_TRUE(row->isStacked());
    EXPECT_GT(control->geometry().top(), row->findChild<QLabel*>("description")->geometry().bottom());
    EXPECT_EQ(control->geometry().left(), 20);
}

TEST(SettingsRowsTest, SectionHoldsTitleSubtitleHeaderAndContent) {
    auto* header = new QPushButton(QStringLiteral("Header"));
    auto* content = new SectionDivider;
    SettingsSection section(QStringLiteral("Answer Model"), QStringLiteral("Who answers"), header, content);
    EXPECT_EQ(section.title(), "Answer Model");
    EXPECT_EQ(section.subtitle(), "Who answers");
    EXPECT_EQ(header->parentWidget(), &section);
    EXPECT_EQ(content->parentWidget(), &section);
    EXPECT_EQ(content->maximumHeight(), 1);
}

} // namespace
} // namespace ostrel
