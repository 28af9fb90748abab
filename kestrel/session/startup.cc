#include "kestrel/session/startup.h"

#include "common/deployment.h"
#include "common/platform/fs.h"
#include "common/process.h"

LauncherStart LauncherStartUp::Start() {
    m_instance = std::make_unique<platform::NamedMutex>("ZR4Launcher");
    if (m_instance->AlreadyExists()) {
        return LauncherStart::AlreadyRunning;
    }
    m_executablePath = platform::ExecutablePath();
    if (!platform::EnterProgramFolder()) {
        return LauncherStart::NoFolder;
    }
    (void)platform::CreateDirectory("logs");
    (void)platform::CreateDirectory("update");
    LoadDeploymentFile("deploy.ini");
    SetCompatRunner(GetDeployment().compatRunner);
    return LauncherStart::Run;
}
