// Preloaded into the program by the quit tests: when the process's exit runs the static
// destructors (which the program's end leaves out), appends "<pid>\n" to the file
// OSTREL_EXIT_RECORD names. Child processes inherit the preload and tell their own pid.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

[[gnu::destructor]] static void recordStaticDestruction() {
    if (const char* path = std::getenv("OSTREL_EXIT_RECORD"))
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%d\n", int(::getpid()));
            std::fclose(file);
        }
}
