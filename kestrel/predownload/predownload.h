// The launcher's side of the package downloader: keeping its program current, starting it in
// the background, and running a finished package as the external patcher; and the two small
// outward duties, the install-path registration and the usage report.
#pragma once

#include <cstdint>
#include <string>

class SessionLink;

// What the pre-download operations read of the launcher's session. The session makes one when
// it begins; the texts are its own, filled in as it goes.
struct PredownloadContext {
    const SessionLink& session;        // shows the operations; its stop ends their requests
    const std::string& serverAddress;  // base URL of the server the session connected to
    const std::string& newestVersion;  // version name of the file list
    const std::string& commandLine;    // the launcher's command line
    const std::string& host;           // Host header of the requests
};

// Keeps "quillon.exe" equal to the server's copy: 1 when current or refreshed, 0 when the
// server's copy cannot be queried, fetched or unpacked.
int FetchDownloader(const PredownloadContext& context);
// When the file list asks for a pre-download, refreshes the downloader and starts it hidden.
void StartPredownload(const PredownloadContext& context);
// Runs a complete, untouched pre-downloaded package (16: the launcher must quit), has the
// downloader finish an incomplete one, or discards a stale one (0).
int ApplyPredownloadedPatch(const PredownloadContext& context);

// The package's file name from the state file's Address: the text after its last "/". Empty
// when that is not a plain file name (empty, ".", "..", or holding a separator), so that a
// crafted state file cannot name anything outside the installation folder.
std::string PackageNameFromAddress(const std::string& address);

// Records the launcher's full path under the game's key, for the user and for the machine.
void RegisterInstallPath(const std::string& executablePath);

// Sends one usage report to the report server; the answer is ignored. Returns 1.
int SendUsageReport(const std::string& outcome, uint32_t seconds, uint32_t bytes,
                    const std::string& newestVersion);
// The report's URL, as sent.
std::string UsageReportUrl(const std::string& outcome, uint32_t seconds, uint32_t bytes,
                           const std::string& newestVersion);
