#pragma once

// Owning handles for aubio's C objects, so every analyser frees what it makes by scope alone.
// A handle belongs to the analyser (and the thread) that made it.

#include <aubio/aubio.h>

#include <memory>

namespace analysis
{
template <typename Object, void (*release) (Object*)>
struct AubioRelease
{
    void operator() (Object* object) const { release (object); }
};

using AubioFft = std::unique_ptr<aubio_fft_t, AubioRelease<aubio_fft_t, del_aubio_fft>>;
using AubioVector = std::unique_ptr<fvec_t, AubioRelease<fvec_t, del_fvec>>;
using AubioSpectrum = std::unique_ptr<cvec_t, AubioRelease<cvec_t, del_cvec>>;
using AubioPitch = std::unique_ptr<aubio_pitch_t, AubioRelease<aubio_pitch_t, del_aubio_pitch>>;
using AubioOnset = std::unique_ptr<aubio_onset_t, AubioRelease<aubio_onset_t, del_aubio_onset>>;
} // namespace analysis
