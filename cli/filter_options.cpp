#include "cli/filter_options.h"

#include <chrono>

#include "engine/filter_values.h"

namespace cli {

// Reads the wall clock, so two calls can differ; callers pass one result on as the fixed moment
// for ages.
int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// Adds --name: parse turns its value into the filter field, or answers false.
template <typename Parse>
void addFilter(OptionParser& parser, const std::string& name, const std::string& example, Parse parse)
{
    // With "abc", --min-size reports "--min-size needs a size such as 500K or 2M, not 'abc'"; an
    // empty value gives the text without the last part.
    const std::string needs = name + " needs " + example;
    // needs and parse are captured by copy because the callback outlives this call.
    parser.value(name, needs, [needs, parse](const std::string& value) {
        if (!parse(value)) throw UsageError{value.empty() ? needs : needs + ", not '" + value + "'"};
    });
}

} // namespace

// The callbacks hold filter by reference, so it must live until parsing is done; now is copied.
void AddFilterOptions(OptionParser& parser, mailstore::AttachmentFilter& filter, int64_t now)
{
    addFilter(parser, "--min-size", "a size such as 500K or 2M", [&filter](const std::string& v) {
        auto size = engine::ParseSizeValue(v);
        // The filter is written only after a successful parse, so a bad value leaves the field as
        // it was.
        if (size) filter.minSize = size;
        return size.has_value();
    });
    addFilter(parser, "--older-than", "a date such as 2024-01-01 or an age such as 730d",
              [&filter, now](const std::string& v) {
                  auto moment = engine::ParseOlderThanValue(v, now);
                  if (moment) filter.olderThan = moment;
                  return moment.has_value();
              });
    addFilter(parser, "--only-types", "extensions such as pdf,docx,zip", [&filter](const std::string& v) {
        auto types = engine::ParseTypeList(v);
        // The list is replaced, not extended, when this callback runs again.
        if (types) filter.onlyTypes = *types;
        return types.has_value();
    });
    addFilter(parser, "--skip-types", "extensions such as ics,vcf", [&filter](const std::string& v) {
        auto types = engine::ParseTypeList(v);
        // Kept apart from onlyTypes, so both lists can be in force together.
        if (types) filter.skipTypes = *types;
        return types.has_value();
    });
}

} // namespace cli
