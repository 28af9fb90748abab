// kestrel-publish build: the description, then the tree from its version folders. The build is one
// flow (digests, then containers and patches on the pool, taking from the previous tree what did
// not change, then the file list, signatures and the tree's replacement), and its steps share the
// work's records and the staging tree, so they stay together here; the verifier is verify.cc.
#include "publisher/publish.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "common/container.h"
#include "common/entry_name.h"
#include "common/files.h"
#include "common/format.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/clock.h"
#include "common/platform/fs.h"
#include "common/platform/instance.h"
#include "common/platform/process.h"
#include "common/publication.h"
#include "common/server_names.h"
#include "common/signature.h"
#include "common/text.h"
#include "patch/encoder.h"
#include "publisher/pack.h"
#include "publisher/reuse_record.h"
#include "publisher/version_files.h"
#include "publisher/work_pool.h"

namespace {

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// The files of a version folder; false, with the first bad name in `error`, when any name is
// one that clients would refuse: a publication with it would fail every client's update.
bool CollectVersion(const std::string& root, std::map<std::string, std::string>& files,
                    std::string& error) {
    std::vector<std::string> bad;
    CollectFiles(root, "", files, bad);
    if (!bad.empty()) {
        error = bad.front() + (bad.size() > 1 ? " (and " + std::to_string(bad.size() - 1) +
                                                    " more names clients would refuse)"
                                              : std::string());
        return false;
    }
    return true;
}

bool SameContent(const std::string& a, const std::string& b) {
    const uint64_t size = QueryFileSize64(a);
    if (!platform::Exists(a) || !platform::Exists(b) || size != QueryFileSize64(b)) {
        return false;
    }
    platform::File fa = platform::File::OpenRead(a);
    platform::File fb = platform::File::OpenRead(b);
    if (!fa.IsOpen() || !fb.IsOpen()) {
        return false;
    }
    std::string ba(65536, '\0');
    std::string bb(65536, '\0');
    for (;;) {
        const std::ptrdiff_t na = fa.Read(ba.data(), ba.size());
        const std::ptrdiff_t nb = fb.Read(bb.data(), bb.size());
        if (na != nb || na < 0) {
            return false;
        }
        if (na == 0) {
            return true;
        }
        if (ba.compare(0, static_cast<size_t>(na), bb, 0, static_cast<size_t>(nb)) != 0) {
            return false;
        }
    }
}

bool CopyWithTime(const std::string& from, const std::string& to) {
    return platform::HardLink(from, to) ||
           (CopyWholeFile(from, to) && platform::SetWriteTime(to, platform::Stat(from).writeTime));
}

// Builds the new tree in a folder beside the published one, reusing the previous publication's
// files wherever they are unchanged, so that their times (the server's Last-Modified) stay. Its
// files in the making wait in a work folder inside the new tree, which is gone before the tree
// takes the old one's place. Every operation may run on several threads at once.
class TreeWriter {
public:
    TreeWriter(std::string staging, std::string previous)
        : m_staging(std::move(staging)),
          m_previous(std::move(previous)),
          m_work(m_staging + "/.publish-work") {}

    // A fresh path in the work folder.
    std::string WorkFile() {
        return m_work + "/" + std::to_string(m_counter.fetch_add(1, std::memory_order_relaxed));
    }
    bool CreateWorkFolder() {
        CreateFolderPath(m_work);
        return platform::IsDirectory(m_work);
    }
    void RemoveWorkFolder() { RemoveFolderTree(m_work); }

