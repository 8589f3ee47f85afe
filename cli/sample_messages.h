#pragma once
// The messages of the sample mailbox: each made from its number and the
// mailbox's seed alone, so the same options give the same content.
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/sample_data.h"

namespace cli::sample {

struct SampleMessage;

struct SampleAttachment {
    PropertyList props;
    std::shared_ptr<const SampleMessage> embedded;
};

struct SampleMessage {
    PropertyList props;
    std::vector<PropertyList> recipients;
    std::vector<SampleAttachment> attachments;
    uint64_t contentBytes = 0;
};

class SampleAttachmentSource : public pst::AttachmentSource {
public:
    explicit SampleAttachmentSource(const SampleAttachment& a) : a_(a) {}
    PropertyList properties() override { return a_.props; }
    std::unique_ptr<pst::MessageSource> embeddedMessage() override;

private:
    const SampleAttachment& a_;
};

class SampleMessageSource : public pst::MessageSource {
public:
    explicit SampleMessageSource(std::shared_ptr<const SampleMessage> m) : m_(std::move(m)) {}
    PropertyList properties() override { return m_->props; }
    std::vector<PropertyList> recipients() override { return m_->recipients; }
    size_t attachmentCount() override { return m_->attachments.size(); }
    std::unique_ptr<pst::AttachmentSource> attachment(size_t i) override
    {
        return std::make_unique<SampleAttachmentSource>(m_->attachments.at(i));
    }

private:
    std::shared_ptr<const SampleMessage> m_;
};

struct Person {
    const char* name;
    const char* email;
};

// Makes message number n of a mailbox, with headers, recipients,
// attachments of mixed kinds (embedded messages two levels deep) and bodies.
class SampleMessageMaker {
public:
    SampleMessageMaker(uint64_t seed, uint64_t attachmentSize) : seed_(seed), attachmentSize_(attachmentSize) {}
    std::shared_ptr<SampleMessage> message(uint32_t number, int depth);

private:
    const Person& addHeaders(SampleMessage& m, Rng& r, uint64_t seed, uint32_t number, int depth);
    void addRecipients(SampleMessage& m, Rng& r);
    // Returns the content id of an inline image, if one was added.
    std::string addAttachments(SampleMessage& m, Rng& r, uint64_t seed, uint32_t number, int depth);
    void addBodies(SampleMessage& m, Rng& r, const Person& from, const std::string& inlineCid);

    uint64_t seed_;
    uint64_t attachmentSize_;
};

} // namespace cli::sample
