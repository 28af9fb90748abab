// The stages of CUpdater that change files: download and apply, and the self-update branch. Both
// drive the session's view and end with the session's result codes.
#include <atomic>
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
#include "kestrel/updater/session_view.h"
#include "kestrel/updater/updater.h"
#include "patch/apply.h"

namespace {

// The helper program carried by the launcher, written out for a self-update.
constexpr const char* kHelperResourceType = "DATA";
constexpr int kHelperResourceId = 185;

std::string FolderPart(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

uint32_t TickSeconds() { return platform::TickCount() / 1000; }

bool WriteSmallFile(const std::string& path, const std::string& text) {
    platform::File file = platform::File::Create(path);
    return file.IsOpen() && file.WriteAll(text.data(), text.size()) && file.Close();
}

// Makes the target writable and creates its folders, as every way of putting a file in place
// needs.
void PrepareTarget(const std::string& target) {
    (void)ClearReadOnly(target);
    const std::string folder = FolderPart(target);
    if (!folder.empty()) {
        CreateFolderPath(folder);
    }
}

// The first half of applying an update item: its content unpacked, checked and lying ready
// beside the target, which is not touched yet.
bool UnpackBesideTarget(const UpdateItem& item, const std::string& target) {
    PrepareTarget(target);
    return UnpackFilePending(item.localPath, target, item.checkSum);
}

// The second half: the ready content takes the target's place and gets the listed time (an
// empty time leaves it as it is).
bool PlaceUnpacked(const UpdateItem& item, const std::string& target) {
    if (!platform::PlacePending(target)) {
        platform::DiscardPending(target);
        return false;
    }
    if (!item.dateTime.empty()) {
        (void)SetFileTimeText(item.dateTime, target);
    }
    return true;
}

}  // namespace

bool CUpdater::ApplyItem(UpdateItem& item, ApplyMode mode) {
    const std::string target = ListedName(item);
    if (mode == ApplyMode::Unpack) {
        return UnpackBesideTarget(item, target) && PlaceUnpacked(item, target);
    }
    PrepareTarget(target);
    const bool ok = platform::MoveReplace(item.localPath, target);
    if (ok && !item.dateTime.empty()) {
        (void)SetFileTimeText(item.dateTime, target);
    }
    return ok;
}

bool CUpdater::RebuildPatch(UpdateItem& item) {
    const std::string patch = item.localPath + ".pch";
    if (!UnpackFile(item.localPath, patch)) {
        item.result = 0;
        return false;
    }
    const std::string target = ListedName(item);
    item.result = ApplyPatchFile(target, patch, item.localPath) ? 1 : 0;
    if (item.result == 0) {
        // A patch that writes without end stops at the free-space reserve; what it wrote goes.
        (void)platform::RemoveFile(item.localPath);
    }
    // A rebuild that does not give the published content must never be put in place.
    if (item.result == 1 && !item.checkSum.empty() &&
        !EqualsIgnoringCase(MD5File(item.localPath), item.checkSum)) {
        item.result = 0;
    }
    return item.result == 1;
}

CUpdater::StageResult CUpdater::RunDownloadAndApply(ISessionView& view,
                                                    const std::atomic<int>& stopRequested) {
    StageResult stage;
    stage.startTime = TickSeconds();
    const unsigned updates = static_cast<unsigned>(m_updateList.size());
    const unsigned patches = static_cast<unsigned>(m_patchList.size());
    view.SetRange(ProgressBar::Overall, updates + patches + 4);
    view.SetStep(ProgressBar::Overall, 1);

    auto stopped = [&] {
        if (stopRequested.load() != 0) {
            stage.stopped = true;
            return true;
        }
        return false;
    };
    auto download = [&](UpdateItemList& list, const char* kind) {
        for (auto& item : list) {
            if (stopped()) {
                return false;
            }
            const std::string name = ListedName(*item);
            view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
            if (DownloadItem(*item, m_host.header)) {
                WriteLog(std::string("Download ") + kind + " file [" + name + "] => Success");
                stage.bytes += QueryFileSize(item->localPath);
            } else {
                WriteLog(std::string("Download ") + kind + " file [" + name + "] => Failed");
                stage.success = false;
            }
            view.StepIt(ProgressBar::Overall);
        }
        return true;
    };
    if (!download(m_updateList, "update") || !download(m_patchList, "patch")) {
        return stage;
    }
    stage.endTime = TickSeconds();
    view.SetLine(StatusLine::First, kestrel_texts::kWaitHint);

    if (patches > 0) {
        view.SetRange(ProgressBar::Current, patches);
        view.SetPosition(ProgressBar::Current, 0);
        view.SetStep(ProgressBar::Current, 1);
    }
    for (auto& item : m_patchList) {
        if (stopped()) {
            return stage;
        }
        if (item->result == 1) {
            const std::string name = ListedName(*item);
            view.SetLine(StatusLine::First, kestrel_texts::Upgrading(name));
            if (RebuildPatch(*item)) {
                WriteLog("Rebuild patch file [" + name + "] => Success");
            } else {
                WriteLog("Rebuild patch file [" + name + "] => Failed");
                stage.success = false;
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

    // Whole files are unpacked beside their targets first. Then all of them and the rebuilt
    // patches are flushed to the disk, before any of them takes its place: after a power cut no
    // file carries its listed time without all of its content, which the time check would never
    // look at again. Only these files are flushed, not whatever else the system has to write.
    std::vector<bool> unpacked(m_updateList.size(), false);
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        UpdateItem& item = *m_updateList[i];
        if (stopped()) {
            for (size_t j = 0; j < i; ++j) {
                if (unpacked[j]) {
                    platform::DiscardPending(ListedName(*m_updateList[j]));
                }
            }
            return stage;
        }
        if (item.result == 1) {
            const std::string name = ListedName(item);
            view.SetLine(StatusLine::First, kestrel_texts::Updating(name));
            unpacked[i] = UnpackBesideTarget(item, name);
            if (unpacked[i]) {
                // The container has served; removed now, its pages need never reach the disk
                // (the work folder goes at the end of the session anyway).
                (void)platform::RemoveFile(item.localPath);
            }
        }
        view.StepIt(ProgressBar::Current);
    }
    // A failed flush is no reason to keep the update from the player; it only loses the
    // guarantee, as a system without the call would.
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        if (unpacked[i]) {
            (void)platform::SyncPending(ListedName(*m_updateList[i]));
        }
    }
    for (const auto& item : m_patchList) {
        if (item->result == 1) {
            (void)platform::SyncFile(item->localPath);
        }
    }
    for (size_t i = 0; i < m_updateList.size(); ++i) {
        UpdateItem& item = *m_updateList[i];
        if (item.result == 1) {
            const std::string name = ListedName(item);
            logApply("update", name, unpacked[i] && PlaceUnpacked(item, name));
        }
    }
    for (auto& item : m_patchList) {
        if (stopped()) {
            return stage;
        }
        if (item->result == 1) {
            const std::string name = ListedName(*item);
            view.SetLine(StatusLine::First, kestrel_texts::Updating(name));
            logApply("patch", name, ApplyItem(*item, ApplyMode::Move));
        }
        view.StepIt(ProgressBar::Current);
    }
    return stage;
}

int CUpdater::RunSelfUpdateBranch(ISessionView& view, const std::atomic<int>& stopRequested) {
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
    std::vector<std::string> files;
    for (auto& item : m_selfUpdateList) {
        if (stopRequested.load() != 0) {
            return UPDATE_RESULT_FAILED;
        }
        const std::string name = ListedName(*item);
        view.SetLine(StatusLine::First, kestrel_texts::Downloading(name));
        if (!DownloadItem(*item, m_host.header)) {
            return fail(kestrel_texts::DownloadFailed(name),
                        "Download selfupdate file [" + name + "] => Failed");
        }
        const std::string unpacked = item->localPath + ".enc";
        if (!UnpackFileChecked(item->localPath, unpacked, item->checkSum)) {
            return fail(kestrel_texts::FileDamaged(name),
                        "Unpack selfupdate file [" + name + "] => Failed");
        }
        if (!platform::MoveReplace(unpacked, item->localPath)) {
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
