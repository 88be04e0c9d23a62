#include "support/runtime/HelperProgram.h"

#include <QCoreApplication>

namespace ostrel::test {

QString helperProgram(const char* fileName) {
    return QCoreApplication::applicationDirPath() + u'/' + QString::fromUtf8(fileName);
}

} // namespace ostrel::test
