// The instrument file door under libFuzzer. Any bytes must give either a reason, or an instrument the
// program can trust: a valid name, a range lowest first, A4 within the knob, finite figures, and a
// tone profile whose every value is finite and in range with its anchors in order. What is accepted
// must be written back as text that reads as the same instrument. The normal tests run the committed
// corpus and regressions through this same entry point.

#include "processor/InstrumentFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "instrument door: %s\n", what);
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::String reason;
    const auto instrument = InstrumentFile::parse (data, size, &reason);
    if (!instrument.has_value())
    {
        require (reason.isNotEmpty() && !reason.containsChar ('\n'), "a refusal without a one-line reason");
        return 0;
    }
    require (!instrument->problem().has_value(), "an accepted instrument that does not pass its own check");
    require (instrument->profile.has_value(), "an accepted file without a tone");
    const auto& anchors = instrument->profile->anchors;
    for (size_t i = 1; i < anchors.size(); ++i)
        require (anchors[i].note > anchors[i - 1].note, "anchors out of order");
    for (const auto& figure : instrument->figures)
        require (std::isfinite (figure.value), "a figure that is not finite");

    const auto text = InstrumentFile::text (*instrument, &reason);
    require (text.has_value(), "an accepted instrument that cannot be written");
    const auto again = InstrumentFile::parse (text->data(), text->size());
    require (again.has_value() && *again == *instrument, "written text that reads as another instrument");
    return 0;
}
