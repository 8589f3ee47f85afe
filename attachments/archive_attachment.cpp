#include "attachments/archive_attachment.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "attachments/name_cleaning.h"
#include "attachments/unique_file_path.h"
#include "attachments/zip_archive.h"

namespace attachments {

namespace {

// Attachments up to this size are archived in memory. Most are far
// smaller; one archive of a larger one costs little beside its file's
// writing, and its memory would crowd out many small ones.
constexpr uint64_t kHeldContentLimit = 1 << 20;
// Content held for archives, and the archives made in memory, together stay
// within this, whatever the number of items ahead of the one being written.
constexpr uint64_t kHeldContentBudget = 12 << 20;

MemoryBudget& HeldContents()
{
    static MemoryBudget budget(kHeldContentBudget);
    return budget;
}

// Room that content and its archive may take: the archive of content that
// does not shrink is a little larger than it.
uint64_t HeldShare(uint64_t size) { return 2 * size + (4 << 10); }

// An archive made in memory, holding its share of the budget.
class HeldArchive : public pst::MemorySource {
public:
    HeldArchive(pst::Bytes bytes, std::shared_ptr<MemoryBudget::Reserved> held)
        : pst::MemorySource(std::move(bytes)), held_(std::move(held))
    {
    }

private:
    std::shared_ptr<MemoryBudget::Reserved> held_;
};

// Now as a FILETIME (100 ns since 1601).
uint64_t FileTimeNow()
{
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<uint64_t>(since1970.count() / 100) + 11644473600ull * 10000000ull;
}

// The system's own words for why the writer failed, when it gave any.
std::string WhyNot(const ZipArchiveWriter& writer)
{
    return writer.lastError() ? ": " + std::string(std::strerror(writer.lastError())) : std::string();
}

// Room to make at once for the archive of `size` bytes.
size_t ArchiveRoom(uint64_t size) { return static_cast<size_t>(size + size / 64 + (4 << 10)); }

// An archive of `size` bytes of content made in memory, holding `held`:
// add puts its one entry in, and addFailure says what went wrong when it
// could not (the system's words follow).
PreparedArchive BuildInMemory(const ArchiveRequest& request, uint64_t size, std::shared_ptr<MemoryBudget::Reserved> held,
                              const std::function<bool(ZipArchiveWriter&)>& add, const std::string& addFailure)
{
    ZipArchiveWriter writer;
    writer.CreateZipArchiveInMemory(ArchivePassword(request.password), ArchiveRoom(size));
    const bool added = add(writer);
    const std::string addError = WhyNot(writer);
    const bool closed = writer.CloseZipArchive();
    if (!added) throw std::runtime_error(addFailure + addError);
    if (!closed)
        throw std::runtime_error("the archive of \"" + request.attachmentName + "\" could not be made" + WhyNot(writer));
    pst::Bytes bytes = writer.TakeArchive();
    // Room was made for content that would not shrink; most does.
    bytes.shrink_to_fit();
    PreparedArchive archive;
    archive.file = std::make_shared<HeldArchive>(std::move(bytes), std::move(held));
    archive.modificationTime = FileTimeNow();
    archive.contentSha256 = writer.lastEntrySha256();
    archive.contentSize = writer.lastEntrySize();
    return archive;
}

PreparedArchive BuildArchiveOfHeldContent(const ArchiveRequest& request)
{
    const ContentInMemory& content = *request.content;
    // What a file saved at that moment would say of itself.
    SourceFileFacts facts;
    facts.modificationTime = facts.accessTime = facts.creationTime = content.readAt;
    facts.creationIsBirth = true;
    return BuildInMemory(
        request, content.bytes.size(), content.held,
        [&](ZipArchiveWriter& writer) { return writer.AddContentToZip(request.entryName, content.bytes.bytes(), facts); },
        "the archive of \"" + request.attachmentName + "\" could not be made");
}

} // namespace

std::shared_ptr<const ContentInMemory> ReadIntoMemory(uint64_t size, const ReadInto& read)
{
    if (size > kHeldContentLimit) return nullptr;
    MemoryBudget::Reserved reserved = HeldContents().tryReserve(HeldShare(size));
    if (!reserved) return nullptr;
    std::shared_ptr<ContentInMemory> content;
    try {
        content = std::make_shared<ContentInMemory>(ContentInMemory{
            WipedBuffer(static_cast<size_t>(size)), 0, std::make_shared<MemoryBudget::Reserved>(std::move(reserved))});
    } catch (const std::bad_alloc&) {
        return nullptr;   // short of memory: the saved file's way needs little
    }
    read({content->bytes.data(), content->bytes.size()});
    content->readAt = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return content;
}

PreparedArchive BuildArchive(const ArchiveRequest& request)
{
    if (request.content) return BuildArchiveOfHeldContent(request);
    const std::string& savedPath = request.savedPath;
    // The archive of a small file (an embedded message's) is made in memory
    // too, while there is room for it.
    struct stat saved {};
    if (::stat(savedPath.c_str(), &saved) == 0 && S_ISREG(saved.st_mode) &&
        static_cast<uint64_t>(saved.st_size) <= kHeldContentLimit) {
        const auto size = static_cast<uint64_t>(saved.st_size);
        if (MemoryBudget::Reserved reserved = HeldContents().tryReserve(HeldShare(size)))
            return BuildInMemory(
                request, size, std::make_shared<MemoryBudget::Reserved>(std::move(reserved)),
                [&](ZipArchiveWriter& writer) { return writer.AddFileToZip(request.entryName, savedPath); },
                "the saved file " + savedPath + " could not be put into the archive");
    }
    // A name of its own in the private temporary folder: archives of an item
    // stay there until the item is saved, so two of the same name must not meet.
    ZipArchiveWriter writer;
    std::string archivePath;
    for (;;) {
        std::string fileName = request.attachmentName + ".zip";
        // Never made here: once the run's folder is removed (at an abrupt
        // end) nothing may bring it back.
        archivePath = UniqueFilePathInFolder(request.tempFolder, fileName);
        if (writer.CreateZipArchive(archivePath, ArchivePassword(request.password))) break;
        // A name taken since it was found free: the next free one.
        if (writer.lastError() != EEXIST)
            throw std::runtime_error("the archive " + archivePath + " could not be created" + WhyNot(writer));
    }
    const bool added = writer.AddFileToZip(request.entryName, savedPath);
    const std::string addError = WhyNot(writer);
    const bool closed = writer.CloseZipArchive();
    if (!added) {
        ::unlink(archivePath.c_str());
        throw std::runtime_error("the saved file " + savedPath + " could not be put into the archive" + addError);
    }
    if (!closed) throw std::runtime_error("the archive " + archivePath + " could not be written" + WhyNot(writer));
    PreparedArchive archive;
    archive.path = archivePath;
    archive.contentSha256 = writer.lastEntrySha256();
    archive.contentSize = writer.lastEntrySize();
    try {
        const auto file = mailstore::AttachmentFile::open(archivePath);
        archive.modificationTime = file->modificationTime();
        archive.file = file;
    } catch (...) {
        ::unlink(archivePath.c_str());
        throw;
    }
    return archive;
}

void AddArchiveAttachment(const PreparedArchive& archive, mailstore::AttachmentList& attachments,
                          const std::string& attachmentName, int32_t index)
{
    attachments.AttachmentsAddHeld(archive.file, archive.modificationTime, index - 1, attachmentName,
                                   attachmentName + ".zip");
}

} // namespace attachments
