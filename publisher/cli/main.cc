// kestrel-publish: the publisher's tool for everything the patch server serves.
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/container.h"
#include "common/files.h"
#include "common/md5.h"
#include "common/platform/fs.h"
#include "common/platform/signals.h"
#include "common/platform/terminal.h"
#include "common/signature.h"
#include "patch/apply.h"
#include "patch/encoder.h"
#include "publisher/installer.h"
#include "publisher/progress.h"
#include "publisher/publish.h"

namespace {

// Usage prints this to standard error and help prints it to standard output; it should match the
// commands main dispatches and the options TakeOptions knows.
constexpr const char* kUsage =
    "Usage: kestrel-publish COMMAND ...\n"
    "\n"
    "  build DESCRIPTION OUT [--sign SECRETKEY] [--jobs N] [--memory SIZE] [--quiet]\n"
    "                            write the whole patch-server tree for the version that the\n"
    "                            description file names into the folder OUT (an existing tree\n"
    "                            there is the previous publication: what did not change is taken\n"
    "                            from it, and it is replaced when the new one is complete; Ctrl+C\n"
    "                            stops the build and leaves it as it was); with a signing key\n"
    "                            (--sign, or SigningKey in the description) the configuration,\n"
    "                            the file list and the downloader are signed. Containers and\n"
    "                            patches are made by N threads at once (default: one per core)\n"
    "                            holding up to SIZE bytes of memory together (K, M, G or T after\n"
    "                            the number for KiB..TiB; default: half of the machine's memory;\n"
    "                            a patch from a file of S bytes needs about 2 S); --quiet shows\n"
    "                            no progress and no report\n"
    "  verify TREE [OLDER...] [--public-key KEY]\n"
    "                            read a tree (a folder or an http:// URL) as a client would and\n"
    "                            check every container, digest and patch; patches are rebuilt\n"
    "                            from the older version folders given; with a public key (a key\n"
    "                            file or its base64 line) the signatures are checked too\n"
    "  installer DESCRIPTION SETUP\n"
    "                            write a player's installer (SETUP, a Windows program) for the\n"
    "                            Windows launcher, with the deployment values, name and icon\n"
    "                            that the description file names; makensis (NSIS) builds it,\n"
    "                            found along PATH or named by the MAKENSIS environment value\n"
    "  keygen PUBLICKEY SECRETKEY [--unencrypted]\n"
    "                            write a new signing key pair (minisign's format); the secret key\n"
    "                            is encrypted with a password unless --unencrypted is given\n"
    "  pack IN OUT               compress a file into a container\n"
    "  unpack IN OUT             unpack a container\n"
    "  diff OLD NEW PATCH        write the raw (uncompressed) patch from OLD to NEW\n"
    "  apply OLD PATCH OUT       rebuild a file from OLD and a raw patch, as the launcher does\n"
    "  digest FILE               print the file's MD5 digest as the file list holds it\n"
    "\n"
    "\n"
    "Passwords of secret keys are read from the terminal, or from the first line of the file that\n"
    "--password-file FILE names.\n"
    "\n"
    "Exit status: 0 success, 1 failure (one line per problem on standard error), 2 usage.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Every failure path prints one prefixed line and returns exit status 1, as the usage text
// promises.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kestrel-publish: %s\n", message.c_str());
    return 1;
}

// The command's arguments with the options taken out of them.
struct Options {
    // Each string holds the raw text that followed its option, and empty means absent, so an empty
    // value given on the command line counts as no option.
    std::string sign;
    std::string publicKey;
    std::string passwordFile;
    std::string jobs;
    std::string memory;
    bool unencrypted = false;
    bool quiet = false;
    // Cleared when a value option comes last with no value, or when an unknown argument starts
    // with --; main then answers with usage.
    bool valid = true;
};

Options TakeOptions(std::vector<std::string>& args) {
    Options options;
    std::vector<std::string> rest;
    // Options may stand anywhere among the arguments, and a repeated value option keeps its last
    // value: build --jobs 4 d out leaves args d, out and jobs 4.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* value = a == "--sign"            ? &options.sign
                             : a == "--public-key"    ? &options.publicKey
                             : a == "--password-file" ? &options.passwordFile
                             : a == "--jobs"          ? &options.jobs
                             : a == "--memory"        ? &options.memory
                                                      : nullptr;
        if (value != nullptr) {
            if (i + 1 == args.size()) {
                options.valid = false;
            } else {
                *value = args[++i];
            }
        } else if (a == "--unencrypted") {
            options.unencrypted = true;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a.rfind("--", 0) == 0) {
            // Any other argument starting with -- is unknown; a single dash such as -h stays
            // positional.
            options.valid = false;
        } else {
            rest.push_back(a);
        }
    }
    // The caller's vector keeps only the positional arguments, in their order, so each handler
    // indexes them from 0.
    args = rest;
    return options;
}

