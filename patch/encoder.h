// The binary patch encoder: writes the patch stream that turns an old file into a new one, in the
// format that the launcher's patch applier reads (see patch/apply.h).
//
// It indexes the old file by a hash of a 16-byte window taken every 8 bytes, walks the new file
// looking for long matches, for the continuation of the last match past changed bytes, and for
// that continuation a few bytes earlier or later (after a short insertion or deletion), and
// writes matches as EQL, changed bytes at the same place as MOD, new bytes as INS, and moves of
// the old position as DEL or BKT. Among the matches it takes the one that saves the most bytes of
// the packed patch once its operators are paid for: moves far away and copies of text, which
// packs well as data, must save more. A match that moves the old position is also weighed over
// the new bytes that follow it, against the offset it leaves: in tables of records whose pointers
// changed, each record matches its neighbours in short runs too. Every data run after EQL, DEL or
// BKT and at the start names its mode, because older appliers drop data that has none. A data byte
// A7 is written as A7 A7, or as A7 followed by the next data byte when that byte is not an operator
// code.
//
// Memory: the old file, an index of half to three quarters of its size, and a few MiB of the new
// file, which is read in chunks.
#pragma once

#include <string>
#include <string_view>

#include "common/status_callback.h"

// The patch stream that turns `oldData` into `newData`.
std::string EncodePatch(std::string_view oldData, std::string_view newData);

// Writes the patch that turns the file `oldPath` into the file `newPath` to `patchPath`, which is
// replaced only when the whole patch is written. False when a file cannot be read or written.
[[nodiscard]] bool EncodePatch(const std::string& oldPath, const std::string& newPath,
                               const std::string& patchPath);
// The same, calling `observer->OnProgress(read, size)` each time a further part of the new file
// is read; its false stops the encoder, which then fails and writes no patch.
[[nodiscard]] bool EncodePatch(const std::string& oldPath, const std::string& newPath,
                               const std::string& patchPath, IStatusCallback* observer);
