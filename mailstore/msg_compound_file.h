#pragma once
// The container of .msg files: a compound file (storages and streams), written
// with libgsf. Streams are written one at a time, each in full before the next
// one starts; large ones go straight to the file, so memory stays flat.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pst/io/bytes.h"
#include "pst/ltp/property.h"

struct _GsfOutfile;
struct _GsfOutput;

namespace mailstore {

// A storage inside a compound file being written.
class MsgStorage {
public:
    MsgStorage(MsgStorage&& other) noexcept;
    MsgStorage& operator=(MsgStorage&&) = delete;
    MsgStorage(const MsgStorage&) = delete;
    ~MsgStorage();

    MsgStorage createStorage(const std::string& name);
    void writeStream(const std::string& name, pst::ByteView data);
    // Copies the whole of `source` in chunks; returns the number of bytes written.
    uint64_t writeStream(const std::string& name, pst::ByteSource& source);
    void setClassId(const pst::Guid& clsid);
    // Copies the compound file held in `source` (every storage and stream,
    // class ids included) into a new child storage `name`. Returns false,
    // writing nothing, when `source` does not hold a compound file.
    bool copyCompoundFile(const std::string& name, pst::ByteSource& source);
    void close();

private:
    friend class MsgCompoundFile;
    MsgStorage(_GsfOutfile* dir, _GsfOutput* sink, std::string fileName);
    [[noreturn]] void failWrite(const std::string& what) const;

    _GsfOutfile* dir_ = nullptr;
    _GsfOutput* sink_ = nullptr;    // the file, for its error text
    std::string fileName_;          // for error messages
};

// A compound file written to an open FILE (which stays owned by the caller).
class MsgCompoundFile {
public:
    MsgCompoundFile(std::FILE* file, const std::string& fileName);
    ~MsgCompoundFile();
    MsgCompoundFile(const MsgCompoundFile&) = delete;
    MsgCompoundFile& operator=(const MsgCompoundFile&) = delete;

    MsgStorage& root() { return *root_; }
    // Writes the directory and allocation tables; throws when anything failed.
    void finish();

private:
    _GsfOutput* sink_ = nullptr;
    std::unique_ptr<MsgStorage> root_;
    std::string fileName_;
};

} // namespace mailstore
