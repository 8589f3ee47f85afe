// The record a run writes for restore: every form of value comes back as it
// went in, and damaged or later records are refused, never misread.
#include <gtest/gtest.h>

#include "mailstore/restore_record.h"
#include "pst/io/error.h"

namespace {

pst::Property text(uint32_t tag, std::u16string value)
{
    pst::Property p;
    p.tag = tag;
    for (char16_t c : value) {
        p.value.push_back(static_cast<uint8_t>(c & 0xFF));
        p.value.push_back(static_cast<uint8_t>(c >> 8));
    }
    return p;
}

std::vector<mailstore::RestoreEntry> sampleEntries()
{
    mailstore::RestoreEntry a;
    a.sourcePosition = 3;
    a.replacement = 1;
    a.size = 123456789012ull;
    a.sha256.fill(0xAB);
    a.backupPath = "Outlook/Inbox/Bericht \xC3\xBC.pdf";
    a.properties.push_back(text(0x3001001F, u"Bericht \u00fc.pdf"));
    a.properties.push_back(text(0x3707001F, u"Bericht \u00fc.pdf"));  // the same value: kept once
    a.properties.push_back(text(0x3704001F, u"bad \xD800 half"));     // an unpaired surrogate: kept as it is
    pst::Property method;
    method.tag = 0x37050003;
    method.value = {1, 0, 0, 0};
    a.properties.push_back(method);
    pst::Property named;
    named.tag = 0x80100102;
    named.name = pst::PropertyName{{1, 2, 3}, true, 0, u"X-Name"};
    named.value = {0, 0xFF, 0x10};
    a.properties.push_back(named);
    pst::Property numbered;
    numbered.tag = 0x8011000B;
    numbered.name = pst::PropertyName{{9}, false, 0x8514, {}};
    numbered.value = {1};
    a.properties.push_back(numbered);
    mailstore::RestoreEntry b;
    b.savedAsMessageFile = true;
    b.backupPath = "Outlook/Sent Items/Fwd.msg";
    return {a, b};
}

TEST(RestoreRecord, EveryFormComesBackAsItWent)
{
    const auto entries = sampleEntries();
    const pst::Bytes record = mailstore::EncodeRestoreRecord(entries);
    EXPECT_EQ(mailstore::DecodeRestoreRecord(record), entries);
    // A name repeated is kept once: a long file name of another text costs its bytes again.
    auto other = entries;
    other[0].properties[1] = text(0x3707001F, u"Bericht \u00fc.pdX");
    EXPECT_EQ(mailstore::DecodeRestoreRecord(mailstore::EncodeRestoreRecord(other)), other);
    EXPECT_GE(mailstore::EncodeRestoreRecord(other).size(), record.size() + 12);
}

TEST(RestoreRecord, DamagedOrLaterRecordsAreRefused)
{
    const pst::Bytes record = mailstore::EncodeRestoreRecord(sampleEntries());
    // Cut anywhere: refused, never read past its end.
    for (size_t n = 0; n < record.size(); ++n)
        EXPECT_THROW(mailstore::DecodeRestoreRecord(pst::ByteView(record.data(), n)), pst::FormatError) << n;
    pst::Bytes longer = record;
    longer.push_back(0);
    EXPECT_THROW(mailstore::DecodeRestoreRecord(longer), pst::FormatError);
    pst::Bytes later = record;
    later[0] = 2;
    EXPECT_THROW(mailstore::DecodeRestoreRecord(later), pst::FormatError);
    // Every single byte changed: a clear error or a record, never a crash.
    for (size_t i = 0; i < record.size(); ++i) {
        pst::Bytes changed = record;
        changed[i] ^= 0xFF;
        try {
            mailstore::DecodeRestoreRecord(changed);
        } catch (const pst::FormatError&) {
        }
    }
}

} // namespace
