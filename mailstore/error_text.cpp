#include "mailstore/error_text.h"

#include <new>

#include "pst/io/error.h"

namespace mailstore {
namespace {

const char* formatProblem(pst::FormatError::Kind kind)
{
    switch (kind) {
    case pst::FormatError::Kind::NotPst: return "is not a PST file";
    case pst::FormatError::Kind::Unsupported: return "is a kind of PST file this program cannot read";
    case pst::FormatError::Kind::Truncated: return "is incomplete: it ends before its data does";
    case pst::FormatError::Kind::Checksum: return "is damaged: a block's checksum does not match";
    case pst::FormatError::Kind::Damaged: break;
    }
    return "is damaged";
}

// The library's text in brackets after the problem's words, without saying
// them twice: "is not a PST file" with "not a PST file (bad magic)" gives
// "(bad magic)".
std::string detailAfter(const std::string& problem, const std::string& what)
{
    const std::string words = problem.rfind("is ", 0) == 0 ? problem.substr(3) : problem;
    if (what.size() > words.size() + 3 && what.rfind(words + " (", 0) == 0 && what.back() == ')')
        return what.substr(words.size() + 1);
    return "(" + what + ")";
}

} // namespace

std::string CutErrorText(const std::string& text)
{
    if (text.size() <= kMaxErrorTextLength) return text;
    size_t end = kMaxErrorTextLength;
    // Step back over continuation bytes so a multi-byte character is not split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string ErrorText(const std::exception& error)
{
    // The library's own words for it ("std::bad_alloc") tell a user nothing.
    if (dynamic_cast<const std::bad_alloc*>(&error)) return "not enough memory";
    return CutErrorText(error.what());
}

std::string FileProblemText(const std::string& path, const std::exception& error)
{
    const auto* format = dynamic_cast<const pst::FormatError*>(&error);
    const std::string problem = format ? formatProblem(format->kind()) : "could not be read";
    return CutErrorText(path + " " + problem + " " + detailAfter(problem, error.what()));
}

std::string SourceProblemText(const std::exception& error)
{
    const auto* format = dynamic_cast<const pst::FormatError*>(&error);
    if (!format) return ErrorText(error);
    const std::string problem = formatProblem(format->kind());
    return CutErrorText("the source file " + problem + " " + detailAfter(problem, error.what()));
}

} // namespace mailstore
