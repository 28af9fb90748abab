// The signed files of a publication, as the publisher signs them and the launcher checks them:
// each has a role that its signature's trusted comment names, so that a good signature of one
// published file cannot stand in for another.
#pragma once

#include <string>

struct PublicKey;
struct Signature;
struct TrustedFields;

enum class PublishedRole { ServerConfig, FileList, Downloader };

// The role's name in trusted comments: "rootfolder", "filelist", "downloader".
const char* PublishedRoleName(PublishedRole role);
// The published file's name: "rootfolder.enc", "filelist.enc", "quillon.exe.enc".
const char* PublishedFileName(PublishedRole role);

// Why `signature` does not let `file` be taken for `role`: not made with `key`, not matching the
// file, made for another role (the trusted comment's "role", or else the published file its
// "file" field names, as minisign's own comment has it), or without a signing time. Empty when
// it does; `fields` then holds the trusted comment's fields.
std::string SignatureRefusal(PublishedRole role, const std::string& file,
                             const Signature& signature, const PublicKey& key,
                             TrustedFields& fields);
