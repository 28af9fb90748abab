// The update engine of one session: it reaches the patch server, fetches the server
// configuration and the file list (each through a compressed local cache), sorts every listed
// file into the lists of what to fetch, and puts fetched files in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/deployment.h"
#include "common/server_names.h"
#include "common/status_receiver.h"
#include "common/update_item.h"
#include "kestrel/updater/resume.h"

class SessionLink;

using UpdateItemList = std::vector<std::unique_ptr<UpdateItem>>;

// The updater's work folder in the installation folder, where it keeps the unpacked server
// configuration and file list (kServerConfigIni, kFileListIni).
inline constexpr const char* kUpdateWorkFolder = "update\\";

class CUpdater {
public:
    // `callback` (may be null) receives file checks and download progress; it is copied into
    // every item the engine creates. An engine outside a session reaches the deployment's host,
    // checks and connects but runs no stage; an engine of a session reaches `host`, shows its
    // stages in the session's view, and its waits for a file that another program holds end at
    // the session's stop. `session` outlives the engine.
    explicit CUpdater(IStatusCallback* callback);
    CUpdater(const SessionLink& session, IStatusCallback* callback, UpdateHost host);
    virtual ~CUpdater();
    CUpdater(const CUpdater&) = delete;
    CUpdater& operator=(const CUpdater&) = delete;

    std::string GetServerUrl() const { return m_serverUrl; }
    std::string GetWorkFolder() const { return m_workFolder; }
    std::string GetVersionName() const { return m_versionName; }
    const UpdateHost& GetHost() const { return m_host; }

    // Finds a server of the update host that answers, makes the server configuration available
    // as <work folder>rootfolder.ini (from the kestrel.sls cache when the server's copy has not
    // changed) and sets the server base URL. False when no address could be used.
    [[nodiscard]] bool ConnectServer();

    // A server given on the launcher's command line: "http://" at the start and the marker
    // "BremGameAU" beginning at character 9 or later.
    static bool IsCommandLineServer(const std::string& commandLine);
    enum class CommandLineResult { Connected, DownloadFailed, UnpackFailed };
    // Fetches the configuration from the command-line server (no Host header, no cache) and sets
    // the base URL to the command line + its game folder. Logs its own outcome.
    [[nodiscard]] CommandLineResult ConnectCommandLineServer(const std::string& commandLine);

    // Makes the file list available as <work folder>filelist.ini (from the kestrel.fls cache when
    // current) and reads the version name and the whole-file folder.
    [[nodiscard]] bool GetDescription();

    // Walks every file entry of the list: removals and folder creations happen at once, time
    // corrections too; whatever must be fetched goes into one of the three lists.
    [[nodiscard]] bool CheckFileList();

    const UpdateItemList& SelfUpdateList() const { return m_selfUpdateList; }
    const UpdateItemList& UpdateList() const { return m_updateList; }
    const UpdateItemList& PatchList() const { return m_patchList; }
    UpdateItemList& SelfUpdateList() { return m_selfUpdateList; }
    UpdateItemList& UpdateList() { return m_updateList; }
    UpdateItemList& PatchList() { return m_patchList; }

    // The entry name of an item: its local path without the work folder.
    std::string ListedName(const UpdateItem& item) const;

    // The first half of putting a fetched item in place, which runs beside the downloads: a
    // whole file's container is unpacked (UnpackItem), or a patch is rebuilt from the installed
    // file (RebuildPatch), into a hidden file beside the target, digested from the bytes as they
    // are written, and flushed to the disk; the download goes afterwards. A result whose digest
    // differs from the listed one is not kept, and the target is not touched. Once `cancelled`
    // is set they end within a block and leave nothing behind.
    [[nodiscard]] bool UnpackItem(const UpdateItem& item, const std::atomic<bool>& cancelled) const;
    [[nodiscard]] bool RebuildPatch(const UpdateItem& item,
                                    const std::atomic<bool>& cancelled) const;
    // The second half: what the first left beside the target takes its place and the listed
    // time. DiscardItem removes it instead.
    [[nodiscard]] bool ApplyItem(const UpdateItem& item);
    void DiscardItem(const UpdateItem& item) const;

    // The checks before the first download, once the file list is classified: the free space
    // the whole update needs on the installation's file system (from the sizes the file list
    // gives), the right to write the work folder and every target's folder, and (on Windows)
    // that no other program holds a target open. A failure is logged here; the session shows
    // the two lines and ends as failed, with nothing fetched or changed.
    struct Preflight {
        bool ok = true;
        std::string firstLine;
        std::string secondLine;
    };
    Preflight CheckBeforeUpdate();

    // What the download-and-apply stage leaves for the session's report.
    struct StageResult {
        bool stopped = false;    // the user stopped it before an item
        bool success = true;     // every download, rebuild and application succeeded
        uint64_t bytes = 0;      // sizes of the successful downloads (compressed)
        uint32_t startTime = 0;  // whole seconds of the tick count
        uint32_t endTime = 0;
    };
    // Downloads every update and patch item, rebuilds the patches, then puts everything in
    // place, showing each item and driving the bars. Unpacking and rebuilding run beside the
    // downloads (at most two files at a time) and are reported at the steps that show them. All
    // patches are rebuilt before any installed file is replaced. Outside a session it does
    // nothing and fails.
    StageResult RunDownloadAndApply();

    // Fetches the self-update items into the work folder, writes the helper program beside them
    // and starts it. 16 when the helper runs (the launcher must quit), 17 on any failure, a
    // stop, or outside a session.
    int RunSelfUpdateBranch();

    // Starts the helper from the work folder with the new files' paths, without waiting.
    [[nodiscard]] bool RunSelfUpdate(const std::vector<std::string>& files);

protected:
    // Downloads an item of the stage or of the self-update, continuing what an earlier attempt
    // left of it (see ResumeStore).
    bool FetchItem(UpdateItem& item);
    void GuardResumeRecord();

    UpdateItem* AddItem(UpdateItemList& list, const std::string& name, const std::string& url,
                        const std::string& dateTime, const std::string& checkSum);

    IStatusCallback* m_pCallback;
    UpdateItemList m_selfUpdateList;
    UpdateItemList m_updateList;
    UpdateItemList m_patchList;
    std::string m_serverUrl;
    std::string m_workFolder = kUpdateWorkFolder;
    std::string m_gameFolder;
    std::string m_updateFolder;
    std::string m_versionName;
    std::string m_fileListEnc = kFileListFile;
    std::string m_fileListIni = kFileListIni;
    UpdateHost m_host;
    ResumeStore m_resume{m_workFolder};
    // The session's stop flag, which ends a wait for a held file; null outside a session.
    const std::atomic<int>* StopFlag() const;

    const SessionLink* m_session = nullptr;
};

// A size key of the file list: a decimal number of bytes, or nothing when the text is not one (a
// missing, negative or non-numeric value, or one of 19 digits or more).
std::optional<uint64_t> ParseSizeKey(const std::string& text);

// The log line that names a file another program holds, once the wait for it begins.
void LogWaitingFor(const std::string& name);

// Makes the work folder ready before a session writes its first file there: a link in its place
// (to a folder elsewhere, which the session would fill and the end of the session would not
// empty) is removed, never followed, and a real folder is made.
void PrepareWorkFolder();
