// The names that the publisher and the programs agree on: the patch server's tree as the
// publisher writes it and the launcher and the downloader read it, and the files that the
// launcher, the downloader and the helper hand each other in the installation folder. They are
// the same on every platform.
#pragma once

#include <cstdint>

// At the server's root: the probe that tells a server that answers, and the server
// configuration, whose [ServerConfig] section names the game's folder.
inline constexpr const char* kProbeFile = "detectfile.enc";
inline constexpr const char* kServerConfigFile = "rootfolder.enc";
inline constexpr const char* kServerConfigSection = "ServerConfig";
inline constexpr const char* kGameFolderKey = "ZR4Folder";

// A signed file's detached signature lies beside it, named after it with this suffix.
inline constexpr const char* kSignatureSuffix = ".minisig";

// In the game's folder: the file list, whose first section is [ServerConfig] as well.
inline constexpr const char* kFileListFile = "filelist.enc";

// The downloader program, its container and that container's place on the server.
inline constexpr const char* kDownloaderProgram = "quillon.exe";
inline constexpr const char* kDownloaderContainer = "quillon.exe.enc";
inline constexpr const char* kDownloaderServerPath = "qupdate/quillon.exe.enc";

// The downloader's state file in the installation folder, which the launcher reads and writes
// too, and its section.
inline constexpr const char* kDownloaderStateFile = "./quillon.dat";
inline constexpr const char* kDownloaderStateSection = "Setting";

// The self-update helper as the launcher writes it into its work folder, and the record there of
// the self-update last handed to it.
inline constexpr const char* kSelfUpdateHelper = "engine.dat";
inline constexpr const char* kSelfUpdateRecord = "selfupdate.lst";

// No server configuration or file list comes near this size unpacked (an entry takes about 180
// bytes, so it holds some 90,000 files); anything larger is refused as damaged before it is
// parsed, as a small container can inflate to gigabytes. Packed, a container is never larger than
// its content plus a few bytes for each stored block, so its download has the same bound with a
// margin. A signature is a few lines, and the probe a word.
inline constexpr uint64_t kMaxListSize = 16ULL * 1024 * 1024;
inline constexpr uint64_t kMaxListContainerSize = kMaxListSize + 64 * 1024;
inline constexpr uint64_t kMaxSignatureSize = 16 * 1024;
inline constexpr uint64_t kMaxProbeSize = 64 * 1024;
