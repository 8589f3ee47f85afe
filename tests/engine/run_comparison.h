#pragma once
// Runs of the same mailbox made two ways (work overlapped with the next
// items, and one item at a time), recorded whole so that they can be
// compared: the log, labels, counts, failures, the new PST and the backups.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/run_driver.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"

namespace runcompare {

// Bytes that deflate cannot shrink, the same for the same seed.
std::string noise(size_t size, uint32_t seed);
// Text that deflates well: word and a counter, line after line.
std::string text(size_t size, const std::string& word);
inline testmail::Attachment file(const std::string& name, std::string content)
{
    return testmail::Attachment{name, std::move(content)};
}
// Every property of every item and attachment of the file, folder by
// folder, less the times (they follow the clock); archives by their facts.
std::vector<std::string> dumpStore(const std::string& path);
// The files below a folder, by relative path, with their contents.
std::map<std::string, std::string> filesBelow(const std::string& root);
// Long file name and rendering position of each attachment of every item
// of the folder, by subject.
std::map<std::string, std::vector<std::string>> attachmentPlaces(const std::string& path, const std::string& folderName);
// Threads of this process.
size_t threadCount();

// What a run told and left.
struct RunRecord {
    std::vector<std::string> lines, counters, folderLabels;
    std::vector<engine::Rgb> colours;
    engine::RunSummary summary;
    std::map<std::string, std::string> backups;
    std::vector<std::string> store;
    bool tempLeftEmpty = false;
};

// Runs src into dir/out with a TMPDIR of its own, then moves the results to
// dir/<name>, so that both runs of a comparison name the same paths.
// prepare: sets hooks on the observer and driver before the run starts.
RunRecord runInto(const testmail::ScratchDir& dir, const std::string& name, const std::string& src,
                  engine::ProcessingOptions options,
                  const std::function<void(testmail::RecordingObserver&, engine::RunDriver&)>& prepare = {});

// Expects everything told and left to be the same.
void expectSameRun(const RunRecord& overlapped, const RunRecord& inLine);

} // namespace runcompare
