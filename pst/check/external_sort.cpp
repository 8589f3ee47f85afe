#include "pst/check/external_sort.h"

#include <filesystem>

namespace pst::check {

std::shared_ptr<const HeldFolder> scratchFolder()
{
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    return HeldFolder::Open(ec ? std::string("/tmp") : dir.string());
}

} // namespace pst::check
