#include "analysis/MonoSamples.h"

#include "io/PlatformFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace analysis
{
namespace
{
constexpr size_t noPage = std::numeric_limits<size_t>::max();
constexpr size_t bytesPerSample = sizeof (float);
} // namespace

// The file holds the samples as this machine's floats, written and read back by this process alone,
// through a scratch descriptor: the file has no name another program could find, and nothing is left
// behind however the process ends.
struct MonoSamples::Spill
{
    struct Slot
    {
        size_t number = noPage;
        std::vector<float> samples;
    };

    juce::File folder;
    int descriptor = -1;
    std::vector<float> pending;    // appended samples on their way to the file
    size_t written = 0;            // samples in the file
    juce::int64 position = -1;     // where the descriptor stands, in bytes; -1 unknown
    std::array<Slot, cachedPages> slots; // page p lives in slot p % cachedPages

    ~Spill()
    {
        int ignored = 0;
        if (descriptor >= 0)
            PlatformFile::close (descriptor, ignored);
    }

    bool writePending (std::string& trouble)
    {
        if (pending.empty())
            return true;
        size_t bytesWritten = 0;
        int error = 0;
        const auto end = (juce::int64) (written * bytesPerSample);
        if ((position != end && !PlatformFile::seek (descriptor, end, error)) ||
            !PlatformFile::writeAll (descriptor, pending.data(), pending.size() * bytesPerSample, bytesWritten, error))
        {
            trouble = "the temporary folder '" + folder.getFullPathName().toStdString() +
                      "' cannot hold the take: " + PlatformFile::describe (error);
            position = -1;
            return false;
        }
        written += pending.size();
        position = end + (juce::int64) (pending.size() * bytesPerSample);
        pending.clear();
        return true;
    }
};

MonoSamples::MonoSamples() = default;

MonoSamples::MonoSamples (size_t spillAfterSamples) : spillAfter (spillAfterSamples) {}

MonoSamples::MonoSamples (std::vector<float> samples)
    : count (samples.size()), spillAfter (std::numeric_limits<size_t>::max()), held (std::move (samples))
{
    pointAtHeld();
}

MonoSamples::MonoSamples (MonoSamples&& other) noexcept
{
    *this = std::move (other);
}

MonoSamples& MonoSamples::operator= (MonoSamples&& other) noexcept
{
    count = std::exchange (other.count, 0);
    spillAfter = other.spillAfter;
    held = std::move (other.held);
    spill = std::move (other.spill);
    trouble = std::move (other.trouble);
    other.held.clear();
    other.pointAtHeld();
    if (spill == nullptr)
        pointAtHeld();
    else
    {
        page = nullptr;
        pageStart = 0;
        pageLength = 0;
    }
    return *this;
}

MonoSamples::~MonoSamples() = default;

void MonoSamples::pointAtHeld() const
{
    page = held.data();
    pageStart = 0;
    pageLength = held.size();
}

bool MonoSamples::moveToTemporaryFile()
{
    auto moved = std::make_unique<Spill>();
    moved->folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    int error = 0;
    moved->descriptor = PlatformFile::open (moved->folder.getNonexistentChildFile ("tolvo-take", ".samples", false),
                                            PlatformFile::Opening::scratch, error);
    // Without a temporary folder to use, the take stays in memory, as it always could.
    if (moved->descriptor < 0)
    {
        spillAfter = std::numeric_limits<size_t>::max();
        return true;
    }
    moved->position = 0;
    moved->pending = std::move (held);
    held = {};
    spill = std::move (moved);
    page = nullptr;
    pageLength = 0;
    return spill->writePending (trouble);
}

bool MonoSamples::append (const float* samples, size_t n)
{
    if (!trouble.empty())
        return false;
    if (spill == nullptr && count + n > spillAfter && !moveToTemporaryFile())
        return false; // the file was made, but would not take what was held

    if (spill == nullptr)
    {
        held.insert (held.end(), samples, samples + n);
        count += n;
        pointAtHeld();
        return true;
    }
    // The page these samples start on may have been read while it held fewer.
    const size_t partPage = count / pageSamples;
    if (auto& slot = spill->slots[partPage % cachedPages]; slot.number == partPage)
        slot.number = noPage;
    spill->pending.insert (spill->pending.end(), samples, samples + n);
    count += n;
    if (spill->pending.size() >= pageSamples && !spill->writePending (trouble))
        return false;
    page = nullptr;
    pageLength = 0;
    return true;
}

float MonoSamples::readThroughCache (size_t index) const
{
    jassert (index < count);
    if (spill == nullptr || index >= count)
        return 0.0f;
    // The last samples leave their buffer before anything is read back.
    if (!spill->pending.empty() && !spill->writePending (trouble))
        spill->pending.clear();

    const size_t number = index / pageSamples;
    auto& slot = spill->slots[number % cachedPages];
    const size_t first = number * pageSamples;
    const size_t length = std::min (pageSamples, count - first);
    if (slot.number != number)
    {
        slot.samples.resize (pageSamples);
        const auto at = (juce::int64) (first * bytesPerSample);
        int error = 0;
        const bool read = first + length <= spill->written &&
                          (spill->position == at || PlatformFile::seek (spill->descriptor, at, error)) &&
                          PlatformFile::readAll (spill->descriptor, slot.samples.data(), length * bytesPerSample, error);
        spill->position = read ? at + (juce::int64) (length * bytesPerSample) : -1;
        if (!read)
        {
            std::fill (slot.samples.begin(), slot.samples.end(), 0.0f);
            if (trouble.empty())
                trouble = "cannot read the take back from its temporary file in '" +
                          spill->folder.getFullPathName().toStdString() + "': " + PlatformFile::describe (error);
        }
        slot.number = number;
    }
    page = slot.samples.data();
    pageStart = first;
    pageLength = length;
    return page[index - first];
}

void MonoSamples::copy (size_t start, size_t n, float* out) const
{
    jassert (start + n <= count);
    for (size_t done = 0; done < n;)
    {
        const size_t index = start + done;
        if (index >= count)
        {
            std::fill (out + done, out + n, 0.0f);
            return;
        }
        out[done] = (*this)[index]; // brings the sample's page in
        const size_t run = std::min (n - done, pageStart + pageLength - index);
        std::memcpy (out + done, page + (index - pageStart), run * bytesPerSample);
        done += run;
    }
}
} // namespace analysis
