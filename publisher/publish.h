// Producing and checking everything the patch server serves: the server configuration, the file
// list with times and digests, every whole file and every binary patch from older versions, the
// probe file and the downloader's container.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct PublicKey;
struct SecretKey;

// What a publisher says about one version: read from a small INI file (see README) or built in
// code by tests.
struct PublishDescription {
    std::string versionName;
    std::string newest;                    // folder of the newest version's installation
    std::vector<std::string> older;        // folders of older versions' installations
    std::string gameFolder = "game/";      // the server folder of the game (ZR4Folder)
    std::string updateFolder = "update/";  // inside the game folder: whole files
    std::string patchFolder = "patch/";    // inside the game folder: one folder per older version
    std::string downloader;                // the downloader program to publish; empty for none
    // Extra keys of the file list's ServerConfig section, in order (NeedManual, OpenBrowser, ...).
    std::vector<std::pair<std::string, std::string>> serverConfig;
    std::vector<std::string> selfUpdate;                      // names fetched as SelfUpdate
    std::vector<std::pair<std::string, std::string>> remove;  // name, File or Folder
    std::vector<std::pair<std::string, std::string>> exists;  // name, File or Folder
    // Files of older versions that the newest version no longer has are removed by clients.
    bool removeVanished = true;
    // A patch is published only when its container is below this share of the whole file's.
    double patchLimit = 0.9;
    // The secret key file named by SigningKey (read by the caller, which asks for its password).
    std::string signingKeyFile;
    // When set, rootfolder.enc, the file list and the downloader's container are signed with it
    // ("<file>.minisig" beside each). Not owned.
    const SecretKey* signingKey = nullptr;
    // The signing time written into the signatures (seconds since 1970); 0 for the present.
    int64_t signingTime = 0;
};

// Reads a description file. Relative folders are taken from the description's own folder.
bool LoadPublishDescription(const std::string& path, PublishDescription& description,
                            std::string& error);

using PublishLog = std::function<void(const std::string& line)>;

// How far a build is. Its work is reading the files of every version for their digests, packing
// the newest version's files and encoding the patches from older versions; each file of the
// newest version counts with the share of its own work that is done.
struct BuildProgress {
    size_t filesDone = 0;  // files of the newest version with all their work done
    size_t files = 0;
    uint64_t bytesDone = 0;  // of the newest version's bytes
    uint64_t bytes = 0;
    double seconds = 0;     // since the build started
    bool stopping = false;  // a stop was asked for: the running work is being ended
};

// How a build runs, beside what it publishes.
struct BuildOptions {
    // Threads that make digests, containers and patches at once; 0 for one per core.
    unsigned jobs = 0;
    // What the work running at once may hold in memory, in bytes (a patch from a file of N bytes
    // holds about 2 N); 0 for DefaultMemoryBudget(). Work that needs more than the whole budget
    // runs alone.
    uint64_t memoryBudget = 0;
    // Called on the building thread about ten times a second while the work runs, and once when
    // all of it is done.
    std::function<void(const BuildProgress&)> progress;
    // Set from any thread (on Ctrl+C) to end the build early; it then fails and leaves the
    // previous tree as it was. Not owned.
    const std::atomic<bool>* stop = nullptr;
    // What makes the containers and patches, as the reuse record names it; empty for this
    // program as it runs (its own digest and its packers' versions).
    std::string tool;
};

// Writes the whole server tree into `outDir`. An existing tree there is the previous
// publication: the containers and patches whose contents did not change are taken from it when
// its reuse record (reuse_record.h) says so and they check out, unchanged files keep their
// times, and the new tree, the same as a build from nothing would give, replaces the old one only
// once it is complete. False with `error` set on failure or a stop; the old tree is then left as
// it was and nothing of the build stays behind.
bool BuildServerTree(const PublishDescription& description, const std::string& outDir,
                     std::string& error, const PublishLog& log = {},
                     const BuildOptions& options = {});

// Reads a server tree (a folder, or an "http://" URL) as a client would and checks that every
// container unpacks, every whole file matches its digest, and every patch whose starting content
// is found in `olderDirs` rebuilds the newest file. With `publicKey`, the signatures of the
// configuration, the file list and the downloader's container must be good ones of that key,
// made for the file's role. Every problem is one line to `report`. Returns the number of
// problems.
int VerifyServerTree(const std::string& source, const std::vector<std::string>& olderDirs,
                     const PublishLog& report, const PublishLog& log = {},
                     const PublicKey* publicKey = nullptr);