    // Puts a finished file (written at `temp`) at `relative`, or the previous publication's file
    // when that has the same content (a plain file: a link there is no file of the tree). A
    // changed file gets a time later than the previous one's, so that clients comparing times to
    // the second always see the change.
    bool Place(const std::string& temp, const std::string& relative) {
        const std::string target = m_staging + "/" + relative;
        CreateFolderPath(FolderPart(target));
        const std::string old = Previous(relative);
        if (!platform::Stat(old).isSymlink && SameContent(temp, old)) {
            (void)platform::RemoveFile(temp);
            return CopyWithTime(old, target);
        }
        if (!platform::MoveReplace(temp, target)) {
            return false;
        }
        const platform::FileStatus before = platform::Stat(old);
        if (before.exists) {
            const uint64_t now =
                (static_cast<uint64_t>(std::time(nullptr)) + platform::kEpochDifference) *
                platform::kTicksPerSecond;
            const uint64_t later =
                (before.writeTime / platform::kTicksPerSecond + 1) * platform::kTicksPerSecond;
            (void)platform::SetWriteTime(target, std::max(now, later));
        }
        return true;
    }
    // Puts the previous publication's file at `from` (checked by the caller) at `relative`: as
    // it is where it was, or else as a changed file would be placed there.
    bool Take(const std::string& from, const std::string& relative) {
        if (from == relative) {
            const std::string target = m_staging + "/" + relative;
            CreateFolderPath(FolderPart(target));
            return CopyWithTime(Previous(from), target);
        }
        const std::string temp = WorkFile();
        return CopyWithTime(Previous(from), temp) && Place(temp, relative);
    }
    // Packs `plain` into a container at `relative`; `smallest` packs it as patches are packed.
    bool PackTo(const std::string& plain, const std::string& relative, bool smallest = false) {
        const std::string temp = WorkFile();
        return (smallest ? PackSmallest(plain, temp) : PackFile(plain, temp)) &&
               Place(temp, relative);
    }
    // The texts (file list, configuration) are fetched by every client at every start: they are
    // packed as small as patches.
    bool PackText(const std::string& text, const std::string& relative) {
        const std::string plain = WorkFile();
        platform::File file = platform::File::Create(plain);
        const bool written =
            file.IsOpen() && file.WriteAll(text.data(), text.size()) && file.Close();
        const bool ok = written && PackTo(plain, relative, true);
        (void)platform::RemoveFile(plain);
        return ok;
    }
    std::string Previous(const std::string& relative) const { return m_previous + "/" + relative; }
    const std::string& staging() const { return m_staging; }

private:
    std::string m_staging;
    std::string m_previous;
    std::string m_work;
    std::atomic<unsigned> m_counter{0};
};

// A container made for the new tree, or taken from the previous one.
struct Made {
    std::string file;  // where it waits in the work folder; empty once placed, or for none
    uint64_t size = 0;
    std::string checksum;  // CRC-32 of the container (see reuse_record.h); empty for none
    bool reused = false;
};

// A patch from one older version's file to the newest one's.
struct PatchWork {
    size_t older = 0;  // which older version
    std::string oldPath;
    uint64_t oldSize = 0;
    std::string oldDigest;
    // Made: the old content differs from the new one and no earlier older version has it.
    bool wanted = false;
    Made made;
};

// One file of the newest version and all the work on it. `done` counts its units of work: the
// bytes each step reads, and one for each step, so that even an empty file is done only once
// every step is.
struct FileWork {
    std::string name;  // as listed
    std::string path;
    uint64_t size = 0;
    bool selfUpdate = false;
    bool provisioned = false;  // listed under [Exists]: fetched whole when missing, never patched
    std::string checkSum;
    std::string dateTime;
    Made whole;
    std::vector<PatchWork> patches;
    uint64_t work = 0;
    std::atomic<uint64_t> done{0};
};

// What every task of a build shares: whether it is to stop, and the first failure.
class BuildState {
public:
    explicit BuildState(const std::atomic<bool>* stop) : m_stop(stop) {}
    bool StopRequested() const { return m_stop != nullptr && m_stop->load(); }
    bool Stopping() const { return m_failed.load() || StopRequested(); }
    void Fail(const std::string& error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failed.exchange(true)) {
            m_error = error;
        }
    }
    std::string Error() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

private:
    const std::atomic<bool>* m_stop;
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::string m_error;
};

