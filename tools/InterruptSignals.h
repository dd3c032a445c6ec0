#pragma once

// Ctrl-C, SIGTERM and SIGHUP during a render: instead of dying at once, which would leave the
// temporary file behind, the process notes the signal and the render loop stops at the next block,
// removes its temporary file and exits with the shell's status for that signal (128 + its number:
// 130, 143, 129). One instance, on the main thread; the handler itself only stores a number.

class InterruptSignals
{
public:
    InterruptSignals();
    ~InterruptSignals();

    // The signal received so far, or 0.
    static int received();

    static int exitStatus (int signal) { return 128 + signal; }

    InterruptSignals (const InterruptSignals&) = delete;
    InterruptSignals& operator= (const InterruptSignals&) = delete;
};
