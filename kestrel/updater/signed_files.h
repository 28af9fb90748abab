// The launcher's side of signed publications. When the deployment names a public key, the
// server configuration, the file list and the downloader program are taken (used or cached)
// only with a good signature ("<file>.minisig" beside the file on the server) of that key, made
// for the file's role and not older than the last one accepted for that role. Accepted times,
// and the server stamps of the copies that the caches hold, are kept in "kestrel.trust" in the
// installation folder. Without a key nothing is fetched, checked or written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/publication.h"

// True when the deployment asks for signed publications.
bool SignedPublicationsRequired();

// Why the launcher must not start with this deployment: a public key that this build cannot
// check, or one that is not a public key. Empty when it may start.
std::string SignatureStartupProblem();

// A signature that CheckPublishedFile accepted, for RememberAccepted once the file was taken.
struct AcceptedSignature {
    bool checked = false;  // false without a public key: nothing to remember
    PublishedRole role = PublishedRole::ServerConfig;
    int64_t timestamp = 0;
};

// Checks the downloaded `file` (fetched from `url`) against its signature at url + ".minisig",
// fetched with the Host header `host`. True without a public key. Otherwise true only for a good
// signature of the key, for `role`, not older than the last accepted one; on refusal logs
// "Check signature [<file name>] => Failed: <reason>".
[[nodiscard]] bool CheckPublishedFile(PublishedRole role, const std::string& file,
                                      const std::string& url, const std::string& host,
                                      AcceptedSignature& accepted);

// Records an accepted signature's time, and `stamp`, the server stamp of the copy now cached
// (unchanged when empty). False, with the log line "Check signature [<file name>] => Failed:
// kestrel.trust cannot be written", when the record cannot be kept: the file must not be taken
// then, as the next session could not refuse an older one.
[[nodiscard]] bool RememberAccepted(const AcceptedSignature& accepted, const std::string& stamp);

// Whether a cached copy whose server stamp is `stamp` may be used without a new check: always
// without a public key; with one, only when it is the copy last accepted for the role.
bool IsCachedCopyTrusted(PublishedRole role, const std::string& stamp);

// Replaces the wall clock (seconds since 1970) that signing times are held against; an empty
// function puts the system's clock back.
void SetSigningClockForTesting(std::function<int64_t()> clock);
