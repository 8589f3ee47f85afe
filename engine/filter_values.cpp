#include "engine/filter_values.h"

#include "engine/summary_text.h"
#include "mailstore/run_rules.h"

#include <cctype>

namespace engine {
namespace {

std::optional<uint64_t> parseDigits(const std::string& text, size_t& pos)
{
    uint64_t value = 0;
    const size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::optional<uint64_t> ParseSizeValue(const std::string& text)
{
    size_t pos = 0;
    auto number = parseDigits(text, pos);
    if (!number) return std::nullopt;
    uint64_t unit = 1;
    if (pos < text.size()) {
        switch (std::toupper(static_cast<unsigned char>(text[pos]))) {
        case 'K': unit = 1ULL << 10; break;
        case 'M': unit = 1ULL << 20; break;
        case 'G': unit = 1ULL << 30; break;
        default: return std::nullopt;
        }
        ++pos;
        if (pos < text.size() && std::toupper(static_cast<unsigned char>(text[pos])) == 'B') ++pos;
    }
    if (pos != text.size()) return std::nullopt;
    if (*number > UINT64_MAX / unit) return std::nullopt;
    return *number * unit;
}

std::optional<int64_t> DayStart(int year, int month, int day)
{
    if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > last) return std::nullopt;
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
}

std::optional<int64_t> ParseOlderThanValue(const std::string& text, int64_t now)
{
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        int parts[3] = {0, 0, 0};
        const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
        for (int i = 0; i < 3; ++i) {
            for (size_t k = starts[i]; k < starts[i] + lengths[i]; ++k) {
                if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
                parts[i] = parts[i] * 10 + (text[k] - '0');
            }
        }
        return DayStart(parts[0], parts[1], parts[2]);
    }
    if (text.size() >= 2 && (text.back() == 'd' || text.back() == 'D')) {
        size_t pos = 0;
        const std::string digits = text.substr(0, text.size() - 1);
        auto days = parseDigits(digits, pos);
        // About 1000 years is far beyond any mail; more is a typing slip.
        if (!days || pos != digits.size() || *days > 366000) return std::nullopt;
        return now - static_cast<int64_t>(*days) * 86400;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> ParseTypeList(const std::string& text)
{
    std::vector<std::string> types;
    std::string current;
    auto finish = [&]() {
        if (!current.empty() && current.front() == '.') current.erase(0, 1);
        if (!current.empty()) types.push_back(current);
        current.clear();
    };
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ',' || c == ' ' || c == '\t') {
            finish();
        } else if (std::isalnum(u) || c == '_' || c == '-' || c == '+' || c == '~' ||
                   (c == '.' && current.empty())) {
            current.push_back(static_cast<char>(std::tolower(u)));
        } else {
            return std::nullopt;
        }
    }
    finish();
    if (types.empty()) return std::nullopt;
    return types;
}

std::string FilterMatchesLine(uint64_t matched)
{
    return std::to_string(matched) + (matched == 1 ? " attachment matched" : " attachments matched") + " the filters";
}

std::string PartSizeProblem(uint64_t bytes)
{
    const uint64_t smallest = mailstore::SmallestPartBytes();
    if (bytes >= smallest) return {};
    return "the part size must be at least " + text::FormatSize(smallest) + " (" + std::to_string(smallest) +
           " bytes), the size of an empty PST file";
}

} // namespace engine
