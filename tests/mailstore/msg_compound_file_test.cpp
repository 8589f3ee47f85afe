// The compound file writer on shapes that reach its edges (no stream at all,
// the mini stream cutoff, a FAT of several sectors, a DIFAT beyond the
// header's 109 entries, a mini stream written in several runs, deep nesting,
// awkward names), each file read back strictly, then by libgsf and olefile.
#include "mailstore/msg_compound_file.h"
#include "mailstore/output_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "pst/io/byte_source.h"
#include "pst/io/error.h"
#include "tests/mailstore/compound_file_check.h"
#include "tests/support/process.h"
#include "tests/support/scratch_folder.h"

namespace {

using pst::Bytes;
using test_support::CompoundEntry;
using Contents = std::map<std::string, CompoundEntry>;

// The shift keeps bits 13 to 20 of the product, so pattern(1, 1) is the single byte 187. The
// result depends on i + seed only: the next seed gives the same sequence moved by one byte, and
// the bytes repeat after 2^21 positions.
Bytes pattern(size_t size, uint32_t seed)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(((i + seed) * 2654435761u) >> 13);
    return out;
}

// Writes through the writer and notes what a reader must find.
class Shape {
public:
    // The root counts as an entry too, under the empty path and with a zero class id, because the
    // readers list it and the entry counts are compared.
    explicit Shape(mailstore::MsgStorage root) : root_(root) { expected_[""] = {}; }
    mailstore::MsgStorage root() { return root_; }

    // `path` must be the path of the storage behind `at`; the two are not compared here, and a
    // mismatch shows up later as a missing entry. With `asSource` the data goes through the
    // overload that reads a ByteSource and returns the number of bytes written.
    void stream(mailstore::MsgStorage& at, const std::string& path, const std::string& name, Bytes data,
                bool asSource = false)
    {
        if (asSource) {
            pst::MemorySource source(data);
            EXPECT_EQ(at.writeStream(name, source), data.size());
        } else {
            at.writeStream(name, data);
        }
        // The data is moved only here, after either branch has finished reading it.
        expected_[join(path, name)] = CompoundEntry{true, std::move(data), {}};
    }
    // A zero `clsidByte` means setClassId is not called, and the readers must then find 16 zero
    // bytes. Otherwise all 16 bytes are equal, so the comparison does not depend on the byte order
    // of the id's fields.
    mailstore::MsgStorage storage(mailstore::MsgStorage& at, const std::string& path, const std::string& name,
                                  uint8_t clsidByte = 0)
    {
        mailstore::MsgStorage sub = at.createStorage(name);
        CompoundEntry e;
        if (clsidByte) {
            e.clsid.fill(clsidByte);
            pst::Guid id;
            id.fill(clsidByte);
            sub.setClassId(id);
        }
        expected_[join(path, name)] = e;
        return sub;
    }
    // Gives "s0" at the root and "s0/small" below it, without a leading slash. The libgsf walk
    // builds its keys with it as well, so both maps can be compared by key.
    static std::string join(const std::string& path, const std::string& name)
    {
        return path.empty() ? name : path + "/" + name;
    }
    // The reference lives only as long as the Shape; the test copies the map before leaving the
    // writer's scope.
    const Contents& expected() const { return expected_; }

private:
    mailstore::MsgStorage root_;
    Contents expected_;
};

// A file that cannot be opened gives empty bytes, not an error.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// libgsf's view: every storage and stream with its bytes.
Contents readWithGsf(const std::string& path)
{
    gsf_init();
    Contents out;
    GError* error = nullptr;
    GsfInput* input = gsf_input_stdio_new(path.c_str(), &error);
    // On failure the map stays empty, so the caller's comparison of entry counts fails.
    if (!input) return out;
    GsfInfile* root = gsf_infile_msole_new(input, &error);
    // The infile holds its own reference to the input, so this one can go at once.
    g_object_unref(input);
    if (error) g_error_free(error);
    if (!root) return out;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(GsfInfile*, const std::string&)> walk = [&](GsfInfile* dir, const std::string& at) {
        CompoundEntry self;
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(dir), self.clsid.data());
        out[at] = self;
        for (int i = 0; i < gsf_infile_num_children(dir); ++i) {
            const std::string childPath = Shape::join(at, gsf_infile_name_by_index(dir, i));
            GsfInput* child = gsf_infile_child_by_index(dir, i);
            // libgsf reports -1 children for a stream and 0 for an empty storage, so the test must
            // be >= 0 and not > 0.
            if (gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
                walk(GSF_INFILE(child), childPath);
            } else {
                CompoundEntry e;
                e.isStream = true;
                e.data.resize(static_cast<size_t>(gsf_input_size(child)));
                if (!e.data.empty()) gsf_input_read(child, e.data.size(), e.data.data());
                out[childPath] = std::move(e);
            }
            // gsf_infile_child_by_index hands over a reference; it is dropped once the recursion
            // is done with the child.
            g_object_unref(child);
        }
    };
    walk(root, "");
    g_object_unref(root);
    return out;
}

