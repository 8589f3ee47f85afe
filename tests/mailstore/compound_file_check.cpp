#include "tests/mailstore/compound_file_check.h"

#include <algorithm>
#include <functional>
#include <set>

#include "pst/io/utf8.h"

namespace test_support {
namespace {

constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;

char16_t upper(char16_t c)
{
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    return c;
}

// Shorter names first, then by upper-case form.
int compareNames(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]) ? -1 : 1;
    return 0;
}

std::string narrow(const std::u16string& s) { return pst::utf16ToUtf8(s); }

struct DirEntry {
    std::u16string name;
    uint8_t type = 0;
    uint8_t color = 0;
    uint32_t left = 0, right = 0, child = 0, start = 0;
    uint64_t size = 0;
    std::array<uint8_t, 16> clsid{};
};

class Checker {
public:
    explicit Checker(const pst::Bytes& file) : file_(file) {}

    CompoundFileReport run()
    {
        if (!header()) return std::move(report_);
        if (!fat()) return std::move(report_);
        directory();
        return std::move(report_);
    }

private:
    void problem(const std::string& text) { report_.problems.push_back(text); }

    uint32_t u32(size_t off) const { return pst::readU32(file_, off); }
    uint16_t u16(size_t off) const { return pst::readU16(file_, off); }
    size_t sectorOffset(uint32_t s) const { return 512 + size_t{s} * 512; }

    bool header()
    {
        if (file_.size() < 512 || (file_.size() - 512) % 512 != 0) {
            problem("file size " + std::to_string(file_.size()) + " is not a header plus whole sectors");
            return false;
        }
        sectors_ = static_cast<uint32_t>((file_.size() - 512) / 512);
        const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (!std::equal(signature, signature + 8, file_.begin())) problem("bad signature");
        if (!std::all_of(file_.begin() + 8, file_.begin() + 24, [](uint8_t b) { return b == 0; }))
            problem("header class id is not zero");
        if (u16(24) != 0x3E || u16(26) != 3) problem("version is not 3.62");
        if (u16(28) != 0xFFFE) problem("byte order mark");
        if (u16(30) != 9 || u16(32) != 6) problem("sector shifts are not 9 and 6");
        if (!std::all_of(file_.begin() + 34, file_.begin() + 44, [](uint8_t b) { return b == 0; }))
            problem("reserved bytes or directory sector count not zero");
        if (u32(52) != 0) problem("transaction signature not zero");
        if (u32(56) != 4096) problem("mini stream cutoff is not 4096");
        report_.fatSectors = u32(44);
        report_.difatSectors = u32(72);
        return true;
    }

    // Claims one sector for `what`; false when it is out of range or taken.
    bool claim(uint32_t s, const std::string& what)
    {
        if (s >= sectors_) {
            problem(what + ": sector " + std::to_string(s) + " is beyond the file");
            return false;
        }
        if (!owner_[s].empty()) {
            problem(what + ": sector " + std::to_string(s) + " already belongs to " + owner_[s]);
            return false;
        }
        owner_[s] = what;
        return true;
    }

