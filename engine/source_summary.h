#pragma once
// What a run gave, per source PST: the new file, the counts, the sizes and
// every failure, for the end-of-run summary and the report file.
#include <cstdint>
#include <string>
#include <vector>

#include "mailstore/run_failure.h"

namespace engine {

using mailstore::Failure;

// One part of a split new file.
struct PartSummary {
    std::string path;       // where it is
    std::string mark;       // what its name carries: "", " (2)", " 2019", " (no date)"
    uint64_t items = 0;     // items written into it
    uint64_t size = 0;      // bytes on disk
    bool complete = true;   // false: a stop or a lost write cut its source short while it was open
    bool oversized = false; // holds one item larger than the part size, alone
};

// What one source PST gave.
struct SourceSummary {
    std::string sourcePath;
    std::string destinationPath;
    std::string backupFolder;       // root of this source's backup tree
    bool destinationWritten = false; // this run created the new file and finished it
    bool started = true;            // false: a stop came before its turn (only the path and size are known)
    bool opened = false;
    // A stop cut the source short: its new file, named as incomplete, holds
    // only the items handled before the stop, out of itemsInSource.
    bool incomplete = false;
    uint64_t itemsInSource = 0;
    uint64_t itemsCopied = 0;
    uint64_t duplicatesSkipped = 0;
    uint64_t itemsFailed = 0;
    uint64_t attachmentsRemoved = 0;
    uint64_t attachmentsArchived = 0;
    uint64_t attachmentsBackedUp = 0;
    uint64_t backupBytesLinked = 0;  // backups stored as links to identical ones instead of copies
    uint64_t attachmentsFailed = 0;  // attachment problems of any kind (kept and unreadable ones)
    uint64_t attachmentsKept = 0;    // attachments left in the copy because their treatment failed
    uint64_t attachmentsMatched = 0; // selected by the attachment filter, when one is set
    uint64_t foldersFailed = 0;      // folders whose items or sub-folders could not be read
    uint64_t sizeBefore = 0;
    uint64_t sizeAfter = 0;         // with parts: all of them together
    // A split run's parts in the order they were made; destinationPath is
    // the first. Empty without a split.
    std::vector<PartSummary> parts;
    uint64_t partsLost = 0;         // parts that could not be written (not on disk)
    uint64_t itemsLargerThanPart = 0;  // items that got a part of their own, larger than the part size
    std::vector<Failure> failures;
};

struct RunSummary {
    bool stopped = false;
    bool setupFailed = false;  // the run could not start its work (no temporary folder) or go on with it (no memory)
    std::vector<SourceSummary> sources;
    // True when a source that was started could not be opened or an item,
    // attachment or folder failed.
    bool hadFailures() const;
    // How many failures the run counted; each has its red log line.
    uint64_t problemCount() const;
};

} // namespace engine
