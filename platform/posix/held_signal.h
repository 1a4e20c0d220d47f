// The one rule of the signals that are faults when the kernel raises them
// and may also come from another process, shared by the process's handlers
// and the views' SIGBUS handler.
#pragma once

#include <csignal>

// During "/w": when sig was sent by another process, notes it as an
// interrupt, to end the run at the next safe point, and returns true.
// False for a fault of the program's own, its own abort or raise, and
// whenever nothing is held.
bool HoldSentSignal(int sig, const siginfo_t* si);
