// Dates and times of the memory page and the memory access log follow the user's locale: a
// 12-hour locale reads its clock, a German one its own date order.

#include "support/runtime/TestSupport.h"

#include "foundation/Loc.h"
#include "ui/memory/MemoryView.h"
#include "ui/parts/LocaleDateStyles.h"
#include "ui/settings/MemoryAccessLogView.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace Qt::StringLiterals;

class LocaleDateStylesTest : public ::testing::Test {
protected:
    void SetUp() override { Loc::shared().language = Loc::kEnglish; }
    void TearDown() override { QLocale::setDefault(previous_); }

    const QLocale previous_;
    const QLocale english_{QLocale::English, QLocale::UnitedStates};
    const QLocale german_{QLocale::German, QLocale::Germany};
};

TEST_F(LocaleDateStylesTest, MediumStylesLeaveOutTheWeekdayAndTheTimeZone) {
    const QDate day(2026, 12, 29);
    const QTime time(15, 4, 5);
    struct Case {
        QLocale locale;
        QString mediumDate, mediumTime;
    };
    for (const Case& c :
         {Case{english_, u"Dec 29, 2026"_s, u"3:04:05\u202FPM"_s}, Case{german_, u"29. Dez. 2026"_s, u"15:04:05"_s}}) {
        EXPECT_EQ(mediumDateText(day, c.locale), c.mediumDate) << c.locale.name().toStdString();
        // Qt's English data puts a narrow no-break space before the day period, or a plain one.
        QString medium = mediumTimeText(time, c.locale);
        medium.replace(u' ', u'\u202F');
        EXPECT_EQ(medium, c.mediumTime) << c.locale.name().toStdString();
    }
    EXPECT_EQ(fullDateText(day, english_), u"Tuesday, December 29, 2026"_s);
}

TEST_F(LocaleDateStylesTest, TheMemoryPageAndTheAccessLogUseTheLocaleStyles) {
    const QDateTime now = QDateTime(QDate(2026, 12, 29), QTime(18, 0), Qt::LocalTime);
    const QDateTime earlier = QDateTime(QDate(2026, 12, 20), QTime(15, 4, 5), Qt::LocalTime);
    for (const QLocale& locale : {english_, german_}) {
        QLocale::setDefault(locale);
        const std::string name = locale.name().toStdString();
        EXPECT_EQ(memoryTimestampLabel(earlier, now),
                  mediumDateText(earlier.date(), locale) + u' ' + locale.toString(earlier.time(), QLocale::ShortFormat))
            << name;
        EXPECT_EQ(memoryFullDateText(earlier),
                  locale.toString(earlier.date(), QLocale::LongFormat) + u' ' + mediumTimeText(earlier.time(), locale))
            << name;

        MemoryAccessLogEvent event;
        event.tsEpoch = earlier.toSecsSinceEpoch();
        event.tool = u"search_ostrel_memory"_s;
        const MemoryAccessLogRow row(event);
        const QString expected =
            locale.toString(earlier.date(), QLocale::ShortFormat) + u' ' + mediumTimeText(earlier.time(), locale);
        bool found = false;
        for (const QLabel* label : row.findChildren<QLabel*>()) found = found || label->text() == expected;
        EXPECT_TRUE(found) << name << " " << expected.toStdString();
    }
    // A 12-hour clock shows its day period, not a 24-hour time.
    QLocale::setDefault(english_);
    EXPECT_TRUE(memoryFullDateText(earlier).contains(u"PM"_s)) << memoryFullDateText(earlier).toStdString();
    EXPECT_TRUE(memoryTimestampLabel(earlier, now).startsWith(u"Dec 20, 2026"_s));
}

} // namespace
} // namespace ostrel
