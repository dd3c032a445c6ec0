#include "io/MediaFoundationAudioFormat.h"

#include "io/DecodedFrames.h"

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <objidl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
// Media Foundation is loaded from the system folder when first needed rather than linked: Windows
// editions without the media features have no mfplat.dll, and the program and the plug-in must
// still start there. MP3 recordings are then refused like any unreadable file.
class MediaFoundation
{
public:
    HRESULT (WINAPI* startup) (ULONG version, DWORD flags) = nullptr;
    HRESULT (WINAPI* shutdown)() = nullptr;
    HRESULT (WINAPI* createByteStreamOnStream) (IStream* stream, IMFByteStream** byteStream) = nullptr;
    HRESULT (WINAPI* createMediaType) (IMFMediaType** type) = nullptr;
    HRESULT (WINAPI* createSourceReaderFromByteStream)
    (IMFByteStream* byteStream, IMFAttributes* attributes, IMFSourceReader** reader) = nullptr;

    bool available() const
    {
        return startup != nullptr && shutdown != nullptr && createByteStreamOnStream != nullptr &&
               createMediaType != nullptr && createSourceReaderFromByteStream != nullptr;
    }

    static const MediaFoundation& get()
    {
        static const MediaFoundation library;
        return library;
    }

private:
    // The libraries stay loaded for the life of the program.
    MediaFoundation()
    {
        const auto platform = LoadLibraryExW (L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        const auto readWrite = LoadLibraryExW (L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        find (platform, "MFStartup", startup);
        find (platform, "MFShutdown", shutdown);
        find (platform, "MFCreateMFByteStreamOnStream", createByteStreamOnStream);
        find (platform, "MFCreateMediaType", createMediaType);
        find (readWrite, "MFCreateSourceReaderFromByteStream", createSourceReaderFromByteStream);
    }

    template <typename Function> static void find (HMODULE module, const char* name, Function& function)
    {
        static_assert (sizeof (FARPROC) == sizeof (Function));
        if (const auto address = module != nullptr ? GetProcAddress (module, name) : nullptr)
            std::memcpy (&function, &address, sizeof function); // a cast would be a warning under -Wpedantic
    }
};

struct ComRelease
{
    void operator() (IUnknown* object) const
    {
        if (object != nullptr)
            object->Release();
    }
};
template <typename Interface> using ComHandle = std::unique_ptr<Interface, ComRelease>;

// Media Foundation needs COM on every thread that calls it. A thread the framework already made a
// single-threaded apartment keeps it; that works for the synchronous source reader too.
void initialiseComOnThisThread()
{
    thread_local const bool initialised = []
    {
        [[maybe_unused]] const auto result = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
        return true;
    }();
    (void) initialised;
}

// The framework's stream as a read-only COM stream for Media Foundation's byte stream. Media
// Foundation may call it from its own work threads, so each call takes the lock. It deletes the
// stream when the last reference goes, unless the stream was handed back. COM interfaces have no
// virtual destructor: the object deletes itself, as its own type, in Release.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
class InputStreamAsComStream final : public IStream
{
public:
    explicit InputStreamAsComStream (juce::InputStream* stream) : source (stream) {}

    void handBack() { owns = false; }

    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream)
        {
            *object = static_cast<IStream*> (this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read (void* destination, ULONG bytes, ULONG* bytesRead) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const int got = source->read (destination, (int) std::min<ULONG> (bytes, INT_MAX));
        const ULONG delivered = got > 0 ? (ULONG) got : 0;
        if (bytesRead != nullptr)
            *bytesRead = delivered;
        return delivered == bytes ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Write (const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }

    HRESULT STDMETHODCALLTYPE Seek (LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        juce::int64 target = move.QuadPart;
        if (origin == STREAM_SEEK_CUR)
            target += source->getPosition();
        else if (origin == STREAM_SEEK_END)
            target += source->getTotalLength();
        else if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        if (target < 0 || !source->setPosition (target))
            return STG_E_INVALIDFUNCTION;
        if (newPosition != nullptr)
            newPosition->QuadPart = (ULONGLONG) source->getPosition();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stat (STATSTG* status, DWORD) override
    {
        if (status == nullptr)
            return STG_E_INVALIDPOINTER;
        const std::lock_guard<std::mutex> lock (mutex);
        std::memset (status, 0, sizeof (*status));
        status->type = STGTY_STREAM;
        status->cbSize.QuadPart = (ULONGLONG) std::max<juce::int64> (0, source->getTotalLength());
        status->grfMode = STGM_READ;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize (ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo (IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit (DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion (ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion (ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Clone (IStream**) override { return E_NOTIMPL; }

private:
    ~InputStreamAsComStream()
    {
        if (owns)
            delete source;
    }

    juce::InputStream* const source;
    std::atomic<bool> owns{true};
    std::atomic<ULONG> references{1};
    std::mutex mutex;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

class MediaFoundationReader final : public juce::AudioFormatReader
{
public:
    MediaFoundationReader() : AudioFormatReader (nullptr, ReadOnlyMp3Format::formatName) {}

    ~MediaFoundationReader() override
    {
        sourceReader.reset();
        if (started)
            MediaFoundation::get().shutdown();
    }

    // Opens the stream through the system's source reader, asks for 32-bit float at the recording's
    // own rate and channels, and takes the length from the stream's duration. False when the system
    // cannot decode the bytes.
    bool open (IStream* stream)
    {
        const auto& mf = MediaFoundation::get();
        if (!mf.available())
            return false;
        initialiseComOnThisThread();
        started = SUCCEEDED (mf.startup (MF_VERSION, MFSTARTUP_LITE));
        if (!started)
            return false;

        IMFByteStream* rawBytes = nullptr;
        if (FAILED (mf.createByteStreamOnStream (stream, &rawBytes)))
            return false;
        const ComHandle<IMFByteStream> bytes (rawBytes);
        // The bytes have no file name to tell their type by.
        IMFAttributes* rawAttributes = nullptr;
        if (SUCCEEDED (bytes->QueryInterface (IID_PPV_ARGS (&rawAttributes))))
        {
            const ComHandle<IMFAttributes> attributes (rawAttributes);
            attributes->SetString (MF_BYTESTREAM_CONTENT_TYPE, L"audio/mpeg");
        }

        IMFSourceReader* rawReader = nullptr;
        if (FAILED (mf.createSourceReaderFromByteStream (bytes.get(), nullptr, &rawReader)))
            return false;
        sourceReader.reset (rawReader);

        const auto audio = (DWORD) MF_SOURCE_READER_FIRST_AUDIO_STREAM;
        sourceReader->SetStreamSelection ((DWORD) MF_SOURCE_READER_ALL_STREAMS, FALSE);
        if (FAILED (sourceReader->SetStreamSelection (audio, TRUE)))
            return false;

        IMFMediaType* rawRequest = nullptr;
        if (FAILED (mf.createMediaType (&rawRequest)))
            return false;
        const ComHandle<IMFMediaType> request (rawRequest);
        request->SetGUID (MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        request->SetGUID (MF_MT_SUBTYPE, MFAudioFormat_Float);
        if (FAILED (sourceReader->SetCurrentMediaType (audio, nullptr, request.get())))
            return false;

        IMFMediaType* rawDelivered = nullptr;
        if (FAILED (sourceReader->GetCurrentMediaType (audio, &rawDelivered)))
            return false;
        const ComHandle<IMFMediaType> delivered (rawDelivered);
        GUID subtype{};
        UINT32 channels = 0, rate = 0, bits = 0;
        if (FAILED (delivered->GetGUID (MF_MT_SUBTYPE, &subtype)) || subtype != MFAudioFormat_Float ||
            FAILED (delivered->GetUINT32 (MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
            FAILED (delivered->GetUINT32 (MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) ||
            FAILED (delivered->GetUINT32 (MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) || channels < 1 || rate < 1 ||
            bits != 32)
            return false;

        PROPVARIANT duration;
        PropVariantInit (&duration);
        const auto found = sourceReader->GetPresentationAttribute ((DWORD) MF_SOURCE_READER_MEDIASOURCE,
                                                                   MF_PD_DURATION, &duration);
        const bool known = SUCCEEDED (found) && duration.vt == VT_UI8;
        const ULONGLONG hundredsOfNanoseconds = known ? duration.uhVal.QuadPart : 0;
        PropVariantClear (&duration);
        if (!known)
            return false;

        sampleRate = (double) rate;
        numChannels = channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = (juce::int64) std::llround ((double) hundredsOfNanoseconds * rate / 1.0e7);
        position = 0;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Zeros wherever the decoder has nothing to give: past the end, or after a broken frame.
        initialiseComOnThisThread();
        pending.read (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, position,
                      [this] (juce::int64 sample) { return seekTo (sample); }, [this] { return decodeNext(); });
        return true;
    }

private:
    // Decodes the next piece into `pending`, with the file position of its first frame. False at the
    // end of the stream or on an error, after which the decoder stands nowhere until the next seek.
    bool decodeNext()
    {
        for (int attempts = 0; attempts < 64; ++attempts)
        {
            DWORD flags = 0;
            LONGLONG time = 0;
            IMFSample* rawSample = nullptr;
            if (FAILED (sourceReader->ReadSample ((DWORD) MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr,
                                                  &flags, &time, &rawSample)) ||
                (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0)
            {
                if (rawSample != nullptr)
                    rawSample->Release();
                position = -1;
                return false;
            }
            if (rawSample == nullptr)
                continue; // a gap or a format notice: nothing to hand on yet
            const ComHandle<IMFSample> sample (rawSample);

            IMFMediaBuffer* rawBuffer = nullptr;
            if (FAILED (sample->ConvertToContiguousBuffer (&rawBuffer)))
                continue;
            const ComHandle<IMFMediaBuffer> buffer (rawBuffer);
            BYTE* data = nullptr;
            DWORD bytes = 0;
            if (FAILED (buffer->Lock (&data, nullptr, &bytes)))
                continue;
            const auto frames = (size_t) bytes / (sizeof (float) * numChannels);
            std::memcpy (pending.replace ((int) numChannels, (int) frames), data,
                         frames * numChannels * sizeof (float));
            buffer->Unlock();

            pendingFirstFrame = std::llround ((double) time * sampleRate / 1.0e7);
            if (frames > 0)
                return true;
        }
        position = -1;
        return false;
    }

    // Seeks a little before the target (the decoder lands on a frame boundary at or before the time
    // it is given) and decodes up to the exact frame. A target the decoder cannot reach leaves zeros.
    bool seekTo (juce::int64 target)
    {
        pending.clear();
        position = -1;
        const double seconds = std::max (0.0, (double) target / sampleRate - 0.1);
        PROPVARIANT where;
        PropVariantInit (&where);
        where.vt = VT_I8;
        where.hVal.QuadPart = (LONGLONG) std::llround (seconds * 1.0e7);
        const bool moved = SUCCEEDED (sourceReader->SetCurrentPosition (GUID_NULL, where));
        PropVariantClear (&where);
        if (!moved)
            return false;

        while (decodeNext())
        {
            const auto end = pendingFirstFrame + pending.blockLength();
            if (end <= target)
                continue;
            if (pendingFirstFrame > target)
                return false; // the decoder overshot: this block stays silent
            pending.skip ((int) (target - pendingFirstFrame));
            position = target;
            return true;
        }
        return false;
    }

    ComHandle<IMFSourceReader> sourceReader;
    bool started = false;
    juce::int64 position = -1;
    DecodedFrames pending;
    juce::int64 pendingFirstFrame = 0;
};
} // namespace

juce::AudioFormatReader* MediaFoundationAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                      bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    // The reader's stream lives in the COM stream, which Media Foundation may hold a little longer
    // than the reader. When opening fails it goes back to a caller that kept it.
    auto* comStream = new InputStreamAsComStream (sourceStream);
    auto reader = std::make_unique<MediaFoundationReader>();
    const bool opened = reader->open (comStream);
    if (!opened)
    {
        reader.reset();
        if (!deleteStreamIfOpeningFails)
            comStream->handBack();
    }
    comStream->Release();
    return opened ? reader.release() : nullptr;
}
