// The stages of CUpdater that change files: download and apply, and the self-update branch. Both
// drive the session's view and end with the session's result codes.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/container.h"
#include "common/files.h"
#include "common/http.h"
#include "common/log.h"
#include "common/md5.h"
#include "common/platform/clock.h"
#include "common/platform/fs.h"
#include "common/platform/spawn.h"
#include "common/resource.h"
#include "common/server_names.h"
#include "common/text.h"
#include "kestrel/texts.h"
#include "kestrel/updater/in_use.h"
#include "kestrel/updater/pipeline.h"
#include "kestrel/updater/session_link.h"
#include "kestrel/updater/updater.h"
#include "patch/apply.h"

namespace {

// The helper program carried by the launcher, written out for a self-update.
constexpr const char* kHelperResourceType = "DATA";
constexpr int kHelperResourceId = 185;

uint32_t TickSeconds() { return platform::TickCount() / 1000; }

bool WriteSmallFile(const std::string& path, const std::string& text) {
    platform::File file = platform::File::Create(path);
    return file.IsOpen() && file.WriteAll(text.data(), text.size()) && file.Close();
}

// Tells a download that the player stopped, and shows nothing.
class StopOnlyCallback : public IStatusCallback {
public:
    explicit StopOnlyCallback(const SessionLink& session) : m_session(session) {}
    bool OnCheckFile(const std::string&) override { return !m_session.StopRequested(); }
    bool OnProgress(uint64_t, uint64_t) override { return !m_session.StopRequested(); }

private:
    const SessionLink& m_session;
};

// Creates the folders of a target, so that its new content can be written beside it.
void PrepareFolders(const std::string& target) {
    const std::string folder = FolderPart(target);
    if (!folder.empty()) {
        CreateFolderPath(folder);
    }
}

// What the work beside the downloads has left beside a target: flushed to the disk, so that
// after a power cut no file carries its listed time without all of its content (the time check
// would never look at it again). A failed flush is no reason to keep the update from the player;
// it only loses the guarantee, as a system without the call would.
bool KeepDurable(const std::string& target, const std::atomic<bool>& cancelled) {
    if (cancelled) {
        platform::DiscardPending(target);
        return false;
    }
    (void)platform::SyncPending(target);
    return true;
}

}  // namespace

void CUpdater::GuardResumeRecord() {
    // A list that names the record as one of its files would have the two overwrite each other;
    // such a session continues nothing.
    for (const UpdateItemList* list : {&m_selfUpdateList, &m_updateList, &m_patchList}) {
        for (const auto& item : *list) {
            if (EqualsIgnoringCase(platform::NativePath(item->localPath),
                                   platform::NativePath(m_resume.RecordPath()))) {
                m_resume.SetEnabled(false);
            }
        }
    }
}

bool CUpdater::FetchItem(UpdateItem& item) {
    const PartialDownload partial = m_resume.Offer(item.localPath, item.url);
    const bool ok = DownloadItemContinuing(
        item, m_host.header, partial,
        [&](const DownloadAnswer& answer) { m_resume.Begin(item.localPath, item.url, answer); });
    if (ok) {
        m_resume.Forget(item.localPath);
    }
    return ok;
}

bool CUpdater::UnpackItem(const UpdateItem& item, const std::atomic<bool>& cancelled) const {
    const std::string target = ListedName(item);
    PrepareFolders(target);
    if (!UnpackFilePending(item.localPath, target, item.checkSum, &cancelled)) {
        return false;
    }
    // The container has served; removed now, its pages need never reach the disk.
    (void)platform::RemoveFile(item.localPath);
    return KeepDurable(target, cancelled);
}

