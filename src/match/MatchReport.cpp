/*
 * Turns one finished comparison into three texts: JSON data, a plain-text summary and an HTML
 * page, returned as strings with nothing written to disk here. Small formatting helpers at the top
 * decide how missing numbers, quoting and escaping look, so the three outputs stay consistent. The
 * JSON is built from the inside out: a nested object is filled and closed in a string of its own,
 * then handed to its parent as a ready value. The page contains the summary text, so a change to
 * the summary also shows in the HTML. The page is also where the pictures are drawn, encoded and
 * embedded.
 */
#include "match/MatchReport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <tuple>

namespace match
{
namespace
{
// A number as the report writes it: six significant digits, and null for one that is missing.
std::string number (std::optional<double> value)
{
    // JSON has no NaN or infinity, so a non-finite result is written like a missing one. Printing
    // it as it stands would make the whole document unparsable.
    if (!value || !std::isfinite (*value))
        return "null";
    // The longest results, such as -1.23457e-308, take 13 characters, so 32 is ample. 0.1234567
    // becomes 0.123457, and 1234567 becomes 1.23457e+06, so integers above six digits lose their
    // last ones.
    char text[32];
    std::snprintf (text, sizeof (text), "%.6g", *value);
    return text;
}

// Makes a complete JSON string, with the surrounding quotes. Bytes from 0x80 up pass through
// unchanged, so UTF-8 names stay UTF-8.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        // The cast to unsigned char in the next test matters where char is signed: a UTF-8 byte
        // would be negative there, count as below 0x20 and be escaped as a control character.
        if (c == '"' || c == '\\')
            out += '\\', out += c;
        else if ((unsigned char) c < 0x20)
        {
            char escape[8];
            std::snprintf (escape, sizeof (escape), "\\u%04x", (unsigned) c);
            out += escape;
        }
        else
            out += c;
    }
    return out + "\"";
}

// A missing entry becomes null instead of being dropped, so an entry's position in the array still
// tells which harmonic or band it belongs to.
template <size_t size> std::string numbers (const std::array<std::optional<double>, size>& values)
{
    std::string out = "[";
    for (size_t i = 0; i < size; ++i)
        out += (i > 0 ? ", " : "") + number (values[i]);
    return out + "]";
}

// Writes one JSON object member per call, in the order given, indented two spaces a level.
class JsonObject
{
public:
    // The opening brace goes into the target at once, so anything that must stand before the
    // object has to be appended before construction. The target is held by reference and must
    // outlive this writer.
    JsonObject (std::string& target, int depth) : out (target), indent ((size_t) depth * 2, ' ')
    {
        out += "{";
    }

    // Only the key is quoted; the value goes in verbatim and must already be valid JSON, such as a
    // closed object or the result of numbers(). The separator is written before a member, not
    // after it, so no trailing comma is left whichever member turns out to be last.
    void raw (const std::string& key, const std::string& value)
    {
        out += (first ? "\n" : ",\n") + indent + "  " + quoted (key) + ": " + value;
        first = false;
    }
    // Plain numbers convert to the optional on the way in. A missing value keeps its key and reads
    // null, so readers can count on the key being there.
    void value (const std::string& key, std::optional<double> v) { raw (key, number (v)); }
    void text (const std::string& key, const std::string& v) { raw (key, quoted (v)); }
    // Must be called once, after the last member and before the text is passed to a parent's
    // raw(). No destructor does it, so a forgotten call leaves the brace open.
    void close() { out += "\n" + indent + "}"; }

private:
    std::string& out;
    std::string indent;
    // Chooses between a bare line break before the first member and a comma with a line break
    // before later ones.
    bool first = true;
};

// The pattern must take exactly one double, since the compiler cannot check a pattern passed in as
// a variable here. A result longer than 63 characters is cut off, not overrun.
std::string format (const char* pattern, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), pattern, value);
    return text;
}

// The counterpart of number() for text meant for people. Units inside the pattern disappear with a
// missing value, while units the caller appends stay: "%.1f dB" gives "-", but "%.1f" followed by
// " dB" gives "- dB".
std::string orDash (std::optional<double> value, const char* pattern)
{
    return value && std::isfinite (*value) ? format (pattern, *value) : "-";
}

