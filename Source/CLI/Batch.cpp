// batch: many commands on one connection. Lines are split into words like a
// shell's simple commands, but nothing is evaluated: no variables, globbing,
// pipes or redirections. Characters a shell would act on are refused unless
// quoted, so a line never silently means something other than it would at a
// prompt.

#include "CommandLine.h"
#include "Commands.h"
#include "UnitSession.h"

#include "Protocol/CleanText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace KarvellMk2
{
namespace Cli
{

namespace
{
    // Longer lines are refused (and not kept in memory): no command needs more.
    constexpr size_t maxLineLength = 64 * 1024;

    // Characters that would mean something other than themselves at a shell
    // prompt when not quoted.
    bool isShellSyntax (char c)
    {
        return std::strchr ("$`|;&<>()*?[{}", c) != nullptr;
    }

    // A tab is kept where it is quoted or escaped, as in a shell; every other
    // control character is refused wherever it stands.
    bool isRefusedControl (char c)
    {
        return ((unsigned char) c < 0x20 && c != '\t') || c == 0x7F;
    }

    std::string describe (char c)
    {
        return "'" + std::string (1, c) + "'";
    }
}

bool splitBatchLine (const std::string& line, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::string word;
    bool inWord = false; // also true for a word of empty quotes
    const size_t size = line.size();

    for (size_t i = 0; i < size; ++i)
    {
        const char c = line[i];
        if (c == ' ' || c == '\t')
        {
            if (inWord)
                words.push_back (std::move (word));
            word.clear();
            inWord = false;
            continue;
        }
        if (c == '#' && ! inWord)
            break; // a comment, as in a shell: only at the start of a word
        inWord = true;

        if (c == '\'')
        {
            const size_t close = line.find ('\'', i + 1);
            if (close == std::string::npos)
            {
                error = "unterminated single quote";
                return false;
            }
            for (size_t k = i + 1; k < close; ++k)
                if (((unsigned char) line[k] < 0x20 && line[k] != '\t') || line[k] == 0x7F)
                {
                    error = "control character in the line";
                    return false;
                }
            word.append (line, i + 1, close - i - 1);
            i = close;
            continue;
        }
        if (c == '"')
        {
            for (++i;; ++i)
            {
                if (i >= size)
                {
                    error = "unterminated double quote";
                    return false;
                }
                const char d = line[i];
                if (d == '"')
                    break;
                if (d == '\\' && i + 1 < size && std::strchr ("\"\\$`", line[i + 1]) != nullptr)
                {
                    word += line[++i];
                    continue;
                }
                if (d == '$' || d == '`')
                {
                    error = describe (d) + " inside double quotes would be expanded by a shell; a batch does not "
                            "(write \\" + std::string (1, d) + " or use single quotes)";
                    return false;
                }
                if (((unsigned char) d < 0x20 && d != '\t') || d == 0x7F)
                {
                    error = "control character in the line";
                    return false;
                }
                word += d;
            }
            continue;
        }
        if (c == '\\')
        {
            if (i + 1 >= size)
            {
                error = "a line cannot end with '\\' (a batch has one command per line)";
                return false;
            }
            // An escaped control character is still one: refused as it is when quoted.
            if (isRefusedControl (line[i + 1]))
            {
                error = "control character in the line";
                return false;
            }
            word += line[++i];
            continue;
        }
        if (isShellSyntax (c) || (c == '~' && word.empty()))
        {
            error = describe (c) + " is shell syntax, which a batch does not run; quote it to mean the character itself";
            return false;
        }
        if ((unsigned char) c < 0x20 || c == 0x7F)
        {
            error = "control character in the line";
            return false;
        }
        word += c;
    }
    if (inWord)
        words.push_back (std::move (word));
    return true;
}

namespace
{
    // Reads one line without its line feed (and a carriage return before it).
    // False at the end of the input. A line longer than maxLineLength is
    // read to its end but not kept: `tooLong` is set.
    bool readLine (std::FILE* in, std::string& line, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        bool any = false;
        for (int c; (c = std::getc (in)) != EOF;)
        {
            any = true;
            if (c == '\n')
                break;
            if (line.size() < maxLineLength)
                line += (char) c;
            else
                tooLong = true;
        }
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        return any;
    }

    std::string trimmed (const std::string& text)
    {
        const auto first = text.find_first_not_of (" \t");
        if (first == std::string::npos)
            return {};
        return text.substr (first, text.find_last_not_of (" \t") - first + 1);
    }

    // How one line went, for the person (stderr) and for --json (stdout).
    void reportLine (const Invocation& inv, long number, const std::string& text, int code, const std::string& output,
                     const std::string& failure)
    {
        if (code != exitSuccess)
        {
            // The line as read, but never a control character on the terminal.
            const std::string shown = Veltrinox::cleanText (text);
            const std::string why = failure.empty() ? std::string ("failed") : failure;
            fail (code, "line " + std::to_string (number) + " (" + shown + "): " + why);
        }
        if (inv.global.json)
        {
            JsonWriter json;
            json.beginObject();
            json.key ("line").value ((int64_t) number);
            json.key ("command").value (text);
            json.key ("exitCode").value (code);
            if (code == exitSuccess)
            {
                json.key ("output");
                const std::string data = JsonWriter::oneLine (output);
                if (data.empty())
                    json.null();
                else
                    json.raw (data);
            }
            else
            {
                json.key ("error").value (failure);
            }
            json.endObject();
            print (JsonWriter::oneLine (json.text()) + "\n");
        }
        std::fflush (stdout); // whoever reads the other end sees each line as it is done
    }
}

int runBatch (Invocation& inv)
{
    const bool keepGoing = inv.hasOption ("keep-going");
    const bool fromStdin = inv.arguments.empty() || inv.arguments[0] == "-";

    std::FILE* in = stdin;
    if (! fromStdin)
    {
        const std::string& path = inv.arguments[0];
        // Not only regular files: `batch <(make-commands)` hands over a pipe.
        struct stat info {};
        if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            return fail (exitFailure, "Is a folder: '" + path + "'");
        in = std::fopen (path.c_str(), "r");
        if (in == nullptr)
            return fail (exitFailure, "Cannot open '" + path + "': " + std::strerror (errno));
    }

    int result = exitSuccess;
    {
        SharedUnit unit (inv.global);
        std::string line;
        bool tooLong = false;
        for (long number = 1; readLine (in, line, tooLong); ++number)
        {
            const std::string text = trimmed (line);
            std::vector<std::string> words;
            std::string output, failure;
            int code = exitSuccess;

            if (tooLong)
            {
                code = exitUsage;
                failure = "line longer than " + std::to_string (maxLineLength) + " bytes";
            }
            else if (text.find ('\0') != std::string::npos)
            {
                code = exitUsage;
                failure = "control character in the line";
            }
            else if (! splitBatchLine (text, words, failure))
            {
                code = exitUsage;
            }
            else if (words.empty())
            {
                continue; // blank, or a comment
            }
            else
            {
                OutputRedirect redirect (inv.global.json ? &output : nullptr, &failure);
                code = runBatchLine (words, inv.global, unit);
            }

            reportLine (inv, number, tooLong ? text.substr (0, 80) + "..." : text, code, output, failure);
            if (code != exitSuccess)
            {
                if (! keepGoing)
                {
                    result = code;
                    break;
                }
                result = exitFailure;
            }
        }
        if (std::ferror (in) != 0)
            result = fail (exitFailure, "Cannot read the batch " + (fromStdin ? std::string ("from standard input")
                                                                             : "'" + inv.arguments[0] + "'"));
    } // the shared unit is let go (and the demo unit saved) before the program ends

    if (in != stdin)
        std::fclose (in);
    return result;
}

} // namespace Cli
} // namespace KarvellMk2
