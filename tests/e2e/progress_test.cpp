// The progress line on a real pseudo-terminal: on a long run it is drawn on
// the error output and updated, and it is gone at the end, so that a
// terminal that also shows standard output holds the report alone; stdout
// is byte for byte the same with it, and nothing of it shows with "/q", on
// a short run, or on an error output that is no terminal. The run is made
// long by a slow device (the shim's delay on each read).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_kvond.h"

namespace {

struct PtyRun {
    std::string terminal; // every byte the terminal got
    std::string out;      // standard output, when it was a pipe
    int status = -1;
};

// Runs kvond with its error output, and its standard output too when
// bShared, on a new pseudo-terminal; the shim loaded with env.
PtyRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     bool bShared) {
    int master = -1, slave = -1;
    PtyRun run;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
    int outPipe[2];
    if (pipe(outPipe) != 0) return run;
    // A sanitizer's runtime must come first; the shim follows it.
    std::vector<std::string> envs = {"LD_PRELOAD=" + std::string(ShimPath()),
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const std::string& e : env) envs.push_back(e);
    std::vector<char*> envp, argv;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = KvondPath();
    std::vector<std::string> copy = args;
    argv.push_back(prog.data());
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(slave, 2);
        dup2(bShared ? slave : outPipe[1], 1);
        close(master);
        close(slave);
        close(outPipe[0]);
        close(outPipe[1]);
        execve(prog.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(slave);
    close(outPipe[1]);
    pollfd fds[2] = {{master, POLLIN, 0}, {outPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.terminal, &run.out};
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, 30000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // A terminal whose other side is closed reads as EIO.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

// What a terminal shows after bytes: lines of text, with "\r" to the line's
// start, "\n" to the next line, ESC[K and ESC[2K erasing; blanks at the
// ends of lines and empty lines at the end dropped.
std::string Screen(const std::string& bytes) {
    std::vector<std::string> lines(1);
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        std::string& line = lines.back();
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), col));
            i += 2;
        } else if (c == '\x1b' && bytes.compare(i, 4, "\x1b[2K") == 0) {
            line.assign(line.size(), ' ');
            i += 3;
        } else {
            if (line.size() <= col) line.resize(col + 1, ' ');
            line[col++] = c;
        }
    }
    std::string screen;
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line + "\n";
    }
    while (screen.size() >= 2 && screen.compare(screen.size() - 2, 2, "\n\n") == 0)
        screen.pop_back();
    return screen;
}

// The report as the screen shows it.
std::string Shown(const std::string& report) {
    return Screen(report);
}

// How many different progress lines the terminal got.
std::size_t ProgressLines(const std::string& terminal) {
    std::vector<std::string> seen;
    for (std::size_t at = 0; (at = terminal.find("\rkvond: ", at)) != std::string::npos; ++at) {
        const std::string line = terminal.substr(at + 1, terminal.find('\r', at + 1) - at - 1);
        if (std::find(seen.begin(), seen.end(), line) == seen.end()) seen.push_back(line);
    }
    return seen.size();
}

// 4 MiB read 64 KiB at a time, 40 ms a read: a run of 2.6 s.
const std::vector<std::string> SLOW = {"KVT_READ_MAX=65536", "KVT_READ_DELAY_US=40000"};

// Occurrences every nStep bytes.
std::string Bytes(std::vector<std::int64_t>& at, std::size_t nStep = 700000) {
    std::string bytes(4 << 20, '.');
    for (std::size_t p = 1000; p + 6 < bytes.size(); p += nStep) {
        bytes.replace(p, 6, "secret");
        at.push_back(static_cast<std::int64_t>(p + 1));
    }
    return bytes;
}

TEST(Progress, DrawnUpdatedAndGoneOnTheErrorOutput) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> at;
    const std::string file = dir.Write("f", Bytes(at));
    const PtyRun run = RunOnTerminal({file, "secret"}, SLOW, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(ProgressLines(run.terminal), 2u) << run.terminal;
    EXPECT_NE(run.terminal.find("% of 4.0 MiB"), std::string::npos) << run.terminal;
    EXPECT_EQ(Screen(run.terminal), "\n") << run.terminal;
    // Standard output is what it is without a terminal.
    EXPECT_EQ(run.out, Report(file, "secret", at));
}

// Both streams on one terminal, searching and masking: the screen ends up
// holding the report alone. With a few found lines, which the console
// holds until the end, the line is drawn all along; with many, whose blocks
// reach the terminal while the line may be up, it is drawn only where a
// block ends a line, and taken off before each.
TEST(Progress, SharedTerminalEndsWithTheReportAlone) {
    NATIVE_ONLY();
    TempDir dir;
    for (const std::size_t step : {700000, 20000}) {
        std::vector<std::int64_t> at;
        const std::string bytes = Bytes(at, step);
        for (const bool mask : {false, true}) {
            const std::string where = std::to_string(step) + (mask ? " /w" : "");
            const std::string file = dir.Write("f", bytes);
            std::vector<std::string> args = {file, "secret"};
            if (mask) args.push_back("/w");
            const PtyRun run = RunOnTerminal(args, SLOW, true);
            EXPECT_EQ(run.status, 0) << where;
            if (step == 700000) {
                EXPECT_GE(ProgressLines(run.terminal), 2u) << where;
                EXPECT_NE(run.terminal.find(mask ? " masked" : " found"), std::string::npos);
            }
            EXPECT_EQ(Screen(run.terminal), Shown(Report(file, "secret", at, mask)))
                << where << run.terminal;
        }
    }
}

// A read that fails once the line is up: the screen holds the report's full
// blocks and the message of the abnormal end, no progress line.
TEST(Progress, GoneBeforeAnAbnormalOrInterruptedEnd) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> at;
    const std::string file = dir.Write("f", Bytes(at));
    std::vector<std::string> env = SLOW;
    env.push_back("KVT_FAIL_READ=50");
    const PtyRun run = RunOnTerminal({file, "secret"}, env, true);
    EXPECT_EQ(run.status, 3);
    EXPECT_GE(ProgressLines(run.terminal), 1u);
    EXPECT_EQ(Screen(run.terminal), "\nabnormal program termination\n") << run.terminal;

    // A signal held by a masking run ends it as cleanly: the report of what
    // was masked, no progress line.
    std::vector<std::int64_t> before;
    for (const std::int64_t b : at)
        if (b < 40 * 65536) before.push_back(b);
    env = SLOW;
    env.push_back("KVT_RAISE_AFTER_READ=" + std::to_string(SIGTERM) + ":40");
    const PtyRun held = RunOnTerminal({file, "secret", "/w"}, env, true);
    EXPECT_EQ(held.status, 128 + SIGTERM);
    EXPECT_GE(ProgressLines(held.terminal), 1u);
    EXPECT_EQ(Screen(held.terminal),
              Shown(Banner(file, "secret") + FoundLines("secret", before, true)))
        << held.terminal;
}

// Nothing with "/q", nor on a short run.
TEST(Progress, NoneWhenQuietOrShort) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> at;
    const std::string file = dir.Write("f", Bytes(at));
    PtyRun run = RunOnTerminal({file, "secret", "/q"}, SLOW, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.terminal, "");
    run = RunOnTerminal({file, "secret"}, {}, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.terminal, "");
    EXPECT_EQ(run.out, Report(file, "secret", at));
}

} // namespace
