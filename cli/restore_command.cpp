// pellicor-cli restore --target DIR [--backups FOLDER] SMALLER.pst...: a new
// PST per smaller one, with the attachments its run took out put back.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli_commands.h"
#include "cli/hidden_file_on_signal.h"
#include "cli/option_parser.h"
#include "cli/terminal_text.h"
#include "cli/usage/help_text.h"
#include "engine/restored_item.h"
#include "mailstore/error_text.h"
#include "pst/messaging/pst_reader.h"
#include "pst/messaging/store_copier.h"

namespace cli {
namespace {

constexpr const char* kRed = "\033[31m";
constexpr const char* kPlain = "\033[0m";

void printUsage(std::FILE* to) { std::fputs(HelpText(RestoreUsage()).c_str(), to); }

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// NAME.pst in folder, else NAME1.pst, NAME2.pst, ...: the first name nothing holds.
std::string FreeName(const std::string& folder, const std::string& fileName)
{
    const std::filesystem::path name(fileName);
    std::string stem = name.stem().string();
    std::string extension = name.extension().string();
    if (extension.empty()) extension = ".pst";
    if (stem.empty()) stem = fileName;
    for (unsigned n = 0;; ++n) {
        const std::string path = folder + "/" + stem + (n ? std::to_string(n) : "") + extension;
        if (!Exists(path)) return path;
    }
}

void RedLine(const std::string& text)
{
    const bool colour = ::isatty(2);
    std::fprintf(stderr, "%s%s%s\n", colour ? kRed : "", TerminalText(text).c_str(), colour ? kPlain : "");
}

} // namespace

int restoreCommand(const Args& args)
{
    std::string target, backups;
    std::vector<std::string> files;
    OptionParser parser(RestoreUsage());
    parser.value("--target", "--target needs a folder", [&](const std::string& v) { target = v; });
    parser.value("--backups", "--backups needs a folder", [&](const std::string& v) { backups = v; });
    try {
        parser.parse(args, [&](const std::string& arg, bool afterMark) {
            if (args.size() == 1 && (arg == "--help" || arg == "-h")) throw HelpAsked{};
            if (arg.empty() || (!afterMark && arg[0] == '-')) throw UsageError{"", true};
            files.push_back(arg);
        });
        if (files.empty() || target.empty()) throw UsageError{"", true};
        if (!backups.empty() && files.size() != 1)
            throw UsageError{"--backups names the backup tree of one PST: give one SMALLER.pst with it", false};
    } catch (const HelpAsked&) {
        printUsage(stdout);
        return 0;
    } catch (const UsageError& e) {
        if (!e.message.empty()) std::fprintf(stderr, "pellicor-cli restore: %s\n", e.message.c_str());
        if (e.withUsage) printUsage(stderr);
        return 2;
    }
    std::error_code error;
    const std::string targetFolder = std::filesystem::weakly_canonical(std::filesystem::absolute(target), error).string();
    if (error || !std::filesystem::is_directory(targetFolder)) {
        std::fprintf(stderr, "pellicor-cli restore: %s is not a folder\n", TerminalText(target).c_str());
        return 2;
    }
    engine::RestorePlaces places;
    if (!backups.empty()) places.backups = std::filesystem::absolute(backups).lexically_normal().string();
    int status = 0;
    HiddenFileOnSignal signals;
    for (const std::string& file : files) {
        try {
            places.storeFolder =
                std::filesystem::weakly_canonical(std::filesystem::absolute(file)).parent_path().string();
            auto reader = pst::PstReader::open(file);
            engine::RestoreCounts counts;

            pst::StoreCopyOptions options;
            options.onProblem = [&](const std::string& what, const std::string& why) {
                RedLine(file + ": " + what + " could not be restored: " + why);
                status = 1;
            };
            options.onHiddenFile = [&signals](const std::string& hidden) { signals.watch(hidden); };
            options.rewriteItem = [&](pst::Message& item) {
                auto restored = engine::RestoredItem(item, places, counts, [&](const std::string& why) {
                    RedLine(file + ": \"" + item.subject() + "\": " + why);
                    status = 1;
                });

                return restored;
            };
            const std::string output = FreeName(targetFolder, std::filesystem::path(file).filename().string());
            pst::copyWholeStore(*reader, output, options);
            std::printf("%s: %zu attachments restored, %zu not restored\n", TerminalText(output).c_str(),
                        counts.restored, counts.notRestored);
            if (counts.restored == 0 && counts.notRestored == 0)
                std::printf("%s: no attachment of it was taken out by a run that records them\n",
                            TerminalText(file).c_str());
        } catch (const std::exception& e) {
            RedLine(file + ": not restored: " + mailstore::ErrorText(e));
            status = 1;
        }
    }
    return status;
}

} // namespace cli
