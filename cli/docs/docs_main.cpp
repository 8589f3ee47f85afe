// pellicor-cli-docs VERSION DATE FOLDER: writes the manual pages and the
// bash completion, made from the option declarations, into FOLDER as
// man1/pellicor-cli.1, man1/pellicor.1 and pellicor-cli.bash. Run by the
// build; not installed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/docs/bash_completion.h"
#include "cli/docs/man_pages.h"
#include "engine/exit_status.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "pellicor-cli-docs: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "Usage: pellicor-cli-docs VERSION DATE FOLDER\n");
        return engine::kExitUsage;
    }
    const docs::PageDate page{argv[2], argv[1]};
    const std::filesystem::path folder = argv[3];
    const bool written = writeFile(folder / "man1" / "pellicor-cli.1", docs::CliManPage(cli::CliUsage(), page)) &&
                         writeFile(folder / "man1" / "pellicor.1", docs::DesktopManPage(page)) &&
                         writeFile(folder / "pellicor-cli.bash", docs::BashCompletion(cli::CliUsage()));
    return written ? engine::kExitCompleted : engine::kExitFailures;
}
