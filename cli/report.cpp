#include "cli/report.h"

#include "cli/found_line.h"
#include "platform/console.h"
#include "platform/process.h"

namespace {

// The trailing blanks and tabs are part of the text.
constexpr char USAGE_TEXT[] =
    "\n\n"
    "***********************\n"
    "Kestrelvondwick ver 2.3 \t    \n"
    "***********************\t    \n"
    "by the Kestrelvondwick project (FidoNet 1:999/999, Internet kvond@example.org)\n"
    " \t\t\n"
    "Finds user selected string in text or binary file. \t\t\n"
    "Replaces string with asterisks if the \"/w\" switch is used. \t\t\n"
    "Otherwise, only byte location report of first character is generated. \t\t\n"
    "\n"
    "\"/q\" switch places the program in the quiet mode (no report generated). \t\t\n"
    "\"/l\" switch checks for Alpha (A-Z) to the left of string, \t\t\n"
    "\"/r\" switch checks for Alpha (A-Z) to the right of string, \t\t\n"
    "     string is then ignored if Alpha is found. \t\t\n"
    "\n"
    "USAGE: kvond [filename] [\"string to search\"] (options: [/w] [/q] [/l] [/r]) \t\t\n"
    "*****************************************************************************\n"
    "\n";

} // namespace

void WriteUsage() {
    theConsole << USAGE_TEXT;
}

void WriteBanner(const std::string& sFileName) {
    theConsole << "\n-----------------------\n"
               << "Kestrelvondwick ver 2.3\n"
               << "-----------------------\n\n"
               << "File: " << sFileName << "\n\n";
}

void WriteOpenFailed(const std::string& sFileName) {
    theConsole << "File: " << sFileName << " could not be opened!\n";
}

void WriteSearchLine(const std::string& sText) {
    theConsole << "search -> \"" << sText << "\"\n\n";
}

void WriteNotFound(const std::string& sText) {
    theConsole << "\n\"" << sText << "\""
               << " not found.\n";
}

void WriteClosing(const std::string& sFileName) {
    theConsole << "\nFile: " << sFileName << " searched successfully.\n\n";
}

ConsoleReport::ConsoleReport(const std::string& sText, bool bQuiet, bool bMasking,
                             std::int64_t lSize)
    : m_sText(sText), m_bQuiet(bQuiet), m_sFoundHead(FoundHead(sText)),
      m_sStars(sText.size(), MASK_BYTE), m_bMasking(bMasking) {
    if (bQuiet || !ErrorOutputIsTerminal()) return;
    m_progress.emplace(lSize, bMasking, OutputsShareTerminal());
}

void ConsoleReport::Finish() {
    m_progress.reset();
}

void ConsoleReport::Found(std::int64_t lAt) {
    ++m_nFound;
    if (!m_bQuiet) WriteFound(m_sFoundHead, lAt);
}

// Leaves m_nFound alone, because threads may run this at once; FoundMade adds the count. The "::"
// reaches the free function that this member's name hides.
void ConsoleReport::AppendFound(std::string& sOut, std::int64_t lAt) const {
    if (!m_bQuiet) ::AppendFound(sOut, m_sFoundHead, lAt);
}

std::size_t ConsoleReport::FoundMax() const {
    // For the string "abc" the head takes 19 bytes and the tail at most 22, so 41.
    return m_bQuiet ? 0 : m_sFoundHead.size() + FOUND_TAIL_MAX;
}

void ConsoleReport::FoundMade(std::string_view sFound, std::size_t nFound) {
    m_nFound += nFound;
    // The lines already end in CR LF; translating them again would double the CR.
    theConsole.WriteTranslated(sFound);
}

void ConsoleReport::MaskFailed(std::size_t k) {
    // Also with "/q".
    theConsole << "ERROR: Could not write over " << m_sText[k] << "!\n";
}

// "wrote " before the first byte, an asterisk a byte, and one asterisk more
// after the last, the long-standing form.
void ConsoleReport::Masked(std::size_t from, std::size_t to) {
    // The call that reaches the string's end completes the occurrence. For "abc", Masked(0, 2) and
    // then Masked(2, 3) print "wrote ****" and count one.
    if (to == m_sText.size()) ++m_nMasked;
    if (m_bQuiet) return;
    if (from == 0) theConsole << "wrote ";
    theConsole << std::string_view(m_sStars).substr(0, to - from);
    if (to == m_sText.size()) theConsole << "*\n";
}

void ConsoleReport::Searched(std::int64_t lPos) {
    if (m_progress) m_progress->Update(lPos, m_bMasking ? m_nMasked : m_nFound);
}

void ConsoleReport::SafePoint() {
    EndIfInterrupted();
}