    bool fat()
    {
        owner_.assign(sectors_, {});
        // The FAT's sectors: the header's 109, then the DIFAT chain.
        std::vector<uint32_t> fatSectors;
        const uint32_t fatCount = report_.fatSectors;
        for (uint32_t i = 0; i < 109; ++i) {
            const uint32_t s = u32(76 + 4 * i);
            if (i < fatCount) fatSectors.push_back(s);
            else if (s != kFree) problem("unused header DIFAT entry " + std::to_string(i) + " is not free");
        }
        uint32_t difat = u32(68);
        std::vector<uint32_t> difatSectors;
        for (uint32_t d = 0; d < report_.difatSectors; ++d) {
            if (!claim(difat, "DIFAT")) return false;
            difatSectors.push_back(difat);
            for (uint32_t k = 0; k < 127; ++k) {
                const uint32_t s = u32(sectorOffset(difat) + 4 * k);
                if (fatSectors.size() < fatCount) fatSectors.push_back(s);
                else if (s != kFree) problem("unused DIFAT entry is not free");
            }
            difat = u32(sectorOffset(difat) + 508);
        }
        if (difat != kEnd) problem("DIFAT chain does not end with ENDOFCHAIN");
        if (fatSectors.size() != fatCount) {
            problem("DIFAT lists " + std::to_string(fatSectors.size()) + " FAT sectors, header says " +
                    std::to_string(fatCount));
            return false;
        }
        for (uint32_t s : fatSectors)
            if (!claim(s, "FAT")) return false;
        if (uint64_t{fatCount} * 128 < sectors_) {
            problem("FAT too short for the file");
            return false;
        }
        if (fatCount > 0 && (uint64_t{fatCount} - 1) * 128 >= sectors_) problem("FAT has a sector more than needed");
        for (uint32_t s : fatSectors)
            for (uint32_t k = 0; k < 128; ++k) fat_.push_back(u32(sectorOffset(s) + 4 * k));
        for (uint32_t s : fatSectors)
            if (fat_[s] != kFatSect) problem("FAT sector " + std::to_string(s) + " not marked FATSECT");
        for (uint32_t s : difatSectors)
            if (fat_[s] != kDifSect) problem("DIFAT sector " + std::to_string(s) + " not marked DIFSECT");
        for (size_t i = sectors_; i < fat_.size(); ++i)
            if (fat_[i] != kFree) {
                problem("FAT entry beyond the file is not free");
                break;
            }
        return true;
    }

    // Follows a chain in the FAT from `start`; every sector is claimed.
    std::vector<uint32_t> chain(uint32_t start, const std::string& what)
    {
        std::vector<uint32_t> out;
        for (uint32_t s = start; s != kEnd;) {
            if (!claim(s, what)) return out;
            out.push_back(s);
            const uint32_t next = fat_[s];
            if (next >= 0xFFFFFFFA && next != kEnd) {
                problem(what + ": chain reaches a special value " + std::to_string(next));
                return out;
            }
            if (next != kEnd && next != s + 1) ++jumps_;
            s = next;
        }
        return out;
    }

    pst::Bytes read(const std::vector<uint32_t>& sectors, uint64_t size)
    {
        pst::Bytes out;
        for (uint32_t s : sectors) out.insert(out.end(), file_.begin() + sectorOffset(s), file_.begin() + sectorOffset(s) + 512);
        out.resize(std::min<uint64_t>(out.size(), size));
        return out;
    }

