// The console output stream on descriptor CONSOLE_HANDLE.
//
// Text mode: every "\n" leaves as "\r\n". Output gathers in blocks of
// CONSOLE_BLOCK bytes; a block is written out when it is full, the rest by
// ExitProcess. Abnormal termination discards what is still held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr std::size_t CONSOLE_BLOCK = 512;
constexpr int CONSOLE_HANDLE = 1;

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

    // Writes out what is held.
    void Flush();
    // From now on nothing reaches the descriptor: for a console that is
    // the searched file itself.
    void Silence() { m_bSilent = true; }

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
    bool m_bSilent = false;
};

extern CConsole theConsole;
