// The voice's kernels for any processor: plain vectors, which the compiler maps onto what the target has.
#define VOICE_KERNELS_NAMESPACE portable
#include "voice/VoiceKernelsImpl.h"
