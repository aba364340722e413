/*
 * Finds a function's bounds by asking the unwinder for the record that covers an address, then
 * decoding just enough of it by hand. The look-up yields the start, but the length has to be read
 * from the record, and its width is known only from the common entry the record points back to. An
 * unfamiliar encoding gives up rather than guesses.
 */
#include "FrameRecord.h"

#include <cstring>

// The unwinder's own look-up of a function's call frame record.
struct DorvelEhBases {
    void* tbase;
    void* dbase;
    void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, DorvelEhBases* bases);

namespace dorvel {

namespace {

uint32_t Read32(const uint8_t* p)
{
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Bytes with the high bit set continue the number; p ends just past the last one.
void SkipLeb128(const uint8_t*& p)
{
    while (*p++ & 0x80) {
    }
}

// Bytes of a fixed-size pointer encoding (DW_EH_PE_*), 0 for any other.
size_t EncodedSize(uint8_t encoding)
{
    switch (encoding & 0x0F) {
    case 0x00: return sizeof(void*);
    case 0x02: case 0x0A: return 2;
    case 0x03: case 0x0B: return 4;
    case 0x04: case 0x0C: return 8;
    default: return 0;
    }
}

// How a common information entry encodes its functions' addresses, or -1.
int FdeEncoding(const uint8_t* cie)
{
    // This length marks the 64-bit format, whose fields lie at other offsets than those read
    // below.
    if (Read32(cie) == 0xFFFFFFFFu)
        return -1;
    const uint8_t* p = cie + 8;
    const uint8_t version = *p++;
    const char* augmentation = reinterpret_cast<const char*>(p);
    p += std::strlen(augmentation) + 1;
    if (augmentation[0] == 'e' && augmentation[1] == 'h')
        p += sizeof(void*);
    SkipLeb128(p); // code alignment
    SkipLeb128(p); // data alignment
    if (version == 1)
        ++p;
    else
        SkipLeb128(p);
    if (augmentation[0] != 'z')
        return 0x00;
    // The size of the augmentation data; its fields then follow in the order of the letters, so
    // each one before 'R' must be stepped over exactly.
    SkipLeb128(p);
    for (const char* a = augmentation + 1; *a; ++a) {
        switch (*a) {
        case 'R':
            return *p;
        case 'P': {
            const size_t size = EncodedSize(*p++);
            if (size == 0)
                return -1;
            p += size;
            break;
        }
        case 'L':
            ++p;
            break;
        case 'S': case 'B': case 'G':
            break;
        default:
            return -1;
        }
    }
    return 0x00;
}

} // namespace

bool FunctionAround(const void* address, CodeRange& range)
{
    DorvelEhBases bases {};
    const auto* fde = static_cast<const uint8_t*>(_Unwind_Find_FDE(const_cast<void*>(address), &bases));
    if (!fde || Read32(fde) == 0xFFFFFFFFu)
        return false;
    const uint8_t* p = fde + 4;
    const int encoding = FdeEncoding(p - Read32(p));
    const size_t size = encoding < 0 ? 0 : EncodedSize(static_cast<uint8_t>(encoding));
    if (size == 0)
        return false;
    p += 4 + size; // the start is in bases.func already
    // Zeroed first, since fewer than 8 bytes may be copied. Encoding 0x1B has low bits 0x0B, so
    // size is 4 and the length is read at fde + 12.
    uint64_t length = 0;
    std::memcpy(&length, p, size); // little-endian, as everywhere this runs
    range.Begin = reinterpret_cast<uintptr_t>(bases.func);
    range.End = range.Begin + length;
    const auto at = reinterpret_cast<uintptr_t>(address);
    return range.Begin <= at && at < range.End;
}

} // namespace dorvel
