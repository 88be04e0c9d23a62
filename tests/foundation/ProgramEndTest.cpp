#include "support/runtime/HelperProgram.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The child's steps are numbered (ServicesAtTheEnd.cpp): the job still running at the end ran
// with its service (3), a service that one's end made again went too (11), the shared queues took
// nothing after (4-6), neither a service (7) nor a log (8, 9) was made again, and a queue made
// after the application object took nothing (10). Qt's warnings are fatal there, so a queue
// thread entering a loop too late aborts it.
TEST(ProgramEnd, TheSharedQueuesEndBeforeTheServicesAndNothingIsMadeAgain) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(ostrel::test::helperProgram(OSTREL_SERVICES_AT_THE_END), {root.path()});
    ASSERT_TRUE(child.waitForStarted(5000));
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(5000);
        FAIL() << "the end did not end";
    }
    const std::string errors = child.readAllStandardError().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(child.exitCode(), 0) << errors;
    EXPECT_EQ(errors, "");
}

} // namespace
