// Stand-in for the installer and for the program the launcher starts.
//
// Appends one line to the file named by VANTRELL_STANDIN_LOG: its own path,
// its working directory and each argument, separated by tabs. Then it exits
// with the code written in the file "<own path>.exit" (0 when there is none);
// the text "crash" there makes it kill itself instead.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    std::string line = argv[0];
    char cwd[4096];
    line += '\t';
    line += getcwd(cwd, sizeof cwd) ? cwd : "?";
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += '\n';

    if (const char *log = std::getenv("VANTRELL_STANDIN_LOG")) {
        if (FILE *f = std::fopen(log, "a")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }

    int code = 0;
    const std::string exit_file = std::string(argv[0]) + ".exit";
    if (FILE *f = std::fopen(exit_file.c_str(), "r")) {
        char text[32] = {};
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
        if (std::strncmp(text, "crash", 5) == 0)
            std::raise(SIGKILL);
        code = std::atoi(text);
    }
    return code;
}
