#include "mailstore/msg_compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace mailstore {
namespace {

constexpr size_t kChunk = 64 * 1024;

void initGsf()
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Owns one GObject reference.
template <typename T>
class GRef {
public:
    explicit GRef(T* object = nullptr) : object_(object) {}
    ~GRef()
    {
        if (object_) g_object_unref(object_);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_;
};

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard()
    {
        if (error) g_error_free(error);
    }
};

// Spills a ByteSource into an anonymous temporary file, so libgsf can read it
// as a compound file without holding it in memory.
std::FILE* spillToTemporaryFile(pst::ByteSource& source)
{
    std::FILE* file = std::tmpfile();
    if (!file) throw std::runtime_error("cannot create a temporary file for an OLE attachment");
    std::vector<uint8_t> buffer(kChunk);
    uint64_t offset = 0;
    const uint64_t total = source.size();
    while (offset < total) {
        size_t n = source.read(offset, buffer);
        if (n == 0) {
            std::fclose(file);
            throw std::runtime_error("OLE attachment data ended after " + std::to_string(offset) + " of " +
                                     std::to_string(total) + " bytes");
        }
        if (std::fwrite(buffer.data(), 1, n, file) != n) {
            std::fclose(file);
            throw std::runtime_error("cannot write a temporary file for an OLE attachment");
        }
        offset += n;
    }
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        throw std::runtime_error("cannot write a temporary file for an OLE attachment");
    }
    return file;
}

} // namespace

MsgStorage::MsgStorage(_GsfOutfile* dir, _GsfOutput* sink, std::string fileName)
    : dir_(dir), sink_(sink), fileName_(std::move(fileName))
{
}

MsgStorage::MsgStorage(MsgStorage&& other) noexcept
    : dir_(other.dir_), sink_(other.sink_), fileName_(std::move(other.fileName_))
{
    other.dir_ = nullptr;
}

MsgStorage::~MsgStorage()
{
    if (dir_) g_object_unref(dir_);
}

void MsgStorage::failWrite(const std::string& what) const
{
    std::string reason;
    if (const GError* error = sink_ ? gsf_output_error(sink_) : nullptr; error && error->message)
        reason = std::string(": ") + error->message;
    throw pst::IoError("cannot write " + fileName_ + " (" + what + ")" + reason);
}

MsgStorage MsgStorage::createStorage(const std::string& name)
{
    GsfOutput* child = gsf_outfile_new_child(dir_, name.c_str(), TRUE);
    if (!child) failWrite("storage " + name);
    return MsgStorage(GSF_OUTFILE(child), sink_, fileName_);
}

void MsgStorage::writeStream(const std::string& name, pst::ByteView data)
{
    GRef<GsfOutput> child(gsf_outfile_new_child(dir_, name.c_str(), FALSE));
    if (!child) failWrite("stream " + name);
    if (!data.empty() && !gsf_output_write(child.get(), data.size(), data.data())) failWrite("stream " + name);
    if (!gsf_output_close(child.get())) failWrite("stream " + name);
}

uint64_t MsgStorage::writeStream(const std::string& name, pst::ByteSource& source)
{
    GRef<GsfOutput> child(gsf_outfile_new_child(dir_, name.c_str(), FALSE));
    if (!child) failWrite("stream " + name);
    // Most streams are small: a buffer no larger than the stream, not zero-filled.
    const uint64_t total = source.size();
    const size_t bufferSize = static_cast<size_t>(std::min<uint64_t>(total, kChunk));
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
    uint64_t offset = 0;
    while (offset < total) {
        size_t n = source.read(offset, {buffer.get(), bufferSize});
        if (n == 0)
            throw pst::FormatError("value for stream " + name + " ended after " + std::to_string(offset) + " of " +
                                   std::to_string(total) + " bytes");
        if (!gsf_output_write(child.get(), n, buffer.get())) failWrite("stream " + name);
        offset += n;
    }
    if (!gsf_output_close(child.get())) failWrite("stream " + name);
    return offset;
}

void MsgStorage::setClassId(const pst::Guid& clsid)
{
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(dir_), clsid.data());
}

