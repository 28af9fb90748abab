// Replaces the deployment values for one test and puts the previous ones back at the end.
#pragma once

#include <string>

#include "common/deployment.h"

namespace testing_support {

class ScopedDeployment {
public:
    explicit ScopedDeployment(const Deployment& deployment) : m_saved(GetDeployment()) {
        SetDeployment(deployment);
    }
    // The built-in values with another update host.
    explicit ScopedDeployment(const std::string& updateHost)
        : ScopedDeployment(WithUpdateHost(updateHost)) {}
    ~ScopedDeployment() { SetDeployment(m_saved); }
    ScopedDeployment(const ScopedDeployment&) = delete;
    ScopedDeployment& operator=(const ScopedDeployment&) = delete;

private:
    static Deployment WithUpdateHost(const std::string& host) {
        Deployment d = DefaultDeployment();
        d.updateHost = host;
        return d;
    }

    Deployment m_saved;
};

}  // namespace testing_support