// Works in one pass over the source characters, so the ampersand of an entity just inserted is not
// escaped again. Double quotes are covered because embedded() puts the result inside a quoted
// attribute.
std::string htmlEscaped (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The picture travels as base64 inside the image's own address, so the page needs no image files
// beside it. The caption serves as both alternative text and visible text.
std::string embedded (const juce::Image& image, const std::string& caption)
{
    const auto bytes = MatchPictures::png (image);
    return "<figure><img alt=\"" + htmlEscaped (caption) + "\" src=\"data:image/png;base64," +
           juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString() + "\"><figcaption>" +
           htmlEscaped (caption) + "</figcaption></figure>\n";
}
// The listener's tone distance as members of a JSON object.
void toneMembers (JsonObject& object, const ToneDistance& tone)
{
    // Shared by the take, the notes and the fit's sides, so these keys are the same wherever a
    // tone distance appears.
    object.value ("toneDistanceDb", tone.distanceDb);
    object.raw ("toneDistanceGroupsDb", numbers (tone.groupDb));
    object.value ("noiseToHarmonicDifferenceDb", tone.noiseDifferenceDb);
}

// A group with bounds 2 and 5 and a value of 1.26 reads "2-5: 1.3 dB"; without a value it reads
// "2-5: -". Bounds and values are matched by index, so ToneDistance::groups needs an entry for
// each element of groupDb.
std::string toneGroups (const ToneDistance& tone)
{
    std::string out;
    for (size_t g = 0; g < tone.groupDb.size(); ++g)
        out += (g > 0 ? ", " : "") + std::to_string (ToneDistance::groups[g][0]) + "-" +
               std::to_string (ToneDistance::groups[g][1]) + ": " + orDash (tone.groupDb[g], "%.1f dB");
    return out;
}
} // namespace

