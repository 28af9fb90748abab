// The Windows command-line splitter on any text: it must not crash, and any list of arguments
// quoted by the classic rules must split back into exactly that list.
//
// Input: NUL-separated texts; the first is the program, the others its arguments. The whole
// input is also split as one command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/process.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// An argument as a caller must write it for the classic rules to give it back.
std::string Quote(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string Describe(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& item : list) {
        out += "<" + item + ">";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> whole = SplitCommandLine(input);
    FUZZ_CHECK(input.empty() == whole.empty(), "a command line without a program, or the reverse");

    std::vector<std::string> expected;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\0', start);
        expected.push_back(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // The program's name cannot hold a quote; one with blanks is quoted.
    std::string& program = expected[0];
    for (char& c : program) {
        if (c == '"') {
            c = '_';
        }
    }
    if (program.empty()) {
        program = "game.exe";
    }
    std::string commandLine =
        program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
    for (size_t i = 1; i < expected.size(); ++i) {
        commandLine += " " + Quote(expected[i]);
    }
    const std::vector<std::string> split = SplitCommandLine(commandLine);
    FUZZ_CHECK(split == expected, "%s splits into %s instead of %s", commandLine.c_str(),
               Describe(split).c_str(), Describe(expected).c_str());
    return 0;
}
