// What a build made, kept in the tree it writes, so that the next build into the same place takes
// the containers and patches whose content did not change instead of making them again.
//
// Each entry tells what one piece of work gave: the container of a file's content, or the patch
// from one content to another, keyed by the MD5 digests of those contents, with the container's
// size and CRC-32 and where it lies in the tree. Containers and patches depend on nothing but
// those contents and the program that made them, so an entry holds for any later build by the
// same program. A build takes a record only when the same program wrote it (its tool line) and
// the record's closing digest matches, and takes a file the record names only when that file's
// size and CRC-32 are the recorded ones: a damaged or foreign file is made again. (The CRC-32 is
// four times as fast to take as an MD5 digest, which counts when nothing changed and every
// container is checked, and of the same size and CRC-32 as another, no damage or other
// container passes but by a chance in four billion.)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "common/status_callback.h"

// The record's name at the root of a published tree. The patch server may serve it; it holds
// nothing that the file list does not already tell.
constexpr const char* kReuseRecordFile = ".publish-record";

struct RecordedContainer {
    uint64_t size = 0;
    std::string checksum;  // CRC-32 of the container; empty for a patch that was left out
    std::string relative;  // its path below the tree's root; empty for a patch that was left out
};

class ReuseRecord {
public:
    // Reads the record at `path`. False, leaving the record empty, when it is missing, damaged
    // or written for another `tool`.
    bool Load(const std::string& path, const std::string& tool);
    // Writes the record for `tool`, replacing `path` only once it is whole.
    [[nodiscard]] bool Save(const std::string& path, const std::string& tool) const;

    // The container of the content with MD5 `digest`; null when there is none.
    const RecordedContainer* FindWhole(const std::string& digest) const;
    // The patch from the content `oldDigest` to `newDigest`; null when there is none.
    const RecordedContainer* FindPatch(const std::string& oldDigest,
                                       const std::string& newDigest) const;
    // The first entry for a key stays: every container made from the same content is the same.
    void AddWhole(const std::string& digest, const RecordedContainer& container);
    void AddPatch(const std::string& oldDigest, const std::string& newDigest,
                  const RecordedContainer& patch);

    size_t size() const { return m_whole.size() + m_patches.size(); }

private:
    std::map<std::string, RecordedContainer> m_whole;
    std::map<std::pair<std::string, std::string>, RecordedContainer> m_patches;
};

// The CRC-32 of a file as a record holds it (eight lower-case hexadecimal digits), read with
// `observer` told the bytes read after every block (its false stops the reading); empty when the
// file cannot be read or the reading is stopped.
std::string ContainerChecksum(const std::string& path, IStatusCallback* observer = nullptr);

// True when the file `path` is the container `recorded` names: a plain file (not a link) of its
// size and CRC-32, read with `observer` as ContainerChecksum reads.
bool IsRecordedContainer(const std::string& path, const RecordedContainer& recorded,
                         IStatusCallback* observer = nullptr);
