#include "common/deployment.h"

#include <mutex>

namespace {

std::mutex g_mutex;
bool g_set = false;
Deployment g_deployment;

}  // namespace

Deployment DefaultDeployment() {
    Deployment d;
    d.updateHost = KESTREL_UPDATE_HOST;
    d.reportUrl = KESTREL_REPORT_URL;
    d.newsUrl = KESTREL_NEWS_URL;
    d.supportUrl = KESTREL_SUPPORT_URL;
    d.portalUrl = KESTREL_PORTAL_URL;
    d.homeUrl = KESTREL_HOME_URL;
    d.compatRunner = KESTREL_COMPAT_RUNNER;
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
