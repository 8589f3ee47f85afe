#include "cli/docs/roff.h"

#include "cli/docs/man_pages.h"

namespace docs {

std::string RoffText(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (c == '\n') {
            out += "\n.br\n";
            lineStart = true;
            continue;
        }
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        lineStart = false;
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

std::string RoffArgument(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += "\\(dq";
        else if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out + "\"";
}

std::string PageHeader(const std::string& title, const PageDate& page)
{
    return ".TH " + title + " 1 " + RoffArgument(page.date) + " " + RoffArgument("Pellicor " + page.version) + " " +
           RoffArgument("User Commands") + "\n.nh\n.ad l\n";
}

} // namespace docs