// Counts one step's work into its file's progress as the step reports it, and stops the step
// when the build stops.
class StepMeter : public IStatusCallback {
public:
    // A step of `bytes` whose reports count from `offset` (the bytes it read before reporting).
    StepMeter(FileWork& file, const BuildState& state, uint64_t bytes, uint64_t offset = 0)
        : m_file(file), m_state(state), m_units(bytes + 1), m_offset(offset) {}
    bool OnCheckFile(const std::string&) override { return !m_state.Stopping(); }
    bool OnProgress(uint64_t received, uint64_t) override {
        Count(std::min(m_units - 1, m_offset + received));
        return !m_state.Stopping();
    }
    // The step is over (done, or not needed): all its units count.
    void Finish() { Count(m_units); }

private:
    void Count(uint64_t units) {
        if (units > m_counted) {
            m_file.done += units - m_counted;
            m_counted = units;
        }
    }
    FileWork& m_file;
    const BuildState& m_state;
    uint64_t m_units;
    uint64_t m_offset;
    uint64_t m_counted = 0;
};

// This program as the reuse record names it: its own digest and its packers' versions; empty
// when it cannot read itself (nothing is then reused).
const std::string& ProgramTool() {
    static const std::string tool = [] {
        const std::string digest = MD5File(platform::ExecutablePath());
        return digest.empty() ? digest : digest + " " + PackerVersions();
    }();
    return tool;
}

constexpr uint64_t kMiB = 1ull << 20;
// What a step that streams a file holds: its buffers and the codec's state.
constexpr uint64_t kStreamingMemory = kMiB;

// What making a patch holds at its peak: the old file, its index and a few MiB of the new file
// while encoding; then the patch whole and the exhaustive search's own working memory (about
// 120 MiB whatever the size) while packing it.
uint64_t PatchMemory(uint64_t oldSize, uint64_t newSize) {
    const uint64_t encoding = 2 * oldSize + 16 * kMiB;
    const uint64_t packing =
        HasSmallestPacking() ? 2 * std::min(newSize, kSmallestPackLimit) + 128 * kMiB : 0;
    return std::max(encoding, packing);
}

struct Entry {
    std::string method;
    std::string target;  // Remove, Exists
    std::string dateTime;
    std::string checkSum;
    std::vector<std::pair<std::string, std::string>> patches;  // old digest, folder
    uint64_t fileSize = 0;
    uint64_t packedSize = 0;
    std::map<std::string, uint64_t> patchSizes;  // old digest -> the patch's container's size
};

std::string Section(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "[" + name + "]\r\n";
    for (const auto& [key, value] : keys) {
        text += key + "=" + value + "\r\n";
    }
    return text;
}

// A folder name for an older version's patches: its own folder's name, made URL-friendly.
std::string PatchLabel(const std::string& olderDir) {
    std::string label =
        BaseName(olderDir.back() == '/' ? olderDir.substr(0, olderDir.size() - 1) : olderDir);
    for (char& c : label) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
            c = '_';
        }
    }
    return label.empty() ? "older" : label;
}

}  // namespace

