// The built application playing into a JACK server, as on a Linux studio set-up: the settings choose
// JACK, a note played on the on-screen keyboard reaches a JACK recorder, at the instrument's pitch.

#include "AppProcess.h"
#include "JackRecorder.h"
#include "JackServer.h"
#include "PitchEstimate.h"
#include "SignalMeasures.h"
#include "TestFolder.h"
#include "XSession.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <thread>
#include <vector>

TEST (JackOutput, ANoteFromTheKeyboardReachesJackAtItsPitch)
{
    XvfbServer server;
    ASSERT_FALSE (server.display().empty());
    XSession x (server.display());
    x.internCloseProtocolAtoms();
    XSession::tolerateProtocolErrors();

    JackServer jack;
    ASSERT_TRUE (jack.running()) << "jackd -d dummy did not start";

    const auto home = uniqueTemporaryPath ("tolvo-jack-home");
    ASSERT_TRUE (home.getChildFile ("config/Tolvo").createDirectory());
    // JACK chosen as a player chooses it in the audio settings, playing into the server's outputs.
    ASSERT_TRUE (home.getChildFile ("config/Tolvo/Tolvo.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"JACK\" "
                                       "audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\" "
                                       "audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/></VALUE>\n"
                                       "</PROPERTIES>\n"));

    JackRecorder recorder (jack.name(), 20.0);
    ASSERT_TRUE (recorder.connected());

    AppProcess app (TOLVO_STANDALONE_PATH, home.getFullPathName().toStdString(), server.display(),
                    {"JACK_DEFAULT_SERVER=" + jack.name()});
    const auto window = x.waitForWindow ("Tolvo", app.id(), 30000);
    ASSERT_NE (window, 0ul);
    ASSERT_TRUE (recorder.connectFrom ("Tolvo:out_1", 10000)) << "the instrument offers no JACK output";

    // A4 on the on-screen keyboard, held for a second and a half: the keyboard spans notes 24 to 84
    // over 36 white keys of the editor's 920 pixels from x = 148, and A4 is the 27th white key.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const auto g = x.geometry (window);
    const int menuBar = g.height - 690;

    // Before the press the instrument is silent in JACK too: a fifth of a second taken on its own, so
    // a busy machine that is late to press cannot put the note's start into it.
    recorder.restart();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const auto before = recorder.recording();
    ASSERT_GT (before.size(), (size_t) 0);
    EXPECT_LT (SignalMeasures::rms (before.data(), before.size()), 1e-4);

    recorder.restart();
    ASSERT_TRUE (x.holdClick (g.x + 148 + (int) (26.5 * 920.0 / 36.0), g.y + menuBar + 665, 1.5));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto take = recorder.recording();

    // The steady middle of the note: half a second from 0.6 s after the press.
    const auto rate = (double) JackServer::sampleRate;
    ASSERT_GT (take.size(), (size_t) (1.6 * rate)) << "JACK recorded " << take.size() << " samples";
    const auto middle = std::vector<float> (take.begin() + (std::ptrdiff_t) (0.6 * rate),
                                            take.begin() + (std::ptrdiff_t) (1.1 * rate));
    const double level = SignalMeasures::rms (middle.data(), middle.size());
    std::cout << "JACK take: " << take.size() << " samples, RMS " << level << ", pitch "
              << autocorrelationPitch (middle.data(), (int) middle.size(), rate) << " Hz" << std::endl;
    EXPECT_GT (level, 0.005) << "no sound reached JACK";
    EXPECT_NEAR (autocorrelationPitch (middle.data(), (int) middle.size(), rate), 446.0, 446.0 * 0.015) << "A4 with the default tuning of 446 Hz";


    x.requestClose (window);
    int status = -1;
    EXPECT_TRUE (app.waitForExit (15000, status));
    EXPECT_EQ (status, 0);
    home.deleteRecursively();
}
