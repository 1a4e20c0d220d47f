// kvond: finds a string in a file, reports where, and with "/w" masks it.
#include <string>

#include "cli/report.h"
#include "cli/switches.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "scan/scan.h"

// The one file of the run, closed until main opens it, and whether the scan
// accepted an occurrence.
CFile theFile;
int bFound = 0;

namespace {

// The switches, from the fourth argument on, into opt; false when the
// command line gets the usage screen: too few or too many arguments, one
// that asks for it, a string that the code page cannot hold as typed
// (which would search for other bytes than the user's, so it is refused
// before the file is touched), or a switch that is none.
bool ReadCommandLine(const CArguments& cl, ScanOptions& opt) {
    const int nArgs = static_cast<int>(cl.args.size());
    if (nArgs < 3 || nArgs > 7 || cl.bAsksUsage) return false;
    if (!cl.exact[2]) return false;
    for (int i = 3; i < nArgs; ++i)
        if (ParseSwitch(cl.args[static_cast<std::size_t>(i)], opt) == -1) return false;
    return true;
}

// Opens the searched file, before the banner, which changes no byte of the
// report, so that a console writing into the file itself is silenced
// before anything lands there: its report would be searched again without
// end. An error output that writes into the file would put the message of
// an abnormal end there. Whether the file is open.
bool OpenSearchedFile(const CFileName& fileName, CFileException& openError) {
    bool bOpened = theFile.Open(fileName, CFile::modeReadWrite | CFile::typeBinary, &openError);
    if (bOpened && theFile.IsSameFile(CONSOLE_HANDLE)) {
        theFile.Close();
        theConsole.Silence();
        bOpened = false;
    }
    if (bOpened && theFile.IsSameFile(2)) SilenceErrorOutput();
    return bOpened;
}

} // namespace

int main(int argc, char** argv) {
    InstallAbortHandler();
    // Before any open: a closed console must not become the searched file.
    OpenStandardDescriptors();
    IgnoreFileSizeSignal();
    theConsole.Start();

    // One split of the command line for every argument; an empty one gets
    // usage.
    const CArguments cl = CommandLineArguments(argc, argv);
    const std::string& sFileName = cl.fileName.sShown;
    CFileException openError;
    ScanOptions opt;
    if (!ReadCommandLine(cl, opt)) {
        WriteUsage();
        ExitProcess(3);
    }
    // A pager that quits early must not stop the masking half way, and an
    // interrupt waits until the occurrence in hand is masked.
    if (opt.bOverwrite) {
        IgnoreBrokenPipe();
        DeferInterrupts(theFile);
    }

    const bool bOpened = OpenSearchedFile(cl.fileName, openError);
    if (!opt.bQuiet) WriteBanner(sFileName);
    if (!bOpened) {
        WriteOpenFailed(sFileName);
        ExitProcess(2);
    }
    const std::string sText(cl.args[2]);
    if (!opt.bQuiet) WriteSearchLine(sText);
    ConsoleReport report(sText, opt.bQuiet != 0, opt.bOverwrite != 0, theFile.RegularSize());
    bFound = ScanFile(theFile, sText, opt, report).bFound ? 1 : 0;
    report.Finish();
    theFile.Close();
    if (!bFound && !opt.bQuiet) WriteNotFound(sText);
    if (!opt.bQuiet) WriteClosing(sFileName);
    ExitProcess(bFound ? 0 : 1);
}
