// tolvo-fit-instrument: fits one of the factory's instruments to its sampled source and writes its file:
// the phrase across the range played by the sound font, fitted with one tone for every pitch and with a
// tone that follows the register, each judged on a phrase in every third of the range that the fit
// never heard. The figures go into the file beside the profile; a line for the README goes to the
// output. Runs on the main thread, the fit's renders on every core. Used by scripts/fit-instruments.sh.

#include "CommandLine.h"
#include "FactoryInstrumentPhrases.h"
#include "MessageThreadScope.h"

#include "fit/ToneFit.h"
#include "processor/InstrumentFile.h"

#include <cstdio>
#include <iostream>

namespace
{
int fail (const std::string& reason)
{
    return CommandLine::fail ("tolvo-fit-instrument", reason, 1);
}

const factoryinstruments::Source* sourceNamed (const std::string& stem)
{
    for (const auto& source : factoryinstruments::sources)
        if (stem == source.stem)
            return &source;
    return nullptr;
}

std::string figureText (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.2f", value);
    return text;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        return fail ("usage: tolvo-fit-instrument STEM OUTPUT-FILE (STEM: clarinet, oboe, english-horn, bassoon, "
                     "soprano-sax, alto-sax, tenor-sax, baritone-sax)");
    const auto* source = sourceNamed (argv[1]);
    if (source == nullptr)
        return fail (std::string ("'") + argv[1] + "' is not one of the factory's sampled instruments");
    const MessageThreadScope messageThread;
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[2]));

    std::string error;
    const auto take = factoryinstruments::played (factoryinstruments::fittingPhrase (*source), *source, error);
    if (!take)
        return fail (error);
    std::vector<analysis::MonoRecording> heldOut;
    for (int r = 0; r < (int) factoryinstruments::registers.size(); ++r)
    {
        auto phrase = factoryinstruments::played (factoryinstruments::heldOutPhrase (*source, r), *source, error);
        if (!phrase)
            return fail (error);
        heldOut.push_back (std::move (*phrase));
    }

    // More rounds than a player's fit: the factory's instruments are fitted once, and a take across
    // the whole range settles more slowly than a phrase.
    fit::FitRequest request;
    request.toneRounds = 10; // measured on the clarinet: settled by the tenth
    request.toneFollowsRegister = false;
    const auto oneTone = fit::ToneFit::fit (*take, request);
    request.toneFollowsRegister = true;
    const auto followed = fit::ToneFit::fit (*take, request);
    if (!oneTone.error.empty() || !followed.error.empty())
        return fail ("the fit failed: " + (oneTone.error.empty() ? followed.error : oneTone.error));

    for (const auto* outcome : {&oneTone, &followed})
        std::cerr << source->stem << (outcome == &oneTone ? " one tone" : " following the register") << ": fitted "
                  << figureText (outcome->before.toneDistance.value_or (-1)) << " -> "
                  << figureText (outcome->after.toneDistance.value_or (-1)) << " dB"
                  << (outcome->keptAsItWas.empty() ? "" : "; " + outcome->keptAsItWas) << "\n";

    Instrument instrument;
    instrument.name = source->name;
    instrument.lowestNote = source->lowestNote;
    instrument.highestNote = source->highestNote;
    instrument.fittedFrom = std::string (source->sampled) + " of " + factoryinstruments::soundFontName;
    instrument.a4Hz = Instrument::fittedA4Hz;
    instrument.profile = followed.tone;
    instrument.profile->name = source->name;

    // The held-out figures: the instrument as it was, with one tone, and with the tone that follows
    // the register, each played at the instrument's own tuning.
    const auto measured = [&] (const ToneProfile& tone, const analysis::MonoRecording& phrase) -> std::optional<double>
    {
        auto played = tone;
        played.fitted.a4Hz = instrument.a4Hz;
        std::string failure;
        const auto figures = fit::ToneFit::measure (phrase, played, failure);
        if (!figures || !figures->toneDistance)
            return std::nullopt;
        return *figures->toneDistance;
    };
    ToneProfile asItWas;
    std::string line = std::string ("| ") + source->name + " |";
    for (size_t r = 0; r < heldOut.size(); ++r)
    {
        const auto before = measured (asItWas, heldOut[r]);
        const auto single = measured (oneTone.tone, heldOut[r]);
        const auto after = measured (followed.tone, heldOut[r]);
        if (!before || !single || !after)
            return fail (std::string ("the ") + factoryinstruments::registers[r] + " phrase could not be measured");
        const std::string span = factoryinstruments::registers[r];
        instrument.figures.push_back ({"toneDistanceAsItWas", span, std::round (*before * 100.0) / 100.0});
        instrument.figures.push_back ({"toneDistanceOneTone", span, std::round (*single * 100.0) / 100.0});
        instrument.figures.push_back ({"toneDistance", span, std::round (*after * 100.0) / 100.0});
        line += " " + figureText (*before) + " / " + figureText (*single) + " / " + figureText (*after) + " |";
    }
    juce::String reason;
    if (!InstrumentFile::write (output, instrument, &reason))
        return fail ("cannot write '" + output.getFullPathName().toStdString() + "': " + reason.toStdString());
    std::cout << line << "\n";
    return 0;
}