std::string MatchReport::json (const ReportInputs& inputs)
{
    const auto& take = inputs.comparison.take;
    std::string out;
    JsonObject root (out, 0);
    root.value ("formatVersion", formatVersion);

    // Sections are closed before root.raw() copies them in; a member added after that call would
    // not reach the report. Depth 1 puts the closing brace under the key that root writes.
    std::string recording;
    JsonObject r (recording, 1);
    r.text ("file", inputs.recordingName);
    r.value ("fromSeconds", inputs.fromSeconds);
    r.value ("durationSeconds", inputs.recording.analysis.durationSeconds);
    r.value ("sampleRate", inputs.recording.sampleRate);
    r.value ("a4Hz", inputs.recording.analysis.a4Hz);
    r.value ("notes", (double) take.recordingNotes);
    r.close();
    root.raw ("recording", recording);

    std::string synth;
    JsonObject s (synth, 1);
    s.text ("performance", inputs.transcribed ? "transcribed" : "midi");
    s.value ("sampleRate", inputs.synth.sampleRate);
    // This is the tuning passed in with the inputs, whereas the recording's a4Hz above comes from
    // its analysis, so the two may differ.
    s.value ("a4Hz", (double) inputs.a4Hz);
    s.value ("notes", (double) take.synthNotes);
    s.close();
    root.raw ("synth", synth);

    std::string whole;
    JsonObject t (whole, 1);
    t.value ("pairedNotes", (double) take.pairedNotes);
    toneMembers (t, take.tone);
    t.value ("relativeSpectralError", take.relativeSpectralError);
    t.value ("levelMatchedSpectralError", take.levelMatchedSpectralError);
    t.value ("pitchMedianCents", take.pitchMedianCents);
    t.value ("pitch95Cents", take.pitch95Cents);
    t.value ("levelOffsetDb", take.levelOffsetDb);
    t.value ("loudnessDb", take.loudnessDb);
    t.value ("centroidRatio", take.centroidRatio);
    t.value ("vibratoRateHz", take.vibratoRateHz);
    t.value ("vibratoDepthCents", take.vibratoDepthCents);
    t.value ("attackSeconds", take.attackSeconds);
    t.raw ("harmonicDb", numbers (take.harmonicDb));
    t.raw ("noiseDb", numbers (take.noiseDb));
    std::string most = "[";
    // The indices count from zero and the report counts harmonics from one, so 2 and 0 are written
    // as [3, 1]. A size above 1 means something already follows the bracket, so a comma is due.
    for (const int h : MatchComparison::mostDifferentHarmonics (take, namedHarmonics))
        most += (most.size() > 1 ? ", " : "") + std::to_string (h + 1);
    t.raw ("mostDifferentHarmonics", most + "]");
    t.close();
    root.raw ("take", whole);

    std::string notes = "[";
    for (const auto& note : inputs.comparison.notes)
    {
        // The separator has to come before the JsonObject, whose constructor appends its brace
        // straight to this string. Its four spaces match the indent of depth 2, so opening and
        // closing braces line up.
        notes += notes.size() > 1 ? ",\n    " : "\n    ";
        JsonObject n (notes, 2);
        n.value ("recordingIndex", note.recordingIndex);
        n.value ("synthIndex", note.synthIndex);
        n.value ("midiNote", note.midiNote);
        n.value ("startSeconds", note.startSeconds);
        n.value ("endSeconds", note.endSeconds);
        n.value ("pitchMedianCents", note.pitchMedianCents);
        n.value ("pitch95Cents", note.pitch95Cents);
        n.value ("loudnessDb", note.loudnessDb);
        toneMembers (n, note.tone);
        n.value ("relativeSpectralError", note.relativeSpectralError);
        n.value ("levelMatchedSpectralError", note.levelMatchedSpectralError);
        n.value ("centroidRatio", note.centroidRatio);
        n.value ("vibratoRateHz", note.vibratoRateHz);
        n.value ("vibratoDepthCents", note.vibratoDepthCents);
        n.value ("attackSeconds", note.attackSeconds);
        n.raw ("harmonicDb", numbers (note.harmonicDb));
        n.raw ("recordingHarmonicDb", numbers (note.recordingHarmonicDb));
        n.raw ("synthHarmonicDb", numbers (note.synthHarmonicDb));
        n.raw ("noiseDb", numbers (note.noiseDb));
        n.close();
    }
    // Without notes the array is a plain [], with no line break inside.
    notes += inputs.comparison.notes.empty() ? "]" : "\n  ]";
    root.raw ("notes", notes);
    // Without a fit the key is left out altogether, not written as null.
    if (inputs.fit != nullptr)
    {
        std::string fitted;
        JsonObject f (fitted, 1);
        f.text ("profile", inputs.fit->profileFile);
        f.text ("settings", inputs.fit->settings);
        if (!inputs.fit->keptAsItWas.empty())
            f.text ("keptAsItWas", inputs.fit->keptAsItWas);
        // Each side's figures into `object`: in-sample at the fit object's top, as report.json has always
        // had them, and the held-out ones in an object of their own.
        const auto sides = [] (JsonObject& object, const FitFigurePair& pair, int depth)
        {
            // The tuples hold pointers, so the comparisons are not copied. Both must have the same
            // element types, or the braced list cannot be looped over.
            for (const auto& [name, figures, objective] :
                 {std::tuple{"before", &pair.before, pair.objectiveBefore},
                  std::tuple{"after", &pair.after, pair.objectiveAfter}})
            {
                std::string side;
                JsonObject b (side, depth);
                b.value ("fitObjective", objective);
                b.value ("distance", objective); // the fit objective's key before it had its own name
                toneMembers (b, figures->tone);
                b.value ("relativeSpectralError", figures->relativeSpectralError);
                b.value ("levelMatchedSpectralError", figures->levelMatchedSpectralError);
                b.value ("pitchMedianCents", figures->pitchMedianCents);
                b.value ("pitch95Cents", figures->pitch95Cents);
                b.value ("loudnessDb", figures->loudnessDb);
                b.value ("recordingNotes", figures->recordingNotes);
                b.value ("synthNotes", figures->synthNotes);
                b.value ("pairedNotes", figures->pairedNotes);
                b.raw ("harmonicDb", numbers (figures->harmonicDb));
                b.close();
                object.raw (name, side);
            }
        };
        // The depth is one more than that of the object receiving the sides: 2 inside the fit
        // object, and 3 inside the held-out object below.
        sides (f, inputs.fit->inSample, 2);
        if (inputs.fit->heldOut)
        {
            f.text ("heldOutSource", inputs.fit->heldOutSource);
            std::string heldOut;
            JsonObject h (heldOut, 2);
            sides (h, *inputs.fit->heldOut, 3);
            h.close();
            f.raw ("heldOut", heldOut);
        }
        f.close();
        root.raw ("fit", fitted);
    }
    root.close();
    return out + "\n";
}

