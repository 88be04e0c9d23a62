// Preloaded into the program by the test of its entry: writes each mallopt call, and whether the
// application object existed at the time, as a line "<parameter> <value> <before|after>" to the
// file OSTREL_MALLOPT_RECORD names, then makes the call.

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

extern "C" int mallopt(int parameter, int value) {
    using Call = int (*)(int, int);
    static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "mallopt"));
    if (const char* path = std::getenv("OSTREL_MALLOPT_RECORD"))
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%d %d %s\n", parameter, value, QCoreApplication::instance() ? "after" : "before");
            std::fclose(file);
        }
    return next ? next(parameter, value) : 0;
}
