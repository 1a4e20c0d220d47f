// The console output stream on descriptor 1.
//
// Text mode: every "\n" leaves as "\r\n". Output gathers in blocks of
// CONSOLE_BLOCK bytes; a block is written out when it is full, the rest at
// normal termination. Abnormal termination discards what is still held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr std::size_t CONSOLE_BLOCK = 512;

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

    // Writes out what is held. Runs at normal termination.
    void Flush();

  private:
    void Write(const char* p, std::size_t n);
    void Append(const char* p, std::size_t n) {
        // The usual case, a short piece that leaves room, without the loop.
        if (n < CONSOLE_BLOCK - m_nUsed) {
            std::memcpy(m_buf + m_nUsed, p, n);
            m_nUsed += n;
        } else {
            AppendSlow(p, n);
        }
    }
    void AppendSlow(const char* p, std::size_t n);

    char m_buf[CONSOLE_BLOCK] = {};
    std::size_t m_nUsed = 0;
};

extern CConsole theConsole;

// One of these in every file that includes this header. The last one
// destroyed writes out the console, so any object defined after this header
// in a file is destroyed before the console is written out.
struct CConsoleInit {
    CConsoleInit();
    ~CConsoleInit();
    CConsoleInit(const CConsoleInit&) = delete;
    CConsoleInit& operator=(const CConsoleInit&) = delete;
};
static CConsoleInit consoleInit;
