// The plug-in wrappers and the standalone holder create the instrument through this entry point: the
// processor, with the editor's window as its editor and the transcription that lets its demo answer any
// recording.

#include "editor/TolvoEditor.h"
#include "processor/TolvoProcessor.h"
#include "transcription/RecordingTranscriber.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    TolvoProcessor::setEditorFactory (&TolvoEditor::create);
    auto* processor = new TolvoProcessor();
    processor->demoAnswer.setTranscriber (&RecordingTranscriber::listen);
    return processor;
}