namespace {

void copyStream(GsfInput* input, GsfOutput* output, const std::string& name, const MsgStorage& owner,
                void (MsgStorage::*fail)(const std::string&) const)
{
    gsf_off_t remaining = gsf_input_size(input);
    while (remaining > 0) {
        size_t n = static_cast<size_t>(std::min<gsf_off_t>(remaining, kChunk));
        const guint8* data = gsf_input_read(input, n, nullptr);
        if (!data) throw pst::FormatError("OLE attachment stream " + name + " cannot be read");
        if (!gsf_output_write(output, n, data)) (owner.*fail)("stream " + name);
        remaining -= static_cast<gsf_off_t>(n);
    }
}

} // namespace

bool MsgStorage::copyCompoundFile(const std::string& name, pst::ByteSource& source)
{
    initGsf();
    std::FILE* spill = spillToTemporaryFile(source);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{spill};

    ErrorGuard err;
    GRef<GsfInput> input(gsf_input_stdio_new_FILE("OLE attachment", spill, TRUE));
    if (!input) return false;
    GRef<GsfInfile> infile(gsf_infile_msole_new(input.get(), &err.error));
    if (!infile) return false;

    // Depth-first copy; `depth` bounds a damaged, self-nesting directory.
    struct Copier {
        void copy(GsfInfile* from, MsgStorage& to, int depth)
        {
            if (depth > 64) throw pst::FormatError("OLE attachment storage nests deeper than 64 levels");
            guint8 clsid[16] = {};
            if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(from), clsid)) {
                pst::Guid id{};
                std::copy(std::begin(clsid), std::end(clsid), id.begin());
                to.setClassId(id);
            }
            int count = gsf_infile_num_children(from);
            for (int i = 0; i < count; ++i) {
                const char* rawName = gsf_infile_name_by_index(from, i);
                std::string entryName = rawName ? rawName : "";
                GRef<GsfInput> child(gsf_infile_child_by_index(from, i));
                if (!child) throw pst::FormatError("OLE attachment entry " + entryName + " cannot be opened");
                if (gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
                    MsgStorage sub = to.createStorage(entryName);
                    copy(GSF_INFILE(child.get()), sub, depth + 1);
                    sub.close();
                } else {
                    GRef<GsfOutput> out(gsf_outfile_new_child(to.dir_, entryName.c_str(), FALSE));
                    if (!out) to.failWrite("stream " + entryName);
                    copyStream(child.get(), out.get(), entryName, to, &MsgStorage::failWrite);
                    if (!gsf_output_close(out.get())) to.failWrite("stream " + entryName);
                }
            }
        }
    } copier;
    MsgStorage target = createStorage(name);
    copier.copy(infile.get(), target, 0);
    target.close();
    return true;
}

void MsgStorage::close()
{
    if (dir_ && !gsf_output_is_closed(GSF_OUTPUT(dir_)) && !gsf_output_close(GSF_OUTPUT(dir_)))
        failWrite("storage");
}

MsgCompoundFile::MsgCompoundFile(std::FILE* file, const std::string& fileName) : fileName_(fileName)
{
    initGsf();
    sink_ = gsf_output_stdio_new_FILE(fileName.c_str(), file, TRUE);
    if (!sink_) throw pst::IoError("cannot write " + fileName);
    GsfOutfile* root = gsf_outfile_msole_new(sink_);
    if (!root) {
        g_object_unref(sink_);
        throw pst::IoError("cannot write " + fileName);
    }
    root_.reset(new MsgStorage(root, sink_, fileName));
}

MsgCompoundFile::~MsgCompoundFile()
{
    // An unfinished file is thrown away by the caller; dropping the objects
    // closes them, and what they write then goes nowhere that matters.
    root_.reset();
    if (sink_) g_object_unref(sink_);
}

void MsgCompoundFile::finish()
{
    root_->close();  // closes the sink too
    if (!gsf_output_is_closed(sink_) && !gsf_output_close(sink_)) root_->failWrite("closing");
    if (gsf_output_error(sink_)) root_->failWrite("closing");
}

} // namespace mailstore
