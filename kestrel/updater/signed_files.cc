#include "kestrel/updater/signed_files.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include "common/deployment.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/log.h"
#include "common/platform/fs.h"
#include "common/server_names.h"
#include "common/signature.h"
#include "common/update_item.h"
#include "kestrel/names.h"

namespace {

constexpr const char* kTrustSection = "Accepted";
// The record holds a few lines; anything near this size is not the launcher's.
constexpr uint64_t kMaxTrustFileSize = 64 * 1024;
// How far ahead of the player's clock a signing time may lie and still become the floor that later
// publications must reach: clocks are often a little wrong, and a publisher's mistake (or a stolen
// key) must not refuse every later publication.
constexpr int64_t kSigningTimeMargin = 24 * 60 * 60;

std::mutex g_clockMutex;
std::function<int64_t()> g_clock;

int64_t Now() {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        clock = g_clock;
    }
    if (clock) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string StampKey(PublishedRole role) { return std::string(PublishedRoleName(role)) + "Stamp"; }

// Why the record of accepted signatures cannot be used; empty when it can. A missing record is a
// first run; one that is a folder, a device or a huge file would otherwise read as empty and turn
// the protection against older publications off without a word.
std::string TrustFileProblem() {
    const platform::FileStatus status = platform::Stat(kTrustFile);
    if (!status.exists) {
        return {};
    }
    if (!status.isRegular) {
        return std::string(kTrustFile) + " is not a file";
    }
    if (status.size > kMaxTrustFileSize) {
        return std::string(kTrustFile) + " is too large";
    }
    if (!platform::File::OpenRead(kTrustFile).IsOpen()) {
        return std::string(kTrustFile) + " cannot be read";
    }
    return {};
}

// The time a publication of `role` must reach: the last accepted one, unless the record holds a
// time beyond the player's clock and its margin, which no correct signing time gives (one written
// before such times were kept within the margin): that one is not used.
int64_t LastAcceptedTime(PublishedRole role) {
    const std::string text = ReadIniString(PublishedRoleName(role), kTrustFile, kTrustSection);
    const int64_t time = std::strtoll(text.c_str(), nullptr, 10);
    if (time > Now() + kSigningTimeMargin) {
        WriteLog("Check signature [" + std::string(PublishedFileName(role)) +
                 "] => Ignored: the time accepted last lies beyond the clock");
        return 0;
    }
    return time;
}

// Why the file is refused; empty when it is accepted.
std::string Refusal(PublishedRole role, const std::string& file, const std::string& url,
                    const std::string& host, const PublicKey& key, int64_t& timestamp) {
    UpdateItem item;
    item.localPath = file + kSignatureSuffix;
    item.url = url + kSignatureSuffix;
    const bool fetched =
        DownloadItem(item, host, DownloadLimits{kMaxSignatureSize, kSmallRequestTime});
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
    const int64_t floor = LastAcceptedTime(role);
    if (fields.timestamp < floor) {
        return "older than the one accepted last";
    }
    // A signing time further ahead than the margin is taken, but only moves the floor to the
    // player's clock, so that it cannot keep later publications out.
    const int64_t now = Now();
    if (fields.timestamp > now + kSigningTimeMargin) {
        WriteLog("Check signature [" + std::string(PublishedFileName(role)) +
                 "] => Success: signed ahead of the clock (" + std::to_string(fields.timestamp) +
                 ")");
        timestamp = std::max(floor, now);
    } else {
        timestamp = fields.timestamp;
    }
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
    std::string refusal = TrustFileProblem();
    if (refusal.empty()) {
        refusal = !ParsePublicKey(text, key) ? "the deployment's PublicKey is not a public key"
                                             : Refusal(role, file, url, host, key, timestamp);
    }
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

bool RememberAccepted(const AcceptedSignature& accepted, const std::string& stamp) {
    if (!accepted.checked) {
        return true;
    }
    const bool written = TrustFileProblem().empty() &&
                         WriteIniString(kTrustSection, PublishedRoleName(accepted.role),
                                        std::to_string(accepted.timestamp), kTrustFile) &&
                         (stamp.empty() || WriteIniString(kTrustSection, StampKey(accepted.role),
                                                          stamp, kTrustFile));
    if (!written) {
        WriteLog("Check signature [" + std::string(PublishedFileName(accepted.role)) +
                 "] => Failed: " + kTrustFile + " cannot be written");
    }
    return written;
}

bool IsCachedCopyTrusted(PublishedRole role, const std::string& stamp) {
    if (!SignedPublicationsRequired()) {
        return true;
    }
    if (!TrustFileProblem().empty()) {
        return false;  // fetched and checked again, which says why it fails
    }
    const std::string trusted = ReadIniString(StampKey(role), kTrustFile, kTrustSection);
    return !trusted.empty() && trusted == stamp;
}

void SetSigningClockForTesting(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}