bool LoadPublishDescription(const std::string& path, PublishDescription& d, std::string& error) {
    if (!platform::Exists(path)) {
        error = "cannot read the description " + path;
        return false;
    }
    const std::string base = FolderPart(path).empty() ? "." : FolderPart(path);
    auto resolve = [&](const std::string& p) {
        return p.empty() || p[0] == '/' ? p : base + "/" + p;
    };
    // A key the tool does not know (a misspelling, say) would leave its setting at the default
    // without a word.
    static constexpr std::array<const char*, 9> kKeys = {
        "VersionName", "Newest",     "Older",      "GameFolder",    "UpdateFolder",
        "PatchFolder", "Downloader", "SigningKey", "RemoveVanished"};
    std::vector<std::pair<std::string, std::string>> given;
    ReadIniKeys(path, "Publish", given);
    for (const auto& entry : given) {
        const std::string& key = entry.first;
        if (std::none_of(kKeys.begin(), kKeys.end(),
                         [&](const char* known) { return EqualsIgnoringCase(key, known); })) {
            std::string known;
            for (const char* name : kKeys) {
                known += (known.empty() ? "" : ", ") + std::string(name);
            }
            error =
                path + ": [Publish] " + key + " is not a key of the description (" + known + ")";
            return false;
        }
    }
    auto read = [&](const char* key) { return ReadIniString(key, path, "Publish"); };
    d.versionName = read("VersionName");
    d.newest = resolve(read("Newest"));
    const std::string older = read("Older");
    size_t start = 0;
    while (start < older.size()) {
        size_t end = older.find(',', start);
        if (end == std::string::npos) {
            end = older.size();
        }
        const std::string one(Trim(std::string_view(older).substr(start, end - start), " \t"));
        if (!one.empty()) {
            d.older.push_back(resolve(one));
        }
        start = end + 1;
    }
    if (!read("GameFolder").empty()) {
        d.gameFolder = WithSlash(read("GameFolder"));
    }
    if (!read("UpdateFolder").empty()) {
        d.updateFolder = WithSlash(read("UpdateFolder"));
    }
    if (!read("PatchFolder").empty()) {
        d.patchFolder = WithSlash(read("PatchFolder"));
    }
    d.downloader = resolve(read("Downloader"));
    d.signingKeyFile = resolve(read("SigningKey"));
    if (!read("RemoveVanished").empty()) {
        d.removeVanished = ReadIniInt("RemoveVanished", path, "Publish", 1) != 0;
    }
    ReadIniKeys(path, kServerConfigSection, d.serverConfig);
    std::vector<std::pair<std::string, std::string>> selfUpdate;
    ReadIniKeys(path, "SelfUpdate", selfUpdate);
    for (const auto& entry : selfUpdate) {
        d.selfUpdate.push_back(entry.first);
    }
    ReadIniKeys(path, "Remove", d.remove);
    ReadIniKeys(path, "Exists", d.exists);
    if (d.versionName.empty()) {
        error = path + ": [Publish] VersionName is missing";
        return false;
    }
    if (d.newest.empty()) {
        error = path + ": [Publish] Newest is missing";
        return false;
    }
    if (!platform::IsDirectory(d.newest)) {
        error = path + ": [Publish] Newest does not name a folder: " + d.newest;
        return false;
    }
    for (const std::string& dir : d.older) {
        if (!platform::IsDirectory(dir)) {
            error = path + ": [Publish] Older does not name a folder: " + dir;
            return false;
        }
    }
    return true;
}

namespace {

// Runs a build's work on the pool and reports its progress until it is done.
class BuildRun {
public:
    BuildRun(std::vector<FileWork>& files, BuildState& state, const BuildOptions& options)
        : m_files(files),
          m_state(state),
          m_options(options),
          m_pool(options.jobs != 0 ? options.jobs : DefaultJobs(),
                 options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget()),
          m_start(std::chrono::steady_clock::now()) {}

    // Queues a step; a step that is not started before the build stops never runs.
    void Add(uint64_t memory, uint64_t size, std::function<void()> step) {
        m_pool.Add(memory, size, [this, step = std::move(step)] {
            if (!m_state.Stopping()) {
                step();
            }
        });
    }
    // Waits for every queued step, reporting the progress meanwhile. False when the build is
    // failing or stopping; the steps have all ended then too.
    bool Finish() {
        bool stopping = false;
        while (!m_pool.Wait(std::chrono::milliseconds(100))) {
            if (!stopping && m_state.Stopping()) {
                stopping = true;
                m_pool.Cancel();
            }
            Report();
        }
        if (const std::string failure = m_pool.Failure(); !failure.empty()) {
            m_state.Fail(failure);
        }
        Report();
        return !m_state.Stopping();
    }
    uint64_t PeakMemory() { return m_pool.PeakMemory(); }

private:
    void Report() {
        if (!m_options.progress) {
            return;
        }
        BuildProgress progress;
        progress.files = m_files.size();
        for (const FileWork& file : m_files) {
            const uint64_t done = std::min(file.done.load(), file.work);
            progress.filesDone += done == file.work;
            progress.bytes += file.size;
            progress.bytesDone +=
                static_cast<uint64_t>(static_cast<double>(file.size) * static_cast<double>(done) /
                                      static_cast<double>(file.work));
        }
        progress.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        progress.stopping = m_state.StopRequested();
        m_options.progress(progress);
    }

