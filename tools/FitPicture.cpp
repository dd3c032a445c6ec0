// tolvo-fit-picture: the README's picture of a fit. The long-term spectra of a take against the
// instrument before the fit (above) and after it (below), drawn as the match report draws them, from
// the take and the two synth.wav files tolvo-match writes without and with --fit. Writes one PNG under
// a temporary name and renames it when complete; a refusal prints one line and writes nothing.
// scripts/make-fit-picture.sh makes docs/fit-spectra.png with it.

#include "MessageThreadScope.h"
#include "analysis/MonoRecording.h"
#include "io/CheckedFileWriter.h"
#include "match/MatchPictures.h"

#include <iostream>

namespace
{
constexpr int titleHeight = 28;
const juce::Colour titleColour (0xffe0e0e0);
const juce::Colour pictureBackground (0xff202225);

int fail (const std::string& reason)
{
    std::cerr << "tolvo-fit-picture: " << reason << "\n";
    return 1;
}

std::optional<analysis::MonoRecording> readWav (const char* path, std::string& error)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    auto recording = analysis::MonoRecording::read (file, {}, error);
    if (!recording)
        error = "cannot read '" + file.getFullPathName().toStdString() + "': " + error;
    return recording;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 5)
        return fail ("usage: tolvo-fit-picture TAKE.wav BEFORE-SYNTH.wav AFTER-SYNTH.wav OUTPUT.png");
    const MessageThreadScope messageThread;

    std::string error;
    const auto take = readWav (argv[1], error);
    const auto before = take ? readWav (argv[2], error) : std::nullopt;
    const auto after = before ? readWav (argv[3], error) : std::nullopt;
    if (!after)
        return fail (error);

    // Only the samples are drawn; the analyses the match pairs them with play no part in this chart.
    const analysis::RecordingAnalysis unused;
    const match::MatchSide takeSide{take->samples, take->sampleRate, unused};
    const struct
    {
        const char* title;
        const analysis::MonoRecording& synth;
    } panels[] = {{"Before the fit", *before}, {"After the fit", *after}};

    std::vector<juce::Image> charts;
    for (const auto& panel : panels)
        charts.push_back (match::MatchPictures::longTermSpectra (
            takeSide, {panel.synth.samples, panel.synth.sampleRate, unused}));
    const int width = charts[0].getWidth(), height = charts[0].getHeight();
    juce::Image picture (juce::Image::RGB, width, 2 * (height + titleHeight), true);
    {
        juce::Graphics g (picture);
        g.fillAll (pictureBackground);
        g.setFont (16.0f);
        for (size_t i = 0; i < charts.size(); ++i)
        {
            const int top = (int) i * (height + titleHeight);
            g.setColour (titleColour);
            g.drawText (panels[i].title, 12, top, width - 24, titleHeight, juce::Justification::centredLeft);
            g.drawImageAt (charts[i], 0, top + titleHeight);
        }
    }

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[4]);
    const auto png = match::MatchPictures::png (picture);
    std::string problem;
    if (!CheckedFileWriter::replace (output, png.getData(), png.getSize(), problem))
        return fail (problem);
    return 0;
}
