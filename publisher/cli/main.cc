// kestrel-publish: the publisher's tool for everything the patch server serves.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/container.h"
#include "common/md5.h"
#include "kestrel/updater/patch.h"
#include "publisher/patch_encoder.h"
#include "publisher/publish.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrel-publish COMMAND ...\n"
    "\n"
    "  build DESCRIPTION OUT     write the whole patch-server tree for the version that the\n"
    "                            description file names into the folder OUT (an existing tree\n"
    "                            there is the previous publication; it is replaced when the new\n"
    "                            one is complete)\n"
    "  verify TREE [OLDER...]    read a tree (a folder or an http:// URL) as a client would and\n"
    "                            check every container, digest and patch; patches are rebuilt\n"
    "                            from the older version folders given\n"
    "  pack IN OUT               compress a file into a container\n"
    "  unpack IN OUT             unpack a container\n"
    "  diff OLD NEW PATCH        write the raw (uncompressed) patch from OLD to NEW\n"
    "  apply OLD PATCH OUT       rebuild a file from OLD and a raw patch, as the launcher does\n"
    "  digest FILE               print the file's MD5 digest as the file list holds it\n"
    "\n"
    "Exit status: 0 success, 1 failure (one line per problem on standard error), 2 usage.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kestrel-publish: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "build" && args.size() == 2) {
        PublishDescription description;
        std::string error;
        if (!LoadPublishDescription(args[0], description, error)) {
            return Fail(error);
        }
        if (!BuildServerTree(description, args[1], error,
                             [](const std::string& line) { std::printf("%s\n", line.c_str()); })) {
            return Fail(error);
        }
        std::printf("published %s into %s\n", description.versionName.c_str(), args[1].c_str());
        return 0;
    }
    if (command == "verify" && !args.empty()) {
        const std::vector<std::string> older(args.begin() + 1, args.end());
        const int problems = VerifyServerTree(
            args[0], older,
            [](const std::string& line) { std::fprintf(stderr, "problem: %s\n", line.c_str()); },
            [](const std::string& line) { std::printf("%s\n", line.c_str()); });
        if (problems != 0) {
            std::fprintf(stderr, "kestrel-publish: %d problem(s) in %s\n", problems,
                         args[0].c_str());
            return 1;
        }
        std::printf("%s: no problem found\n", args[0].c_str());
        return 0;
    }
    if (command == "pack" && args.size() == 2) {
        return PackFile(args[0], args[1]) ? 0 : Fail("cannot pack " + args[0] + " into " + args[1]);
    }
    if (command == "unpack" && args.size() == 2) {
        return UnpackFile(args[0], args[1]) ? 0
                                            : Fail("cannot unpack " + args[0] +
                                                   " (missing or not a container) into " + args[1]);
    }
    if (command == "diff" && args.size() == 3) {
        return EncodePatch(args[0], args[1], args[2])
                   ? 0
                   : Fail("cannot write the patch from " + args[0] + " to " + args[1] + " into " +
                          args[2]);
    }
    if (command == "apply" && args.size() == 3) {
        return ApplyPatchFile(args[0], args[1], args[2])
                   ? 0
                   : Fail("cannot rebuild " + args[2] + " from " + args[0] + " and " + args[1]);
    }
    if (command == "digest" && args.size() == 1) {
        const std::string digest = MD5File(args[0]);
        if (digest.empty()) {
            return Fail("cannot read " + args[0]);
        }
        std::printf("%s\n", digest.c_str());
        return 0;
    }
    return Usage();
}