// With DEFECT_INCORRECT olefile raises on files it would otherwise tolerate, and the script then
// exits with a code other than 0. Length and CRC stand for the content, so 16 MiB need not pass
// through the pipe.
constexpr const char* kOlefileScript = R"PY(
import sys, zlib, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
for entry in ole.listdir(streams=True, storages=True):
    path = "/".join(entry)
    if ole.get_type(path) == olefile.STGTY_STREAM:
        data = ole.openstream(path).read()
        print("stream", path, len(data), zlib.crc32(data))
    else:
        print("storage", path)
)PY";

bool haveOlefile() { return test_support::Run({"/usr/bin/python3", "-c", "import olefile"}).exitCode == 0; }

// Starts from 0 as Python's zlib.crc32 does, so both sides print the same unsigned number; empty
// data gives 0.
uLong crc32Of(const Bytes& data) { return crc32(0, data.data(), static_cast<uInt>(data.size())); }

// The listing the olefile script prints for the expected contents.
std::string olefileListing(const Contents& contents)
{
    // Sorted by path, since the listing is compared as one text. A storage comes right before its
    // content: "s1", "s1/small", "s10", as '/' sorts before the digits.
    std::map<std::string, std::string> lines;
    for (const auto& [path, e] : contents) {
        // olefile's listdir does not name the root.
        if (path.empty()) continue;
        lines[path] = e.isStream ? "stream " + path + " " + std::to_string(e.data.size()) + " " +
                                       std::to_string(crc32Of(e.data))
                                 : "storage " + path;
    }
    std::string out;
    for (const auto& [path, line] : lines) out += line + "\n";
    return out;
}

struct Case {
    const char* what;
    std::function<void(Shape&)> build;
    uint32_t fatSectors = 0;       // 0: not checked
    // Always compared, so 0 means the file must have no DIFAT sector.
    uint32_t difatSectors = 0;
    // A lower bound; 0 accepts any number.
    uint32_t minMiniRuns = 0;
};

std::vector<Case> cases()
{
    return {
        {"no streams", [](Shape&) {}, 1, 0, 0},
        {"only small streams",
         [](Shape& s) {
             auto root = s.root();
             // Sizes around the 64-byte mini sector and the 512-byte sector, up to the largest
             // that stays in the mini stream. The odd sizes are written from a source, the even
             // ones from memory.
             for (size_t size : {0, 1, 63, 64, 65, 511, 512, 513, 4095})
                 s.stream(root, "", "small" + std::to_string(size), pattern(size, static_cast<uint32_t>(size)), size % 2);
             auto sub = s.storage(root, "", "sub", 0x11);
             s.stream(sub, "sub", "empty", {});
             s.stream(sub, "sub", "tiny", pattern(3, 9));
         }},
        {"the mini stream cutoff",
         [](Shape& s) {
             auto root = s.root();
             // 4096 bytes is the first size kept in ordinary sectors: it takes 8 of them, while
             // 4095 bytes take 64 mini sectors. Exactly 4096 is written through both overloads.
             s.stream(root, "", "exactly4096", pattern(4096, 1));
             s.stream(root, "", "below", pattern(4095, 2), true);
             s.stream(root, "", "above", pattern(4097, 3), true);
             s.stream(root, "", "source4096", pattern(4096, 4), true);
         }},
        {"a FAT of two sectors",
         [](Shape& s) {
             auto root = s.root();
             // One FAT sector maps 128 sectors, so 137 need a second one.
             s.stream(root, "", "large", pattern(70000, 5), true);  // 137 sectors
             s.stream(root, "", "small", pattern(100, 6));
         },
         2, 0, 0},
        {"a DIFAT of two sectors",
         [](Shape& s) {
             auto root = s.root();
             // The data alone fills 256 FAT sectors; the FAT, DIFAT, directory and mini stream
             // sectors need entries too, which makes 259. The header lists 109 of them, and the
             // other 150 need two DIFAT sectors of 127 entries each.
             s.stream(root, "", "huge", pattern(16u << 20, 7), true);  // 32768 sectors and 259 of the FAT
             s.stream(root, "", "small", pattern(100, 8));
         },
         259, 2, 0},
        {"a mini stream in runs between large streams",
         [](Shape& s) {
             auto root = s.root();
             for (int i = 0; i < 300; ++i) {
                 auto sub = s.storage(root, "", "s" + std::to_string(i));
                 const std::string path = "s" + std::to_string(i);
                 s.stream(sub, path, "small", pattern(1000 + i, static_cast<uint32_t>(i)));
                 // The six large streams (i = 0, 50, ... 250) take ordinary sectors while the mini
                 // stream is still growing, which breaks its chain into runs.
                 if (i % 50 == 0) s.stream(sub, path, "large", pattern(5000 + i, static_cast<uint32_t>(i)), true);
             }
         },
         0, 0, 3},
        {"storages nested deeply",
         [](Shape& s) {
             auto at = s.root();
             std::string path;
             for (int depth = 0; depth < 40; ++depth) {
                 s.stream(at, path, "v", pattern(10 + depth, static_cast<uint32_t>(depth)));
                 if (depth % 7 == 0) s.stream(at, path, "big", pattern(4200, static_cast<uint32_t>(depth)));
                 // depth + 1 keeps the class id byte from being 0, which would mean none. `path`
                 // may be extended only after this call, which needs the parent's path.
                 at = s.storage(at, path, "level" + std::to_string(depth), static_cast<uint8_t>(depth + 1));
                 path = Shape::join(path, "level" + std::to_string(depth));
             }
         }},
        {"names that order by length, then by upper case",
         [](Shape& s) {
             auto root = s.root();
             // The last name has 31 characters, the longest allowed. The accented names have fewer
             // characters than UTF-8 bytes, so ordering by byte length would go wrong.
             for (const char* name : {"b", "A", "ab", "B_", "aB_", "\001CompObj", "\003ObjInfo", "Z", "zz", "Contents",
                                      "y", "\xC3\xA9t\xC3\xA9", "\xC3\x89T", "0123456789012345678901234567890"})
                 s.stream(root, "", name, pattern(std::string(name).size() * 7, 1));
         }},
    };
}

