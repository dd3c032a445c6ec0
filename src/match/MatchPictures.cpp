/*
 * Turns two takes, a recording and the synth's render of it, and the note-by-note comparison of
 * them into chart images, and packs an image as PNG bytes. Each chart function paints a dark image
 * of its own and returns it; nothing is carried from one call to the next but constants and a
 * colour ramp built once. The spectrum charts work from raw samples: windowed frames go through an
 * FFT, bins are gathered onto a log frequency axis, and levels are clamped to a fixed dB range
 * before they become pixels. The pitch and level chart follows the analysis tracks, and the
 * harmonic charts read the finished comparison. Colours keep their meaning throughout: one for the
 * recording, one for the synth.
 */
#include "match/MatchPictures.h"

#include "spectrum/Palette.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace match
{
namespace
{
// The spectrum view's chart: 60 Hz to 6 kHz on a log axis, -100 to -10 dB, its margins, grid and colours.
constexpr int spectrumFftOrder = 14;
constexpr int spectrumFftSize = 1 << spectrumFftOrder;
// A sine of amplitude 1 centred on a bin gives a magnitude of 16384 / 2, which the window halves
// to 4096. Times 4 / 16384 that is 1, so full scale reads 0 dB. The factor belongs to this FFT
// size; spectrogramColumn works out its own.
constexpr float magnitudeScale = 4.0f / (float) spectrumFftSize; // the Hann window's gain of one half
constexpr float lowestHz = 60.0f, highestHz = 6000.0f;
constexpr float floorDb = -100.0f, ceilingDb = -10.0f;
// Added to a power before the logarithm, so silence gives -120 dB instead of minus infinity. It
// must stay well under floorDb, or it would lift quiet bins into view.
constexpr float powerOffset = 1.0e-12f;
constexpr int sideMargin = 34, verticalMargin = 8, labelStrip = 14;
constexpr int chartWidth = 920, chartHeight = 344; // the view's size in the editor
const juce::Colour chartBackground (0xff17181a);
const juce::Colour gridColour = juce::Colours::white.withAlpha ((juce::uint8) 18);
const juce::Colour labelColour = juce::Colours::grey;
const juce::Colour synthColour ((juce::uint32) palette::accentColour);
const juce::Colour recordingColour ((juce::uint32) palette::referenceColour);
constexpr float fillAlpha = 0.18f, curveWidth = 1.4f;
constexpr float axisFontHeight = 11.0f, legendFontHeight = 12.0f, titleFontHeight = 13.0f;
// Entries must lie between lowestHz and highestHz, as nothing clips the grid to the plot, and from
// 1000 up they must be whole thousands: frequencyLabel divides in integers, so 1500 would read
// "1k".
constexpr int gridFrequencies[] = {100, 200, 300, 500, 1000, 2000, 3000, 5000};

// Spectrograms: shorter frames, one per pixel column.
constexpr int spectrogramFftOrder = 11;
constexpr int spectrogramFftSize = 1 << spectrogramFftOrder;
constexpr int spectrogramWidth = 440, spectrogramHeight = 256;

// Harmonic differences beyond this many dB either way take the heat map's strongest colour.
constexpr float heatSpanDb = 12.0f;

juce::Font font (float height)
{
    return juce::Font (height);
}

juce::String frequencyLabel (int hz)
{
    return hz < 1000 ? juce::String (hz) : juce::String (hz / 1000) + "k";
}

// Takes the margins and the strip for frequency labels off the bounds, never going below zero in
// width or height. The 920 x 344 chart leaves a plot 852 wide and 314 high, from (34, 8) to (886,
// 322).
juce::Rectangle<float> plotAreaIn (juce::Rectangle<int> bounds)
{
    const auto height = std::max (bounds.getHeight() - 2 * verticalMargin, 0);
    return juce::Rectangle<int> (bounds.getX() + sideMargin, bounds.getY() + verticalMargin,
                                 std::max (bounds.getWidth() - 2 * sideMargin, 0),
                                 height - std::min (height, labelStrip))
        .toFloat();
}

// Equal frequency ratios take equal widths. 600 Hz is ten times the lowest and a tenth of the
// highest, so it falls in the middle: 34 + 852 / 2 = 460 on the full chart. The frequency must be
// above zero. spectrumCurve uses the inverse of this mapping, so the two must change together.
float frequencyToX (float hz, juce::Rectangle<float> plot)
{
    return plot.getX() + plot.getWidth() * std::log (hz / lowestHz) / std::log (highestHz / lowestHz);
}

// Pixel rows grow downwards, so the level is subtracted from the bottom edge: -55 dB, halfway up
// the range, lands at 322 - 45 * 314 / 90 = 165. Levels are not clamped here; callers pass them
// already within range.
float levelToY (float db, juce::Rectangle<float> plot)
{
    return plot.getBottom() - (db - floorDb) * plot.getHeight() / (ceilingDb - floorDb);
}

void drawFrequencyGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setFont (font (axisFontHeight));
    for (const int hz : gridFrequencies)
    {
        const int x = (int) frequencyToX ((float) hz, plot);
        g.setColour (gridColour);
        g.drawVerticalLine (x, plot.getY(), plot.getBottom());
        g.setColour (labelColour);
        // The 40-pixel box is centred on its line and sits in the strip that plotAreaIn keeps free
        // below the plot.
        g.drawText (frequencyLabel (hz), x - 20, (int) plot.getBottom() + 1, 40, 12,
                    juce::Justification::centred);
    }
}

void drawLevelGrid (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setFont (font (axisFontHeight));
    for (int level = (int) floorDb; level <= (int) ceilingDb; level += 10)
    {
        const int y = (int) levelToY ((float) level, plot);
        g.setColour (gridColour);
        g.drawHorizontalLine (y, plot.getX(), plot.getRight());
        g.setColour (labelColour);
        // The box starts at the chart's left edge and is 30 wide inside a 34-pixel margin, which
        // leaves 4 pixels between the number and the plot.
        g.drawText (juce::String (level), (int) plot.getX() - sideMargin, y - 7, 30, 14,
                    juce::Justification::centredRight, true);
    }
}

void drawLegend (juce::Graphics& g, juce::Rectangle<float> plot)
{
    g.setFont (font (legendFontHeight));
    const int right = (int) plot.getRight(), top = (int) plot.getY();
    g.setColour (synthColour);
    g.drawText ("synth", right - 120, top, 55, 14, juce::Justification::centredRight, true);
    g.setColour (recordingColour);
    g.drawText ("recording", right - 62, top, 62, 14, juce::Justification::centredRight, true);
}

// One long-term spectrum as the view outlines its live ones: the loudest bin under each pixel column.
juce::Path spectrumCurve (const std::vector<float>& spectrum, double sampleRate, juce::Rectangle<float> plot)
{
    // The spectrum holds powers, as longTermSpectrum returns them, from a transform of
    // spectrumFftSize; any other size would put the bins at wrong frequencies. It needs at least
    // two entries and a sample rate above zero. A plot less than one pixel wide gives an empty
    // path.
    juce::Path path;
    const float binWidth = (float) sampleRate / (float) spectrumFftSize;
    const int last = (int) spectrum.size() - 1;
    const int columns = (int) plot.getWidth();
    for (int i = 0; i < columns; ++i)
    {
        const float low = lowestHz * std::pow (highestHz / lowestHz, (float) i / plot.getWidth());
        const float high = lowestHz * std::pow (highestHz / lowestHz, (float) (i + 1) / plot.getWidth());
        // Bin 0 is left out, since it holds the constant offset and not a tone. At 48 kHz a bin is
        // 2.93 Hz wide: the first column runs from 60 to 60.3 Hz and reads bin 20 alone, while the
        // last covers about a dozen bins. Bounding hi below by lo means a column has at least one
        // bin, and columns beyond the spectrum's end repeat its last bin.
        const int lo = std::clamp ((int) (low / binWidth), 1, last);
        const int hi = std::clamp ((int) (high / binWidth), lo, last);
        float peak = 0.0f;
        for (int bin = lo; bin <= hi; ++bin)
            peak = std::max (peak, spectrum[(size_t) bin]);
        // The factor is 10 and not 20 because the peak is a power.
        const float db = std::clamp (10.0f * std::log10 (peak + powerOffset), floorDb, ceilingDb);
        const juce::Point<float> point (plot.getX() + (float) i, levelToY (db, plot));
        if (i == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    return path;
}

void drawCurve (juce::Graphics& g, const juce::Path& curve, juce::Colour colour, juce::Rectangle<float> plot)
{
    // Without this, the lines added below would fill a shape that has no curve on top.
    if (curve.isEmpty())
        return;
    // The fill closes down to the plot's floor on a copy. The stroke uses the curve itself, so no
    // outline runs along the bottom and sides.
    auto area = curve;
    area.lineTo (plot.getRight(), plot.getBottom());
    area.lineTo (plot.getX(), plot.getBottom());
    area.closeSubPath();
    g.setColour (colour.withAlpha (fillAlpha));
    g.fillPath (area);
    g.setColour (colour);
    g.strokePath (curve, juce::PathStrokeType (curveWidth));
}

void drawTitle (juce::Graphics& g, const juce::String& title, juce::Rectangle<int> area)
{
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (font (titleFontHeight));
    g.drawText (title, area, juce::Justification::centredLeft, true);
}

// Dark blue through the reference blue and the accent orange to white: quiet to loud.
juce::Colour heatColour (float unit)
{
    // Built on the first call and reused after that, since drawSpectrogram asks for a colour for
    // each pixel. On the -100 to -10 dB scale, the stop at 0.35 is -68.5 dB and the one at 0.7 is
    // -37 dB.
    static const juce::ColourGradient ramp = []
    {
        juce::ColourGradient gradient (chartBackground, 0.0f, 0.0f, juce::Colours::white, 1.0f, 0.0f, false);
        gradient.addColour (0.35, recordingColour.darker (0.6f));
        gradient.addColour (0.7, synthColour);
        return gradient;
    }();
    return ramp.getColourAtPosition (std::clamp ((double) unit, 0.0, 1.0));
}

// The level of each pixel row (log frequency from 60 Hz at the bottom to 6 kHz at the top) at one
// instant: a Hann-windowed frame centred there, in dB clamped to the chart's range, as 0..1.
void spectrogramColumn (const analysis::MonoSamples& samples, double rate, double seconds, juce::dsp::FFT& fft,
                        std::vector<float>& work, std::vector<float>& column)
{
    const auto centre = (std::int64_t) (seconds * rate);
    // The transform works in place and leaves its magnitudes here. Clearing also supplies the
    // zeros for frame positions outside the take, which the loop skips.
    std::fill (work.begin(), work.end(), 0.0f);
    for (int k = 0; k < spectrogramFftSize; ++k)
    {
        const auto index = centre - spectrogramFftSize / 2 + k;
        // Near either end part of the frame has no samples and stays silent; past the end of the
        // shorter take whole columns do, and come out in the background colour.
        if (index < 0 || index >= (std::int64_t) samples.size())
            continue;
        const float window = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) k /
                                                     (float) (spectrogramFftSize - 1));
        work[(size_t) k] = samples[(size_t) index] * window;
    }
    // The buffer must hold twice the FFT size, as the transform needs the room for complex values.
    // Only the bins up to half the sample rate are asked for, and the rows read no others.
    fft.performFrequencyOnlyForwardTransform (work.data(), true);
    const float binWidth = (float) rate / (float) spectrogramFftSize;
    const float scale = 4.0f / (float) spectrogramFftSize;
    for (size_t row = 0; row < column.size(); ++row)
    {
        // The half takes the frequency at the middle of the row. Row 0 of 256 stands for 60.5 Hz,
        // which at 48 kHz, with bins 23.4 Hz wide, rounds to bin 3.
        const float hz =
            lowestHz * std::pow (highestHz / lowestHz, ((float) row + 0.5f) / (float) column.size());
        // One nearest bin is read per row, so low down several neighbouring rows show the same
        // bin. The clamp keeps out bin 0 and, at low sample rates, anything from half the sample
        // rate up.
        const int bin = std::clamp ((int) std::lround (hz / binWidth), 1, spectrogramFftSize / 2 - 1);
        const float magnitude = work[(size_t) bin] * scale;
        // This is an amplitude, hence the factor 20; the offset puts silence at -120 dB, which the
        // clamp brings up to the floor.
        const float db = 20.0f * std::log10 (magnitude + 1.0e-6f);
        column[row] = (std::clamp (db, floorDb, ceilingDb) - floorDb) / (ceilingDb - floorDb);
    }
}

void drawSpectrogram (juce::Graphics& g, const MatchSide& side, double seconds, juce::Rectangle<int> area)
{
    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    juce::dsp::FFT fft (spectrogramFftOrder);
    // Both buffers are made once and reused for each column; the column's length sets how many
    // rows are worked out, so it must match the picture's height.
    std::vector<float> work (2 * spectrogramFftSize), column ((size_t) area.getHeight());
    for (int x = 0; x < area.getWidth(); ++x)
    {
        // The time is taken at the middle of the pixel column. The span comes from the caller and
        // not from this side's own length, which is what keeps the two pictures on the same time
        // scale.
        spectrogramColumn (side.samples, side.sampleRate, seconds * ((double) x + 0.5) / area.getWidth(), fft,
                           work, column);
        // Row 0 of the column is the lowest frequency while row 0 of the image is its top, so the
        // picture is filled upside down.
        for (int y = 0; y < area.getHeight(); ++y)
            picture.setPixelAt (x, area.getHeight() - 1 - y, heatColour (column[(size_t) y]));
    }
    g.drawImageAt (picture, area.getX(), area.getY());
}

// The frames of a pitch track as a path of (seconds, value) in the given box; breaks where no pitch.
template <typename Value>
juce::Path trackPath (const std::vector<analysis::PitchFrame>& frames, double seconds,
                      juce::Rectangle<float> box, float low, float high, Value value)
{
    // The value function is called only for frames with a pitch, so it may take the logarithm of
    // f0Hz. The high bound must lie above the low one, as their difference is a divisor.
    juce::Path path;
    bool drawing = false;
    for (const auto& frame : frames)
    {
        if (frame.f0Hz <= 0.0f)
        {
            // The next frame with a pitch then starts a new sub-path, and no line is drawn across
            // the gap.
            drawing = false;
            continue;
        }
        const float x = box.getX() + box.getWidth() * (float) (frame.seconds / std::max (seconds, 1e-9));
        const float v = std::clamp (value (frame), low, high);
        const float y = box.getBottom() - box.getHeight() * (v - low) / (high - low);
        if (drawing)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);
        drawing = true;
    }
    return path;
}

