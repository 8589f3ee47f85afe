#include "tests/pst/messaging/external_readers.h"

#include "pst/io/block_cipher.h"
#include "pst/ndb/format.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace pst::testing {

ProcessResult runCommand(const std::vector<std::string>& argv)
{
    return test_support::Run(argv, test_support::ErrorIntoOutput());
}

int ExternalReport::totalItems() const
{
    int n = 0;
    for (const auto& [path, items] : itemsByPath) n += items;
    return n;
}

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Whether a Unicode file's data blocks use the high (cyclic) encoding.
bool highlyEncoded(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    char method = 0;
    in.seekg(kUnicodeLayout.cryptMethodAt);
    return in.get(method) && static_cast<CryptMethod>(method) == CryptMethod::Cyclic;
}

std::string lastComponent(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

ExternalReport readWithExternalReaders(const std::string& pst, const std::string& workDir, bool exports)
{
    namespace fs = std::filesystem;
    ExternalReport report;
    auto problem = [&](const std::string& who, const std::string& what) { report.problems.push_back(who + ": " + what); };
    const std::string& file = pst;

    // Our own checker, with the rules for new files.
    ProcessResult verify = runCommand({PELLICOR_CLI, "verify", "--strict", file});
    if (verify.exitCode != 0) problem("pellicor-cli verify", verify.out);

    // libpff: folder tree and item counts (the reference for the others).
    ProcessResult summary = runCommand({"/usr/bin/python3", PELLICOR_ORACLE, "summary", file});
    if (summary.exitCode != 0) {
        problem("pst-oracle", summary.out);
        return report;
    }
    std::string subtreeName;
    std::set<std::string> repeatedNames;
    for (const std::string& line : lines(summary.out)) {
        if (line.rfind("subtree: ", 0) == 0) {
            size_t open = line.rfind(" (");
            subtreeName = line.substr(9, open - 9);
            report.itemsByPath[""] = std::stoi(line.substr(open + 2));
            continue;
        }
        size_t end = line.rfind(" items");
        if (end == std::string::npos) continue;
        size_t numberStart = line.find_last_of(' ', end - 1);
        std::string path = line.substr(0, numberStart);
        while (!path.empty() && path.back() == ' ') path.pop_back();
        // Sibling folders of one name share a path: readpst's counts cannot be told apart then.
        if (report.itemsByPath.count(path)) repeatedNames.insert(lastComponent(path));
        report.itemsByPath[path] = std::stoi(line.substr(numberStart + 1, end - numberStart - 1));
    }
    std::map<std::string, int> subfolders;
    for (const auto& [path, items] : report.itemsByPath) {
        if (path.empty()) continue;
        size_t slash = path.rfind('/');
        ++subfolders[slash == std::string::npos ? "" : path.substr(0, slash)];
    }

    if (!exports) return report;
    ProcessResult info = runCommand({"pffinfo", file});
    if (info.exitCode != 0 || info.out.find("rror") != std::string::npos || info.out.find("nable") != std::string::npos)
        problem("pffinfo", info.out);

    fs::create_directories(workDir);
    ProcessResult exported = runCommand({"pffexport", "-q", "-m", "all", "-t", workDir + "/pffexport", file});
    if (exported.exitCode != 0 || exported.out.find("rror") != std::string::npos ||
        exported.out.find("nable") != std::string::npos)
        problem("pffexport", exported.out);
    for (const char* extra : {".orphans", ".recovered"}) {
        std::error_code ec;
        fs::path dir = workDir + "/pffexport" + extra;
        if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) problem("pffexport", std::string("found") + extra + " items");
    }

    // readpst counts the messages and the subfolders of each folder; it names
    // the IPM subtree after the store.
    fs::create_directories(workDir + "/readpst");
    ProcessResult rp = runCommand({"readpst", "-D", "-o", workDir + "/readpst", file});
    if (rp.exitCode != 0) problem("readpst", rp.out);
    std::map<std::string, int> byName;
    std::set<std::string> ambiguous = repeatedNames;
    for (const auto& [path, items] : report.itemsByPath) {
        if (path.empty()) continue;
        std::string name = lastComponent(path);
        if (byName.count(name)) ambiguous.insert(name);
        byName[name] = items + subfolders[path];
    }
    for (const std::string& line : lines(rp.out)) {
        if (line.rfind("Opening", 0) == 0 || line.rfind("Processing Folder", 0) == 0 || line.empty()) continue;
        size_t q1 = line.find('"'), q2 = line.rfind('"');
        size_t done = line.find(" items done, ");
        if (q1 == std::string::npos || q2 <= q1 || done == std::string::npos) {
            problem("readpst", "unexpected output: " + line);
            continue;
        }
        // readpst skips what it cannot convert (associated items, distribution
        // lists) and counts embedded messages, in Outlook's own files too:
        // nothing may be lost beyond that.
        std::string name = line.substr(q1 + 1, q2 - q1 - 1);
        int count = std::stoi(line.substr(line.find(" - ", q2) + 3));
        int skipped = std::stoi(line.substr(done + 13));
        if (byName.count(name) && !ambiguous.count(name) && count + skipped < byName[name])
            problem("readpst", "folder \"" + name + "\": " + std::to_string(count) + " items and subfolders (" +
                                   std::to_string(skipped) + " skipped), libpff has " + std::to_string(byName[name]));
    }

    // pst-extractor: folder paths from the root; the IPM subtree is the one
    // libpff names (a whole store has other folders beside it, in any order).
    ProcessResult px = runCommand({"node", std::string(PELLICOR_SOURCE_DIR) + "/tests/pst/messaging/read_with_pst_extractor.js",
                                   std::string(PELLICOR_SOURCE_DIR) + "/tests/npm/node_modules", file});
    // pst-extractor refuses every file of the high encoding, Outlook's own too.
    const bool refusesEncoding = px.exitCode != 0 && highlyEncoded(file) &&
                                 px.out.find("Error: PSTFile::open PST is encrypted") != std::string::npos;
    if (refusesEncoding) {
        report.skipped.push_back("pst-extractor: the file uses the high encoding");
    } else if (px.exitCode != 0) {
        problem("pst-extractor", px.out);
    } else {
        std::string subtreePrefix = "/" + subtreeName;
        std::map<std::string, int> seen;
        for (const std::string& line : lines(px.out)) {
            // Printed for message classes it has no type of its own for (such
            // as free/busy data, in Outlook's own files too); it reads them anyway.
            if (line.rfind("PSTUtil::createAppropriatePSTMessageObject unknown message type: ", 0) == 0) continue;
            if (line.rfind("F /", 0) != 0) {
                if (line.rfind("F ", 0) != 0 && line.rfind("M ", 0) != 0 && line.rfind("A ", 0) != 0 &&
                    line.rfind("E ", 0) != 0)
                    problem("pst-extractor", "unexpected output: " + line);
                continue;
            }
            // "F <path> <items> <subfolders>"
            std::string rest = line.substr(2);
            size_t s2 = rest.rfind(' ');
            size_t s1 = rest.rfind(' ', s2 - 1);
            std::string path = rest.substr(0, s1);
            int items = std::stoi(rest.substr(s1 + 1, s2 - s1 - 1));
            if (path == subtreePrefix) seen[""] = items;
            else if (path.rfind(subtreePrefix + "/", 0) == 0) seen[path.substr(subtreePrefix.size() + 1)] = items;
        }
        if (seen != report.itemsByPath) {
            std::string what = "folders and items differ from libpff's:";
            for (const auto& [p, n] : seen) what += " [" + p + "]=" + std::to_string(n);
            problem("pst-extractor", what);
        }
    }
    return report;
}

} // namespace pst::testing
