// Runs the built kvond as a child process and collects what it did.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "report.h"

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    int signal = 0;  // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> env;    // NAME=value set in the environment
    std::string sCwd;                // run in this directory
    bool bUnprivileged = false;      // when root, run as nobody
    std::string sStdoutPath;         // send stdout to this path instead of a pipe
    int nStdoutFlags = 0;            // open flags for it; 0: write, create, truncate
    std::vector<int> closeFds;       // start with these of 0, 1, 2 closed
    long nFileSizeLimit = -1;        // RLIMIT_FSIZE in bytes, as ulimit -f sets it
    int nCpus = 0;                   // run on this many of the allowed CPUs (0: all)
    long nStdoutLimit = -1;          // close the pipe after this many bytes
    std::string sProgram;            // run this program instead of the built kvond
    std::string sPreload;            // load this library into the child
    std::string sStderrPath;         // send stderr to this path instead of a pipe
    int nStderrFlags = 0;            // open flags for it, as nStdoutFlags
    long nProcLimit = -1;            // RLIMIT_NPROC, as ulimit -u sets it
    long nAddressLimit = -1;         // RLIMIT_AS in bytes, as ulimit -v sets it
    int nSignal = 0;                 // send this signal to the child ...
    long nSignalAfterUs = 0;         // ... this many microseconds after its start
    std::vector<int> ignoredSignals; // start with these ignored, as nohup does
    std::string sCgroupProcs;        // join the control group of this cgroup.procs file
    int nTimeoutSeconds = 60;        // then it is killed, and the run fails
};

// The preloaded shims and the process setup (limits, signals timed to the
// microsecond) reach the native Linux build only; a test that needs them is
// skipped where the tests run the Windows build under wine or another
// machine's build, under emulation or not.
#if defined(KVOND_UNDER_WINE) || defined(KVOND_FOREIGN)
#define NATIVE_ONLY() GTEST_SKIP() << "needs the native Linux build"
#else
#define NATIVE_ONLY() (void)0
#endif

// Runs that repeat a race many times: fewer under a sanitizer, which makes
// each one several times slower and looks at every one of them closely.
#ifdef KVOND_SANITIZED
constexpr int RACE_RUNS_DIVISOR = 3;
#else
constexpr int RACE_RUNS_DIVISOR = 1;
#endif

// A sanitizer's runtime takes SIGSEGV and SIGBUS from the start of a run,
// before kvond sets its own handlers: it is told not to, so that those
// signals do what they do to the shipped program.
inline std::vector<std::string> SanitizersLeaveFaults() {
#ifdef KVOND_SANITIZED
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* v = std::getenv(name);
        env.push_back(std::string(name) + "=" + (v != nullptr && *v ? std::string(v) + ":" : "") +
                      "handle_segv=0:handle_sigbus=0");
    }
    return env;
#else
    return {};
#endif
}

RunResult RunKvond(const std::vector<std::string>& args, const RunOptions& opt = {});

// Path of the built program and of the fault shim. Under wine the program is
// kvond.exe, started through KvondRunner().
const char* KvondPath();
const char* KvondRunner(); // nullptr: the program runs itself
const char* ShimPath();

// Whether the fault shim can be loaded into the program under test.
inline bool HaveShim() {
#ifdef KVOND_FOREIGN
    return false;
#else
    return KvondRunner() == nullptr;
#endif
}

// A fresh private directory for one test's files, removed by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_sPath; }
    std::string Write(const std::string& name, const std::string& bytes) const;

  private:
    std::string m_sPath;
};

std::string ReadFile(const std::string& path);
