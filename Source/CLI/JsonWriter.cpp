/*
 * Builds indented JSON text in one string. A stack of levels records whether each open object or
 * array has had a member yet, which decides whether a comma goes before the next one. A
 * pending-key flag lets the value written after key() stay on the key's line. Strings pass through
 * quote, which checks UTF-8 and escapes control characters, and numbers are written in their
 * shortest form that reads back exactly. Calls must nest: every begin needs its matching end, and
 * each key must be followed by exactly one value.
 */
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace KarvellMk2
{
namespace Cli
{

namespace
{
    // Length of the valid UTF-8 sequence at text[i], or 0 when it is not one
    // (overlong forms, surrogates and code points past U+10FFFF included).
    size_t utf8SequenceLength (const std::string& text, size_t i)
    {
        const auto byte = [&] (size_t k) { return (unsigned char) text[k]; };
        const unsigned char lead = byte (i);
        size_t length;
        uint32_t codePoint;
        if (lead < 0x80)
            return 1;
        // Lead bytes C0, C1 and F5-FF are refused here: C0 and C1 could only start overlong
        // two-byte forms, and F5 and above would pass U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) { length = 2; codePoint = lead & 0x1Fu; }
        else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; codePoint = lead & 0x0Fu; }
        else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; codePoint = lead & 0x07u; }
        else return 0;

        // A sequence cut short by the end of the string is invalid, so its lead byte is later
        // replaced on its own.
        if (i + length > text.size())
            return 0;
        for (size_t k = 1; k < length; ++k)
        {
            if ((byte (i + k) & 0xC0u) != 0x80u)
                return 0;
            codePoint = (codePoint << 6) | (byte (i + k) & 0x3Fu);
        }
        // The decoded value is checked as well: E0 80 80 decodes to 0, under 0x800, so it is
        // refused as overlong; ED A0 80 gives U+D800, a surrogate; F4 90 80 80 gives 0x110000,
        // past the range.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000)
            || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return 0;
        return length;
    }
}

std::string JsonWriter::quote (const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();)
    {
        const unsigned char c = (unsigned char) text[i];
        const size_t length = utf8SequenceLength (text, i);
        if (length == 0)
        {
            out += "\xEF\xBF\xBD"; // U+FFFD for the stray byte
            ++i;
            continue;
        }
        if (length == 2 && c == 0xC2 && (unsigned char) text[i + 1] <= 0x9F)
        {
            // A C1 control: escaped, so that no terminal showing the JSON acts on it.
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned char) text[i + 1]);
            out += escaped;
            i += length;
            continue;
        }
        // Valid multibyte characters other than C1 controls are copied as raw UTF-8, not escaped.
        if (length > 1)
        {
            out.append (text, i, length);
            i += length;
            continue;
        }
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // DEL is escaped along with the C0 controls, which have no short escape of their
                // own.
                if (c < 0x20 || c == 0x7F)
                {
                    char escaped[8];
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
                    out += escaped;
                }
                else
                {
                    out += (char) c;
                }
        }
        ++i;
    }
    return out + "\"";
}

void JsonWriter::newLine()
{
    _out += '\n';
    _out.append (_levels.size() * 2, ' ');
}

void JsonWriter::beforeValue()
{
    // The value after key() continues the key's line, because key already wrote the comma and the
    // line break.
    if (_keyPending)
    {
        _keyPending = false;
        return;
    }
    if (! _levels.empty())
    {
        if (! _levels.back().empty)
            _out += ',';
        _levels.back().empty = false;
        newLine();
    }
}

JsonWriter& JsonWriter::key (const std::string& name)
{
    if (! _levels.empty())
    {
        if (! _levels.back().empty)
            _out += ',';
        _levels.back().empty = false;
    }
    // key always starts a new line, indented two spaces per open level.
    newLine();
    _out += quote (name);
    _out += ": ";
    _keyPending = true;
    return *this;
}

void JsonWriter::beginObject()
{
    beforeValue();
    _out += '{';
    // The new level starts with no members, so its first member gets no comma.
    _levels.push_back ({ true });
}

void JsonWriter::beginArray()
{
    beforeValue();
    _out += '[';
    _levels.push_back ({ false });
}

void JsonWriter::endObject()
{
    const bool empty = _levels.back().empty;
    _levels.pop_back();
    // An empty container closes on its own line, giving {} or [].
    if (! empty)
        newLine();
    _out += '}';
}

void JsonWriter::endArray()
{
    endObject(); // the same layout; only the bracket differs
    // Arrays use the same layout, so only the closing character is swapped.
    _out.back() = ']';
}

void JsonWriter::value (const std::string& text)
{
    beforeValue();
    _out += quote (text);
}

void JsonWriter::value (const char* text)
{
    if (text == nullptr)
        return null();
    value (std::string (text));
}

void JsonWriter::value (bool flag)
{
    beforeValue();
    _out += flag ? "true" : "false";
}

void JsonWriter::value (int64_t number)
{
    beforeValue();
    _out += std::to_string (number);
}

void JsonWriter::value (double number)
{
    if (! std::isfinite (number))
        return null();
    beforeValue();
    // The shortest of %.15g/%.17g that reads back exactly.
    char text[32];
    std::snprintf (text, sizeof (text), "%.15g", number);
    // For example, 0.1 prints as 0.1 at 15 digits and reads back equal; a value that does not read
    // back equal falls back to 17 digits, which always round-trips a double.
    if (std::strtod (text, nullptr) != number)
        std::snprintf (text, sizeof (text), "%.17g", number);
    _out += text;
}

std::string JsonWriter::floatText (float number)
{
    char text[32];
    // Nine significant digits always round-trip a float, so the loop ends by 9 at worst; 0.3f
    // stops at 6 digits with "0.3".
    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) number);
        if (std::strtof (text, nullptr) == number)
            break;
    }
    return text;
}

void JsonWriter::value (float number)
{
    if (! std::isfinite (number))
        return null();
    beforeValue();
    _out += floatText (number);
}

void JsonWriter::null()
{
    beforeValue();
    _out += "null";
}

void JsonWriter::raw (const std::string& json)
{
    beforeValue();
    _out += json;
}

std::string JsonWriter::oneLine (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\n')
        {
            out += text[i];
            continue;
        }
        // Drops the indentation after each line break, and a comma with more text after it gets
        // one space, so {\n  "a": 1,\n  "b": 2\n} becomes {"a": 1, "b": 2}.
        while (i + 1 < text.size() && text[i + 1] == ' ')
            ++i; // the indentation
        if (! out.empty() && out.back() == ',' && i + 1 < text.size())
            out += ' ';
    }
    return out;
}

std::string JsonWriter::text() const
{
    // The final line feed is added only once every level is closed and something has been written.
    return _levels.empty() && ! _out.empty() ? _out + "\n" : _out;
}

} // namespace Cli
} // namespace KarvellMk2
