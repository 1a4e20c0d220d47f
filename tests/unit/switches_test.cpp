/*
 * Each row of a table gives arguments that are parsed in turn into one ScanOptions; the codes
 * returned and the flags left at the end are held against the row.
 */
#include <gtest/gtest.h>

#include "cli/switches.h"

namespace {

// The order w, q, l, r matters: Of and the last braces of each row fill these fields by position,
// not by name.
struct Flags {
    int w, q, l, r;
    bool operator==(const Flags&) const = default;
};

Flags Of(const ScanOptions& o) {
    return {o.bOverwrite, o.bQuiet, o.bCheckLeft, o.bCheckRight};
}

struct SwitchCase {
    std::vector<std::string> args;
    std::vector<int> results;
    Flags after;
    // GoogleTest finds this by argument-dependent lookup and shows a row as its arguments, such as
    // [/w/q][/w].
    friend void PrintTo(const SwitchCase& c, std::ostream* os) {
        for (const auto& a : c.args) *os << '[' << a << ']';
    }
};

class ParseSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ParseSwitchTest, ResultsAndFlags) {
    const SwitchCase& c = GetParam();
    // One set of options serves the whole row, so an earlier argument can change a later result:
    // after "/q" gives 2, "/Q" gives -1.
    ScanOptions opt;
    std::vector<int> results;
    for (const auto& a : c.args) results.push_back(ParseSwitch(a, opt));
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(Of(opt), c.after);
}

// In the row "/q", "/w/q" the second argument gives -1 and w stays 0: a repeated q does not let
// the w beside it through.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSwitchTest,
    ::testing::Values(
        // each switch alone, either case
        SwitchCase{{"/w"}, {1}, {1, 0, 0, 0}}, SwitchCase{{"/W"}, {1}, {1, 0, 0, 0}},
        SwitchCase{{"/q"}, {2}, {0, 1, 0, 0}}, SwitchCase{{"/Q"}, {2}, {0, 1, 0, 0}},
        SwitchCase{{"/l"}, {3}, {0, 0, 1, 0}}, SwitchCase{{"/L"}, {3}, {0, 0, 1, 0}},
        SwitchCase{{"/r"}, {4}, {0, 0, 0, 1}}, SwitchCase{{"/R"}, {4}, {0, 0, 0, 1}},
        // anywhere in the argument
        SwitchCase{{"xx/wyy"}, {1}, {1, 0, 0, 0}}, SwitchCase{{"--/Q--"}, {2}, {0, 1, 0, 0}},
        // the table's order decides between two in one argument
        SwitchCase{{"/w/q"}, {2}, {0, 1, 0, 0}}, SwitchCase{{"/l/r"}, {4}, {0, 0, 0, 1}},
        SwitchCase{{"/w/q", "/w"}, {2, 1}, {1, 1, 0, 0}},
        SwitchCase{{"/q", "/w/q"}, {2, -1}, {0, 1, 0, 0}},
        // given twice, in any case
        SwitchCase{{"/q", "/Q"}, {2, -1}, {0, 1, 0, 0}},
        SwitchCase{{"/r", "x/ry"}, {4, -1}, {0, 0, 0, 1}},
        // not switches
        SwitchCase{{"w"}, {-1}, {0, 0, 0, 0}}, SwitchCase{{"-w"}, {-1}, {0, 0, 0, 0}},
        SwitchCase{{"\\w"}, {-1}, {0, 0, 0, 0}}, SwitchCase{{""}, {-1}, {0, 0, 0, 0}},
        SwitchCase{{"/ w"}, {-1}, {0, 0, 0, 0}}, SwitchCase{{"/\xf7"}, {-1}, {0, 0, 0, 0}},
        // all four once, any order
        SwitchCase{{"/r", "/Q", "/w", "/L"}, {4, 2, 1, 3}, {1, 1, 1, 1}}));

} // namespace
