// kestrel-uninstall: the helper that the uninstaller of a player's installation runs, hidden, to
// tell whether anything of the installation runs and to remove what the installation owns (the
// installer runs its check too before it upgrades an installation in place).
//   kestrel-uninstall check PROGRAM...
//       exit status 0 when nothing of the installation runs; 10 a launcher (one of the PROGRAMs,
//       or any holding the launcher's lock), 11 the downloader, 12 the game
//   kestrel-uninstall remove FOLDER NOTICE PROGRAM...
//       removes what the installation in FOLDER owns; PROGRAM names the files that the installer
//       put there beside deploy.ini. NOTICE receives what the player is to be told of what stayed
//       (UTF-16 with its byte-order mark, as the uninstaller reads text; empty when nothing did).
//       Exit status 0, or 1 when NOTICE cannot be written.
// Exit status 2: wrong arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "common/platform/process.h"
#include "common/text.h"
#include "kestrel/session/session.h"
#include "kestrel/uninstall/installation.h"

namespace {

// Little-endian UTF-16 with its byte-order mark; a byte that is no UTF-8 becomes U+FFFD.
std::string Utf16Text(const std::string& text) {
    std::string out = "\xff\xfe";
    auto unit = [&out](unsigned value) {
        out += static_cast<char>(value & 0xff);
        out += static_cast<char>(value >> 8);
    };
    for (size_t pos = 0; pos < text.size();) {
        long code = NextCodePoint(text, pos);
        if (code < 0) {
            code = 0xfffd;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xd800 + static_cast<unsigned>(code >> 10));
            unit(0xdc00 + static_cast<unsigned>(code & 0x3ff));
        } else {
            unit(static_cast<unsigned>(code));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    if (args.size() >= 2 && args[0] == "check") {
        const std::vector<std::string> programs(args.begin() + 1, args.end());
        switch (FindRunningPart(programs, platform::kLauncherInstanceName,
                                DefaultSessionServices().isGameRunning)) {
            case RunningPart::kNone:
                return 0;
            case RunningPart::kLauncher:
                return 10;
            case RunningPart::kDownloader:
                return 11;
            case RunningPart::kGame:
                return 12;
        }
    }
    if (args.size() >= 4 && args[0] == "remove") {
        const std::vector<std::string> programs(args.begin() + 3, args.end());
        const std::string notice = RemovalNotice(RemoveInstallation(args[1], programs));
        const std::string bytes = notice.empty() ? std::string() : Utf16Text(notice);
        platform::File file = platform::File::Create(args[2]);
        return file.IsOpen() && file.WriteAll(bytes.data(), bytes.size()) && file.Close() ? 0 : 1;
    }
    std::fputs("usage: kestrel-uninstall check PROGRAM... | remove FOLDER NOTICE PROGRAM...\n",
               stderr);
    return 2;
}
