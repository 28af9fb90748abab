/*
 * Start runs the launcher's start-up steps in order and returns at the first one that fails. The
 * steps are: the per-user named mutex (kept in m_instance for the object's life), entering the
 * program folder, creating the log and work folders (failures ignored), loading the deployment
 * file and its compatibility runner, and the signature check, whose reason is kept in m_problem.
 */
#include "kestrel/session/startup.h"

#include "common/deployment.h"
#include "common/platform/fs.h"
#include "common/process.h"
#include "kestrel/names.h"
#include "kestrel/updater/signed_files.h"

LauncherStart LauncherStartUp::Start() {
    m_instance = std::make_unique<platform::NamedMutex>(platform::kLauncherInstanceName);
    if (m_instance->AlreadyExists()) {
        return LauncherStart::AlreadyRunning;
    }
    m_executablePath = platform::ExecutablePath();
    if (!platform::EnterProgramFolder()) {
        return LauncherStart::NoFolder;
    }
    (void)platform::CreateDirectory("logs");
    (void)platform::CreateDirectory("update");
    LoadDeploymentFile(kDeploymentFile);
    SetCompatRunner(GetDeployment().compatRunner);
    // Updating without the checks that the deployment asks for would be worse than not running.
    m_problem = SignatureStartupProblem();
    if (!m_problem.empty()) {
        return LauncherStart::Refused;
    }
    return LauncherStart::Run;
}
