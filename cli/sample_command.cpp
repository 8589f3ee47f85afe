// pellicor-cli sample NEW.pst: writes a deterministic synthetic mailbox that
// looks like a real one (nested folders, plain and HTML bodies, recipients,
// attachments of mixed kinds, embedded messages, duplicates, non-ASCII names).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/cli_commands.h"
#include "cli/hidden_file_on_signal.h"
#include "cli/option_parser.h"
#include "cli/usage/help_text.h"
#include "cli/sample_mailbox.h"
#include "engine/exit_status.h"

namespace cli {
namespace {

void printUsage(std::FILE* to)
{
    std::fputs(HelpText(SampleUsage()).c_str(), to);
}

bool parseNumber(const std::string& s, uint64_t& out)
{
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

// --name N, N in digits; take stores it, or answers false when it is out of range.
template <typename Take>
void numberOption(OptionParser& parser, const std::string& name, Take take)
{
    parser.value(name, name + " needs a number", [name, take](const std::string& v) {
        uint64_t n = 0;
        if (!parseNumber(v, n)) throw UsageError{name + " needs a number"};
        if (!take(n)) throw UsageError{"unknown option or value out of range: " + name};
    });
}

} // namespace

int sampleCommand(const Args& args)
{
    SampleOptions o;
    OptionParser parser(SampleUsage());
    numberOption(parser, "--folders", [&o](uint64_t v) {
        o.folders = static_cast<uint32_t>(v);
        return v <= 100000;
    });
    numberOption(parser, "--messages", [&o](uint64_t v) {
        o.messages = static_cast<uint32_t>(v);
        return v <= 100000000;
    });
    numberOption(parser, "--attachment-size", [&o](uint64_t v) {
        o.attachmentSize = v;
        return v > 0;
    });
    numberOption(parser, "--size", [&o](uint64_t v) {
        o.size = v;
        return true;
    });
    numberOption(parser, "--seed", [&o](uint64_t v) {
        o.seed = v;
        return true;
    });
    // Not "high": some readers (pst-extractor) refuse files encoded that way,
    // and every file written here must open everywhere.
    parser.value("--encryption", "--encryption needs none or compressible", [&o](const std::string& v) {
        if (v == "none") o.crypt = pst::CryptMethod::None;
        else if (v == "compressible") o.crypt = pst::CryptMethod::Permute;
        else throw UsageError{"--encryption needs none or compressible"};
    });
    try {
        parser.parse(args, [&](const std::string& arg, bool afterMark) {
            if (!afterMark && (arg == "-h" || arg == "--help")) throw HelpAsked{};
            if (!afterMark && arg.rfind("--", 0) == 0) {
                // An unknown --name: refused for its name when a number follows, else for the number.
                const auto at = std::find(args.begin(), args.end(), arg);
                uint64_t n = 0;
                if (at + 1 < args.end() && parseNumber(*(at + 1), n))
                    throw UsageError{"unknown option or value out of range: " + arg};
                throw UsageError{arg + " needs a number"};
            }
            if (!o.path.empty()) throw UsageError{"", true};
            o.path = arg;
        });
        if (o.path.empty()) throw UsageError{"", true};
    } catch (const HelpAsked&) {
        printUsage(stdout);
        return engine::kExitCompleted;
    } catch (const UsageError& e) {
        if (e.withUsage) printUsage(stderr);
        else std::fprintf(stderr, "pellicor-cli sample: %s\n", e.message.c_str());
        return engine::kExitUsage;
    }
    try {
        HiddenFileOnSignal signals;
        o.onHiddenFile = [&signals](const std::string& hidden) { signals.watch(hidden); };
        const SampleSummary written = WriteSampleMailbox(o);
        std::printf("%s: %u folders, %u messages\n", o.path.c_str(), written.folders, written.messages);
        return engine::kExitCompleted;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellicor-cli sample: %s\n", e.what());
        return engine::kExitFailures;
    }
}

} // namespace cli
