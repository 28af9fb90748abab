#include "publisher/publish.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include "common/container.h"
#include "common/entry_name.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/platform/process.h"
#include "common/publication.h"
#include "common/server_names.h"
#include "common/signature.h"
#include "common/text.h"
#include "patch/apply.h"
#include "patch/encoder.h"
#include "publisher/pack.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// A listed name (backslashes) as a path below `root`.
std::string Below(const std::string& root, const std::string& name) {
    return root + "/" + platform::NativePath(name);
}

std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");  // either separator, as on Windows
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Every regular file below `root`, by listed name (backslashes), in byte order. A name that
// clients would refuse (entry_name.h), or one whose parts hold a backslash (which clients read as
// a separator), is named in `bad` with the reason.
void CollectFiles(const std::string& root, const std::string& prefix,
                  std::map<std::string, std::string>& files, std::vector<std::string>& bad) {
    std::vector<std::string> names;
    if (!platform::ListDirectory(prefix.empty() ? root : Below(root, prefix), names)) {
        return;
    }
    for (const std::string& entry : names) {
        const std::string name = prefix.empty() ? entry : prefix + "\\" + entry;
        if (entry.find('\\') != std::string::npos) {
            bad.push_back(root + ": " + name + ": a part of the name holds a backslash");
            continue;
        }
        const platform::FileStatus status = platform::Stat(Below(root, name));
        if (status.isSymlink) {
            continue;  // a publication holds files, not links to elsewhere
        }
        if (status.isDirectory) {
            CollectFiles(root, name, files, bad);
        } else if (status.exists) {
            if (const std::string problem = EntryNameProblem(name); !problem.empty()) {
                bad.push_back(root + ": " + name + ": " + problem);
                continue;
            }
            files[name] = Below(root, name);
        }
    }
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
// files wherever they are unchanged, so that their times (the server's Last-Modified) stay.
class TreeWriter {
public:
    TreeWriter(std::string staging, std::string previous)
        : m_staging(std::move(staging)), m_previous(std::move(previous)) {}

    // Puts a finished file (written at `temp`) at `relative`, or the previous publication's file
    // when that has the same content. A changed file gets a time later than the previous one's,
    // so that clients comparing times to the second always see the change.
    bool Place(const std::string& temp, const std::string& relative) {
        const std::string target = m_staging + "/" + relative;
        CreateFolderPath(FolderPart(target));
        const std::string old = m_previous + "/" + relative;
        if (SameContent(temp, old)) {
            (void)platform::RemoveFile(temp);
            return CopyWithTime(old, target);
        }
        if (!platform::MoveReplace(temp, target)) {
            return false;
        }
        const platform::FileStatus before = platform::Stat(old);
        if (before.exists) {
            const uint64_t now =
                (static_cast<uint64_t>(std::time(nullptr)) + kEpochDifference) * kTicksPerSecond;
            const uint64_t later = (before.writeTime / kTicksPerSecond + 1) * kTicksPerSecond;
            (void)platform::SetWriteTime(target, std::max(now, later));
        }
        return true;
    }
    // Packs `plain` into a container at `relative`; `smallest` packs it as patches are packed.
    bool PackTo(const std::string& plain, const std::string& relative, bool smallest = false) {
        const std::string temp = m_staging + "/.pack.tmp";
        return (smallest ? PackSmallest(plain, temp) : PackFile(plain, temp)) &&
               Place(temp, relative);
    }
    // The texts (file list, configuration) are fetched by every client at every start: they are
    // packed as small as patches.
    bool PackText(const std::string& text, const std::string& relative) {
        const std::string plain = m_staging + "/.text.tmp";
        platform::File file = platform::File::Create(plain);
        const bool written =
            file.IsOpen() && file.WriteAll(text.data(), text.size()) && file.Close();
        const bool ok = written && PackTo(plain, relative, true);
        (void)platform::RemoveFile(plain);
        return ok;
    }
    const std::string& staging() const { return m_staging; }

private:
    std::string m_staging;
    std::string m_previous;
};

struct Entry {
    std::string method;
    std::string target;  // Remove, Exists
    std::string dateTime;
    std::string checkSum;
    std::vector<std::pair<std::string, std::string>> patches;  // old digest, folder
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

bool BuildServerTree(const PublishDescription& d, const std::string& outDir, std::string& error,
                     const PublishLog& log) {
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
            const EntryTarget target = EqualsIgnoringCase(entry.second, "Folder")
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
    if (!platform::IsDirectory(staging)) {
        error = "cannot create " + staging;
        return false;
    }
    TreeWriter writer(staging, out);
    auto fail = [&](const std::string& message) {
        error = message;
        RemoveFolderTree(staging);
        return false;
    };

    std::set<std::string> selfUpdate;
    for (const std::string& name : d.selfUpdate) {
        selfUpdate.insert(ToLowerAscii(name));
    }
    // [Exists] files come from the newest version: clients fetch one whole when they lack it and
    // never replace their copy (a state file that a program of the game writes, say).
    std::set<std::string> provisioned;
    for (const auto& [name, target] : d.exists) {
        if (EqualsIgnoringCase(target, "Folder")) {
            continue;
        }
        if (std::none_of(newest.begin(), newest.end(),
                         [&](const auto& file) { return EqualsIgnoringCase(file.first, name); })) {
            return fail("[Exists] " + name + "=File names no file of the newest version");
        }
        provisioned.insert(ToLowerAscii(name));
    }
    std::map<std::string, Entry> entries;
    const std::string game = d.gameFolder;
    const std::string rawPatch = staging + "/.patch.raw";
    for (const auto& [name, path] : newest) {
        Entry entry;
        entry.checkSum = MD5File(path);
        entry.dateTime = GetFileTimeText(path);
        if (entry.checkSum.empty() || entry.dateTime.empty()) {
            return fail("cannot read " + path);
        }
        const std::string whole = game + d.updateFolder + platform::NativePath(name);
        if (!writer.PackTo(path, whole)) {
            return fail("cannot write the container of " + path);
        }
        const uint64_t wholeSize = QueryFileSize64(staging + "/" + whole);
        const bool isSelfUpdate = selfUpdate.count(ToLowerAscii(name)) != 0;
        const bool isProvisioned = provisioned.count(ToLowerAscii(name)) != 0;
        std::set<std::string> keyed;
        for (size_t i = 0; i < older.size() && !isSelfUpdate && !isProvisioned; ++i) {
            const auto it = older[i].find(name);
            if (it == older[i].end()) {
                continue;
            }
            const std::string oldDigest = MD5File(it->second);
            if (oldDigest.empty()) {
                return fail("cannot read " + it->second);
            }
            if (oldDigest == entry.checkSum || keyed.count(oldDigest) != 0) {
                continue;
            }
            const std::string folder = d.patchFolder + PatchLabel(d.older[i]) + "/";
            const std::string relative = game + folder + platform::NativePath(name);
            if (!EncodePatch(it->second, path, rawPatch)) {
                return fail("cannot encode the patch from " + it->second + " to " + path);
            }
            const std::string packed = staging + "/.patch.enc";
            if (!PackSmallest(rawPatch, packed)) {
                return fail("cannot pack the patch of " + path);
            }
            const uint64_t patchSize = QueryFileSize64(packed);
            if (static_cast<double>(patchSize) < d.patchLimit * static_cast<double>(wholeSize)) {
                if (!writer.Place(packed, relative)) {
                    return fail("cannot write the patch of " + path);
                }
                entry.patches.emplace_back(oldDigest, folder);
                keyed.insert(oldDigest);
                say("patch " + name + " from " + d.older[i] + ": " + std::to_string(patchSize) +
                    " of " + std::to_string(wholeSize) + " bytes");
            } else {
                (void)platform::RemoveFile(packed);
                say("patch " + name + " from " + d.older[i] +
                    " left out: not smaller than the file");
            }
        }
        (void)platform::RemoveFile(rawPatch);
        entry.method = isSelfUpdate ? "SelfUpdate" : entry.patches.empty() ? "Update" : "Patch";
        if (isProvisioned) {
            // Fetched only when missing: its time says nothing, its digest checks what came.
            entry.method = "Exists";
            entry.target = "File";
            entry.dateTime.clear();
        }
        std::sort(entry.patches.begin(), entry.patches.end());
        entries[name] = entry;
    }
    auto addListed = [&](const std::vector<std::pair<std::string, std::string>>& list,
                         const char* method) {
        for (const auto& [name, target] : list) {
            Entry entry;
            entry.method = method;
            entry.target = EqualsIgnoringCase(target, "Folder") ? "Folder" : "File";
            if (!entries.count(name)) {
                entries[name] = entry;
            }
        }
    };
    addListed(d.exists, "Exists");
    addListed(d.remove, "Remove");
    if (d.removeVanished) {
        for (const auto& files : older) {
            for (const auto& file : files) {
                if (!entries.count(file.first)) {
                    Entry entry;
                    entry.method = "Remove";
                    entry.target = "File";
                    entries[file.first] = entry;
                }
            }
        }
    }

    std::vector<std::pair<std::string, std::string>> config{{"VersionName", d.versionName},
                                                            {"UpdateFolder", d.updateFolder}};
    for (const auto& kv : d.serverConfig) {
        if (!EqualsIgnoringCase(kv.first, "VersionName") &&
            !EqualsIgnoringCase(kv.first, "UpdateFolder") &&
            !EqualsIgnoringCase(kv.first, "DateTime")) {
            config.push_back(kv);
        }
    }
    std::string list = Section(kServerConfigSection, config);
    for (const auto& [name, entry] : entries) {
        std::vector<std::pair<std::string, std::string>> keys{{"Method", entry.method}};
        if (!entry.target.empty()) {
            keys.emplace_back("Target", entry.target);
        }
        if (!entry.dateTime.empty()) {
            keys.emplace_back("DateTime", entry.dateTime);
        }
        if (!entry.checkSum.empty()) {
            keys.emplace_back("CheckSum", entry.checkSum);
        }
        for (const auto& patch : entry.patches) {
            keys.push_back(patch);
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

namespace {

// Reads files of a server tree: straight from a folder, or downloaded from a URL as a client
// would fetch them.
class TreeSource {
public:
    TreeSource(std::string source, std::string scratch)
        : m_source(std::move(source)), m_scratch(std::move(scratch)) {
        m_remote = m_source.rfind("http://", 0) == 0;
        if (!m_source.empty() && m_source.back() != '/') {
            m_source += '/';
        }
    }
    // A local path holding the file at `relative` (a URL path below the tree); empty when it
    // cannot be had, or (with a bound) when it is larger than a client takes.
    std::string Fetch(const std::string& relative, uint64_t maxBytes = 0) {
        if (!m_remote) {
            const std::string path = m_source + platform::NativePath(relative);
            const platform::FileStatus status = platform::Stat(path);
            const bool fits = maxBytes == 0 || status.size <= maxBytes;
            return platform::Exists(path) && !platform::IsDirectory(path) && fits ? path
                                                                                  : std::string();
        }
        const std::string local = m_scratch + "/fetch-" + std::to_string(m_counter++);
        return DownloadFile(local, "", m_source + relative, nullptr, DownloadLimits{maxBytes, {}})
                   ? local
                   : std::string();
    }
    void Release(const std::string& path) {
        if (m_remote && !path.empty()) {
            (void)platform::RemoveFile(path);
        }
    }

private:
    std::string m_source;
    std::string m_scratch;
    bool m_remote = false;
    unsigned m_counter = 0;
};

bool IsDigestKey(const std::string& key) {
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

}  // namespace

int VerifyServerTree(const std::string& source, const std::vector<std::string>& olderDirs,
                     const PublishLog& report, const PublishLog& log, const PublicKey* publicKey) {
    int problems = 0;
    auto problem = [&](const std::string& line) {
        ++problems;
        if (report) {
            report(line);
        }
    };
    auto say = [&](const std::string& line) {
        if (log) {
            log(line);
        }
    };
    const std::string scratch = platform::MakeScratchFolder("kestrel-verify-");
    if (scratch.empty()) {
        problem("cannot create a scratch folder");
        return problems;
    }
    TreeSource tree(source, scratch);
    auto unpack = [&](const std::string& relative, const std::string& out) {
        const std::string fetched = tree.Fetch(relative);
        if (fetched.empty()) {
            problem(relative + ": missing");
            return false;
        }
        const bool ok = UnpackFile(fetched, out);
        tree.Release(fetched);
        if (!ok) {
            problem(relative + ": not a valid container");
        }
        return ok;
    };
    // The server configuration and the file list, within the bounds a client keeps: what a
    // client refuses is reported, and a hostile tree cannot fill the memory or the disk.
    auto unpackList = [&](const std::string& relative, const std::string& out) {
        const std::string fetched = tree.Fetch(relative, kMaxListContainerSize);
        if (fetched.empty()) {
            problem(relative + ": missing, or larger than a client takes");
            return false;
        }
        const bool ok = UnpackFileWithin(fetched, out, kMaxListSize);
        tree.Release(fetched);
        if (!ok) {
            problem(relative + ": not a valid container, or larger than a client takes unpacked");
        }
        return ok;
    };

    auto checkSignature = [&](PublishedRole role, const std::string& relative) {
        const std::string file = tree.Fetch(relative);
        const std::string signatureFile =
            tree.Fetch(relative + kSignatureSuffix, kMaxSignatureSize);
        Signature signature;
        if (file.empty()) {
            problem(relative + ": missing");
        } else if (signatureFile.empty()) {
            problem(relative + kSignatureSuffix + ": missing");
        } else if (!ReadSignatureFile(signatureFile, signature)) {
            problem(relative + kSignatureSuffix + ": not a signature");
        } else {
            TrustedFields fields;
            const std::string refusal = SignatureRefusal(role, file, signature, *publicKey, fields);
            if (!refusal.empty()) {
                problem(relative + kSignatureSuffix + ": " + refusal);
            } else {
                say(relative + ": signed by " + KeyIdText(signature.keyId) + " (" +
                    signature.trustedComment + ")");
            }
        }
        tree.Release(file);
        tree.Release(signatureFile);
    };

    // Digests of the older versions' files, to find the start of every patch.
    std::map<std::string, std::string> olderByDigest;
    for (const std::string& dir : olderDirs) {
        std::map<std::string, std::string> files;
        std::vector<std::string> ignored;  // names clients refuse start no patch
        CollectFiles(dir, "", files, ignored);
        for (const auto& file : files) {
            olderByDigest[file.first + "|" + MD5File(file.second)] = file.second;
        }
    }

    const std::string probe = tree.Fetch(kProbeFile);
    if (probe.empty()) {
        problem(std::string(kProbeFile) + ": missing");
    }
    tree.Release(probe);
    const std::string root = scratch + "/rootfolder.ini";
    const std::string list = scratch + "/filelist.ini";
    std::string game;
    if (unpackList(kServerConfigFile, root)) {
        ReadIniString(kGameFolderKey, root, kServerConfigSection, game);
        if (game.empty()) {
            problem(std::string(kServerConfigFile) + ": [" + kServerConfigSection + "] " +
                    kGameFolderKey + " is missing");
        }
    }
    if (publicKey != nullptr) {
        checkSignature(PublishedRole::ServerConfig, kServerConfigFile);
        checkSignature(PublishedRole::FileList, game + kFileListFile);
        const std::string downloader = tree.Fetch(kDownloaderServerPath);
        tree.Release(downloader);
        if (!downloader.empty()) {
            checkSignature(PublishedRole::Downloader, kDownloaderServerPath);
        }
    }
    std::vector<std::string> sections;
    if (!unpackList(game + kFileListFile, list) || !ReadIniSections(list, sections)) {
        RemoveFolderTree(scratch);
        if (sections.empty() && problems == 0) {
            problem(game + kFileListFile + ": no sections");
        }
        return problems;
    }
    if (!EqualsIgnoringCase(sections[0], kServerConfigSection)) {
        problem(game + kFileListFile + ": the first section is not " + kServerConfigSection);
    }
    if (sections.size() < 2) {
        problem(game + kFileListFile + ": names no file");
    }
    std::string updateFolder;
    ReadIniString("UpdateFolder", list, kServerConfigSection, updateFolder);
    const std::string plain = scratch + "/plain";
    const std::string rebuilt = scratch + "/rebuilt";
    size_t checked = 0;
    size_t patchesChecked = 0;
    for (size_t i = 1; i < sections.size(); ++i) {
        const std::string& name = sections[i];
        auto read = [&](const char* key) { return ReadIniString(key, list, name); };
        const std::string method = ToLowerAscii(read("Method"));
        const bool isFolder =
            (method == "remove" || method == "exists") && ToLowerAscii(read("Target")) == "folder";
        if (const std::string refused =
                EntryNameProblem(name, isFolder ? EntryTarget::Folder : EntryTarget::File);
            !refused.empty()) {
            problem(game + kFileListFile + ": [" + name + "]: " + refused + "; clients refuse it");
            continue;
        }
        if (method == "remove" ||
            (method == "exists" && ToLowerAscii(read("Target")) == "folder")) {
            continue;
        }
        const std::string checkSum = ToLowerAscii(read("CheckSum"));
        const std::string whole = game + updateFolder + platform::NativePath(name);
        if (unpack(whole, plain) && MD5File(plain) != checkSum) {
            problem(whole + ": content does not match the listed digest of " + name);
        }
        ++checked;
        if (method != "patch") {
            continue;
        }
        std::vector<std::pair<std::string, std::string>> keys;
        ReadIniKeys(list, name, keys);
        for (const auto& [key, folder] : keys) {
            if (!IsDigestKey(key)) {
                continue;
            }
            const std::string relative = game + folder + platform::NativePath(name);
            const std::string patch = scratch + "/patch";
            if (!unpack(relative, patch)) {
                continue;
            }
            const auto start = olderByDigest.find(name + "|" + ToLowerAscii(key));
            if (start == olderByDigest.end()) {
                say(relative + ": no older version given starts from " + key + "; not rebuilt");
                continue;
            }
            if (!ApplyPatchFile(start->second, patch, rebuilt) || MD5File(rebuilt) != checkSum) {
                problem(relative + ": does not rebuild " + name + " from " + start->second);
            }
            ++patchesChecked;
        }
    }
    say("checked " + std::to_string(checked) + " files and " + std::to_string(patchesChecked) +
        " patches");
    RemoveFolderTree(scratch);
    return problems;
}
