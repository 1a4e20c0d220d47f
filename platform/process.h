// Starting and ending the process.
#pragma once

class CFile;

// Makes an error that escapes every handler end in AbortProcess. The first
// step of a run.
void InstallAbortHandler();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file the run opens becomes the input, the console or the error output.
void OpenStandardDescriptors();

// A write past the file-size limit then fails like any failed write instead
// of ending the process.
void IgnoreFileSizeSignal();

// A reader of the console that goes away then loses the report only instead
// of ending the process.
void IgnoreBrokenPipe();

// For an error output that writes into the searched file: /dev/null takes
// its place, so the message of an abnormal end is lost as with a closed one.
void SilenceErrorOutput();

// With "/w": every signal whose default action ends the process and that
// another process or a limit sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT, the
// user, timer, CPU-limit and real-time ones ...) only notes that it came,
// so that no occurrence is left half masked; the scan ends the run at its
// next safe point through EndIfInterrupted. SIGSEGV, SIGBUS, SIGABRT,
// SIGTRAP and SIGSYS are held so only when another process sends them; the
// program's own faults (those, SIGBUS outside a view, SIGILL, SIGFPE) and
// its own abort are not, nor can SIGKILL and SIGSTOP be. A signal ignored
// when the run began stays ignored. Without "/w" all keep their default
// action.
// file is the one being masked, flushed before such an end.
void DeferInterrupts(CFile& file);

// At a safe point, on the thread that writes the console: when one of those
// signals came, syncs the file (a flush that fails ends the run
// abnormally), writes out the whole report held, and ends the process by
// that signal, its default action restored, so the shell sees it.
void EndIfInterrupted();

// The tail of an interrupted end: pFile (the file being masked, or nullptr,
// or closed already) reaches the device, a flush that fails ending the run
// abnormally, and the whole report held is written out. Both systems' end
// by a held interrupt begins with it.
void FlushBeforeInterruptedEnd(CFile* pFile);

// Normal termination: the open file must be closed by now; the console is
// written out and the process ends with the low 8 bits of nStatus.
[[noreturn]] void ExitProcess(int nStatus);

// Abnormal termination: the console's full blocks are written out, its last
// partial block is lost, the message goes to descriptor 2, status 3.
[[noreturn]] void AbortProcess();
