#include "runtime/CodePages.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace ostrel {
namespace {

// Kilobytes resident in the executable mappings of the library named `name`.
long residentCodeKB(const QString& name) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
    static const QRegularExpression header(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ (\\S+) .*/(\\S+)$"));
    long total = 0;
    bool counting = false;
    for (const QByteArray& raw : smaps.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (const auto m = header.match(line); m.hasMatch()) {
            counting = m.captured(1) == u"r-xp" && m.captured(2) == name;
            continue;
        }
        if (counting && line.startsWith(u"Rss:"))
            total += line.mid(4).trimmed().section(QLatin1Char(' '), 0, 0).toLong();
    }
    return total;
}

// The code of a library in use is let go of, and what calls it next still runs: its pages come
// back from the file. Data and other libraries stay as they were.
TEST(CodePages, TheLibrarysCodeIsLetGoOfAndComesBackAtTheNextCall) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&qVersion), &info), 0);
    const QString library =
        QFileInfo(QString::fromUtf8(info.dli_fname)).canonicalFilePath().section(QLatin1Char('/'), -1);
    const QString text = QStringLiteral("Quarterly budget review").toUpper();
    const long before = residentCodeKB(library);
    ASSERT_GT(before, 0);
    const long libcBefore = residentCodeKB(QStringLiteral("libc.so.6"));

    const std::size_t released = releaseCodePages(reinterpret_cast<const void*>(&qVersion));
    EXPECT_GT(released, 0u);
    EXPECT_LE(long(released), before);
    EXPECT_LT(residentCodeKB(library), before);
    EXPECT_GE(residentCodeKB(QStringLiteral("libc.so.6")) + 64, libcBefore) << "only the named library";

    EXPECT_EQ(QStringLiteral("Quarterly budget review").toUpper(), text);
    EXPECT_STREQ(qVersion(), QT_VERSION_STR);
    EXPECT_EQ(releaseCodePages(nullptr), 0u);
    int local = 0;
    EXPECT_EQ(releaseCodePages(&local), 0u) << "a stack address is in no library";
}

} // namespace
} // namespace ostrel