// Gives the one time span that both sides are drawn over. Taking the longest length keeps the
// longer analysis inside the chart, and the least value of 0.01 s means callers can divide by the
// result even for empty takes.
double takeSeconds (const MatchSide& a, const MatchSide& b)
{
    return std::max ({a.analysis.durationSeconds, b.analysis.durationSeconds,
                      (double) a.samples.size() / std::max (a.sampleRate, 1.0), 0.01});
}
} // namespace

// Averages the power of half-overlapping Hann frames, bin by bin. The result is a linear power for
// each of the 8192 bins below half the sample rate, not dB; spectrumCurve does that conversion.
// Empty input gives all zeros.
std::vector<float> MatchPictures::longTermSpectrum (const analysis::MonoSamples& samples)
{
    juce::dsp::FFT fft (spectrumFftOrder);
    juce::dsp::WindowingFunction<float> hann (spectrumFftSize, juce::dsp::WindowingFunction<float>::hann,
                                              false);
    // The table method multiplies what it is given, so starting from ones leaves the window
    // itself, which the frames below then reuse. It is not normalised, which magnitudeScale counts
    // on.
    std::vector<float> window ((size_t) spectrumFftSize, 1.0f), work (2 * (size_t) spectrumFftSize);
    hann.multiplyWithWindowingTable (window.data(), window.size());

    std::vector<double> sum ((size_t) spectrumFftSize / 2, 0.0);
    int frames = 0;
    const size_t hop = spectrumFftSize / 2;
    // The first frame is taken even when the take is shorter than it, padded with zeros, so the
    // frame count is at least 1 and the mean can divide by it. Later frames must fit whole: 40000
    // samples give frames at 0, 8192 and 16384, and the one at 24576 would end at 40960, so the
    // last samples are left out.
    for (size_t start = 0; start == 0 || start + spectrumFftSize <= samples.size(); start += hop)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        for (size_t k = 0; k < (size_t) spectrumFftSize && start + k < samples.size(); ++k)
            work[k] = samples[start + k] * window[k];
        fft.performFrequencyOnlyForwardTransform (work.data(), false);
        for (size_t bin = 0; bin < sum.size(); ++bin)
        {
            // Squared before summing, so the mean is one of power and phase differences between
            // frames cannot cancel a steady tone.
            const double x = work[bin] * magnitudeScale;
            sum[bin] += x * x;
        }
        ++frames;
    }
    std::vector<float> spectrum (sum.size());
    for (size_t bin = 0; bin < sum.size(); ++bin)
        spectrum[bin] = (float) (sum[bin] / frames);
    return spectrum;
}