bool CUpdater::RebuildPatch(const UpdateItem& item, const std::atomic<bool>& cancelled) const {
    const std::string stream = item.localPath + ".pch";
    if (!UnpackFile(item.localPath, stream)) {
        return false;
    }
    (void)platform::RemoveFile(item.localPath);
    const std::string target = ListedName(item);
    bool rebuilt = false;
    {
        platform::File oldFile = platform::File::OpenRead(target);
        platform::File patchFile = platform::File::OpenRead(stream);
        platform::ReplacementFile output(target);
        if (oldFile.IsOpen() && patchFile.IsOpen() && output.IsOpen()) {
            // The digest is taken from the bytes as they are written: a rebuild that does not give
            // the published content never takes the target's place.
            Md5 digest;
            PatchWriter writer(output.file());
            writer.SetBlockObserver([&](const unsigned char* data, size_t size) {
                digest.Update(data, size);
                return !cancelled;
            });
            OldFileReader old(oldFile);
            PatchReader patch(patchFile);
            rebuilt = ApplyPatchStreams(writer, old, patch) &&
                      (item.checkSum.empty() ||
                       EqualsIgnoringCase(Md5::ToHex(digest.Finish()), item.checkSum)) &&
                      output.CommitPending();
        }
    }
    (void)platform::RemoveFile(stream);
    return rebuilt && KeepDurable(target, cancelled);
}

bool CUpdater::ApplyItem(const UpdateItem& item) {
    const std::string target = ListedName(item);
    // The move replaces the target whatever its attributes on POSIX; Windows refuses to replace
    // a read-only file.
    (void)ClearReadOnly(target);
    const bool placed = RetryWhileInUse([&] { return platform::PlacePending(target); }, StopFlag(),
                                        [&] { LogWaitingFor(target); });
    if (!placed) {
        platform::DiscardPending(target);
        return false;
    }
    if (!item.dateTime.empty()) {
        (void)SetFileTimeText(item.dateTime, target);
    }
    return true;
}

void CUpdater::DiscardItem(const UpdateItem& item) const {
    platform::DiscardPending(ListedName(item));
}

