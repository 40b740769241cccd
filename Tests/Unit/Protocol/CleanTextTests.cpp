/*
 * Checks the text cleaner against a table of cases, each naming its input and expected output.
 * Every control character and every byte that is not part of a valid UTF-8 sequence becomes '?',
 * and everything else passes through unchanged. Each case runs through both the copying form and
 * the in-place form. A second test checks that log lines and failure messages go through the same
 * cleaning.
 */
#include "Protocol/CleanText.h"
#include "Protocol/VeltrinoxResult.h"

#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using Veltrinox::cleanText;

namespace
{
struct CleanCase
{
    const char* name;
    std::string text;
    std::string cleaned;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo (const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanTextTest : public ::testing::TestWithParam<CleanCase>
{
};

TEST_P (CleanTextTest, ReplacesControlsAndInvalidBytesKeepsTheRest)
{
    const auto& c = GetParam();
    EXPECT_EQ (cleanText (c.text), c.cleaned);

    // The in-place form gives the same, never longer, and ends it with a zero.
    std::string buffer = c.text + "#";
    const size_t length = Veltrinox::cleanTextInPlace (buffer.data(), c.text.size());
    EXPECT_EQ (buffer.substr (0, length), c.cleaned);
    // The zero is checked only when the result shrank: at equal length, buffer[length] is the '#'
    // past the input.
    if (length < c.text.size())
    {
        EXPECT_EQ (buffer[length], '\0');
    }
}

INSTANTIATE_TEST_SUITE_P (
    Texts, CleanTextTest,
    ::testing::Values (
        CleanCase { "empty", "", "" },
        CleanCase { "plain", "Lead 7 (live) ~!@#$%^&*", "Lead 7 (live) ~!@#$%^&*" },
        CleanCase { "letters_of_other_scripts", "Crunch — Ölfeld 日本 🎸", "Crunch — Ölfeld 日本 🎸" },
        CleanCase { "c0_escape_sequence", "a\x1b[2Jb", "a?[2Jb" },
        CleanCase { "tab_newline_return_bell_nul", std::string ("a\tb\nc\rd\x07" "e\0f", 11), "a?b?c?d?e?f" },
        CleanCase { "del", "a\x7f" "b", "a?b" },
        CleanCase { "c1_controls_first_last", "a\xc2\x80" "b\xc2\x9b" "c\xc2\x9f" "d", "a?b?c?d" },
        CleanCase { "just_past_c1_kept", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9" }, // no-break space, copyright sign
        CleanCase { "lone_continuation", "a\x80" "b", "a?b" },
        CleanCase { "invalid_lead_bytes", "\xc0\xc1\xf5\xff", "????" },
        CleanCase { "overlong_slash", "\xc0\xaf", "??" },
        CleanCase { "overlong_three_byte", "\xe0\x80\xaf", "???" },
        CleanCase { "surrogate", "\xed\xa0\x80", "???" },
        CleanCase { "above_unicode", "\xf4\x90\x80\x80", "????" },
        CleanCase { "cut_short_at_end", "ok\xe2\x80", "ok??" },
        CleanCase { "cut_short_before_ascii", "\xe2\x80" "x", "??x" },
        CleanCase { "largest_code_point_kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Every log line is cleaned: messages quote names and replies from outside.
TEST (CleanText, LogLinesNeverCarryAControlCharacter)
{
    LogCapture log;
    // The argument carries an escape, a bell and a C1 control; each becomes '?' while the em dash
    // survives.
    Veltrinox::logMessage (Veltrinox::LogLevel::Info, "Unit name '%s'", "Clean\x1b]0;x\x07\xc2\x9b — ok");
    VELTRINOX_FAIL ("Failed on '%s'", "bad\xff\n");
    ASSERT_EQ (log.lines().size(), 2u);
    EXPECT_EQ (log.lines()[0], "INFO: Unit name 'Clean?]0;x?? — ok'");
    EXPECT_NE (log.lines()[1].find ("Failed on 'bad?" "?'"), std::string::npos) << log.lines()[1];
}
} // namespace