juce::Image MatchPictures::longTermSpectra (const MatchSide& recording, const MatchSide& synth)
{
    juce::Image image (juce::Image::RGB, chartWidth, chartHeight, true);
    juce::Graphics g (image);
    g.fillAll (chartBackground);
    const auto plot = plotAreaIn (image.getBounds());
    // The order sets what covers what: grid first, then the recording, then the synth over it, and
    // the legend on top. The fills are translucent, so the recording still shows through the
    // synth's.
    drawLevelGrid (g, plot);
    drawFrequencyGrid (g, plot);
    drawCurve (g, spectrumCurve (longTermSpectrum (recording.samples), recording.sampleRate, plot),
               recordingColour, plot);
    drawCurve (g, spectrumCurve (longTermSpectrum (synth.samples), synth.sampleRate, plot), synthColour,
               plot);
    drawLegend (g, plot);
    return image;
}

juce::Image MatchPictures::harmonicLevels (const Comparison& comparison)
{
    // One small chart per note, four to a row: harmonic number across, level in dB up.
    constexpr int columns = 4, cellWidth = 230, cellHeight = 150;
    constexpr float lowDb = -100.0f, highDb = -10.0f;
    const int notes = std::min ((int) comparison.notes.size(), harmonicLevelNotes);
    // Rounds up, so 5 notes take 2 rows. With no notes one blank row remains, which keeps the
    // image's height above zero.
    const int rows = std::max (1, (notes + columns - 1) / columns);
    juce::Image image (juce::Image::RGB, columns * cellWidth, rows * cellHeight, true);
    juce::Graphics g (image);
    g.fillAll (chartBackground);
    for (int n = 0; n < notes; ++n)
    {
        const auto& note = comparison.notes[(size_t) n];
        const juce::Rectangle<int> cell ((n % columns) * cellWidth, (n / columns) * cellHeight, cellWidth,
                                         cellHeight);
        // Leaves 26 pixels at the left for the level labels and 14 at the top for the title, so a
        // 230 x 150 cell has a plot of 178 x 116.
        const auto plot = cell.reduced (26, 10).withTrimmedTop (14).toFloat();
        drawTitle (g,
                   "#" + juce::String (n + 1) + "  " +
                       juce::MidiMessage::getMidiNoteName (note.midiNote, true, true, 4) + "  " +
                       juce::String (note.startSeconds, 2) + " s",
                   cell.reduced (6, 4).withHeight (14));
        g.setFont (font (axisFontHeight - 2.0f));
        for (int level = (int) lowDb; level <= (int) highDb; level += 30)
        {
            const float y = plot.getBottom() - plot.getHeight() * ((float) level - lowDb) / (highDb - lowDb);
            g.setColour (gridColour);
            g.drawHorizontalLine ((int) y, plot.getX(), plot.getRight());
            g.setColour (labelColour);
            g.drawText (juce::String (level), (int) plot.getX() - 26, (int) y - 6, 23, 12,
                        juce::Justification::centredRight);
        }
        // Draws one side's levels as bars rising from the plot's floor. The shift sets the two
        // sides next to each other within a harmonic's slot.
        const auto drawLevels = [&] (const auto& levels, juce::Colour colour, float shift)
        {
            g.setColour (colour);
            for (int h = 0; h < analysis::numHarmonics; ++h)
            {
                // A harmonic with no reading leaves a gap; one at or below lowDb gets a bar of no
                // height, so the two look alike.
                if (!levels[(size_t) h])
                    continue;
                const float x =
                    plot.getX() + plot.getWidth() * ((float) h + 0.5f) / analysis::numHarmonics + shift;
                const float v = std::clamp ((float) *levels[(size_t) h], lowDb, highDb);
                const float y = plot.getBottom() - plot.getHeight() * (v - lowDb) / (highDb - lowDb);
                g.fillRect (juce::Rectangle<float> (x - 1.5f, y, 3.0f, plot.getBottom() - y));
            }
        };
        // Bars are 3 pixels wide and moved 2 either way: the recording's covers -3.5 to -0.5
        // around the slot's middle and the synth's 0.5 to 3.5, with one pixel between them.
        drawLevels (note.recordingHarmonicDb, recordingColour, -2.0f);
        drawLevels (note.synthHarmonicDb, synthColour, 2.0f);
    }
    return image;
}

