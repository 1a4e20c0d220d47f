// The console output stream on descriptor CONSOLE_HANDLE.
//
// Text mode: every "\n" leaves as "\r\n". Output gathers in blocks of
// CONSOLE_BLOCK bytes: a full block is as good as written, the last one,
// partly filled, is written by ExitProcess and lost on abnormal termination.
// Written to a terminal each block leaves as it fills; elsewhere up to
// CONSOLE_HOLD bytes of full blocks leave in one write, which saves a system
// call per block and shows the same bytes: abnormal termination writes out
// the full blocks still held before it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

constexpr std::size_t CONSOLE_BLOCK = 512;
constexpr std::size_t CONSOLE_HOLD = 128 * CONSOLE_BLOCK;
constexpr int CONSOLE_HANDLE = 1;

// A line drawn on the error output's terminal, such as a progress line:
// taken off before the console writes, when both share the terminal, and
// offered to be drawn again after, which it does only where what the
// console wrote ended a line (AtLineStart).
class CConsoleOverlay {
  public:
    virtual void Hide() = 0;
    virtual void Show() = 0;

  protected:
    ~CConsoleOverlay() = default;
};

class CConsole {
  public:
    constexpr CConsole() = default;

    CConsole& operator<<(std::string_view s) {
        Write(s.data(), s.size());
        return *this;
    }
    CConsole& operator<<(const char* psz) { return *this << std::string_view(psz); }
    CConsole& operator<<(char c);
    CConsole& operator<<(std::int64_t l);
    // Text whose line ends are already "\r\n", as ConsoleText makes it: for
    // a piece written many times. An empty view may have no bytes at all,
    // and a null pointer is not for the copy.
    void WriteTranslated(std::string_view s) {
        if (!s.empty()) Append(s.data(), s.size());
    }

    // Chooses how much to hold from what the descriptor is. Called once,
    // before the first output.
    void Start();
    // Writes out what is held.
    void Flush();
    // Writes out the full blocks held and forgets the rest: abnormal
    // termination, on the thread that writes the console.
    void FlushFullBlocks();
    // From now on nothing reaches the descriptor: for a console that is
    // the searched file itself.
    void Silence() { m_bSilent = true; }
    // Lays p over the console; bShared: both write to one terminal, so p is
    // hidden around each write.
    void SetOverlay(CConsoleOverlay* p, bool bShared) {
        m_pOverlay = p;
        m_bOverlayShared = bShared;
    }
    // Takes the overlay off for good: before the run's last lines, and any
    // end of it.
    void DropOverlay();
    // Whether what reached the descriptor so far ends a line (or nothing
    // did): a line drawn over the same terminal now sits on a line alone.
    // Any thread may ask.
    bool AtLineStart() const { return m_bAtLineStart.load(std::memory_order_acquire); }

  private:
    void Write(const char* p, std::size_t n);
    void Append(const char* p, std::size_t n) {
        // The usual case, a short piece that leaves room, without the loop.
        if (n < m_nOwed + m_nHold - m_nUsed) {
            std::memcpy(m_buf + m_nUsed, p, n);
            m_nUsed += n;
        } else {
            AppendSlow(p, n);
        }
    }
    void AppendSlow(const char* p, std::size_t n);
    // Writes out the n bytes held first.
    void WriteOut(std::size_t n);
    // A full block: written out, but for the part of a line at its end
    // where an overlay shares the terminal, which waits for the line's end.
    void FlushBlock();

    char m_buf[CONSOLE_HOLD] = {};
    std::size_t m_nUsed = 0;
    // The first bytes held that belong to full blocks, kept back from the
    // terminal until their line ends: a line drawn over the terminal
    // between two writes then sits on a line of its own.
    std::size_t m_nOwed = 0;
    std::size_t m_nHold = CONSOLE_BLOCK;
    bool m_bSilent = false;
    CConsoleOverlay* m_pOverlay = nullptr;
    bool m_bOverlayShared = false;
    std::atomic<bool> m_bAtLineStart{true};
};

extern CConsole theConsole;

// s with every "\n" as the console writes it.
std::string ConsoleText(std::string_view s);

// The error output as a terminal, for a line redrawn in place there.
// Whether it is one (a console on Windows).
bool ErrorOutputIsTerminal();
// Whether standard output writes to that same terminal.
bool OutputsShareTerminal();
// Whether this process is in the foreground of the error output's
// terminal: a line drawn from the background would land on another job's
// screen, or stop this one (stty tostop). True where the terminal is no
// controlling one, or the system has no such groups.
bool ErrorOutputInForeground();
// Writes p to the error output's terminal if it takes it at once: never
// waits, as on a terminal whose output is stopped, and is never restarted
// past a signal. Whether all of it was written.
bool WriteToTerminalNow(const char* p, std::size_t n);
