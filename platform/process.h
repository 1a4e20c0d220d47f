// Ending the process.
#pragma once

// Normal termination: the exit-time destructions run (the open file is
// closed before the console is written out) and the process ends with the
// low 8 bits of nStatus.
[[noreturn]] void ExitProcess(int nStatus);

// Abnormal termination: the message goes to descriptor 2 at once, nothing
// held for the console is written, no exit-time destruction runs, status 3.
// Also what an exception that nothing catches ends in.
[[noreturn]] void AbortProcess();
