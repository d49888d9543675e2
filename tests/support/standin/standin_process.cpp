// Stand-in for the installer and for the program the launcher starts.
//
// Appends one line to the file named by VANTRELL_STANDIN_LOG: its own path,
// its working directory and each argument, separated by tabs. Then it exits
// with the code written in the file "<own path>.exit" (0 when there is none);
// the text "crash" there makes it kill itself instead. Two texts keep it
// running first, as a long installation would, and append the line
// "<own path>\tend" once done, before it exits with 0: "linger <ms>" for that
// many milliseconds, "wait" until the file "<own path>.go" exists.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

void append_line(const std::string &line)
{
    if (const char *log = std::getenv("VANTRELL_STANDIN_LOG")) {
        if (FILE *f = std::fopen(log, "a")) {
            std::fputs(line.c_str(), f);
            std::fclose(f);
        }
    }
}

// Runs on for a while, as an installer would; false when the text asks for
// nothing of the kind.
bool linger(const char *text, const std::string &self)
{
    using namespace std::chrono;
    if (std::strncmp(text, "linger ", 7) == 0) {
        std::this_thread::sleep_for(milliseconds(std::atoi(text + 7)));
    } else if (std::strncmp(text, "wait", 4) == 0) {
        const std::string go = self + ".go";
        const auto give_up = steady_clock::now() + seconds(60);
        while (access(go.c_str(), F_OK) != 0 && steady_clock::now() < give_up)
            std::this_thread::sleep_for(milliseconds(10));
    } else {
        return false;
    }
    append_line(self + "\tend\n");
    return true;
}

} // namespace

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

    append_line(line);

    int code = 0;
    const std::string exit_file = std::string(argv[0]) + ".exit";
    if (FILE *f = std::fopen(exit_file.c_str(), "r")) {
        char text[32] = {};
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
        if (std::strncmp(text, "crash", 5) == 0)
            std::raise(SIGKILL);
        if (linger(text, argv[0]))
            return 0;
        code = std::atoi(text);
    }
    return code;
}