// Writes a file; a private one is readable by its owner only, before anything is in it.
bool WriteText(const std::string& path, const std::string& text, bool isPrivate = false) {
    // Opening with trunc creates the file empty, which is why the permissions call can come next.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::error_code error;
    if (isPrivate) {
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    }
    // error stays clear when isPrivate is false, so only a failed permissions change stops the
    // write here.
    if (error) {
        return false;
    }
    out << text;
    // The stream's state after flushing also reflects a failed open, since writing to an unopened
    // stream sets its failbit.
    return static_cast<bool>(out.flush());
}

// The password from the file the options name (its first line), or else from the terminal.
bool ReadPassword(const Options& options, const std::string& prompt, std::string& password) {
    if (!options.passwordFile.empty()) {
        if (!ReadWholeFile(options.passwordFile, password)) {
            return false;
        }
        // Only the first line is kept, without its line ending: a file holding pass then CR LF
        // gives pass, and a file with no line ending is taken whole.
        password = password.substr(0, password.find_first_of("\r\n"));
        return true;
    }
    return platform::ReadSecretFromTerminal(prompt, password);
}

int KeyGen(const std::vector<std::string>& args, const Options& options) {
    // The secret key path, args[1], is checked first so that an existing key is not lost; the
    // public key path, args[0], may be replaced.
    if (platform::Exists(args[1])) {
        return Fail(args[1] + " exists; a secret key is never overwritten");
    }
    SecretKey secretKey;
    PublicKey publicKey;
    if (!GenerateKeyPair(secretKey, publicKey)) {
        return Fail("this build cannot make signing keys");
    }
    std::string password;
    // From a password file the password is read once; from the terminal it is asked for twice, and
    // both entries must match.
    if (!options.unencrypted) {
        std::string again;
        if (!ReadPassword(options, "Password: ", password) ||
            (options.passwordFile.empty() && !ReadPassword(options, "Password again: ", again))) {
            return Fail("no password (give --password-file, or --unencrypted)");
        }
        if (options.passwordFile.empty() && again != password) {
            return Fail("the passwords differ");
        }
    }
    // An empty result from the formatter is treated as a failure to write the keys.
    const std::string secretText =
        FormatSecretKey(secretKey, !options.unencrypted, password, SensitiveKeyDerivation());
    // The secret key is written first, readable by its owner only, and a failure at either file
    // gives the same message.
    if (secretText.empty() || !WriteText(args[1], secretText, true) ||
        !WriteText(args[0], FormatPublicKeyFile(publicKey))) {
        return Fail("cannot write the key files");
    }
    std::printf("key %s\npublic key (the PublicKey value of deploy.ini): %s\n",
                KeyIdText(publicKey.keyId).c_str(), PublicKeyText(publicKey).c_str());
    return 0;
}

bool LoadSecretKey(const std::string& path, const Options& options, SecretKey& key,
                   std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = "cannot read the secret key " + path;
        return false;
    }
    std::string password;
    // The password is asked for only when the key text is encrypted; otherwise ParseSecretKey gets
    // an empty password.
    if (IsEncryptedSecretKey(text) &&
        !ReadPassword(options, "Password of " + path + ": ", password)) {
        error = "no password for " + path + " (give --password-file)";
        return false;
    }
    if (!ParseSecretKey(text, password, key, error)) {
        // The parser's message is prefixed with the path so that it names the key file.
        error = path + ": " + error;
        return false;
    }
    return true;
}

// A public key given as its base64 line, or as a key file.
bool LoadPublicKey(const std::string& given, PublicKey& key) {
    std::string text;
    // The argument is first tried as a key line and only then read as a path, so a name that
    // parses as a key is never opened.
    return ParsePublicKey(given, key) || (ReadWholeFile(given, text) && ParsePublicKey(text, key));
}

// A positive whole number, as --jobs takes it.
bool ParseCount(const std::string& text, unsigned& count) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole text must be a nonzero number in range: 8 passes, while 0, 8x, -1, +8 and an empty
    // string fail.
    return error == std::errc() && end == text.data() + text.size() && count > 0;
}

// A size in bytes, with K, M, G or T after the number for KiB, MiB, GiB or TiB ("512M", "4G",
// "4GiB").
bool ParseSize(const std::string& text, uint64_t& bytes) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    // A number must come first, so a bare unit such as M fails here.
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    std::string unit(end, text.data() + text.size());
    for (char& c : unit) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string units = "KMGT";
    int shift = 0;
    if (!unit.empty()) {
        const size_t at = units.find(unit[0]);
        const std::string rest = unit.substr(1);
        // Only the first letter picks the unit, and after it only B or IB may follow, in any case:
        // 4g, 4GB and 4gib all give 4 GiB, while 4KM, 4MBs and 4B fail.
        if (at == std::string::npos || (!rest.empty() && rest != "B" && rest != "IB")) {
            return false;
        }
        // K sits at index 0 of units, so K, M, G and T shift by 10, 20, 30 and 40 bits.
        shift = 10 * static_cast<int>(at + 1);
    }
    // Zero is refused, and so is any value whose shift would drop high bits: 16777215T passes,
    // while 16777216T, which is 2^64 bytes, fails.
    if (bytes == 0 || bytes > (UINT64_MAX >> shift)) {
        return false;
    }
    bytes <<= shift;
    return true;
}

