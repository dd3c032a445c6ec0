#include "engine/TuningSysex.h"

#include <array>

namespace
{
constexpr std::uint8_t sysexStart = 0xf0;
constexpr std::uint8_t sysexEnd = 0xf7;
constexpr std::uint8_t nonRealTime = 0x7e;
constexpr std::uint8_t realTime = 0x7f;
constexpr std::uint8_t tuningStandard = 0x08;

// Sub-IDs of the tuning messages.
constexpr std::uint8_t bulkDump = 0x01;
constexpr std::uint8_t singleNote = 0x02;
constexpr std::uint8_t singleNoteWithBank = 0x07;
constexpr std::uint8_t scaleOctaveOneByte = 0x08;
constexpr std::uint8_t scaleOctaveTwoBytes = 0x09;

constexpr int bulkDumpNameBytes = 16;
constexpr int bulkDumpSize = 6 + bulkDumpNameBytes + 3 * TuningTable::numKeys + 2;
constexpr int scaleOctaveOneByteSize = 8 + 12 + 1;
constexpr int scaleOctaveTwoBytesSize = 8 + 24 + 1;

constexpr double fractionSteps = 16384.0; // the 14-bit fraction of a semitone
constexpr int oneByteCentre = 64;         // 1-byte offsets: cents above or below this
constexpr int twoByteCentre = 8192;       // 2-byte offsets: 8192 steps per 100 cents either way

bool isDataByte (std::uint8_t byte)
{
    return byte < 0x80;
}

// A key's pitch as the three bytes give it: the semitone, then 14 bits of a semitone above it.
// 7F 7F 7F means "leave this key alone".
bool readPitch (const std::uint8_t* bytes, float& pitch)
{
    if (bytes[0] == 0x7f && bytes[1] == 0x7f && bytes[2] == 0x7f)
        return false;
    pitch = (float) (bytes[0] + (double) ((bytes[1] << 7) | bytes[2]) / fractionSteps);
    return true;
}

// Key and pitch pairs after `first`: `count` of them, each four bytes.
bool applySingleNotes (const std::uint8_t* data, int size, int first, TuningTable& table)
{
    const int count = data[first - 1];
    if (size != first + 4 * count + 1)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const auto* change = data + first + 4 * i;
        float pitch = 0.0f;
        if (readPitch (change + 1, pitch))
            table.setPitch (change[0], pitch);
    }
    return count > 0;
}

bool applyBulkDump (const std::uint8_t* data, int size, TuningTable& table)
{
    if (size != bulkDumpSize)
        return false;
    // The checksum is the exclusive or of every byte from the 0x7E on, kept to seven bits.
    std::uint8_t checksum = 0;
    for (int i = 1; i < size - 2; ++i)
        checksum ^= data[i];
    if ((checksum & 0x7f) != data[size - 2])
        return false;
    const auto* pitches = data + 6 + bulkDumpNameBytes;
    for (int key = 0; key < TuningTable::numKeys; ++key)
    {
        float pitch = 0.0f;
        if (readPitch (pitches + 3 * key, pitch))
            table.setPitch (key, pitch);
    }
    return true;
}

// Twelve offsets from equal temperament in cents, one per pitch class from C, for every octave.
bool applyScaleOctave (const std::uint8_t* data, int size, bool twoBytes, TuningTable& table)
{
    if (size != (twoBytes ? scaleOctaveTwoBytesSize : scaleOctaveOneByteSize))
        return false;
    // Three bytes of channel bits: a message for no channel at all tunes nothing.
    if ((data[5] | data[6] | data[7]) == 0)
        return false;
    std::array<double, 12> cents{};
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
    {
        const auto* value = data + 8 + (twoBytes ? 2 * pitchClass : pitchClass);
        cents[(size_t) pitchClass] = twoBytes ? (((value[0] << 7) | value[1]) - twoByteCentre) * 100.0 / twoByteCentre
                                              : (double) (value[0] - oneByteCentre);
    }
    for (int key = 0; key < TuningTable::numKeys; ++key)
        table.setPitch (key, (float) (key + cents[(size_t) (key % 12)] / 100.0));
    return true;
}
} // namespace

bool TuningSysex::apply (const std::uint8_t* data, int size, TuningTable& table)
{
    // The universal header: F0, real-time or not, a device (any: the instrument answers them all),
    // the tuning standard, the message's sub-ID; and F7 at the very end, with data bytes in between.
    if (data == nullptr || size < 6 || data[0] != sysexStart || data[size - 1] != sysexEnd)
        return false;
    for (int i = 1; i < size - 1; ++i)
        if (!isDataByte (data[i]))
            return false;
    if ((data[1] != nonRealTime && data[1] != realTime) || data[3] != tuningStandard)
        return false;

    const bool isRealTime = data[1] == realTime;
    switch (data[4])
    {
        case singleNote: // F0 7F dd 08 02 program count [key xx yy zz]... F7
            return isRealTime && size >= 8 && applySingleNotes (data, size, 7, table);
        case singleNoteWithBank: // F0 7E/7F dd 08 07 bank program count [key xx yy zz]... F7
            return size >= 9 && applySingleNotes (data, size, 8, table);
        case bulkDump: // F0 7E dd 08 01 program name[16] [xx yy zz]*128 checksum F7
            return !isRealTime && applyBulkDump (data, size, table);
        case scaleOctaveOneByte: // F0 7E/7F dd 08 08 ff gg hh [ss]*12 F7
            return applyScaleOctave (data, size, false, table);
        case scaleOctaveTwoBytes: // F0 7E/7F dd 08 09 ff gg hh [ss tt]*12 F7
            return applyScaleOctave (data, size, true, table);
        default:
            return false;
    }
}
