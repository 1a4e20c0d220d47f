#include "platform/process.h"

#include <cstdlib>

#include "platform/console.h"
#include "platform/console_system.h"
#include "platform/file.h"

namespace {

constexpr char ABNORMAL_TEXT[] = "\r\nabnormal program termination\r\n";

} // namespace

void FlushBeforeInterruptedEnd(CFile* pFile) {
    // The masks made reach the device before the report names them.
    try {
        if (pFile != nullptr && pFile->IsOpen()) pFile->Sync();
    } catch (const CFileException&) {
        AbortProcess();
    }
    theConsole.DropOverlay();
    theConsole.Flush();
}

void ExitProcess(int nStatus) {
    EndIfInterrupted();
    theConsole.DropOverlay();
    theConsole.Flush();
    std::exit(nStatus & 0xFF);
}

void AbortProcess() {
    // Full blocks count as written already; only the last, partial one is
    // lost. An error output that takes nothing loses the message; the end
    // is the same.
    theConsole.DropOverlay();
    theConsole.FlushFullBlocks();
    WriteToErrorOutput(ABNORMAL_TEXT, sizeof ABNORMAL_TEXT - 1);
    std::_Exit(3);
}
