// The launcher's side of signed publications. When the deployment names a public key, the
// server configuration, the file list and the downloader program are taken (used or cached)
// only with a good signature ("<file>.minisig" beside the file on the server) of that key, made
// for the file's role and not older than the last one accepted for that role. Accepted times,
// and the server stamps of the copies that the caches hold, are kept in "kestrel.trust" in the
// installation folder. Without a key nothing is fetched, checked or written.
#pragma once

#include <cstdint>
#include <string>

enum class PublishedRole { ServerConfig, FileList, Downloader };

// The role's name in trusted comments: "rootfolder", "filelist", "downloader".
const char* PublishedRoleName(PublishedRole role);
// The published file's name: "rootfolder.enc", "filelist.enc", "quillon.exe.enc".
const char* PublishedFileName(PublishedRole role);

struct PublicKey;
struct Signature;
struct TrustedFields;

// Why `signature` does not let `file` be taken for `role`: not made with `key`, not matching the
// file, made for another role (the trusted comment's "role", or else the published file its
// "file" field names, as minisign's own comment has it), or without a signing time. Empty when
// it does; `fields` then holds the trusted comment's fields.
std::string SignatureRefusal(PublishedRole role, const std::string& file,
                             const Signature& signature, const PublicKey& key,
                             TrustedFields& fields);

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
// (unchanged when empty).
void RememberAccepted(const AcceptedSignature& accepted, const std::string& stamp);

// Whether a cached copy whose server stamp is `stamp` may be used without a new check: always
// without a public key; with one, only when it is the copy last accepted for the role.
bool IsCachedCopyTrusted(PublishedRole role, const std::string& stamp);