TEST(MsgCompoundFile, ShapesReadBackStrictlyAndByOtherReaders)
{
    test_support::ScratchFolder dir;
    const bool olefile = haveOlefile();
    int n = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / ("shape" + std::to_string(n++) + ".cfb");
        Contents expected;
        // `expected` is declared outside because the Shape ends with this lambda. finish() must
        // come after the last stream.
        mailstore::WriteNewFileAt(path, [&](mailstore::NewFile& out) {
            mailstore::MsgCompoundFile file(out);
            Shape shape(file.root());
            c.build(shape);
            file.finish();
            expected = shape.expected();
        });

        const Bytes bytes = readFile(path);
        const test_support::CompoundFileReport report = test_support::CheckCompoundFile(bytes);
        std::string problems;
        for (const auto& p : report.problems) problems += p + "\n";
        EXPECT_TRUE(report.problems.empty()) << problems;
        // Equal counts, together with finding each expected name below, rule out extra entries.
        EXPECT_EQ(report.entries.size(), expected.size());
        for (const auto& [name, e] : expected) {
            auto found = report.entries.find(name);
            ASSERT_NE(found, report.entries.end()) << name;
            EXPECT_EQ(found->second.isStream, e.isStream) << name;
            // Compared inside EXPECT_TRUE so that a failure prints the name and not the bytes.
            EXPECT_TRUE(found->second.data == e.data) << name;
            EXPECT_EQ(found->second.clsid, e.clsid) << name;
        }
        if (c.fatSectors) {
            EXPECT_EQ(report.fatSectors, c.fatSectors);
        }
        EXPECT_EQ(report.difatSectors, c.difatSectors);
        EXPECT_GE(report.miniStreamRuns, c.minMiniRuns);

        const Contents gsf = readWithGsf(path);
        EXPECT_EQ(gsf.size(), expected.size());
        for (const auto& [name, e] : expected) {
            auto found = gsf.find(name);
            ASSERT_NE(found, gsf.end()) << name;
            EXPECT_TRUE(found->second.data == e.data) << name;
            if (!e.isStream) {
                EXPECT_EQ(found->second.clsid, e.clsid) << name;
            }
        }

        if (olefile) {
            const auto result = test_support::Run({"/usr/bin/python3", "-c", kOlefileScript, path});
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, olefileListing(expected));
        }
    }
}

// The limits tested are the other side of what the shapes above use: 31 characters pass there, 32
// must fail here. "Name" and "nAME" are both "NAME" in upper case, so they would be equal in the
// directory's order.
TEST(MsgCompoundFile, NamesACompoundFileCannotHoldAreRefused)
{
    test_support::ScratchFolder dir;
    struct Bad {
        const char* what;
        std::function<void(mailstore::MsgStorage&)> write;
    } bad[] = {
        {"empty name", [](mailstore::MsgStorage& r) { r.writeStream("", Bytes{}); }},
        {"32 characters", [](mailstore::MsgStorage& r) { r.writeStream(std::string(32, 'x'), Bytes{}); }},
        {"a slash", [](mailstore::MsgStorage& r) { r.createStorage("a/b"); }},
        {"names equal but for case",
         [](mailstore::MsgStorage& r) {
             r.writeStream("Name", Bytes{1});
             r.writeStream("nAME", Bytes{2});
         }},
    };
    const auto folder = mailstore::OutputFolder::Open(dir.path());
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // `file` writes to `out`, so it is declared after it and destroyed first. Both are gone
        // before the next round uses the same path.
        mailstore::NewFile out(folder, dir / "bad");
        mailstore::MsgCompoundFile file(out);
        // finish() is inside as well, so a name may be refused either when it is written or when
        // the directory is built.
        EXPECT_THROW(
            {
                mailstore::MsgStorage root = file.root();
                b.write(root);
                file.finish();
            },
            pst::FormatError);
    }
}

} // namespace
