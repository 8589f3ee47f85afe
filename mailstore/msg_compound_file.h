#pragma once
// The container of .msg files: a compound file (version 3, 512-byte sectors)
// of storages and streams, written front to back to a ContentSink.
//
// A stream of 4096 bytes or more is written to the file as it comes, in
// sectors of its own; smaller ones go into the mini stream, which is written
// out in runs as it fills. The directory and the allocation tables follow at
// the end, the header last. Memory holds the directory and a short stretch
// of the mini stream, never a stream's content.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailstore/content_sink.h"
#include "pst/io/bytes.h"
#include "pst/ltp/property.h"

namespace mailstore {

class MsgCompoundFile;

// A storage inside a compound file being written; a light handle, valid as
// long as its file.
class MsgStorage {
public:
    MsgStorage createStorage(const std::string& name);
    void writeStream(const std::string& name, pst::ByteView data);
    // Copies the whole of `source` in chunks; returns the number of bytes written.
    uint64_t writeStream(const std::string& name, pst::ByteSource& source);
    void setClassId(const pst::Guid& clsid);
    // Copies the compound file held in `source` (every storage and stream,
    // class ids included) into a new child storage `name`. Returns false,
    // writing nothing, when `source` does not hold a compound file.
    bool copyCompoundFile(const std::string& name, pst::ByteSource& source);

private:
    friend class MsgCompoundFile;
    MsgStorage(MsgCompoundFile& file, uint32_t entry) : file_(&file), entry_(entry) {}
    MsgCompoundFile* file_;
    uint32_t entry_;
};

// A compound file written to `out`, which stays owned by the caller and must
// be empty. Errors throw pst::IoError (the file system refused) or
// pst::FormatError (a value that cannot be held); the caller then drops the
// file, as what was written of it is no compound file.
class MsgCompoundFile {
public:
    explicit MsgCompoundFile(ContentSink& out);
    ~MsgCompoundFile();
    MsgCompoundFile(const MsgCompoundFile&) = delete;
    MsgCompoundFile& operator=(const MsgCompoundFile&) = delete;

    MsgStorage root() { return MsgStorage(*this, 0); }
    // Writes the mini stream's tail, the directory, the allocation tables and
    // the header.
    void finish();

    // Streams below this size live in the mini stream.
    static constexpr uint64_t kMiniStreamCutoff = 4096;

private:
    friend class MsgStorage;
    struct Entry;
    struct Run;
    class SectorSink;

    uint32_t addEntry(uint32_t parent, const std::string& name, uint8_t type);
    void writeSmallStream(uint32_t entry, pst::ByteView data);
    uint64_t writeLargeStream(uint32_t entry, const std::string& name, pst::ByteSource& source);
    void writeLargeStream(uint32_t entry, pst::ByteView data);
    uint32_t addRun(uint32_t sectors);
    void spillMiniStream(bool all);
    uint32_t writeMiniFat();
    uint32_t writeDirectory();
    void linkDirectory();

    std::string fileName_;
    std::unique_ptr<SectorSink> sink_;
    std::vector<Entry> entries_;
    std::vector<Run> runs_;                // every sector written, in file order
    pst::Bytes miniPending_;               // mini stream bytes not yet in the file
    uint32_t miniSectors_ = 0;             // 64-byte mini sectors handed out
    uint32_t firstMiniRun_ = UINT32_MAX;   // index in runs_ of the mini stream's runs
    uint32_t lastMiniRun_ = UINT32_MAX;
    bool finished_ = false;
};

} // namespace mailstore
