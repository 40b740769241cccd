/*
 * Sends data to stdout and failures to stderr unless an OutputRedirect has set the file-scope
 * pointers. While they are set, data is appended to the caller's string and only the first failure
 * line is kept. The progress bar draws only on a terminal, and the table formatter pads cleaned
 * cells into columns.
 */
#include "Cli.h"

#include "Protocol/CleanText.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace KarvellMk2
{
namespace Cli
{

const std::string* Invocation::option (const std::string& name) const
{
    // Searches from the back, so an option given twice yields its last value, e.g. --out a --out b
    // gives b.
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

namespace
{
    std::string* dataRedirect = nullptr;    // OutputRedirect's; main thread only
    std::string* failureRedirect = nullptr; // OutputRedirect's; main thread only
}

OutputRedirect::OutputRedirect (std::string* data, std::string* failure)
{
    dataRedirect = data;
    failureRedirect = failure;
}

OutputRedirect::~OutputRedirect()
{
    // Set back to null, not to earlier values, which is why redirects are not nested.
    dataRedirect = nullptr;
    failureRedirect = nullptr;
}

int fail (int code, const std::string& message)
{
    // One line, whatever the message holds, and never a control character:
    // messages quote file names, words of a batch and names from the unit.
    std::string text = message;
    std::replace (text.begin(), text.end(), '\n', ' ');
    const std::string line = Veltrinox::cleanText (text);
    if (failureRedirect != nullptr)
    {
        if (failureRedirect->empty()) // the first one says why; later ones follow from it
            *failureRedirect = line;
        return code;
    }
    std::fprintf (stderr, "%s: %s\n", programName, line.c_str());
    std::fflush (stderr);
    return code;
}

int usageError (const Command* command, const std::string& message)
{
    fail (exitUsage, message);
    if (failureRedirect != nullptr)
        return exitUsage;
    if (command != nullptr)
        std::fprintf (stderr, "Try '%s %s --help' for more information.\n", programName, command->name);
    else
        std::fprintf (stderr, "Try '%s --help' for more information.\n", programName);
    return exitUsage;
}

void print (const std::string& text)
{
    if (dataRedirect != nullptr)
    {
        *dataRedirect += text;
        return;
    }
    std::fwrite (text.data(), 1, text.size(), stdout);
}

void printJson (const JsonWriter& json)
{
    print (json.text());
}

ProgressBar::ProgressBar (std::string label)
    : _label (std::move (label)), _shown (::isatty (STDERR_FILENO) == 1)
{
}

ProgressBar::~ProgressBar()
{
    std::lock_guard<std::mutex> hold (_lock);
    // Ends the line only when something was drawn and finish() has not already ended it.
    if (_shown && _lastPercent >= 0 && ! _finished)
        std::fputs ("\n", stderr);
}

void ProgressBar::update (double fraction)
{
    std::lock_guard<std::mutex> hold (_lock);
    if (! _shown || _finished)
        return;
    // Clamped, then truncated: 0.996 gives 99, and only a change of whole percent redraws.
    const int percent = (int) (std::clamp (fraction, 0.0, 1.0) * 100.0);
    if (percent == _lastPercent)
        return;
    _lastPercent = percent;
    constexpr int width = 30;
    // 50 % fills 15 of the 30 cells.
    const int filled = percent * width / 100;
    // The carriage return goes back to the line start, so each draw overwrites the last.
    std::fprintf (stderr, "\r%s [%s%s] %3d%%", _label.c_str(), std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), '.').c_str(), percent);
    std::fflush (stderr);
}

void ProgressBar::finish()
{
    // Called before this function takes the lock, since update takes it itself and std::mutex is
    // not recursive.
    update (1.0);
    std::lock_guard<std::mutex> hold (_lock);
    if (_shown && ! _finished)
        std::fputs ("\n", stderr);
    _finished = true;
}

std::string formatTable (const std::vector<std::vector<std::string>>& rows)
{
    // Cells hold names from the unit and from files: cleaned before they are measured.
    std::vector<std::vector<std::string>> cells (rows);
    for (auto& row : cells)
        for (auto& cell : row)
            cell = Veltrinox::cleanText (cell);

    std::vector<size_t> widths;
    for (const auto& row : cells)
    {
        // Rows may differ in length; widths grows to the longest row seen.
        widths.resize (std::max (widths.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max (widths[c], row[c].size());
    }
    std::string out;
    for (const auto& row : cells)
    {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c)
        {
            line += row[c];
            // The last cell gets no padding, so lines carry no trailing spaces; others are padded
            // to the column width plus two, e.g. a 3-character cell in a 5-wide column gets 4
            // spaces.
            if (c + 1 < row.size())
                line += std::string (widths[c] - row[c].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

} // namespace Cli
} // namespace KarvellMk2
