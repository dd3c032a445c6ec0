#pragma once

// The framework's classes that the processor owns (its parameter tree among them) start timers, and
// the framework expects a message manager on the thread that does so. A command-line tool has no
// event loop, so this sets one up on the main thread for the tool's lifetime and tears it down
// after everything that used it; the timers then never fire, which the offline render does not need.

class MessageThreadScope
{
public:
    MessageThreadScope();
    ~MessageThreadScope();

    MessageThreadScope (const MessageThreadScope&) = delete;
    MessageThreadScope& operator= (const MessageThreadScope&) = delete;
};
