#include "kestrel/updater/signed_files.h"

#include <cstdlib>

#include "common/deployment.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/platform/fs.h"
#include "common/server_names.h"
#include "common/signature.h"
#include "common/update_item.h"

namespace {

constexpr const char* kTrustFile = "kestrel.trust";
constexpr const char* kTrustSection = "Accepted";

std::string StampKey(PublishedRole role) { return std::string(PublishedRoleName(role)) + "Stamp"; }

int64_t LastAcceptedTime(PublishedRole role) {
    const std::string text = ReadIniString(PublishedRoleName(role), kTrustFile, kTrustSection);
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Why the file is refused; empty when it is accepted.
std::string Refusal(PublishedRole role, const std::string& file, const std::string& url,
                    const std::string& host, const PublicKey& key, int64_t& timestamp) {
    UpdateItem item;
    item.localPath = file + kSignatureSuffix;
    item.url = url + kSignatureSuffix;
    const bool fetched = DownloadItem(item, host);
    Signature signature;
    const bool readable = fetched && ReadSignatureFile(item.localPath, signature);
    (void)platform::RemoveFile(item.localPath);
    if (!fetched) {
        return "no signature";
    }
    if (!readable) {
        return "unreadable signature";
    }
    TrustedFields fields;
    if (std::string refusal = SignatureRefusal(role, file, signature, key, fields);
        !refusal.empty()) {
        return refusal;
    }
    if (fields.timestamp < LastAcceptedTime(role)) {
        return "older than the one accepted last";
    }
    timestamp = fields.timestamp;
    return {};
}

}  // namespace

bool SignedPublicationsRequired() { return !GetDeployment().publicKey.empty(); }

std::string SignatureStartupProblem() {
    const std::string text = GetDeployment().publicKey;
    if (text.empty()) {
        return {};
    }
    if (!SignaturesSupported()) {
        return "this build cannot check signatures, but the deployment names a PublicKey";
    }
    PublicKey key;
    if (!ParsePublicKey(text, key)) {
        return "the deployment's PublicKey is not a minisign public key";
    }
    return {};
}

bool CheckPublishedFile(PublishedRole role, const std::string& file, const std::string& url,
                        const std::string& host, AcceptedSignature& accepted) {
    accepted = AcceptedSignature{};
    const std::string text = GetDeployment().publicKey;
    if (text.empty()) {
        return true;
    }
    PublicKey key;
    int64_t timestamp = 0;
    const std::string refusal = !ParsePublicKey(text, key)
                                    ? "the deployment's PublicKey is not a public key"
                                    : Refusal(role, file, url, host, key, timestamp);
    if (!refusal.empty()) {
        WriteLog("Check signature [" + std::string(PublishedFileName(role)) +
                 "] => Failed: " + refusal);
        return false;
    }
    accepted.checked = true;
    accepted.role = role;
    accepted.timestamp = timestamp;
    return true;
}

void RememberAccepted(const AcceptedSignature& accepted, const std::string& stamp) {
    if (!accepted.checked) {
        return;
    }
    (void)WriteIniString(kTrustSection, PublishedRoleName(accepted.role),
                         std::to_string(accepted.timestamp), kTrustFile);
    if (!stamp.empty()) {
        (void)WriteIniString(kTrustSection, StampKey(accepted.role), stamp, kTrustFile);
    }
}

bool IsCachedCopyTrusted(PublishedRole role, const std::string& stamp) {
    if (!SignedPublicationsRequired()) {
        return true;
    }
    const std::string trusted = ReadIniString(StampKey(role), kTrustFile, kTrustSection);
    return !trusted.empty() && trusted == stamp;
}