juce::Image MatchPictures::pitchAndLoudness (const MatchSide& recording, const MatchSide& synth)
{
    juce::Image image (juce::Image::RGB, chartWidth, 420, true);
    juce::Graphics g (image);
    g.fillAll (chartBackground);
    const double seconds = takeSeconds (recording, synth);

    // The pitch chart spans the notes played, a little either side.
    float lowNote = 127.0f, highNote = 0.0f;
    for (const auto* side : {&recording, &synth})
        for (const auto& note : side->analysis.notes)
        {
            lowNote = std::min (lowNote, (float) note.midiNote - 2.0f);
            highNote = std::max (highNote, (float) note.midiNote + 2.0f);
        }
    if (lowNote >= highNote)
        lowNote = 48.0f, highNote = 84.0f;

    const juce::Rectangle<float> pitchBox (50.0f, 24.0f, (float) chartWidth - 70.0f, 160.0f);
    const juce::Rectangle<float> levelBox (50.0f, 230.0f, (float) chartWidth - 70.0f, 160.0f);
    drawTitle (g, "pitch (MIDI note)", {50, 4, 300, 18});
    drawTitle (g, "level (dBFS)", {50, 210, 300, 18});
    g.setFont (font (axisFontHeight));
    for (int note = (int) std::ceil (lowNote); note <= (int) highNote; ++note)
        if (note % 12 == 0 || (highNote - lowNote) < 14.0f)
        {
            const float y =
                pitchBox.getBottom() - pitchBox.getHeight() * ((float) note - lowNote) / (highNote - lowNote);
            g.setColour (gridColour);
            g.drawHorizontalLine ((int) y, pitchBox.getX(), pitchBox.getRight());
            g.setColour (labelColour);
            g.drawText (juce::MidiMessage::getMidiNoteName (note, true, true, 4), 0, (int) y - 7, 46, 14,
                        juce::Justification::centredRight);
        }
    for (int level = -100; level <= 0; level += 20)
    {
        const float y = levelBox.getBottom() - levelBox.getHeight() * ((float) level + 100.0f) / 100.0f;
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) y, levelBox.getX(), levelBox.getRight());
        g.setColour (labelColour);
        g.drawText (juce::String (level), 0, (int) y - 7, 46, 14, juce::Justification::centredRight);
    }
    // Keeps the time labels from crowding: a take of 45 s is marked every 10 s, from 0 to 40.
    const int step = seconds > 120.0 ? 30 : seconds > 30.0 ? 10 : seconds > 8.0 ? 2 : 1;
    for (int s = 0; s <= (int) seconds; s += step)
    {
        const float x = levelBox.getX() + levelBox.getWidth() * (float) (s / seconds);
        g.setColour (gridColour);
        // One line runs through both charts, so a moment in the pitch can be followed down to its
        // level.
        g.drawVerticalLine ((int) x, pitchBox.getY(), levelBox.getBottom());
        g.setColour (labelColour);
        g.drawText (juce::String (s) + " s", (int) x - 20, (int) levelBox.getBottom() + 2, 40, 12,
                    juce::Justification::centred);
    }

    for (const auto& [side, colour] :
         {std::pair{&recording, recordingColour}, std::pair{&synth, synthColour}})
    {
        // Each side is measured against its own tuning where the analysis has one, so an overall
        // tuning difference between the two does not show as a pitch error: 442 Hz in a take tuned
        // to 442 plots at 69, as 440 does in one tuned to 440.
        const double a4 = side->analysis.a4Hz > 0.0 ? side->analysis.a4Hz : 440.0;
        g.setColour (colour);
        g.strokePath (trackPath (side->analysis.pitch, seconds, pitchBox, lowNote, highNote,
                                 [a4] (const analysis::PitchFrame& f)
                                 { return (float) (69.0 + 12.0 * std::log2 ((double) f.f0Hz / a4)); }),
                      juce::PathStrokeType (curveWidth));
        // The level goes through the same path builder, so it too breaks off where a frame has no
        // pitch.
        g.strokePath (trackPath (side->analysis.pitch, seconds, levelBox, -100.0f, 0.0f,
                                 [] (const analysis::PitchFrame& f) { return f.levelDb; }),
                      juce::PathStrokeType (curveWidth));
    }
    drawLegend (g, pitchBox);
    return image;
}

