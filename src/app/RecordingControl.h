#pragma once

// File > "Record to file...": what the instrument plays goes into a WAV file the player chose, with the
// elapsed time for the window's status line, a failed write said in a message box, and the take's name
// kept in the settings until it is closed, so that the next start can mend a take a crash left open.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class TolvoProcessor;

class RecordingControl : private juce::Timer
{
public:
    // The settings key that names the take being recorded, from its start until it is closed.
    static constexpr const char* unclosedTakeKey = "unclosedTake";

    // `processor` gives the instrument of the moment (a reset makes a new one), or null; `changed` is
    // called whenever the status text may have changed. `settings` may be null.
    RecordingControl (std::function<TolvoProcessor*()> processor, juce::PropertySet* settings,
                      std::function<void()> changed);
    ~RecordingControl() override;

    bool isRecording() const;

    // Opens the chooser for the take's file, then starts recording into it.
    void chooseFile();

    // Starts recording into the file (a ".wav" name), or says in a message box why it cannot. True
    // when the recording started.
    bool startTo (const juce::File& file);

    // Ends the recording under way and closes its file.
    void stop();

    // Ends the recording and says where it saved and how long the take is.
    void stopAndSay();

    // "Recording 0:12 to Tolvo take.wav" while recording, else empty.
    juce::String statusText() const;

    // Where the last take went and how long it is, in the words `stopAndSay` shows.
    const juce::String& stoppedMessage() const { return lastMessage; }

private:
    void timerCallback() override;

    std::function<TolvoProcessor*()> processor;
    juce::PropertySet* settings;
    std::function<void()> changed;
    juce::File file;
    juce::String lastMessage;
    juce::WeakReference<RecordingControl>::Master masterReference;
    friend class juce::WeakReference<RecordingControl>;

    JUCE_DECLARE_NON_COPYABLE (RecordingControl)
};
