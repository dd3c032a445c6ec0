/*
 * Redraws a single line of standard error in place: the leading carriage return makes each update
 * overwrite the last, and finish() blanks the line with 60 spaces, more than the bar's 47
 * characters.
 */
#include "ProgressBar.h"

#include <cstdio>
#include <string>
#include <unistd.h>

ProgressBar::ProgressBar (bool enabled) : shown (enabled && isatty (STDERR_FILENO) != 0) {}

void ProgressBar::update (double fraction)
{
    if (!shown)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Only runs that take a while get a bar, redrawn a few times a second.
    if (now - start < std::chrono::seconds (2) || now - lastDrawn < std::chrono::milliseconds (100))
        return;
    lastDrawn = now;
    drawn = true;
    // At 0.5, 20 of the 40 cells are filled and the figure reads 50%.
    const int width = 40, filled = (int) (fraction * width);
    std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '.').c_str(), (int) (fraction * 100.0));
    std::fflush (stderr);
}

void ProgressBar::finish()
{
    if (drawn)
        std::fprintf (stderr, "\r%60s\r", "");
}