    void directory()
    {
        const std::vector<uint32_t> dirSectors = chain(u32(48), "directory");
        const pst::Bytes dir = read(dirSectors, UINT64_MAX);
        for (size_t off = 0; off + 128 <= dir.size(); off += 128) {
            DirEntry e;
            const uint16_t nameBytes = pst::readU16(dir, off + 64);
            e.type = dir[off + 66];
            e.color = dir[off + 67];
            e.left = pst::readU32(dir, off + 68);
            e.right = pst::readU32(dir, off + 72);
            e.child = pst::readU32(dir, off + 76);
            std::copy(dir.begin() + off + 80, dir.begin() + off + 96, e.clsid.begin());
            e.start = pst::readU32(dir, off + 116);
            e.size = pst::readU64(dir, off + 120);
            const std::string at = "directory entry " + std::to_string(off / 128);
            if (e.type == 0) {
                pst::Bytes expect(128, 0);
                pst::putU32(expect, 68, kNoStream);
                pst::putU32(expect, 72, kNoStream);
                pst::putU32(expect, 76, kNoStream);
                if (!std::equal(expect.begin(), expect.end(), dir.begin() + off)) problem(at + ": unused but not blank");
            } else {
                if (nameBytes < 4 || nameBytes > 64 || nameBytes % 2) problem(at + ": name length " + std::to_string(nameBytes));
                else {
                    for (size_t k = 0; k + 2 < nameBytes; k += 2) {
                        const char16_t c = static_cast<char16_t>(pst::readU16(dir, off + k));
                        if (c == 0) problem(at + ": NUL inside the name");
                        e.name += c;
                    }
                    if (pst::readU16(dir, off + nameBytes - 2) != 0) problem(at + ": name not terminated");
                    for (size_t k = nameBytes; k < 64; ++k)
                        if (dir[off + k]) problem(at + ": bytes after the name");
                }
                if (e.type != 1 && e.type != 2 && e.type != 5) problem(at + ": type " + std::to_string(e.type));
                if (e.color > 1) problem(at + ": color " + std::to_string(e.color));
                if (pst::readU32(dir, off + 96) != 0 || pst::readU64(dir, off + 100) != 0 || pst::readU64(dir, off + 108) != 0)
                    problem(at + ": state bits or times not zero");
                if (e.type == 2 && e.child != kNoStream) problem(at + ": a stream with a child");
                if (e.type == 1 && (e.start != 0 || e.size != 0)) problem(at + ": a storage with a start or size");
                if (e.type == 2 && e.size >= 0x80000000) problem(at + ": stream too large for version 3");
            }
            entries_.push_back(e);
        }
        if (entries_.empty() || entries_[0].type != 5 || entries_[0].name != u"Root Entry") {
            problem("entry 0 is not the root");
            return;
        }
        const DirEntry& root = entries_[0];
        if (root.left != kNoStream || root.right != kNoStream || root.color != 1) problem("root has siblings or is red");

        // The mini stream and its allocation table.
        jumps_ = 0;
        const std::vector<uint32_t> miniSectors = chain(root.size ? root.start : kEnd, "mini stream");
        report_.miniStreamRuns = root.size ? static_cast<uint32_t>(jumps_ + 1) : 0;
        if (root.size % 64) problem("mini stream size not a whole number of mini sectors");
        if (miniSectors.size() != (root.size + 511) / 512) problem("mini stream chain length does not match its size");
        if (root.size == 0 && root.start != kEnd) problem("empty mini stream does not start at ENDOFCHAIN");
        miniStream_ = read(miniSectors, root.size);
        const std::vector<uint32_t> miniFatSectors = chain(u32(60), "mini FAT");
        if (miniFatSectors.size() != u32(64)) problem("mini FAT sector count does not match its chain");
        const pst::Bytes miniFatBytes = read(miniFatSectors, UINT64_MAX);
        for (size_t off = 0; off + 4 <= miniFatBytes.size(); off += 4) miniFat_.push_back(pst::readU32(miniFatBytes, off));
        miniOwned_.assign(root.size / 64, false);
        if (miniFat_.size() < miniOwned_.size()) problem("mini FAT shorter than the mini stream");
        for (size_t i = miniOwned_.size(); i < miniFat_.size(); ++i)
            if (miniFat_[i] != kFree) {
                problem("mini FAT entry beyond the mini stream is not free");
                break;
            }

        seen_.assign(entries_.size(), false);
        seen_[0] = true;
        report_.entries[""] = CompoundEntry{false, {}, root.clsid};
        storage(0, "", 0);

        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].type != 0 && !seen_[i]) problem("directory entry " + std::to_string(i) + " is in no tree");
        if (entries_.size() >= 4 && entries_[entries_.size() - 4].type == 0)
            problem("directory has a sector more than needed");
        for (uint32_t s = 0; s < sectors_; ++s)
            if (owner_[s].empty()) problem("sector " + std::to_string(s) + " belongs to nothing");
        for (size_t i = 0; i < miniOwned_.size(); ++i)
            if (!miniOwned_[i]) problem("mini sector " + std::to_string(i) + " belongs to nothing");
    }

    // The tree of one storage's children: order, red-black rules, then each child.
    void storage(uint32_t id, const std::string& path, int depth)
    {
        if (depth > 100) {
            problem("storages nest too deeply");
            return;
        }
        std::vector<uint32_t> inOrder;
        int blackHeight = -1;
        std::function<void(uint32_t, bool, int)> walk = [&](uint32_t n, bool parentRed, int blacks) {
            if (n == kNoStream) {
                if (blackHeight < 0) blackHeight = blacks;
                else if (blackHeight != blacks) problem(path + ": paths differ in black nodes");
                return;
            }
            if (n >= entries_.size() || entries_[n].type == 0 || entries_[n].type == 5 || seen_[n]) {
                problem(path + ": tree reaches entry " + std::to_string(n) + " twice or a bad one");
                return;
            }
            seen_[n] = true;
            const bool red = entries_[n].color == 0;
            if (red && parentRed) problem(path + ": red node with a red parent");
            walk(entries_[n].left, red, blacks + (red ? 0 : 1));
            inOrder.push_back(n);
            walk(entries_[n].right, red, blacks + (red ? 0 : 1));
        };
        const uint32_t top = entries_[id].child;
        if (top != kNoStream && top < entries_.size() && entries_[top].color == 0) problem(path + ": tree root is red");
        walk(top, true, 0);
        for (size_t i = 1; i < inOrder.size(); ++i)
            if (compareNames(entries_[inOrder[i - 1]].name, entries_[inOrder[i]].name) >= 0)
                problem(path + ": " + narrow(entries_[inOrder[i - 1]].name) + " is not before " +
                        narrow(entries_[inOrder[i]].name));
        for (uint32_t n : inOrder) {
            const DirEntry& e = entries_[n];
            const std::string childPath = (path.empty() ? "" : path + "/") + narrow(e.name);
            if (e.type == 1) {
                report_.entries[childPath] = CompoundEntry{false, {}, e.clsid};
                storage(n, childPath, depth + 1);
            } else {
                report_.entries[childPath] = CompoundEntry{true, stream(e, childPath), {}};
            }
        }
    }

    pst::Bytes stream(const DirEntry& e, const std::string& path)
    {
        if (e.size == 0) {
            if (e.start != kEnd) problem(path + ": empty stream does not start at ENDOFCHAIN");
            return {};
        }
        if (e.size >= 4096) {
            const auto sectors = chain(e.start, path);
            if (sectors.size() != (e.size + 511) / 512) problem(path + ": chain length does not match the size");
            return read(sectors, e.size);
        }
        pst::Bytes out;
        uint32_t count = 0;
        for (uint32_t m = e.start; m != kEnd; m = miniFat_[m]) {
            if (m >= miniOwned_.size() || m >= miniFat_.size() || miniOwned_[m]) {
                problem(path + ": mini chain reaches mini sector " + std::to_string(m) + " twice or outside");
                return out;
            }
            miniOwned_[m] = true;
            out.insert(out.end(), miniStream_.begin() + size_t{m} * 64, miniStream_.begin() + size_t{m} * 64 + 64);
            ++count;
        }
        if (count != (e.size + 63) / 64) problem(path + ": mini chain length does not match the size");
        out.resize(std::min<uint64_t>(out.size(), e.size));
        return out;
    }

    const pst::Bytes& file_;
    CompoundFileReport report_;
    uint32_t sectors_ = 0;
    std::vector<std::string> owner_;
    std::vector<uint32_t> fat_;
    std::vector<DirEntry> entries_;
    std::vector<bool> seen_;
    pst::Bytes miniStream_;
    std::vector<uint32_t> miniFat_;
    std::vector<bool> miniOwned_;
    uint64_t jumps_ = 0;
};

} // namespace

CompoundFileReport CheckCompoundFile(const pst::Bytes& file) { return Checker(file).run(); }

} // namespace test_support
