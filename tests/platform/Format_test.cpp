/*
 * Pins the text Format builds from directives and typed arguments: a table of format, arguments
 * and wanted result first, then calls that must raise EConvertError instead of giving text.
 */
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <gtest/gtest.h>

using tw::Format;

TEST(Format, DirectivesAsTheEngineUsesThem)
{
    struct Case { const char* fmt; std::vector<tw::FormatArg> args; const char* want; };
    const Case cases[] = {
        {"%d", {7}, "7"},
        {"%.5d", {7}, "00007"},
        {"%.5d", {-7}, "-00007"},
        {"%.5d", {1234567}, "1234567"},
        {"%5d", {123}, "  123"},
        {"%-5d|", {123}, "123  |"},
        {"%s and %s", {"a", std::string("b")}, "a and b"},
        {"%.2s", {"abc"}, "ab"},
        {"%f", {1.5}, "1.50"},
        {"%.3f", {-0.25}, "-0.250"},
        {"%x", {255}, "FF"},
        {"%u", {-1}, "4294967295"},
        {"%e", {12345.0}, "1.23450000000000E+004"},
        {"%g", {0.5}, "0.5"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"100%%", {}, "100%"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%*d", {4, 7}, "   7"},
    };
    // The format is printed on failure because all rows share this one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.fmt, c.args.data(), c.args.size()), c.want) << c.fmt;
}

TEST(Format, MismatchedOrMissingArgumentsRaise)
{
    // Arguments keep their type: a text does not pass for %d, nor a number for %s.
    EXPECT_THROW(Format("%d", {"text"}), tw::EConvertError);
    EXPECT_THROW(Format("%s", {1}), tw::EConvertError);
    EXPECT_THROW(Format("%d %d", {1}), tw::EConvertError);
    // A lone percent sign has no type letter and raises, while %% above gives a percent sign.
    EXPECT_THROW(Format("%", {}), tw::EConvertError);
    EXPECT_THROW(Format("%q", {1}), tw::EConvertError);
}
