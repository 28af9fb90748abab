// The one rule for names of files inside an installation: the entries of a file list, the
// downloader's package path, and every file the publisher lists. The same rule holds on every
// platform, so that a publication that one client takes, every client takes, and the publisher
// refuses what clients would refuse.
#pragma once

#include <string>
#include <string_view>

// Why `name` (a relative path, "\" or "/" between its parts) cannot name a file inside the
// installation folder; empty text when it can. A name is refused when it
//   - is empty, starts at a root ("\", "/"), or holds a NUL byte (the system would read only the
//     part before it);
//   - holds ":" (a drive "C:", or a stream "a:b" of another file);
//   - has an empty part (two separators in a row, or one at the end; a folder's name may end
//     with separators, "old\cache\" naming the folder "old\cache");
//   - has a part ending in a dot or a space: Windows drops those, so "a." is "a" there and ".. "
//     is "..", and "." and ".." are refused with them;
//   - has a part holding a character that Windows cannot hold in a name (a control character,
//     < > " | ? *);
//   - has a part that Windows takes for a device in any folder: CON, PRN, AUX, NUL, COM1 to COM9,
//     LPT1 to LPT9 (and their superscript-digit forms), CONIN$ and CONOUT$, in any letter case,
//     with any extension and with trailing spaces ("aux", "COM1.txt", "con .log").
// Names that are not UTF-8 pass: the rule is about what a name reaches, not how it is spelled.
enum class EntryTarget { File, Folder };
std::string EntryNameProblem(std::string_view name, EntryTarget target = EntryTarget::File);

inline bool IsSafeEntryName(std::string_view name, EntryTarget target = EntryTarget::File) {
    return EntryNameProblem(name, target).empty();
}

// True when one part of a name (no separator) is a device name on Windows, as described above.
bool IsDeviceName(std::string_view part);
