// The build's progress as the console shows it: one line, rewritten on a terminal, a plain line
// every few seconds elsewhere.
#include "publisher/progress.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

constexpr uint64_t kMiB = 1 << 20;

BuildProgress At(size_t filesDone, uint64_t mibDone, double seconds, bool stopping = false) {
    BuildProgress progress;
    progress.filesDone = filesDone;
    progress.files = 24;
    progress.bytesDone = mibDone * kMiB;
    progress.bytes = 192 * kMiB;
    progress.seconds = seconds;
    progress.stopping = stopping;
    return progress;
}

TEST(ProgressTest, LineTellsFilesBytesRateAndTimeLeft) {
    struct Row {
        BuildProgress progress;
        const char* line;
    };
    const std::array rows{
        // No rate before any work is done or a second has passed.
        Row{At(0, 0, 0.1), "0/24 files, 0 bytes of 192 MB"},
        Row{At(0, 3, 0.5), "0/24 files, 3.00 MB of 192 MB"},
        Row{At(12, 96, 4), "12/24 files, 96.0 MB of 192 MB, 24.0 MB/s, 4 s left"},
        Row{At(1, 2, 90), "1/24 files, 2.00 MB of 192 MB, 22.7 KB/s, 2 h 22 min left"},
        Row{At(20, 150, 100), "20/24 files, 150 MB of 192 MB, 1.50 MB/s, 28 s left"},
        Row{At(3, 32, 30, true),
            "3/24 files, 32.0 MB of 192 MB, 1.06 MB/s, 2 min 30 s left, stopping"},
        Row{At(24, 192, 64.4), "24/24 files, 192 MB in 1 min 04 s"},
    };
    for (const auto& [progress, line] : rows) {
        EXPECT_EQ(FormatProgress(progress), line);
    }
}

TEST(ProgressTest, TerminalRewritesOneLineAndPlainOutputWritesEveryFewSeconds) {
    std::string terminal;
    ProgressPrinter onTerminal([&](std::string_view text) { terminal += text; }, true);
    std::string plain;
    ProgressPrinter toFile([&](std::string_view text) { plain += text; }, false);
    for (const BuildProgress& progress :
         {At(12, 96, 4), At(13, 100, 4.5), At(13, 104, 9.9), At(14, 110, 10.1), At(24, 192, 20)}) {
        onTerminal.Show(progress);
        toFile.Show(progress);
    }
    onTerminal.Finish();
    toFile.Finish();
    onTerminal.Finish();  // once only
    toFile.Finish();
    // A shorter line clears what the longer one before it left.
    EXPECT_EQ(terminal,
              "\r12/24 files, 96.0 MB of 192 MB, 24.0 MB/s, 4 s left"
              "\r13/24 files, 100 MB of 192 MB, 22.2 MB/s, 4 s left "
              "\r13/24 files, 104 MB of 192 MB, 10.5 MB/s, 8 s left"
              "\r14/24 files, 110 MB of 192 MB, 10.8 MB/s, 8 s left"
              "\r24/24 files, 192 MB in 20 s" +
                  std::string(23, ' ') + "\n");
    // A line once five seconds of the build have passed, then at ten, and the end.
    EXPECT_EQ(plain,
              "13/24 files, 104 MB of 192 MB, 10.5 MB/s, 8 s left\n"
              "14/24 files, 110 MB of 192 MB, 10.8 MB/s, 8 s left\n"
              "24/24 files, 192 MB in 20 s\n");

    // Nothing shown, nothing to end.
    std::string quiet;
    ProgressPrinter unused([&](std::string_view text) { quiet += text; }, true);
    unused.Finish();
    EXPECT_EQ(quiet, "");
}

}  // namespace