juce::Image MatchPictures::harmonicDifferenceMap (const Comparison& comparison)
{
    // Harmonic up, note across; orange where the synth is louder, blue where it is quieter.
    constexpr int cell = 14, left = 40, top = 24, bottom = 40;
    // At least 1, because it divides the width below. The cell loop goes by the real count, so an
    // empty comparison draws no cells.
    const int notes = std::max (1, (int) comparison.notes.size());
    // Cells shrink as notes are added, then the image grows instead: 10 notes get 40 pixels each,
    // 100 get 8, and 1000 get the least, 2, in an image 2060 wide.
    const int cellWidth = std::clamp (860 / notes, 2, 40);
    juce::Image image (juce::Image::RGB, left + notes * cellWidth + 20,
                       top + analysis::numHarmonics * cell + bottom, true);
    juce::Graphics g (image);
    g.fillAll (chartBackground);
    drawTitle (g, "synth - recording per harmonic and note (dB, +-" + juce::String ((int) heatSpanDb) + ")",
               {left, 4, image.getWidth() - left, 18});
    g.setFont (font (axisFontHeight));
    for (int h = 0; h < analysis::numHarmonics; ++h)
    {
        // Harmonic 1 has index 0 and goes in the bottom row.
        const int y = top + (analysis::numHarmonics - 1 - h) * cell;
        if (h % 4 == 0 || h == analysis::numHarmonics - 1)
        {
            g.setColour (labelColour);
            g.drawText (juce::String (h + 1), 0, y, left - 4, cell, juce::Justification::centredRight);
        }
        for (int n = 0; n < (int) comparison.notes.size(); ++n)
        {
            const auto& difference = comparison.notes[(size_t) n].harmonicDb[(size_t) h];
            // A missing difference keeps this lighter grey, which sets it apart from a difference
            // of zero, drawn in the plain background colour.
            juce::Colour colour = chartBackground.brighter (0.15f);
            if (difference)
            {
                // A difference of 6 dB mixes in half of the side's colour; 12 dB and 15 dB both
                // take it in full.
                const float unit = std::clamp ((float) *difference / heatSpanDb, -1.0f, 1.0f);
                colour = chartBackground.interpolatedWith (unit > 0 ? synthColour : recordingColour,
                                                           std::abs (unit));
            }
            g.setColour (colour);
            // One pixel is left free to the right and below as a grid line; even the narrowest
            // cell, 2 pixels, still shows 1 of colour.
            g.fillRect (left + n * cellWidth, y, std::max (1, cellWidth - 1), cell - 1);
        }
    }
    g.setColour (labelColour);
    g.drawText ("notes 1 to " + juce::String (comparison.notes.size()) + " in order", left,
                top + analysis::numHarmonics * cell + 6, 400, 14, juce::Justification::centredLeft);
    return image;
}