CUpdater::StageResult CUpdater::RunDownloadAndApply() {
    StageResult stage;
    if (m_session == nullptr) {
        stage.success = false;
        return stage;
    }
    const SessionLink& session = *m_session;
    ISessionView& view = session.View();
    stage.startTime = TickSeconds();
    const unsigned updates = static_cast<unsigned>(m_updateList.size());
    const unsigned patches = static_cast<unsigned>(m_patchList.size());
    view.SetRange(ProgressBar::Overall, updates + patches + 4);
    view.SetStep(ProgressBar::Overall, 1);
    GuardResumeRecord();

    // While the next file downloads, the finished ones are unpacked or rebuilt beside their
    // targets. Their outcomes are taken, and shown, at the steps that report them.
    BackgroundWork work(BackgroundWork::DefaultWorkers());
    constexpr size_t kNoJob = SIZE_MAX;
    std::vector<size_t> updateJobs(m_updateList.size(), kNoJob);
    std::vector<size_t> patchJobs(m_patchList.size(), kNoJob);
    // Patch items taken as whole files instead, since their patch could not be used.
    std::vector<bool> wholeInstead(m_patchList.size(), false);
    auto stopped = [&] {
        if (!session.StopRequested()) {
            return false;
        }
        // The work beside ends within a block; what it finished goes again, so that a stop
        // leaves nothing new beside the installed files.
        stage.stopped = true;
        work.Cancel();
        for (size_t i = 0; i < m_updateList.size(); ++i) {
            if (updateJobs[i] != kNoJob && work.Finished(updateJobs[i])) {
                DiscardItem(*m_updateList[i]);
            }
        }
        for (size_t i = 0; i < m_patchList.size(); ++i) {
            if (patchJobs[i] != kNoJob && work.Finished(patchJobs[i])) {
                DiscardItem(*m_patchList[i]);
            }
        }
        return true;
    };
    // One download with its log line; the size of what came counts for the report.
    auto fetch = [&](UpdateItem& item, const char* kind) {
        const std::string line =
            std::string("Download ") + kind + " file [" + ListedName(item) + "] => ";
        if (!FetchItem(item)) {
            WriteLog(line + "Failed");
            return false;
        }
        WriteLog(line + "Success");
        stage.bytes += QueryFileSize(item.localPath);
        return true;
    };
    auto unpackLater = [&](UpdateItem& item) {
        return work.Add([this, &item](const std::atomic<bool>& cancelled) {
            return UnpackItem(item, cancelled);
        });
    };
    // A patch that cannot be used (not there, damaged, or rebuilding something else) is
    // replaced by its whole file, as the server holds every listed file whole: the item fails
    // only when that fails too. The log shows the whole file's lines after the patch's.
    auto takeWholeFile = [&](size_t i, IStatusCallback* progress) {
        UpdateItem& item = *m_patchList[i];
        if (item.wholeUrl.empty()) {
            item.result = 0;
            return false;
        }
        item.url = item.wholeUrl;
        wholeInstead[i] = true;
        IStatusCallback* const callback = item.callback;
        item.callback = progress;
        const bool fetched = fetch(item, "update");
        item.callback = callback;
        if (fetched) {
            patchJobs[i] = unpackLater(item);
        }
        return fetched;
    };

    for (size_t i = 0; i < m_updateList.size(); ++i) {
        if (stopped()) {
            return stage;
        }
        UpdateItem& item = *m_updateList[i];
        const std::string name = ListedName(item);
        view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
        if (fetch(item, "update")) {
            updateJobs[i] = unpackLater(item);
        } else {
            stage.success = false;
        }
        view.StepIt(ProgressBar::Overall);
    }
    for (size_t i = 0; i < m_patchList.size(); ++i) {
        if (stopped()) {
            return stage;
        }
        UpdateItem& item = *m_patchList[i];
        const std::string name = ListedName(item);
        view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
        if (fetch(item, "patch")) {
            patchJobs[i] = work.Add([this, &item](const std::atomic<bool>& cancelled) {
                return RebuildPatch(item, cancelled);
            });
        } else {
            if (session.StopRequested() || !takeWholeFile(i, item.callback)) {
                stage.success = false;
            }
        }
        view.StepIt(ProgressBar::Overall);
    }
    stage.endTime = TickSeconds();
    view.SetLine(StatusLine::First, kestrel_texts::kWaitHint);

    if (patches > 0) {
        view.SetRange(ProgressBar::Current, patches);
        view.SetPosition(ProgressBar::Current, 0);
        view.SetStep(ProgressBar::Current, 1);
    }
    // Whole files fetched here show no progress on the current bar, which counts the rebuilds.
    StopOnlyCallback quiet(session);
    for (size_t i = 0; i < m_patchList.size(); ++i) {
        if (stopped()) {
            return stage;
        }
        UpdateItem& item = *m_patchList[i];
        if (item.result == 1 && !wholeInstead[i]) {
            const std::string name = ListedName(item);
            view.SetLine(StatusLine::First, kestrel_texts::Upgrading(name));
            const bool rebuilt = work.Wait(patchJobs[i], &session.StopFlag());
            if (!rebuilt && stopped()) {
                return stage;
            }
            if (rebuilt) {
                WriteLog("Rebuild patch file [" + name + "] => Success");
            } else {
                WriteLog("Rebuild patch file [" + name + "] => Failed");
                view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
                if (session.StopRequested() || !takeWholeFile(i, &quiet)) {
                    stage.success = false;
                }
            }
        }
        view.StepIt(ProgressBar::Current);
    }
    if (patches > 0) {
        view.StepIt(ProgressBar::Overall);
    }

    view.SetRange(ProgressBar::Current, updates + patches);
    view.SetPosition(ProgressBar::Current, 0);
    view.SetStep(ProgressBar::Current, 1);
    auto logApply = [&](const char* kind, const std::string& name, bool ok) {
        WriteLog(std::string("Apply ") + kind + " file [" + name + "] => " +
                 (ok ? "Success" : "Failed"));
        if (!ok) {
            stage.success = false;
        }
    };

    // Every file lies unpacked or rebuilt, and flushed, beside its target before any of them
    // takes its place.
    std::vector<bool> unpacked(m_updateList.size(), false);
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        if (stopped()) {
            return stage;
        }
        UpdateItem& item = *m_updateList[i];
        if (item.result == 1) {
            view.SetLine(StatusLine::First, kestrel_texts::Updating(ListedName(item)));
            unpacked[i] = work.Wait(updateJobs[i], &session.StopFlag());
            if (!unpacked[i] && stopped()) {
                return stage;
            }
        }
        view.StepIt(ProgressBar::Current);
    }
    std::vector<bool> ready(m_patchList.size(), false);
    for (size_t i = 0; i < m_patchList.size(); ++i) {
        ready[i] = m_patchList[i]->result == 1 && patchJobs[i] != kNoJob &&
                   work.Wait(patchJobs[i], &session.StopFlag());
        if (!ready[i] && stopped()) {
            return stage;
        }
    }
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        UpdateItem& item = *m_updateList[i];
        if (item.result == 1) {
            logApply("update", ListedName(item), unpacked[i] && ApplyItem(item));
        }
    }
    for (size_t i = 0; i < m_patchList.size(); ++i) {
        if (stopped()) {
            return stage;
        }
        UpdateItem& item = *m_patchList[i];
        if (item.result == 1) {
            const std::string name = ListedName(item);
            view.SetLine(StatusLine::First, kestrel_texts::Updating(name));
            logApply(wholeInstead[i] ? "update" : "patch", name, ready[i] && ApplyItem(item));
        }
        view.StepIt(ProgressBar::Current);
    }
    return stage;
}

