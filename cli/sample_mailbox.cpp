#include "cli/sample_mailbox.h"

#include <vector>

#include "cli/sample_messages.h"
#include "pst/messaging/pst_writer.h"

namespace cli {

using sample::SampleMessage;
using sample::SampleMessageSource;

SampleSummary WriteSampleMailbox(const SampleOptions& o)
{
    sample::Rng rng(sample::mix(o.seed));
    sample::SampleMessageMaker maker(o.seed, o.attachmentSize);
    pst::WriterOptions options;
    options.crypt = o.crypt;
    auto writer = pst::PstWriter::create(o.path, options);
    if (o.onHiddenFile) o.onHiddenFile(writer->temporaryPath());
    const char* const names[] = {"Inbox", "Sent Items", "Projects", "2024", "Überweisungen", "Проекты",
                                 "日本語フォルダー", "Receipts", "Travel", "Customers", "Archive", "Reports"};
    std::vector<uint32_t> folders;
    for (uint32_t i = 0; i < o.folders; ++i) {
        std::string name = names[i % (sizeof names / sizeof names[0])];
        if (i >= sizeof names / sizeof names[0]) name += " " + std::to_string(i);
        uint32_t parent = (i >= 3 && i % 3 == 0) ? folders.back() : writer->ipmSubtreeNid();
        folders.push_back(writer->createFolder(parent, name, "IPF.Note"));
    }
    std::vector<uint32_t> targets = folders;
    targets.push_back(writer->deletedItemsNid());

    std::shared_ptr<SampleMessage> previous;
    uint64_t produced = 0;
    uint32_t written = 0;
    auto done = [&] {
        if (o.size) return produced >= o.size;
        return written >= o.messages;
    };
    for (uint32_t n = 0; !done(); ++n) {
        uint32_t folder = targets[rng.below(static_cast<uint32_t>(targets.size()))];
        std::shared_ptr<SampleMessage> m;
        // Some messages are copies of the one before (same Internet message id),
        // filed in the same folder or in another one.
        if (previous && n % 9 == 8) m = previous;
        else m = maker.message(n, 0);
        SampleMessageSource source(m);
        writer->addMessage(folder, source);
        produced += m->contentBytes;
        ++written;
        previous = m;
    }
    writer->finish();
    return {o.folders + 1, written};
}

} // namespace cli