juce::Image MatchPictures::spectrograms (const MatchSide& recording, const MatchSide& synth)
{
    constexpr int gap = 40, top = 24, left = 40, bottom = 24;
    juce::Image image (juce::Image::RGB, left + 2 * spectrogramWidth + gap, top + spectrogramHeight + bottom,
                       true);
    juce::Graphics g (image);
    g.fillAll (chartBackground);
    // Shared by the two pictures, so the same distance across means the same time in both, and the
    // end label under the synth holds for the recording as well.
    const double seconds = takeSeconds (recording, synth);
    const juce::Rectangle<int> recordingArea (left, top, spectrogramWidth, spectrogramHeight);
    const auto synthArea = recordingArea.translated (spectrogramWidth + gap, 0);
    drawSpectrogram (g, recording, seconds, recordingArea);
    drawSpectrogram (g, synth, seconds, synthArea);
    g.setFont (font (legendFontHeight));
    g.setColour (recordingColour);
    // The box is moved up by its own height into the band above the picture.
    g.drawText ("recording", recordingArea.withHeight (top).translated (0, -top),
                juce::Justification::centredLeft);
    g.setColour (synthColour);
    g.drawText ("synth", synthArea.withHeight (top).translated (0, -top), juce::Justification::centredLeft);
    g.setFont (font (axisFontHeight));
    for (const int hz : gridFrequencies)
    {
        // The same log mapping as the rows of spectrogramColumn, so the labels meet their
        // frequencies: 500 Hz lies 0.46 of the way up, 117 pixels above the bottom edge. The
        // labels stand at the left only and serve both pictures.
        const float unit = std::log ((float) hz / lowestHz) / std::log (highestHz / lowestHz);
        const int y = top + spectrogramHeight - (int) (unit * spectrogramHeight);
        g.setColour (labelColour);
        g.drawText (frequencyLabel (hz), 0, y - 6, left - 4, 12, juce::Justification::centredRight);
    }
    g.drawText ("0 s", left, top + spectrogramHeight + 4, 60, 14, juce::Justification::centredLeft);
    g.drawText (juce::String (seconds, 1) + " s", synthArea.getRight() - 60, top + spectrogramHeight + 4, 60,
                14, juce::Justification::centredRight);
    return image;
}

juce::MemoryBlock MatchPictures::png (const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat format;
    format.writeImageToStream (image, stream);
    // The block returned is a copy of what was written, so it does not depend on the stream, which
    // ends here.
    return stream.getMemoryBlock();
}
} // namespace match
