/*
 * Maps each PublishedRole to its trusted-comment name and published file name, and decides whether
 * a signature lets a file be taken for a role. SignatureRefusal first checks the signature against
 * the file and key. Only for a valid signature does it parse the trusted comment and compare the
 * signed role with the expected one; the signed role is the "role" field, or else the published
 * file named in "file".
 */
#include "common/publication.h"

#include "common/server_names.h"
#include "common/signature.h"

namespace {

// By PublishedRole: the role's name in trusted comments and the published file's name.
struct RoleNames {
    const char* name;
    const char* file;
};
// Ordered like the PublishedRole enumerators, since both accessors index this array by the enum's
// value.
constexpr RoleNames kRoles[] = {{"rootfolder", kServerConfigFile},
                                {"filelist", kFileListFile},
                                {"downloader", kDownloaderContainer}};

// The role a trusted comment names: its "role" field, or else the published file it names (a
// signature made with minisign's own comment).
std::string SignedRole(const TrustedFields& fields) {
    if (!fields.role.empty()) {
        return fields.role;
    }
    for (const RoleNames& role : kRoles) {
        if (fields.file == role.file) {
            return role.name;
        }
    }
    // With neither field matching, the result is empty; no role name is empty, so the signature is
    // refused.
    return {};
}

}  // namespace

const char* PublishedRoleName(PublishedRole role) { return kRoles[static_cast<size_t>(role)].name; }

const char* PublishedFileName(PublishedRole role) { return kRoles[static_cast<size_t>(role)].file; }

std::string SignatureRefusal(PublishedRole role, const std::string& file,
                             const Signature& signature, const PublicKey& key,
                             TrustedFields& fields) {
    switch (VerifyFileSignature(file, signature, key)) {
        case SignatureCheck::Valid:
            break;
        case SignatureCheck::OtherKey:
            return "signed by another key (" + KeyIdText(signature.keyId) + ")";
        case SignatureCheck::Invalid:
            return "bad signature";
        case SignatureCheck::LegacyForm:
            return "legacy signature form, not checked here: sign in the prehashed form "
                   "(kestrel-publish, or minisign -S without -l)";
        case SignatureCheck::Unreadable:
            return "cannot read the file";
        case SignatureCheck::Unsupported:
            return "this build cannot check signatures";
    }
    // Every valid signature has its comment parsed into fields, so fields is also filled when the
    // role or time check refuses.
    fields = ParseTrustedComment(signature.trustedComment);
    const std::string signedRole = SignedRole(fields);
    if (signedRole != PublishedRoleName(role)) {
        // An empty role is shown as "none", e.g. "signed for another role (none)".
        return "signed for another role (" + (signedRole.empty() ? "none" : signedRole) + ")";
    }
    if (!fields.hasTimestamp) {
        return "no signing time";
    }
    // An empty string means accepted.
    return {};
}
