// A stand-in for the script program, called as "<program> -e <source>". The source says what to
// do: "print:<text>" writes the text, "echo" writes the source back, "fail:<text>" writes the text
// to standard error and exits 1, "flood:<bytes>" writes that many bytes to both outputs before
// "done", "hang" never ends, "latin1" writes bytes that are not UTF-8.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "-e") != 0) {
        std::fprintf(stderr, "usage: %s -e <source>\n", argv[0]);
        return 2;
    }
    const std::string source = argv[2];
    const auto starts = [&](const char* prefix) { return source.rfind(prefix, 0) == 0; };
    if (starts("print:")) {
        std::fputs(source.c_str() + 6, stdout);
        return 0;
    }
    if (source == "echo") {
        std::fputs(source.c_str(), stdout);
        return 0;
    }
    if (starts("echo:")) {
        std::fputs(source.c_str(), stdout);
        return 0;
    }
    if (starts("fail:")) {
        std::fputs(source.c_str() + 5, stderr);
        return 1;
    }
    if (starts("flood:")) {
        const long bytes = std::atol(source.c_str() + 6);
        const std::string block(4096, 'x');
        for (long written = 0; written < bytes; written += long(block.size())) {
            std::fwrite(block.data(), 1, block.size(), stderr);
            std::fwrite(block.data(), 1, block.size(), stdout);
        }
        std::fputs("\ndone\n", stdout);
        return 0;
    }
    if (source == "hang") {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (source == "latin1") {
        std::fputs("caf\xe9", stdout);
        return 0;
    }
    return 3;
}
