/*
 * Keeps the deployment values in force behind one mutex: until SetDeployment runs, GetDeployment
 * returns the built-in defaults. LoadDeploymentFile overlays a file's keys on the values in force,
 * then stores the result with SetDeployment. GetUpdateHost parses the update host of those values
 * afresh on each call. Both getters return copies, so the lock is held only inside each call.
 */
#include "common/deployment.h"

#include <mutex>

#include "common/ini.h"
#include "common/platform/fs.h"

namespace {

// Longer host texts are cut here (the longest a Windows host name field holds).
constexpr size_t kMaxHostText = 259;

std::mutex g_mutex;
// False until the first SetDeployment, and until then each GetDeployment builds the defaults anew.
bool g_set = false;
Deployment g_deployment;

}  // namespace

UpdateHost ParseUpdateHost(const std::string& text) {
    UpdateHost host;
    host.header = text;
    std::string name = text.substr(0, kMaxHostText);
    const size_t scheme = name.find("//");
    if (scheme != std::string::npos) {
        name.erase(0, scheme + 2);
    }
    const size_t slash = name.find('/');
    if (slash != std::string::npos) {
        name.erase(slash);
    }
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        // The port keeps its colon.
        host.port = name.substr(colon);
        name.erase(colon);
    }
    host.name = name;
    return host;
}

Deployment DefaultDeployment() {
    Deployment d;
    d.updateHost = KESTREL_UPDATE_HOST;
    d.reportUrl = KESTREL_REPORT_URL;
    d.newsUrl = KESTREL_NEWS_URL;
    d.supportUrl = KESTREL_SUPPORT_URL;
    d.portalUrl = KESTREL_PORTAL_URL;
    d.homeUrl = KESTREL_HOME_URL;
    d.compatRunner = KESTREL_COMPAT_RUNNER;
    d.publicKey = KESTREL_PUBLIC_KEY;
    return d;
}

Deployment GetDeployment() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_set ? g_deployment : DefaultDeployment();
}

void SetDeployment(const Deployment& deployment) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_deployment = deployment;
    g_set = true;
}

UpdateHost GetUpdateHost() { return ParseUpdateHost(GetDeployment().updateHost); }

bool LoadDeploymentFile(const std::string& path) {
    if (!platform::Exists(path)) {
        return false;
    }
    Deployment d = GetDeployment();
    const std::pair<const char*, std::string*> keys[] = {
        {"UpdateHost", &d.updateHost},     {"ReportUrl", &d.reportUrl}, {"NewsUrl", &d.newsUrl},
        {"SupportUrl", &d.supportUrl},     {"PortalUrl", &d.portalUrl}, {"HomeUrl", &d.homeUrl},
        {"CompatRunner", &d.compatRunner}, {"PublicKey", &d.publicKey}};
    std::vector<std::pair<std::string, std::string>> present;
    ReadIniKeys(path, "Deployment", present);
    // Key names match ignoring case, and for a key given twice the first value read wins.
    for (const auto& [key, target] : keys) {
        for (const auto& [name, value] : present) {
            if (EqualsIgnoringCase(name, key)) {
                *target = value;  // an empty CompatRunner is a value too: start directly
                break;
            }
        }
    }
    SetDeployment(d);
    return true;
}
