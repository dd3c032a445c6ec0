#pragma once

// The window tests open real windows: a private X server for the whole test program, and the
// framework's message manager on top of it. Installed by each test program's main.

#include "XSession.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

class DisplayEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        server = std::make_unique<XvfbServer>();
        ASSERT_FALSE (server->display().empty()) << "Xvfb could not be started";
        setenv ("DISPLAY", server->display().c_str(), 1);

        // With no window manager the framework finds the window-close atoms only if they exist.
        x = std::make_unique<XSession> (server->display());
        ASSERT_TRUE (x->connected());
        x->internCloseProtocolAtoms();
        XSession::tolerateProtocolErrors();
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        framework.reset();
        x.reset();
        server.reset();
    }

    // Runs the message loop for a while, so windows, menus and timers do their work.
    static void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

private:
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<XSession> x;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
};