// The result is used both as plain text and inside the page's preformatted block, so columns are
// aligned with spaces and no markup belongs here.
std::string MatchReport::summary (const ReportInputs& inputs)
{
    const auto& take = inputs.comparison.take;
    std::ostringstream out;
    out << "Match of " << inputs.recordingName << ": "
        << format ("%.1f s", inputs.recording.analysis.durationSeconds) << ", " << take.recordingNotes
        << " notes heard, " << take.synthNotes << " played, " << take.pairedNotes << " paired, A4 "
        << format ("%.1f Hz", inputs.a4Hz) << "\n";
    out << "  tone distance:     " << orDash (take.tone.distanceDb, "%.1f") << " dB (harmonics "
        << toneGroups (take.tone) << "); noise-to-harmonic difference "
        << orDash (take.tone.noiseDifferenceDb, "%.1f") << " dB\n";
    out << "  spectral error:    level-matched " << orDash (take.levelMatchedSpectralError, "%.3f")
        << ", relative " << orDash (take.relativeSpectralError, "%.3f") << " (as recorded)\n";
    out << "  pitch error:       median " << orDash (take.pitchMedianCents, "%.1f") << " cents, 95 % "
        << orDash (take.pitch95Cents, "%.1f") << " cents; notes heard/played " << take.recordingNotes << "/"
        << take.synthNotes << "\n";
    out << "  loudness error:    " << orDash (take.loudnessDb, "%.1f") << " dB mean (synth "
        << orDash (take.levelOffsetDb, "%+.1f") << " dB overall)\n";
    out << "  harmonics apart:  ";
    const auto most = MatchComparison::mostDifferentHarmonics (take, namedHarmonics);
    // The value is read without a check, which relies on mostDifferentHarmonics naming only
    // harmonics that have a value in harmonicDb.
    for (const int h : most)
        out << " " << (h + 1) << " (" << format ("%+.1f dB", *take.harmonicDb[(size_t) h]) << ")";
    out << (most.empty() ? " -" : "") << "\n";
    out << "  brightness:        centroid ratio " << orDash (take.centroidRatio, "%.2f") << "\n";
    out << "  vibrato:           rate " << orDash (take.vibratoRateHz, "%+.2f") << " Hz, depth "
        << orDash (take.vibratoDepthCents, "%+.1f") << " cents; attack "
        << orDash (take.attackSeconds, "%.3f") << " s mean difference\n";
    if (inputs.fit != nullptr)
    {
        const auto& fit = *inputs.fit;
        const auto line = [&out] (const char* label, const FitFigurePair& pair)
        {
            // Tone distance gets two decimals here against one in the take's line above, so a
            // small change stays visible: 3.14 -> 3.06 would read 3.1 -> 3.1 with one.
            out << label << "tone distance " << orDash (pair.before.tone.distanceDb, "%.2f") << " -> "
                << orDash (pair.after.tone.distanceDb, "%.2f") << " dB, pitch median "
                << orDash (pair.before.pitchMedianCents, "%.1f") << " -> " << orDash (pair.after.pitchMedianCents, "%.1f")
                << " cents, 95 % " << orDash (pair.before.pitch95Cents, "%.1f") << " -> "
                << orDash (pair.after.pitch95Cents, "%.1f") << " cents, loudness " << orDash (pair.before.loudnessDb, "%.1f")
                << " -> " << orDash (pair.after.loudnessDb, "%.1f") << " dB, notes heard/played "
                << pair.before.recordingNotes << "/" << pair.before.synthNotes << " -> " << pair.after.recordingNotes
                << "/" << pair.after.synthNotes << "\n";
        };
        line ("  fitted (in-sample): ", fit.inSample);
        // The temporary string behind c_str() lives until the call has returned, which is long
        // enough because the lambda only prints the label.
        if (fit.heldOut)
            line (("  held out (" + fit.heldOutSource + "): ").c_str(), *fit.heldOut);
        if (!fit.keptAsItWas.empty())
            out << "  " << fit.keptAsItWas << "\n";
        out << "  profile:           " << fit.profileFile << " (" << fit.settings << ")\n";
    }
    return out.str();
}

