// kestrel-publish verify: reads a server tree, from a folder or over HTTP as a client fetches it,
// and reports everything a client would refuse or fail on.
#include "publisher/publish.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/container.h"
#include "common/entry_name.h"
#include "common/files.h"
#include "common/http.h"
#include "common/ini.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/publication.h"
#include "common/server_names.h"
#include "common/signature.h"
#include "common/text.h"
#include "patch/apply.h"
#include "publisher/version_files.h"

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
        // A local file is returned in place, not copied. A missing path or a folder gives an empty
        // result, and the size bound is tested against the stat.
        if (!m_remote) {
            const std::string path = m_source + platform::NativePath(relative);
            const platform::FileStatus status = platform::Stat(path);
            const bool fits = maxBytes == 0 || status.size <= maxBytes;
            return platform::Exists(path) && !platform::IsDirectory(path) && fits ? path
                                                                                  : std::string();
        }
        // Each download gets a new numbered name in the scratch folder, so a file fetched earlier
        // stays valid until it is released.
        const std::string local = m_scratch + "/fetch-" + std::to_string(m_counter++);
        return DownloadFile(local, "", m_source + relative, nullptr, DownloadLimits{maxBytes, {}})
                   ? local
                   : std::string();
    }
    // Only downloaded copies are deleted. For a local source the path is the published file
    // itself, and it is left alone.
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

// Hex digits of either case pass; the key is lowered before it is looked up among the older
// versions' digests.
bool IsDigestKey(const std::string& key) {
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

}  // namespace

