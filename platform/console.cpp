#include "platform/console.h"

#include <charconv>
#include <cstring>

#include "platform/console_system.h"

// Constant-initialised: usable before any constructor in any file has run.
constinit CConsole theConsole;

std::string ConsoleText(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

CConsole& CConsole::operator<<(char c) {
    if (c == '\n')
        Append("\r\n", 2);
    else
        Append(&c, 1);
    return *this;
}

CConsole& CConsole::operator<<(std::int64_t l) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, l);
    Append(digits, static_cast<std::size_t>(res.ptr - digits));
    return *this;
}

void CConsole::Write(const char* p, std::size_t n) {
    while (n > 0) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
        if (nl == nullptr) {
            Append(p, n);
            return;
        }
        const std::size_t run = static_cast<std::size_t>(nl - p);
        Append(p, run);
        Append("\r\n", 2);
        p += run + 1;
        n -= run + 1;
    }
}

void CConsole::AppendSlow(const char* p, std::size_t n) {
    while (n > 0) {
        const std::size_t room = m_nOwed + m_nHold - m_nUsed;
        const std::size_t k = n < room ? n : room;
        std::memcpy(m_buf + m_nUsed, p, k);
        m_nUsed += k;
        p += k;
        n -= k;
        if (m_nUsed == m_nOwed + m_nHold) FlushBlock();
    }
}

void CConsole::FlushBlock() {
    if (m_pOverlay != nullptr && m_bOverlayShared && !m_bSilent) {
        // Up to the last line end, where what is kept back still leaves a
        // block of room.
        std::size_t n = m_nUsed;
        while (n > 0 && m_buf[n - 1] != '\n') --n;
        if (n > 0 && m_nUsed - n <= CONSOLE_HOLD - CONSOLE_BLOCK) {
            WriteOut(n);
            return;
        }
    }
    Flush();
}

void CConsole::Start() {
    m_nHold = StandardOutputIsTerminal() ? CONSOLE_BLOCK : CONSOLE_HOLD;
}

void CConsole::FlushFullBlocks() {
    // What is kept back is of full blocks; the rest, a partial one, is lost.
    m_nUsed -= (m_nUsed - m_nOwed) % CONSOLE_BLOCK;
    Flush();
}

void CConsole::Flush() {
    WriteOut(m_nUsed);
}

void CConsole::WriteOut(std::size_t n) {
    if (n > 0 && !m_bSilent) {
        const bool bAround = m_pOverlay != nullptr && m_bOverlayShared;
        if (bAround) m_pOverlay->Hide();
        WriteToStandardOutput(m_buf, n);
        m_bAtLineStart.store(m_buf[n - 1] == '\n', std::memory_order_release);
        // Whether it is drawn again here is the overlay's to say (AtLineStart).
        if (bAround) m_pOverlay->Show();
    }
    m_nUsed -= n;
    std::memmove(m_buf, m_buf + n, m_nUsed);
    m_nOwed = m_nUsed;
}

void CConsole::DropOverlay() {
    CConsoleOverlay* const p = m_pOverlay;
    // Cleared before hiding, so that no later Flush can draw the overlay again.
    m_pOverlay = nullptr;
    if (p != nullptr) p->Hide();
}
