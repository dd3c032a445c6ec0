// A recording process for the crash test: records a known tone (440 Hz at half scale on the left, its
// inverse on the right) through the instrument's recorder, in real time, in 256-sample blocks, until it
// is killed. Prints "recording" once the take is open.

#include "processor/OutputRecorder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

int main (int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    OutputRecorder recorder;
    juce::String problem;
    if (!recorder.start (juce::File (juce::String::fromUTF8 (argv[1])), rate, problem))
    {
        std::fprintf (stderr, "%s\n", problem.toRawUTF8());
        return 1;
    }
    std::printf ("recording\n");
    std::fflush (stdout);

    float left[block], right[block];
    const auto started = std::chrono::steady_clock::now();
    for (long long frame = 0;; frame += block)
    {
        for (int i = 0; i < block; ++i)
        {
            left[i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) (frame + i) / rate));
            right[i] = -left[i];
        }
        recorder.push (left, right, block);
        std::this_thread::sleep_until (started + std::chrono::microseconds ((long long) ((double) (frame + block) * 1e6 / rate)));
    }
}
