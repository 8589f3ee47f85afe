#pragma once
// Reads every object of an open file through the public API, the way a run
// would: folders, messages, recipients, attachments with all their data,
// embedded messages. Errors of single objects are counted, not thrown; only
// crashes, hangs and undefined behaviour (under the sanitizers) escape.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pst/messaging/pst_reader.h"

namespace pst::testing {

struct ReadSummary {
    size_t folders = 0, messages = 0, attachments = 0, errors = 0;
    uint64_t dataBytes = 0;
    uint64_t dataHash = 0xcbf29ce484222325ull;  // FNV-1a over the streamed bytes, in reading order
    size_t readSize = 16384;                    // bytes asked for per read of a stream
    std::vector<std::string> errorTexts;
    std::vector<FormatError> faults;  // the first errors, with code and place
};

inline void drain(ByteSource& src, ReadSummary& s)
{
    std::vector<uint8_t> buf(s.readSize);
    uint64_t off = 0;
    while (off < src.size()) {
        size_t n = src.read(off, buf);
        if (n == 0) throw FormatError("stream ended early");
        for (size_t i = 0; i < n; ++i) s.dataHash = (s.dataHash ^ buf[i]) * 0x100000001b3ull;
        off += n;
    }
    s.dataBytes += off;
}

inline void readProperties(const PropertyList& props, ReadSummary& s)
{
    for (const auto& p : props)
        if (p.stream) drain(*p.stream, s);
}

inline void noteError(ReadSummary& s, const FormatError& e)
{
    ++s.errors;
    if (s.errorTexts.size() < 50) {
        s.errorTexts.push_back(e.what());
        s.faults.push_back(e);
    }
}

inline void readMessage(Message& m, ReadSummary& s)
{
    ++s.messages;
    try {
        readProperties(m.properties(), s);
        (void)m.subject();
        (void)m.internetMessageId();
        for (const auto& r : m.recipients()) readProperties(r, s);
        for (size_t i = 0; i < m.attachmentCount(); ++i) {
            try {
                auto a = m.openAttachment(i);
                ++s.attachments;
                readProperties(a->properties(), s);
                (void)a->displayName();
                if (auto d = a->data()) drain(*d, s);
                if (auto e = a->openEmbeddedMessage()) readMessage(*e, s);
            } catch (const FormatError& e) {
                noteError(s, e);
            }
        }
    } catch (const FormatError& e) {
        noteError(s, e);
    }
}

inline void readFolder(PstReader& r, uint32_t nid, ReadSummary& s, std::set<uint32_t>& seen, int depth)
{
    if (!seen.insert(nid).second || depth > 64) return;
    ++s.folders;
    std::vector<uint32_t> children;
    try {
        Folder f = r.folder(nid);
        readProperties(f.properties(), s);
        (void)f.itemCount();
        std::vector<uint32_t> messages = f.messageNids();
        for (uint32_t a : f.associatedMessageNids()) messages.push_back(a);
        for (uint32_t m : messages) {
            try {
                auto msg = r.message(m);
                readMessage(*msg, s);
            } catch (const FormatError& e) {
                noteError(s, e);
            }
        }
        children = f.subfolderNids();
    } catch (const FormatError& e) {
        noteError(s, e);
    }
    for (uint32_t c : children) readFolder(r, c, s, seen, depth + 1);
}

// The FormatError a call throws; fails the test when it throws none.
template <class Call>
FormatError faultOf(Call&& call)
{
    try {
        call();
    } catch (const FormatError& e) {
        return e;
    }
    ADD_FAILURE() << "no FormatError";
    return FormatError("none");
}

// Everything below the root folder (which holds the IPM subtree).
inline ReadSummary readEverything(PstReader& r, size_t readSize = 16384)
{
    ReadSummary s;
    s.readSize = readSize;
    std::set<uint32_t> seen;
    try {
        (void)r.displayName();
        readProperties(r.storeProperties(), s);
    } catch (const FormatError& e) {
        noteError(s, e);
    }
    readFolder(r, r.rootFolderNid(), s, seen, 0);
    readFolder(r, r.ipmSubtreeNid(), s, seen, 0);
    return s;
}

} // namespace pst::testing
