#include "kestrel/session/progress_model.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ProgressModelTest, StartsAsANewBarDoes) {
    const ProgressModel bar;
    EXPECT_EQ(bar.Maximum(), 100u);
    EXPECT_EQ(bar.Position(), 0u);
    EXPECT_EQ(bar.Step(), 10u);
}

TEST(ProgressModelTest, RangeKeepsSixteenBitsAndHoldsThePositionInside) {
    struct Row {
        unsigned position;
        unsigned maximum;
        unsigned expectedMaximum;
        unsigned expectedPosition;
    };
    constexpr std::array rows{
        Row{50, 20, 20, 20},          // a smaller range pulls the position back to its end
        Row{50, 200, 200, 50},        // a larger one keeps it
        Row{50, 65536, 0, 0},         // 65536 is 0 in 16 bits
        Row{70, 65536 + 80, 80, 70},  // only the low 16 bits count
        Row{100, 65535, 65535, 100},
    };
    for (const auto& [position, maximum, expectedMaximum, expectedPosition] : rows) {
        ProgressModel bar;
        bar.SetPosition(position);
        bar.SetRange(maximum);
        EXPECT_EQ(bar.Maximum(), expectedMaximum) << maximum;
        EXPECT_EQ(bar.Position(), expectedPosition) << position << " in " << maximum;
    }
}

TEST(ProgressModelTest, PositionBeyondTheEndStopsAtTheEnd) {
    ProgressModel bar;
    bar.SetRange(20);
    bar.SetPosition(21);
    EXPECT_EQ(bar.Position(), 20u);
    bar.SetPosition(7);
    EXPECT_EQ(bar.Position(), 7u);
}

TEST(ProgressModelTest, StepStartsOverFromTheBeginningPastTheEnd) {
    struct Row {
        unsigned maximum;
        unsigned step;
        unsigned start;
        unsigned expected;
    };
    constexpr std::array rows{
        Row{20, 1, 19, 20},  // reaching the end exactly stays there
        Row{20, 1, 20, 1},   // one past the end is one from the beginning
        Row{20, 15, 10, 5},
        Row{20, 20, 20, 20},  // a whole range past the end lands on the end again
        Row{20, 45, 0, 5},    // a step larger than the range wraps as often as it passes
        Row{0, 1, 0, 0},      // an empty range stays at 0
        Row{65535, 4294967295u, 65534, 65534},  // no overflow with the largest step
    };
    for (const auto& [maximum, step, start, expected] : rows) {
        ProgressModel bar;
        bar.SetRange(maximum);
        bar.SetPosition(start);
        bar.SetStep(step);
        bar.StepIt();
        EXPECT_EQ(bar.Position(), expected) << start << " + " << step << " in " << maximum;
        EXPECT_LE(bar.Position(), bar.Maximum());
    }
}

TEST(ProgressModelTest, FilledAndPercentFollowThePosition) {
    ProgressModel bar;
    bar.SetRange(3);
    bar.SetPosition(1);
    EXPECT_EQ(bar.Percent(), 33u);
    EXPECT_EQ(bar.Filled(317), 105u);
    bar.SetPosition(3);
    EXPECT_EQ(bar.Filled(317), 317u);
    bar.SetRange(0);
    EXPECT_EQ(bar.Percent(), 0u);
    EXPECT_EQ(bar.Filled(317), 0u);
}

}  // namespace
