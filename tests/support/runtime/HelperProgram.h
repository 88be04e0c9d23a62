#pragma once
// The helper programs of the tests are built into the folder of the test programs; a test names
// one by its file name only, so no build path is compiled in and a clone in another folder hits
// the compiler cache.

#include <QString>

namespace ostrel::test {

QString helperProgram(const char* fileName);

} // namespace ostrel::test
