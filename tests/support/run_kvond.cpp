#include "run_kvond.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Another machine's program is named at run time, by ctest, so that one
// build of its tests serves every machine; under wine the 32-bit program
// is named so in place of the 64-bit one the tests were built with.
const char* KvondPath() {
#if defined(KVOND_FOREIGN) || defined(KVOND_UNDER_WINE)
    if (const char* p = std::getenv("KVT_PROGRAM")) return p;
#endif
#ifdef KVOND_FOREIGN
    return "";
#else
    return KVOND_BINARY;
#endif
}
const char* ShimPath() {
    return KVOND_FAULT_SHIM;
}
const char* KvondRunner() {
#if defined(KVOND_FOREIGN)
    const char* p = std::getenv("KVT_RUNNER");
    return p != nullptr && *p != '\0' ? p : nullptr;
#elif defined(KVOND_RUNNER)
    return KVOND_RUNNER;
#else
    return nullptr;
#endif
}

namespace {

// The child's environment: this process's, opt.env replacing what it has
// of the same name, and the preload shim after any sanitizer runtime.
std::vector<std::string> ChildEnvironment(const RunOptions& opt) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& mine : opt.env) replaced = replaced || mine.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& e : opt.env) env.push_back(e);
    if (!opt.sPreload.empty()) {
        env.push_back("LD_PRELOAD=" + opt.sPreload);
        // A sanitizer runtime must be first in the list; the shim follows it.
        const std::string name = "ASAN_OPTIONS=", order = "verify_asan_link_order=0";
        auto given = std::find_if(env.begin(), env.end(),
                                  [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (given == env.end())
            env.push_back(name + order);
        else
            *given += (given->size() > name.size() ? ":" : "") + order;
    }
    return env;
}

// A step of the child's that failed says why on its standard error and
// ends with a status kvond never uses. Async-signal-safe.
[[noreturn]] void ChildFails(const char* what, int status) {
    const int err = errno;
    const char* why = strerror(err);
    (void)!write(2, what, strlen(what));
    (void)!write(2, ": ", 2);
    (void)!write(2, why, strlen(why));
    (void)!write(2, "\n", 1);
    _exit(status);
}

void ChildLimit(int resource, long value) {
    if (value < 0) return;
    const rlimit lim{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (setrlimit(resource, &lim) != 0) ChildFails("setrlimit", 124);
}

// In the forked child, with every signal blocked: sets up the process as
// opt asks and becomes the program. Only async-signal-safe calls.
[[noreturn]] void BecomeProgram(const RunOptions& opt, int outFd, int errFd, const sigset_t& saved,
                                const char* prog, char* const* argv, char* const* envp) {
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN &&
            now.sa_handler != SIG_DFL)
            signal(sig, SIG_DFL);
    }
    if (dup2(errFd, 2) != 2) _exit(121);
    if (!opt.sStderrPath.empty()) {
        const int flags = opt.nStderrFlags != 0 ? opt.nStderrFlags : O_WRONLY | O_APPEND;
        const int fd = open(opt.sStderrPath.c_str(), flags, 0644);
        if (fd < 0) ChildFails("open stderr", 120);
        if (dup2(fd, 2) != 2) _exit(121);
        close(fd);
    }
    if (!opt.sStdoutPath.empty()) {
        const int flags = opt.nStdoutFlags != 0 ? opt.nStdoutFlags : O_WRONLY | O_CREAT | O_TRUNC;
        const int fd = open(opt.sStdoutPath.c_str(), flags, 0644);
        if (fd < 0) ChildFails("open stdout", 120);
        if (dup2(fd, 1) != 1) ChildFails("dup2 stdout", 121);
    } else if (dup2(outFd, 1) != 1) {
        ChildFails("dup2 stdout", 121);
    }
    signal(SIGPIPE, SIG_DFL);                                      // as a shell leaves it
    for (const int sig : opt.ignoredSignals) signal(sig, SIG_IGN); // as nohup leaves them
    ChildLimit(RLIMIT_FSIZE, opt.nFileSizeLimit);
    if (opt.bUnprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            ChildFails("become nobody", 122);
    }
    ChildLimit(RLIMIT_NPROC, opt.nProcLimit);
    ChildLimit(RLIMIT_AS, opt.nAddressLimit);
    // A run ended by SIGQUIT or SIGXCPU leaves no core file behind.
    ChildLimit(RLIMIT_CORE, 0);
    if (opt.nCpus > 0) {
        cpu_set_t allowed, chosen;
        CPU_ZERO(&chosen);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            ChildFails("sched_getaffinity", 125);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < opt.nCpus; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            CPU_SET(cpu, &chosen);
            ++taken;
        }
        if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) ChildFails("sched_setaffinity", 125);
    }
    if (!opt.sCgroupProcs.empty()) {
        char digits[24];
        std::size_t n = sizeof digits;
        for (pid_t self = getpid(); self > 0 || n == sizeof digits; self /= 10)
            digits[--n] = static_cast<char>('0' + self % 10);
        const int fd = open(opt.sCgroupProcs.c_str(), O_WRONLY);
        if (fd < 0 || write(fd, digits + n, sizeof digits - n) < 0) ChildFails("join cgroup", 127);
        close(fd);
    }
    if (!opt.sCwd.empty() && chdir(opt.sCwd.c_str()) != 0) ChildFails("chdir", 126);
    for (int fd : opt.closeFds) close(fd);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    execve(prog, argv, envp);
    ChildFails("exec", 123);
}