int CUpdater::RunSelfUpdateBranch() {
    if (m_session == nullptr) {
        return UPDATE_RESULT_FAILED;
    }
    ISessionView& view = m_session->View();
    const std::string failedHint = kestrel_texts::kUpgradeFailedHint;
    auto fail = [&](const std::string& line, const std::string& log) {
        view.SetLine(StatusLine::First, line);
        view.SetLine(StatusLine::Second, failedHint);
        WriteLog(log);
        return UPDATE_RESULT_FAILED;
    };
    // What this self-update hands to the helper. The work folder outlives a restart, so a
    // launcher that the helper restarted finds there what it was given: asked for the very same
    // self-update again, the swap did not make it current, and restarting would only loop.
    const std::string handedOver = m_workFolder + kSelfUpdateRecord;
    std::string record;
    for (const auto& item : m_selfUpdateList) {
        record += ListedName(*item) + "=" + item->checkSum + "\n";
    }
    if (std::string handed; ReadWholeFile(handedOver, handed, record.size()) && handed == record) {
        return fail(kestrel_texts::RunFailed(kSelfUpdateHelper),
                    "Execute selfupdate file [engine.dat] => Failed");
    }
    GuardResumeRecord();
    std::vector<std::string> files;
    for (auto& item : m_selfUpdateList) {
        if (m_session->StopRequested()) {
            return UPDATE_RESULT_FAILED;
        }
        const std::string name = ListedName(*item);
        view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
        if (!FetchItem(*item)) {
            return fail(kestrel_texts::DownloadFailed(name),
                        "Download selfupdate file [" + name + "] => Failed");
        }
        const std::string unpacked = item->localPath + ".enc";
        if (!UnpackFileChecked(item->localPath, unpacked, item->checkSum)) {
            return fail(kestrel_texts::FileDamaged(name),
                        "Unpack selfupdate file [" + name + "] => Failed");
        }
        if (!RetryWhileInUse([&] { return platform::MoveReplace(unpacked, item->localPath); },
                             StopFlag(), [&] { LogWaitingFor(name); })) {
            return fail(kestrel_texts::RenameFailed(name),
                        "Rename selfupdate file [" + name + "] => Failed");
        }
        files.push_back(item->localPath);
        view.StepIt(ProgressBar::Overall);
        (void)SetFileTimeText(item->dateTime, item->localPath);
        WriteLog("Download selfupdate file [" + name + "] => Success");
    }
    if (!ExtractResourceToFile(kHelperResourceType, kHelperResourceId,
                               m_workFolder + kSelfUpdateHelper)) {
        return fail(kestrel_texts::CreateFailed(kSelfUpdateHelper),
                    "Extract selfupdate file [engine.dat] => Failed");
    }
    // The helper moves these files into place after the launcher has quit: they are durable
    // before that.
    for (const std::string& file : files) {
        (void)platform::SyncFile(file);
    }
    if (!WriteSmallFile(handedOver, record) || !RunSelfUpdate(files)) {
        return fail(kestrel_texts::RunFailed(kSelfUpdateHelper),
                    "Execute selfupdate file [engine.dat] => Failed");
    }
    return UPDATE_RESULT_RESTART;
}

bool CUpdater::RunSelfUpdate(const std::vector<std::string>& files) {
    // The helper outlives the launcher, which quits at once; it is started by its exact path
    // with the new files' paths as its arguments, never through a shell.
    const std::string helper = m_workFolder + kSelfUpdateHelper;
    std::vector<std::string> arguments{helper};
    arguments.insert(arguments.end(), files.begin(), files.end());
    return platform::StartDetached(platform::NativePath(helper), arguments);
}
