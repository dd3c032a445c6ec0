#pragma once

// The voice moved to the tests as the reference; the instrument uses it until the fast voice replaces it.
#include "../../tests/voice/ReferenceVoice.h"

class ReedBoreVoice : public ReferenceVoice
{
};
