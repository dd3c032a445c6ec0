#pragma once

// The articulation as the keyswitch column reads and sets it: the choice now, what a keyswitch row
// stores, switching the trill off and putting a whole choice back (undo). Message thread; MIDI and the
// demo change the same choice from the audio thread, the last writer wins.

#include "engine/ArticulationChoice.h"
#include "engine/KeyswitchTable.h"

class ArticulationControls
{
public:
    virtual ~ArticulationControls() = default;

    virtual ArticulationChoice currentArticulation() const = 0;
    // Stores what the row sets, as its MIDI note does.
    virtual void selectKeyswitch (const Keyswitch& row) = 0;
    // No trill, and the Once rule re-armed for the next one.
    virtual void trillOff() = 0;
    // The whole choice as it was; a trill that comes back is a new trill and re-arms the Once rule.
    virtual void restoreArticulation (const ArticulationChoice& choice) = 0;
};
