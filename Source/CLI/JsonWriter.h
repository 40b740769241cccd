#pragma once

// A small streaming JSON writer for the command-line tool's --json output.
// It produces one well-formed document: commas, nesting and string escaping
// are its business, so no command ever assembles JSON text by hand.

#include <cstdint>
#include <string>
#include <vector>

namespace KarvellMk2
{
namespace Cli
{

class JsonWriter
{
public:
    JsonWriter() = default;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // The next value's key; only inside an object.
    JsonWriter& key (const std::string& name);

    void value (const std::string& text);
    void value (const char* text); // null pointer writes null
    void value (bool flag);
    void value (int64_t number);
    void value (int number) { value ((int64_t) number); }
    void value (uint32_t number) { value ((int64_t) number); }
    // Shortest text that reads back as the same double; NaN and infinities,
    // which JSON cannot express, become null.
    void value (double number);
    // A stored single-precision value: the shortest text that reads back as
    // the same float, so 0.3f prints as 0.3 and not 0.300000011920929.
    void value (float number);
    void null();
    // A complete JSON value made by another writer (one line, see oneLine),
    // written as it is.
    void raw (const std::string& json);

    // The document so far, with a final line feed once it is complete.
    std::string text() const;

    // A JSON string literal (quotes included). Control characters are escaped,
    // and bytes that are not valid UTF-8 (names read from a unit or a file can
    // hold any byte) become U+FFFD so the output always decodes.
    static std::string quote (const std::string& text);

    // A document of this writer on one line, without its final line feed:
    // {"name": "EchoDelay", "id": 71}. Strings never hold a raw line break
    // (quote escapes them), so every line break in the text is layout.
    static std::string oneLine (const std::string& text);

    // The shortest text that reads back as the same float ("0.3"), as value(float) writes it.
    static std::string floatText (float number);

private:
    void beforeValue();
    void newLine();

    struct Level
    {
        bool isObject;
        bool empty = true;
    };

    std::string _out;
    std::vector<Level> _levels;
    bool _keyPending = false;
};

} // namespace Cli
} // namespace KarvellMk2