std::string MatchReport::html (const ReportInputs& inputs)
{
    const auto& comparison = inputs.comparison;
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Tolvo match: "
        << htmlEscaped (inputs.recordingName) << "</title>\n<style>\n"
        << "body{background:#202225;color:#ddd;font:14px sans-serif;margin:24px;max-width:1000px}\n"
        << "h1,h2{color:#e89a3c;font-weight:normal}pre{background:#2a2d31;padding:12px}\n"
        << "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:right;border-bottom:1px solid "
           "#333}\n"
        << "figure{margin:16px 0}img{max-width:100%}figcaption{color:#999}\n</style></head><body>\n";
    out << "<h1>Match report: " << htmlEscaped (inputs.recordingName) << "</h1>\n";
    // The summary is escaped as a whole, which covers the file names and fit texts inside it; its
    // "->" arrows become "-&gt;" in the source and still show as arrows.
    out << "<pre>" << htmlEscaped (summary (inputs)) << "</pre>\n";

    // The frequency and level ranges in these captions are fixed text, not read from
    // MatchPictures, so a change to the axes there has to be repeated here.
    out << "<h2>Spectra</h2>\n"
        << embedded (
               MatchPictures::longTermSpectra (inputs.recording, inputs.synth),
               "Long-term spectra: recording (blue) and synth (orange), 60 Hz to 6 kHz, -100 to -10 dB");
    out << embedded (MatchPictures::spectrograms (inputs.recording, inputs.synth),
                     "Spectrograms: recording left, synth right, 60 Hz to 6 kHz");
    out << "<h2>Pitch and loudness</h2>\n"
        << embedded (MatchPictures::pitchAndLoudness (inputs.recording, inputs.synth),
                     "Pitch and level over time: recording (blue), synth (orange)");
    // The last caption mentions the limit only when notes are left out: with 64 notes it says
    // nothing extra, with 65 it adds ", the first 64 notes".
    out << "<h2>Harmonics</h2>\n"
        << embedded (MatchPictures::harmonicDifferenceMap (comparison),
                     "Harmonic level difference, synth minus recording: orange louder, blue quieter")
        << embedded (MatchPictures::harmonicLevels (comparison),
                     std::string ("Harmonic levels per note (dBFS): recording (blue), synth (orange)") +
                         (comparison.notes.size() > (size_t) MatchPictures::harmonicLevelNotes
                              ? ", the first " + std::to_string (MatchPictures::harmonicLevelNotes) + " notes"
                              : ""));

    // The twelve headings must stay in the order of the cells written in the loop below; nothing
    // else ties a column to its title.
    out << "<h2>Notes</h2>\n<table><tr><th>#</th><th>note</th><th>start s</th><th>pitch median c</th>"
        << "<th>pitch 95 % c</th><th>loudness dB</th><th>tone distance dB</th>"
        << "<th>level-matched spectral error</th><th>centroid ratio</th>"
        << "<th>vibrato Hz</th><th>vibrato c</th><th>attack s</th></tr>\n";
    // The table lists all notes, including those beyond the limit of the harmonic charts.
    for (size_t i = 0; i < comparison.notes.size(); ++i)
    {
        const auto& note = comparison.notes[i];
        // Names use sharps and count middle C as octave 4, so note 60 reads C4 and 61 reads C#4.
        // Rows are numbered from one, and the vibrato and attack differences carry an explicit
        // sign.
        out << "<tr><td>" << (i + 1) << "</td><td>"
            << juce::MidiMessage::getMidiNoteName (note.midiNote, true, true, 4).toStdString() << "</td><td>"
            << format ("%.2f", note.startSeconds) << "</td><td>" << orDash (note.pitchMedianCents, "%.1f")
            << "</td><td>" << orDash (note.pitch95Cents, "%.1f") << "</td><td>"
            << orDash (note.loudnessDb, "%.1f") << "</td><td>" << orDash (note.tone.distanceDb, "%.1f")
            << "</td><td>" << orDash (note.levelMatchedSpectralError, "%.3f")
            << "</td><td>" << orDash (note.centroidRatio, "%.2f") << "</td><td>"
            << orDash (note.vibratoRateHz, "%+.2f") << "</td><td>" << orDash (note.vibratoDepthCents, "%+.1f")
            << "</td><td>" << orDash (note.attackSeconds, "%+.3f") << "</td></tr>\n";
    }
    out << "</table>\n<p>Every number, with the harmonic and noise-band differences of each note, is in "
           "report.json beside this page.</p>\n</body></html>\n";
    return out.str();
}
} // namespace match
