// The voice's kernels for x86-64 processors with AVX2 (this file alone is compiled for them).
#define VOICE_KERNELS_NAMESPACE avx2
#include "voice/VoiceKernelsImpl.h"
