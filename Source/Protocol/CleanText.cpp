#include "CleanText.h"

#include <cstdint>

namespace Veltrinox
{

namespace
{
    // Length of the well-formed UTF-8 sequence at `p` (1..4), or 0 when the
    // byte there does not start one.
    size_t sequenceLength (const unsigned char* p, size_t left) noexcept
    {
        const unsigned char b0 = p[0];
        if (b0 < 0x80)
            return 1;
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF)
            length = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF)
        {
            length = 3;
            if (b0 == 0xE0)
                low = 0xA0; // overlong
            else if (b0 == 0xED)
                high = 0x9F; // surrogates
        }
        else if (b0 >= 0xF0 && b0 <= 0xF4)
        {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90; // overlong
            else if (b0 == 0xF4)
                high = 0x8F; // above U+10FFFF
        }
        else
            return 0; // a continuation byte, C0/C1 (overlong) or F5..FF
        if (left < length || p[1] < low || p[1] > high)
            return 0;
        for (size_t i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return 0;
        return length;
    }
} // namespace

size_t cleanTextInPlace (char* text, size_t length) noexcept
{
    auto* bytes = reinterpret_cast<unsigned char*> (text);
    size_t out = 0;
    for (size_t in = 0; in < length;)
    {
        const size_t n = sequenceLength (bytes + in, length - in);
        const bool control = n == 1 ? (bytes[in] < 0x20 || bytes[in] == 0x7F)
                                    : (n == 2 && bytes[in] == 0xC2 && bytes[in + 1] <= 0x9F); // U+0080..U+009F
        if (n == 0 || control)
        {
            bytes[out++] = '?';
            in += n == 0 ? 1 : n;
            continue;
        }
        for (size_t i = 0; i < n; ++i) // out <= in: copying forward never overtakes the reading
            bytes[out++] = bytes[in++];
    }
    if (out < length)
        text[out] = '\0';
    return out;
}

std::string cleanText (std::string_view text)
{
    std::string cleaned (text);
    cleaned.resize (cleanTextInPlace (cleaned.data(), cleaned.size()));
    return cleaned;
}

} // namespace Veltrinox
