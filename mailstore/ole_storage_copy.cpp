// MsgStorage::copyCompoundFile: an OLE attachment's storage, held as the bytes
// of a compound file, is read with libgsf and copied entry by entry into the
// .msg being written.
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "mailstore/msg_compound_file.h"
#include "pst/io/error.h"

namespace mailstore {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kMaxStorageDepth = 64;

void initGsf()
{
    // call_once keeps gsf_init to one run even when several threads copy attachments.
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Owns one GObject reference.
template <typename T>
class GRef {
public:
    // Takes over the reference it is given and adds none; with null there is nothing to release.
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
    // Must start as null, which GLib expects of an error slot before a call fills it.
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
    // The caller owns the returned FILE and gets it positioned at the start. The copy runs in 64
    // KB chunks, so memory use does not grow with the attachment.
    std::FILE* file = std::tmpfile();
    if (!file) throw std::runtime_error("cannot create a temporary file for an OLE attachment");
    std::vector<uint8_t> buffer(kChunk);
    uint64_t offset = 0;
    const uint64_t total = source.size();
    while (offset < total) {
        size_t n = source.read(offset, buffer);
        // Zero bytes before total would loop forever, so it counts as truncated data; a short read
        // just moves offset on.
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
    // Flushing brings out write errors still held in the buffer, and the seek lets libgsf read
    // from the first byte.
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        throw std::runtime_error("cannot write a temporary file for an OLE attachment");
    }
    return file;
}

// One stream of the compound file being copied, offered as a ByteSource.
class GsfStreamSource : public pst::ByteSource {
public:
    // Borrows input without taking a reference, so the caller must keep it alive; copyStorage does
    // so with child.
    GsfStreamSource(GsfInput* input, std::string name) : input_(input), name_(std::move(name)) {}
    uint64_t size() const override
    {
        const gsf_off_t size = gsf_input_size(input_);
        return size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    size_t read(uint64_t offset, std::span<uint8_t> out) override
    {
        const uint64_t total = size();
        if (offset >= total || out.empty()) return 0;
        // Cut to what is left, because gsf_input_read fails when asked for more than remains: at
        // offset 90 of 100, a 64-byte request reads 10.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), total - offset));
        if (gsf_input_seek(input_, static_cast<gsf_off_t>(offset), G_SEEK_SET) ||
            !gsf_input_read(input_, n, out.data()))
            throw pst::FormatError("OLE attachment stream " + name_ + " cannot be read");
        return n;
    }

private:
    GsfInput* input_;
    std::string name_;
};

// Depth-first copy; `depth` bounds a damaged, self-nesting directory.
void copyStorage(GsfInfile* from, MsgStorage& to, int depth)
{
    if (depth > kMaxStorageDepth)
        throw pst::FormatError("OLE attachment storage nests deeper than " + std::to_string(kMaxStorageDepth) + " levels");
    guint8 clsid[16] = {};
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(from), clsid)) {
        pst::Guid id{};
        std::copy(std::begin(clsid), std::end(clsid), id.begin());
        to.setClassId(id);
    }
    const int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        const char* rawName = gsf_infile_name_by_index(from, i);
        const std::string name = rawName ? rawName : "";
        GRef<GsfInput> child(gsf_infile_child_by_index(from, i));
        if (!child) throw pst::FormatError("OLE attachment entry " + name + " cannot be opened");
        // libgsf reports -1 children for a stream and 0 or more for a storage, so an empty storage
        // is still copied as a storage.
        if (gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
            MsgStorage sub = to.createStorage(name);
            copyStorage(GSF_INFILE(child.get()), sub, depth + 1);
        } else {
            GsfStreamSource source(child.get(), name);
            to.writeStream(name, source);
        }
    }
}

} // namespace

// Returns false when the bytes do not open as a compound file. Nothing has been created in this
// storage by then, so writeOleStorage can store them another way. Damage found later, during the
// copy, throws instead.
bool MsgStorage::copyCompoundFile(const std::string& name, pst::ByteSource& source)
{
    initGsf();
    std::FILE* spill = spillToTemporaryFile(source);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{spill};

    ErrorGuard err;
    // TRUE tells libgsf to leave the FILE open. The closer was declared first and so is destroyed
    // last, after both libgsf objects have let go of it.
    GRef<GsfInput> input(gsf_input_stdio_new_FILE("OLE attachment", spill, TRUE));
    if (!input) return false;
    GRef<GsfInfile> infile(gsf_infile_msole_new(input.get(), &err.error));
    if (!infile) return false;
    MsgStorage target = createStorage(name);
    copyStorage(infile.get(), target, 0);
    return true;
}

} // namespace mailstore
