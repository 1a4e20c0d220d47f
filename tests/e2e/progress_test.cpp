// The progress line on a real pseudo-terminal: on a long run it is drawn on
// the error output and updated, and it is gone at the end, so that a
// terminal that also shows standard output holds the report alone; stdout
// is byte for byte the same with it, and nothing of it shows with "/q", on
// a short run, or on an error output that is no terminal. The run is made
// long by a slow device (the shim's delay on each read).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "model.h"
#include "run_kvond.h"

namespace {

struct PtyRun {
    std::string terminal;      // every byte the terminal got
    std::string out;           // standard output, when it was a pipe
    std::vector<double> draws; // seconds into the run when a progress line arrived
    double seconds = 0;        // the run's length
    double afterSignal = 0;    // seconds from the signal to the end
    int status = -1;
};

// How the terminal and the run around it behave.
struct Around {
    bool bShared = false;     // standard output on the terminal too
    bool bBackground = false; // run in a background process group, under tostop
    bool bStopOutput = false; // the terminal's output stopped (^S) before the run
    int nSignal = 0;          // sent nSignalAfterMs into the run
    int nSignalAfterMs = 0;
    int nDrainEveryMs = 0; // standard output read 4 KiB at a time, this often
};

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs kvond with its error output, and its standard output too when
// bShared, on a new pseudo-terminal; the shim loaded with env. In the
// background, kvond runs in a process group of its own in a session whose
// controlling terminal it is, with tostop set: a write to it would stop
// kvond, which then counts as status 99.
PtyRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const Around& around) {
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
    if (around.bStopOutput) tcflow(slave, TCOOFF);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (around.bBackground) {
            ioctl(slave, TIOCSCTTY, 0);
            termios t{};
            tcgetattr(slave, &t);
            t.c_lflag |= TOSTOP;
            tcsetattr(slave, TCSANOW, &t);
        }
        dup2(slave, 2);
        dup2(around.bShared ? slave : outPipe[1], 1);
        close(master);
        close(slave);
        close(outPipe[0]);
        close(outPipe[1]);
        if (!around.bBackground) {
            execve(prog.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        // The session's leader stays in the foreground and waits.
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            execve(prog.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        setpgid(job, job);
        int st = 0;
        waitpid(job, &st, WUNTRACED);
        if (WIFSTOPPED(st)) {
            kill(job, SIGKILL);
            _exit(99);
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    close(slave);
    close(outPipe[1]);
    bool bSignalled = false;
    std::chrono::steady_clock::time_point signalled, drained = start;
    pollfd fds[2] = {{master, POLLIN, 0}, {outPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.terminal, &run.out};
    const bool bSlow = around.nDrainEveryMs > 0;
    for (int open = 2; open > 0;) {
        // Standard output drained slowly: 4 KiB each nDrainEveryMs.
        fds[1].events = !bSlow || Since(drained) * 1000 >= around.nDrainEveryMs ? POLLIN : 0;
        int wait = bSlow ? around.nDrainEveryMs : 30000;
        if (around.nSignal != 0 && !bSignalled) wait = std::min(wait, 10);
        const int ready = poll(fds, 2, wait);
        if (ready < 0 || (ready == 0 && wait == 30000)) {
            kill(pid, SIGKILL); // a run that hangs fails, and the test goes on
            break;
        }
        if (around.nSignal != 0 && !bSignalled && Since(start) * 1000 >= around.nSignalAfterMs) {
            kill(pid, around.nSignal);
            signalled = std::chrono::steady_clock::now();
            bSignalled = true;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, i == 1 && bSlow ? 4096 : sizeof buf);
            if (i == 1) drained = std::chrono::steady_clock::now();
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
                if (i == 0 && std::string(buf, static_cast<std::size_t>(got)).find("\rkvond: ") !=
                                  std::string::npos)
                    run.draws.push_back(Since(start));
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
    run.seconds = Since(start);
    if (bSignalled) run.afterSignal = Since(signalled);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

PtyRun RunOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     bool bShared) {
    Around around;
    around.bShared = bShared;
    return RunOnTerminal(args, env, around);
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
// reach the terminal while the line may be up, each block goes up to its
// last line end, the line is taken off before it and drawn after it.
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
            EXPECT_GE(ProgressLines(run.terminal), 2u) << where;
            EXPECT_NE(run.terminal.find(mask ? " masked" : " found"), std::string::npos);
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

// Each occurrence of "secret" in bytes either kept or masked whole.
bool NoneHalfMasked(const std::string& bytes, const std::vector<std::int64_t>& at) {
    for (const std::int64_t a : at) {
        const std::string now = bytes.substr(static_cast<std::size_t>(a - 1), 6);
        if (now != "secret" && now != "******") return false;
    }
    return true;
}

// The line never stops, hangs or holds back a masking run: in the
// background under tostop, the run ends by itself and writes nothing on the
// terminal; on a terminal whose output is stopped, it ends in its usual
// time, and a SIGTERM ends it at once, at the end of an occurrence.
TEST(Progress, NeverStopsOrHoldsBackTheRun) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> at;
    const std::string bytes = Bytes(at, 50000);
    const std::string masked = ModelScan(bytes, "secret", false, false, true).file;
    for (const bool bBackground : {true, false}) {
        const std::string where = bBackground ? "background" : "output stopped";
        const std::string file = dir.Write("f", bytes);
        Around around;
        around.bBackground = bBackground;
        around.bStopOutput = !bBackground;
        const PtyRun run = RunOnTerminal({file, "secret", "/w"}, SLOW, around);
        EXPECT_EQ(run.status, 0) << where;
        EXPECT_TRUE(run.out == Report(file, "secret", at, true)) << where;
        EXPECT_TRUE(ReadFile(file) == masked) << where;
        EXPECT_LT(run.seconds, 10) << where;
        if (bBackground) {
            EXPECT_EQ(run.terminal, "") << where;
        }
    }
    const std::string file = dir.Write("f", bytes);
    Around around;
    around.bStopOutput = true;
    around.nSignal = SIGTERM;
    around.nSignalAfterMs = 1500;
    const PtyRun run = RunOnTerminal({file, "secret", "/w"}, SLOW, around);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_LT(run.afterSignal, 3);
    EXPECT_TRUE(NoneHalfMasked(ReadFile(file), at));
}

// A report that a pipe takes slowly holds the scan back; the line goes on
// being redrawn all the while, at least every 2 s, and the report is the
// same.
TEST(Progress, RedrawnWhileTheReportDrains) {
    NATIVE_ONLY();
    TempDir dir;
    std::vector<std::int64_t> at;
    const std::string file = dir.Write("f", Bytes(at, 600));
    Around around;
    around.nDrainEveryMs = 150;
    const PtyRun run = RunOnTerminal({file, "secret"}, {}, around);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out == Report(file, "secret", at));
    ASSERT_GE(run.draws.size(), 3u) << run.seconds << " s";
    for (std::size_t k = 1; k < run.draws.size(); ++k)
        EXPECT_LE(run.draws[k] - run.draws[k - 1], 2.0) << k;
    EXPECT_LE(run.seconds - run.draws.back(), 2.0);
    EXPECT_EQ(Screen(run.terminal), "\n") << run.terminal;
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
