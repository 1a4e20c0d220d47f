#include "cli/report.h"

#include "platform/console.h"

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