// Reads the child's two streams into r until both close, sending opt's
// signal on time and killing a child that outlives the timeout.
void CollectOutput(pid_t pid, int outFd, int errFd, const RunOptions& opt, RunResult& r) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    const auto start = std::chrono::steady_clock::now();
    const auto signalAt = start + std::chrono::microseconds(opt.nSignalAfterUs);
    const auto killAt = start + std::chrono::seconds(opt.nTimeoutSeconds);
    bool bSignalled = opt.nSignal == 0;
    while (open > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!bSignalled && now >= signalAt) {
            kill(pid, opt.nSignal);
            bSignalled = true;
        }
        if (now >= killAt) {
            kill(pid, SIGKILL);
            r.err += "timed out\n";
            break;
        }
        const auto next = bSignalled ? killAt : signalAt;
        const long waitMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        const int ready = poll(fds, 2, static_cast<int>(std::min(waitMs, 1000L)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
                if (i == 0 && opt.nStdoutLimit >= 0 &&
                    static_cast<long>(r.out.size()) >= opt.nStdoutLimit) {
                    // Like `| head -c N`: the reader goes away.
                    r.out.resize(static_cast<std::size_t>(opt.nStdoutLimit));
                    close(fds[0].fd);
                    fds[0].fd = -1;
                    --open;
                }
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
}

RunResult RunOnce(const std::vector<std::string>& args, const RunOptions& opt) {
    std::vector<std::string> env = ChildEnvironment(opt);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = opt.sProgram.empty() ? KvondPath() : opt.sProgram;
    std::string binary = prog;
    if (opt.sProgram.empty() && KvondRunner() != nullptr) prog = KvondRunner();
    argv.push_back(prog.data());
    if (prog != binary) argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // A signal the test sends at once must not meet this process's own
    // handlers (a sanitizer's) in the child before it becomes kvond: signals
    // wait until the child has set them back, as exec would.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = fork();
    if (pid == 0)
        BecomeProgram(opt, outPipe[1], errPipe[1], saved, prog.c_str(), argv.data(), envp.data());
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult r;
    CollectOutput(pid, outPipe[0], errPipe[0], opt, r);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
    return r;
}

} // namespace

RunResult RunKvond(const std::vector<std::string>& args, const RunOptions& opt) {
    RunResult r = RunOnce(args, opt);
#ifdef KVOND_UNDER_WINE
    // Wine on a loaded machine now and then fails to start a program: status
    // 1 and nothing on either stream. A real run gives that only when quiet
    // and nothing was found, and then it changed nothing: such a run is made
    // once more.
    if (r.status == 1 && r.out.empty() && r.err.empty()) r = RunOnce(args, opt);
#endif
    return r;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvond-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    m_sPath = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_sPath, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = m_sPath + "/" + name;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("write " + path);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