    std::vector<FileWork>& m_files;
    BuildState& m_state;
    const BuildOptions& m_options;
    WorkPool m_pool;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace

bool BuildServerTree(const PublishDescription& d, const std::string& outDir, std::string& error,
                     const PublishLog& log, const BuildOptions& options) {
    auto say = [&](const std::string& line) {
        if (log) {
            log(line);
        }
    };
    std::map<std::string, std::string> newest;
    if (!CollectVersion(d.newest, newest, error)) {
        return false;
    }
    if (newest.empty()) {
        error = d.newest + ": the newest version holds no file";
        return false;
    }
    std::vector<std::map<std::string, std::string>> older(d.older.size());
    for (size_t i = 0; i < d.older.size(); ++i) {
        if (!CollectVersion(d.older[i], older[i], error)) {
            return false;
        }
    }
    for (const auto* listed : {&d.exists, &d.remove}) {
        for (const auto& entry : *listed) {
            const EntryTarget target = EqualsIgnoringCase(entry.second, kTargetFolder)
                                           ? EntryTarget::Folder
                                           : EntryTarget::File;
            if (const std::string problem = EntryNameProblem(entry.first, target);
                !problem.empty()) {
                error = (listed == &d.exists ? "[Exists] " : "[Remove] ") + entry.first + ": " +
                        problem;
                return false;
            }
        }
    }

    std::string out = outDir;
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    const std::string staging = out + ".staging-" + std::to_string(platform::CurrentProcessId());
    RemoveFolderTree(staging);
    CreateFolderPath(staging);
    TreeWriter writer(staging, out);
    if (!platform::IsDirectory(staging) || !writer.CreateWorkFolder()) {
        RemoveFolderTree(staging);
        error = "cannot create " + staging;
        return false;
    }
    auto fail = [&](const std::string& message) {
        error = message;
        RemoveFolderTree(staging);
        return false;
    };

    // What the previous publication's record says, when this program wrote it.
    const std::string tool = options.tool.empty() ? ProgramTool() : options.tool;
    ReuseRecord previous;
    if (!tool.empty() && previous.Load(writer.Previous(kReuseRecordFile), tool)) {
        say("previous publication: " + std::to_string(previous.size()) +
            " containers and patches on record");
    }

    std::set<std::string> selfUpdate;
    for (const std::string& name : d.selfUpdate) {
        selfUpdate.insert(ToLowerAscii(name));
    }
    // [Exists] files come from the newest version: clients fetch one whole when they lack it and
    // never replace their copy (a state file that a program of the game writes, say).
    std::set<std::string> provisioned;
    for (const auto& [name, target] : d.exists) {
        if (EqualsIgnoringCase(target, kTargetFolder)) {
            continue;
        }
        if (std::none_of(newest.begin(), newest.end(),
                         [&](const auto& file) { return EqualsIgnoringCase(file.first, name); })) {
            return fail("[Exists] " + name + "=File names no file of the newest version");
        }
        provisioned.insert(ToLowerAscii(name));
    }
    std::vector<FileWork> files(newest.size());
    {
        size_t i = 0;
        for (const auto& [name, path] : newest) {
            FileWork& file = files[i++];
            file.name = name;
            file.path = path;
            file.size = QueryFileSize64(path);
            file.selfUpdate = selfUpdate.count(ToLowerAscii(name)) != 0;
            file.provisioned = provisioned.count(ToLowerAscii(name)) != 0;
            // Its digest and its container.
            file.work = 2 * (file.size + 1);
            for (size_t v = 0; v < older.size() && !file.selfUpdate && !file.provisioned; ++v) {
                const auto it = older[v].find(name);
                if (it != older[v].end()) {
                    PatchWork patch;
                    patch.older = v;
                    patch.oldPath = it->second;
                    patch.oldSize = QueryFileSize64(it->second);
                    // The old file's digest, and the patch that reads both files.
                    file.work += (patch.oldSize + 1) + (patch.oldSize + file.size + 1);
                    file.patches.push_back(std::move(patch));
                }
            }
        }
    }

    BuildState state(options.stop);
    const std::string game = d.gameFolder;
    auto wholeRelative = [&](const FileWork& file) {
        return game + d.updateFolder + platform::NativePath(file.name);
    };
    auto patchFolder = [&](const PatchWork& patch) {
        return d.patchFolder + PatchLabel(d.older[patch.older]) + "/";
    };
    auto patchRelative = [&](const FileWork& file, const PatchWork& patch) {
        return game + patchFolder(patch) + platform::NativePath(file.name);
    };
    // Makes `made` from the previous publication's container that the record names, when the
    // file there is still that container; true when it did.
    auto reuse = [&](const RecordedContainer* recorded, const std::string& relative, Made& made,
                     IStatusCallback& meter, bool place) {
        if (recorded == nullptr || recorded->relative.empty() ||
            !IsRecordedContainer(writer.Previous(recorded->relative), *recorded, &meter)) {
            return false;
        }
        made.size = recorded->size;
        made.checksum = recorded->checksum;
        made.reused = true;
        if (place) {
            return writer.Take(recorded->relative, relative);
        }
        made.file = writer.WorkFile();
        return CopyWithTime(writer.Previous(recorded->relative), made.file);
    };
    // A container just written at `file` for `made`.
    auto measure = [](const std::string& file, Made& made) {
        made.size = QueryFileSize64(file);
        made.checksum = ContainerChecksum(file);
        return !made.checksum.empty();
    };

    {
        // The files with the most work start first, so that no long step is left for the end;
        // the steps of one file follow each other, so that files are done one after another.
        BuildRun run(files, state, options);
        // First the digests of every file the build reads: they decide what is made.
        for (FileWork& file : files) {
            run.Add(kStreamingMemory, file.work, [&] {
                StepMeter meter(file, state, file.size);
                file.checkSum = MD5File(file.path, &meter);
                file.dateTime = GetFileTimeText(file.path);
                if (file.checkSum.empty() || file.dateTime.empty()) {
                    state.Fail("cannot read " + file.path);
                }
                meter.Finish();
            });
            for (PatchWork& patch : file.patches) {
                run.Add(kStreamingMemory, file.work, [&] {
                    StepMeter meter(file, state, patch.oldSize);
                    patch.oldDigest = MD5File(patch.oldPath, &meter);
                    if (patch.oldDigest.empty()) {
                        state.Fail("cannot read " + patch.oldPath);
                    }
                    meter.Finish();
                });
            }
        }
        if (!run.Finish()) {
            return fail(state.StopRequested() ? "stopped" : state.Error());
        }

        // Then every container and every patch, each taken from the previous publication where
        // it holds the same, made otherwise.
        for (FileWork& file : files) {
            run.Add(kStreamingMemory, file.work, [&] {
                StepMeter meter(file, state, file.size);
                const std::string relative = wholeRelative(file);
                if (!reuse(previous.FindWhole(file.checkSum), relative, file.whole, meter, true)) {
                    const std::string temp = writer.WorkFile();
                    file.whole = Made{};
                    if (!PackFile(file.path, temp, &meter) || !measure(temp, file.whole) ||
                        !writer.Place(temp, relative)) {
                        state.Fail("cannot write the container of " + file.path);
                    }
                }
                meter.Finish();
            });
            std::set<std::string> keyed;
            for (PatchWork& patch : file.patches) {
                const uint64_t bytes = patch.oldSize + file.size;
                patch.wanted =
                    patch.oldDigest != file.checkSum && keyed.insert(patch.oldDigest).second;
                if (!patch.wanted) {
                    StepMeter(file, state, bytes).Finish();
                    continue;
                }
                run.Add(PatchMemory(patch.oldSize, file.size), file.work, [&, bytes] {
                    StepMeter meter(file, state, bytes, patch.oldSize);
                    const RecordedContainer* recorded =
                        previous.FindPatch(patch.oldDigest, file.checkSum);
                    const RecordedContainer* whole = previous.FindWhole(file.checkSum);
                    if (recorded != nullptr && recorded->relative.empty() && whole != nullptr &&
                        static_cast<double>(recorded->size) >=
                            d.patchLimit * static_cast<double>(whole->size)) {
                        // Left out last time, and it would be again: nothing to make.
                        patch.made.size = recorded->size;
                        patch.made.reused = true;
                    } else if (!reuse(recorded, patchRelative(file, patch), patch.made, meter,
                                      false)) {
                        patch.made = Made{};
                        const std::string raw = writer.WorkFile();
                        patch.made.file = writer.WorkFile();
                        const bool encoded = EncodePatch(patch.oldPath, file.path, raw, &meter);
                        if (!encoded && !state.Stopping()) {
                            state.Fail("cannot encode the patch from " + patch.oldPath + " to " +
                                       file.path);
                        } else if (encoded && (!PackSmallest(raw, patch.made.file) ||
                                               !measure(patch.made.file, patch.made))) {
                            state.Fail("cannot pack the patch of " + file.path);
                        }
                        (void)platform::RemoveFile(raw);
                    }
                    meter.Finish();
                });
            }
        }
        if (!run.Finish()) {
            return fail(state.StopRequested() ? "stopped" : state.Error());
        }
        say("work in memory at most " + FormatByteSize(run.PeakMemory()) + " at once, as counted");
    }

    // The file list, and the record of what this build made.
    ReuseRecord record;
    size_t reused = 0;
    size_t made = 0;
    std::map<std::string, Entry> entries;
    for (FileWork& file : files) {
        Entry entry;
        entry.checkSum = file.checkSum;
        entry.dateTime = file.dateTime;
        const uint64_t wholeSize = file.whole.size;
        entry.fileSize = file.size;
        entry.packedSize = wholeSize;
        (file.whole.reused ? reused : made) += 1;
        record.AddWhole(file.checkSum, {wholeSize, file.whole.checksum, wholeRelative(file)});
        for (PatchWork& patch : file.patches) {
            if (!patch.wanted) {
                continue;
            }
            (patch.made.reused ? reused : made) += 1;
            const std::string& from = d.older[patch.older];
            const uint64_t patchSize = patch.made.size;
            if (static_cast<double>(patchSize) < d.patchLimit * static_cast<double>(wholeSize)) {
                const std::string relative = patchRelative(file, patch);
                if (!writer.Place(patch.made.file, relative)) {
                    return fail("cannot write the patch of " + file.path);
                }
                entry.patches.emplace_back(patch.oldDigest, patchFolder(patch));
                entry.patchSizes[patch.oldDigest] = patchSize;
                record.AddPatch(patch.oldDigest, file.checkSum,
                                {patchSize, patch.made.checksum, relative});
                say("patch " + file.name + " from " + from + ": " + std::to_string(patchSize) +
                    " of " + std::to_string(wholeSize) + " bytes");
            } else {
                if (!patch.made.file.empty()) {
                    (void)platform::RemoveFile(patch.made.file);
                }
                record.AddPatch(patch.oldDigest, file.checkSum, {patchSize, "", ""});
                say("patch " + file.name + " from " + from +
                    " left out: not smaller than the file");
            }
        }
        entry.method = file.selfUpdate         ? kMethodSelfUpdate
                       : entry.patches.empty() ? kMethodUpdate
                                               : kMethodPatch;
        if (file.provisioned) {
            // Fetched only when missing: its time says nothing, its digest checks what came.
            entry.method = kMethodExists;
            entry.target = kTargetFile;
            entry.dateTime.clear();
        }
        std::sort(entry.patches.begin(), entry.patches.end());
        entries[file.name] = entry;
    }
    say("containers and patches: " + std::to_string(reused) +
        " taken from the previous publication, " + std::to_string(made) + " made");
    auto addListed = [&](const std::vector<std::pair<std::string, std::string>>& list,
                         const char* method) {
        for (const auto& [name, target] : list) {
            Entry entry;
            entry.method = method;
            entry.target = EqualsIgnoringCase(target, kTargetFolder) ? kTargetFolder : kTargetFile;
            if (!entries.count(name)) {
                entries[name] = entry;
            }
        }
    };
    addListed(d.exists, kMethodExists);
    addListed(d.remove, kMethodRemove);
    if (d.removeVanished) {
        for (const auto& files : older) {
            for (const auto& file : files) {
                if (!entries.count(file.first)) {
                    Entry entry;
                    entry.method = kMethodRemove;
                    entry.target = kTargetFile;
                    entries[file.first] = entry;
                }
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> config{{kVersionNameKey, d.versionName},
                                                            {kUpdateFolderKey, d.updateFolder}};
    for (const auto& kv : d.serverConfig) {
        if (!EqualsIgnoringCase(kv.first, kVersionNameKey) &&
            !EqualsIgnoringCase(kv.first, kUpdateFolderKey) &&
            !EqualsIgnoringCase(kv.first, kDateTimeKey)) {
            config.push_back(kv);
        }
    }
    std::string list = Section(kServerConfigSection, config);
    for (const auto& [name, entry] : entries) {
        std::vector<std::pair<std::string, std::string>> keys{{kMethodKey, entry.method}};
        if (!entry.target.empty()) {
            keys.emplace_back(kTargetKey, entry.target);
        }
        if (!entry.dateTime.empty()) {
            keys.emplace_back(kDateTimeKey, entry.dateTime);
        }
        if (!entry.checkSum.empty()) {
            keys.emplace_back(kCheckSumKey, entry.checkSum);
            keys.emplace_back(kFileSizeKey, std::to_string(entry.fileSize));
            keys.emplace_back(kPackedSizeKey, std::to_string(entry.packedSize));
        }
        for (const auto& patch : entry.patches) {
            keys.push_back(patch);
            keys.emplace_back(patch.first + kPatchSizeKeySuffix,
                              std::to_string(entry.patchSizes.at(patch.first)));
        }
        list += Section(name, keys);
    }
    if (!writer.PackText(list, game + kFileListFile) ||
        !writer.PackText(Section(kServerConfigSection, {{kGameFolderKey, game}}),
                         kServerConfigFile) ||
        !writer.PackText("detect\r\n", kProbeFile)) {
        return fail("cannot write the configuration containers in " + staging);
    }
    if (!d.downloader.empty() && !writer.PackTo(d.downloader, kDownloaderServerPath)) {
        return fail("cannot pack the downloader " + d.downloader);
    }
    if (d.signingKey != nullptr) {
        std::vector<std::pair<PublishedRole, std::string>> signedFiles{
            {PublishedRole::ServerConfig, kServerConfigFile},
            {PublishedRole::FileList, game + kFileListFile}};
        if (!d.downloader.empty()) {
            signedFiles.emplace_back(PublishedRole::Downloader, kDownloaderServerPath);
        }
        TrustedFields fields;
        fields.timestamp = d.signingTime != 0 ? d.signingTime : std::time(nullptr);
        fields.version = d.versionName;
        for (const auto& [role, relative] : signedFiles) {
            fields.file = PublishedFileName(role);
            fields.role = PublishedRoleName(role);
            Signature signature;
            const std::string path = staging + "/" + relative;
            if (!SignFile(path, *d.signingKey, FormatTrustedComment(fields), signature) ||
                !WriteSignatureFile(path + kSignatureSuffix, signature)) {
                return fail("cannot sign " + relative);
            }
        }
        say("signed " + std::to_string(signedFiles.size()) + " files with key " +
            KeyIdText(d.signingKey->keyId));
    }
    say("file list: " + std::to_string(entries.size()) + " entries, version " + d.versionName);
    if (!tool.empty() && !record.Save(staging + "/" + kReuseRecordFile, tool)) {
        return fail("cannot write " + staging + "/" + kReuseRecordFile);
    }
    writer.RemoveWorkFolder();
    if (state.StopRequested()) {
        return fail("stopped");
    }

    // Swap the finished tree in.
    const std::string retired = out + ".retired-" + std::to_string(platform::CurrentProcessId());
    const bool hadTree = platform::Exists(out);
    if (hadTree && !platform::RenamePath(out, retired)) {
        return fail("cannot move the previous tree " + out + " aside");
    }
    if (!platform::RenamePath(staging, out)) {
        if (hadTree) {
            (void)platform::RenamePath(retired, out);
        }
        return fail("cannot move the new tree into " + out);
    }
    RemoveFolderTree(retired);
    return true;
}