int Build(const std::vector<std::string>& args, const Options& options) {
    BuildOptions build;
    // A malformed --jobs or --memory is a usage error with status 2; absent ones keep
    // BuildOptions' defaults.
    if ((!options.jobs.empty() && !ParseCount(options.jobs, build.jobs)) ||
        (!options.memory.empty() && !ParseSize(options.memory, build.memoryBudget))) {
        return Usage();
    }
    PublishDescription description;
    std::string error;
    if (!LoadPublishDescription(args[0], description, error)) {
        return Fail(error);
    }
    SecretKey key;
    // --sign takes precedence over the description's key file, and with neither, no key is loaded.
    const std::string keyFile = options.sign.empty() ? description.signingKeyFile : options.sign;
    if (!keyFile.empty()) {
        if (!LoadSecretKey(keyFile, options, key, error)) {
            return Fail(error);
        }
        // key lives in this frame until Build returns, so the pointer stays valid throughout
        // BuildServerTree.
        description.signingKey = &key;
    }
    ProgressPrinter printer(
        [](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        },
        platform::StandardOutputIsTerminal());
    PublishLog log;
    // With --quiet, both callbacks are left unset, so neither progress nor log lines appear.
    if (!options.quiet) {
        build.progress = [&printer](const BuildProgress& progress) { printer.Show(progress); };
        log = [&printer](const std::string& line) {
            // Finishing the progress display first keeps a log line from being printed into the
            // middle of it.
            printer.Finish();
            std::printf("%s\n", line.c_str());
        };
    }
    // Ctrl+C and a polite kill end the build at the next check of every thread; made before the
    // build's threads, so that the signals reach only this listener.
    std::atomic<bool> stop{false};
    build.stop = &stop;
    // The listener lives until Build returns, so a signal during BuildServerTree sets stop, which
    // the build reads through build.stop.
    const platform::StopRequests stops([&stop] { stop = true; });
    const bool built = BuildServerTree(description, args[1], error, log, build);
    printer.Finish();
    if (!built) {
        // When stop is set, the output folder is reported as it was; any other failure prints the
        // builder's error.
        return Fail(stop ? "stopped; " + args[1] + " is as it was" : error);
    }
    if (!options.quiet) {
        std::printf("published %s into %s\n", description.versionName.c_str(), args[1].c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    // argv[1] is always the command; only the arguments after it are searched for options, so an
    // option cannot take the command's place.
    std::vector<std::string> args(argv + 2, argv + argc);
    const Options options = TakeOptions(args);
    if (!options.valid) {
        return Usage();
    }
    // Each command needs its exact count of positional arguments; a wrong count falls through to
    // usage at the end.
    if (command == "keygen" && args.size() == 2) {
        return KeyGen(args, options);
    }
    // help runs after the option check, so help --bogus is a usage error.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "build" && args.size() == 2) {
        return Build(args, options);
    }
    if (command == "installer" && args.size() == 2) {
        InstallerDescription description;
        std::string error;
        if (!LoadInstallerDescription(args[0], description, error) ||
            !BuildInstaller(description, args[1], FindMakensis(), error)) {
            return Fail(error);
        }
        std::printf("wrote the installer %s\n", args[1].c_str());
        return 0;
    }
    if (command == "verify" && !args.empty()) {
        // Every argument after the tree names an older version folder, and there may be none.
        const std::vector<std::string> older(args.begin() + 1, args.end());
        PublicKey key;
        // A key is loaded only when --public-key is given; otherwise VerifyServerTree receives
        // null.
        if (!options.publicKey.empty() && !LoadPublicKey(options.publicKey, key)) {
            return Fail("not a public key: " + options.publicKey);
        }
        // Problems go to standard error and other lines to standard output, one per line, and the
        // returned count decides the exit status.
        const int problems = VerifyServerTree(
            args[0], older,
            [](const std::string& line) { std::fprintf(stderr, "problem: %s\n", line.c_str()); },
            [](const std::string& line) { std::printf("%s\n", line.c_str()); },
            options.publicKey.empty() ? nullptr : &key);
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
        // An empty digest is taken as a failed read.
        if (digest.empty()) {
            return Fail("cannot read " + args[0]);
        }
        std::printf("%s\n", digest.c_str());
        return 0;
    }
    // Any unknown command or wrong argument count ends here, with the usage text and status 2.
    return Usage();
}
