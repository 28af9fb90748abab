// The checks before an update's first download: nothing is fetched or changed when the update
// cannot finish for want of free space, of the right to write, or because another program holds
// a file that it must replace.
#include <algorithm>
#include <set>
#include <string>

#include "common/disk_reserve.h"
#include "common/files.h"
#include "common/log.h"
#include "common/platform/fs.h"
#include "kestrel/texts.h"
#include "kestrel/updater/updater.h"

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

}  // namespace

CUpdater::Preflight CUpdater::CheckBeforeUpdate() {
    Preflight result;
    auto fail = [&](std::string first, std::string second, const std::string& log) {
        WriteLog(log);
        result.ok = false;
        result.firstLine = std::move(first);
        result.secondLine = std::move(second);
        return result;
    };

    // Space: every download as it comes (less what an earlier attempt left of it), every file
    // unpacked or rebuilt beside its target, and the reserve, all at once in the worst case.
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
    if (platform::FileSystemSpace(".", freeBytes, totalBytes)) {
        uint64_t needed = FreeSpaceReserve();
        size_t unknown = 0;
        auto count = [&](const std::optional<uint64_t>& size, uint64_t held) {
            // A size larger than the whole disk is no size a file that fits could have.
            if (!size || *size > totalBytes) {
                ++unknown;
                return;
            }
            needed += *size - std::min(held, *size);
        };
        for (const UpdateItemList* list : {&m_selfUpdateList, &m_updateList, &m_patchList}) {
            for (const auto& item : *list) {
                count(item->downloadSize, m_resume.Offer(item->localPath, item->url).size);
                count(item->fileSize, 0);
            }
        }
        if (needed > freeBytes) {
            const std::string more =
                std::to_string((needed - freeBytes + kMegabyte - 1) / kMegabyte);
            return fail(kestrel_texts::NeedFreeSpace(more), kestrel_texts::kFreeSpaceHint,
                        "Check free space => Failed: need " + more + " MB more");
        }
        if (unknown > 0) {
            // What the list does not say is not guessed: the check counted only what it knows.
            WriteLog("Check free space => Partly: " + std::to_string(unknown) +
                     " sizes are missing from the file list or cannot be true");
        }
    } else {
        WriteLog("Check free space => Skipped: the free space cannot be read");
    }

    // The work folder and every target's folder must take new files; on Windows no other
    // program may hold a target open. Self-update targets are the helper's to replace, once
    // this program has quit: only the work folder matters for them.
    const std::string workFolder = FolderPart(m_workFolder + "x");
    std::set<std::string> folders{workFolder.empty() ? std::string(".") : workFolder};
    for (const UpdateItemList* list : {&m_updateList, &m_patchList}) {
        for (const auto& item : *list) {
            const std::string target = ListedName(*item);
            folders.insert(platform::NearestExistingFolder(target));
            std::string holder;
            switch (platform::CheckReplaceable(target, holder)) {
                case platform::WriteCheck::Ok:
                    break;
                case platform::WriteCheck::NoAccess:
                    return fail(kestrel_texts::CannotWrite(target), kestrel_texts::kWriteAccessHint,
                                "Check write access [" + target + "] => Failed");
                case platform::WriteCheck::InUse:
                    return fail(kestrel_texts::FileInUse(target, holder),
                                kestrel_texts::kCloseProgramHint,
                                "Check file in use [" + target + "] => Failed" +
                                    (holder.empty() ? "" : ": used by " + holder));
            }
        }
    }
    for (const std::string& folder : folders) {
        if (!platform::CanCreateIn(folder)) {
            return fail(kestrel_texts::CannotWriteFolder(folder), kestrel_texts::kWriteAccessHint,
                        "Check write access [" + folder + "] => Failed");
        }
    }
    return result;
}