int VerifyServerTree(const std::string& source, const std::vector<std::string>& olderDirs,
                     const PublishLog& report, const PublishLog& log, const PublicKey* publicKey) {
    // Counts every problem even when no report callback is given.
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
    // Fetches one container, unpacks it to out and reports a missing or invalid one. packedSize
    // receives the container's size before unpacking, for the list's size keys.
    auto unpack = [&](const std::string& relative, const std::string& out,
                      uint64_t* packedSize = nullptr) {
        const std::string fetched = tree.Fetch(relative);
        if (fetched.empty()) {
            problem(relative + ": missing");
            return false;
        }
        if (packedSize != nullptr) {
            *packedSize = QueryFileSize64(fetched);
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

    // Called only when a public key is given, which it dereferences. Both the file and its
    // signature are fetched before either is checked, and both are released whatever the outcome.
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
            // Keyed by name and content together: a patch is applied only to an older file of the
            // same name whose content has the digest the list names. When several folders hold the
            // same name and content, the last one read is kept.
            olderByDigest[file.first + "|" + MD5File(file.second)] = file.second;
        }
    }

    // The probe only has to exist; its content is not read.
    const std::string probe = tree.Fetch(kProbeFile);
    if (probe.empty()) {
        problem(std::string(kProbeFile) + ": missing");
    }
    tree.Release(probe);
    const std::string root = scratch + "/rootfolder.ini";
    const std::string list = scratch + "/filelist.ini";
    std::string game;
    // Without a readable configuration the game folder stays empty, and the file list is then
    // looked for at the tree's root.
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
        // The downloader is optional: it is fetched only to see whether it is there, and its
        // signature is checked only in that case.
        const std::string downloader = tree.Fetch(kDownloaderServerPath);
        tree.Release(downloader);
        if (!downloader.empty()) {
            checkSignature(PublishedRole::Downloader, kDownloaderServerPath);
        }
    }
    std::vector<std::string> sections;
    if (!unpackList(game + kFileListFile, list) || !ReadIniSections(list, sections)) {
        RemoveFolderTree(scratch);
        // This line is added only when no problem has been counted yet, so a failed fetch or
        // unpack already reported is not followed by a second line.
        if (sections.empty() && problems == 0) {
            problem(game + kFileListFile + ": no sections");
        }
        return problems;
    }
    // The ServerConfig section must come first. Every later section names one entry, which is why
    // the loop starts at 1.
    if (!EqualsIgnoringCase(sections[0], kServerConfigSection)) {
        problem(game + kFileListFile + ": the first section is not " + kServerConfigSection);
    }
    if (sections.size() < 2) {
        problem(game + kFileListFile + ": names no file");
    }
    std::string updateFolder;
    // Whole files lie at the game folder plus this update folder plus the entry's name; an absent
    // key leaves it empty.
    ReadIniString(kUpdateFolderKey, list, kServerConfigSection, updateFolder);
    // plain, patch and rebuilt are single scratch files, overwritten for each entry, so the
    // scratch folder holds only one entry's content at a time.
    const std::string plain = scratch + "/plain";
    const std::string rebuilt = scratch + "/rebuilt";
    size_t checked = 0;
    size_t patchesChecked = 0;
    for (size_t i = 1; i < sections.size(); ++i) {
        const std::string& name = sections[i];
        auto read = [&](const char* key) { return ReadIniString(key, list, name); };
        const std::string method = read(kMethodKey);
        const bool remove = EqualsIgnoringCase(method, kMethodRemove);
        // A Remove or Exists entry whose target is Folder is checked as a folder name; every other
        // entry is checked as a file name.
        const bool isFolder = (remove || EqualsIgnoringCase(method, kMethodExists)) &&
                              EqualsIgnoringCase(read(kTargetKey), kTargetFolder);
        if (const std::string refused =
                EntryNameProblem(name, isFolder ? EntryTarget::Folder : EntryTarget::File);
            !refused.empty()) {
            problem(game + kFileListFile + ": [" + name + "]: " + refused + "; clients refuse it");
            // A refused name is reported once, and its content is not checked.
            continue;
        }
        // Remove entries and folder entries have no content on the server. An Exists entry naming
        // a file goes on to be checked like any other file.
        if (remove || isFolder) {
            continue;
        }
        // The listed digest is lowered before it is compared with MD5File's result.
        const std::string checkSum = ToLowerAscii(read(kCheckSumKey));
        const std::string whole = game + updateFolder + platform::NativePath(name);
        // A size key is optional; one that is there must say what the server holds.
        auto checkSize = [&](const std::string& key, uint64_t actual) {
            const std::string listed = ReadIniString(key, list, name);
            if (!listed.empty() && listed != std::to_string(actual)) {
                problem(game + kFileListFile + ": [" + name + "] " + key + "=" + listed +
                        ", but the file holds " + std::to_string(actual) + " bytes");
            }
        };
        uint64_t packed = 0;
        // The whole file is checked for every listed file, whether its method is Patch or not;
        // checked counts the entry even when its container is missing.
        if (unpack(whole, plain, &packed)) {
            if (MD5File(plain) != checkSum) {
                problem(whole + ": content does not match the listed digest of " + name);
            }
            checkSize(kFileSizeKey, QueryFileSize64(plain));
            checkSize(kPackedSizeKey, packed);
        }
        ++checked;
        // Only Patch entries carry patches. Their keys of 32 hex digits name an older content, and
        // each key's value is the folder holding that patch.
        if (!EqualsIgnoringCase(method, kMethodPatch)) {
            continue;
        }
        std::vector<std::pair<std::string, std::string>> keys;
        ReadIniKeys(list, name, keys);
        for (const auto& [key, folder] : keys) {
            if (!IsDigestKey(key)) {
                continue;
            }
            // A patch lies at the game folder plus the key's folder plus the entry name. For
            // example, game "game/", folder "patch/1.0/" and name "data/a.bin" give
            // "game/patch/1.0/data/a.bin".
            const std::string relative = game + folder + platform::NativePath(name);
            const std::string patch = scratch + "/patch";
            if (!unpack(relative, patch, &packed)) {
                continue;
            }
            checkSize(key + kPatchSizeKeySuffix, packed);
            // Without an older file of the same name and content there is nothing to apply the
            // patch to; this is logged, not counted as a problem.
            const auto start = olderByDigest.find(name + "|" + ToLowerAscii(key));
            if (start == olderByDigest.end()) {
                say(relative + ": no older version given starts from " + key + "; not rebuilt");
                continue;
            }
            // The rebuilt file must also have the newest content's listed digest; applying without
            // error is not enough.
            if (!ApplyPatchFile(start->second, patch, rebuilt) || MD5File(rebuilt) != checkSum) {
                problem(relative + ": does not rebuild " + name + " from " + start->second);
            }
            // Counts only the patches actually applied, not those skipped for lack of a starting
            // file.
            ++patchesChecked;
        }
    }
    say("checked " + std::to_string(checked) + " files and " + std::to_string(patchesChecked) +
        " patches");
    // The scratch folder, with every downloaded and unpacked file in it, is removed here just as
    // on the early return above.
    RemoveFolderTree(scratch);
    return problems;
}
