// Runs of the engine side by side in one process, as pellicor-cli --jobs
// makes them: each keeps its own temporary folder, stop flag, observer and
// destination, so neither disturbs the other, whichever ends first. Built
// under ASan/UBSan with the other tests; worth a TSan build too.
#include <gtest/gtest.h>

#include "engine/destination_plan.h"
#include "engine/run_driver.h"
#include "pst/messaging/pst_reader.h"
#include "tests/engine/recording_observer.h"
#include "tests/engine/test_mailbox.h"

namespace {

using testmail::Attachment;
using testmail::Folder;
using testmail::Message;

// A mailbox of `count` items with one attachment each, its subjects marked by tag.
void writeBox(const std::string& path, const std::string& tag, int count)
{
    std::vector<Message> messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(Message{tag + " " + std::to_string(i), "",
                                   {Attachment{tag + std::to_string(i) + ".txt", tag + " content " + std::to_string(i)}}});
    testmail::writeMailbox(path, {}, {Folder{"Inbox", "IPF.Note", messages, {}}});
}

std::vector<std::string> inboxSubjects(const std::string& path)
{
    auto reader = pst::PstReader::open(path);
    for (uint32_t nid : reader->folder(reader->ipmSubtreeNid()).subfolderNids()) {
        pst::Folder f = reader->folder(nid);
        if (f.name() != "Inbox") continue;
        std::vector<std::string> out;
        for (uint32_t m : f.messageNids()) out.push_back(reader->message(m)->subject());
        return out;
    }
    return {};
}

} // namespace

TEST(ParallelRuns, TwoSourcesOfTheSameNameSideBySideInArchiveMode)
{
    testmail::ScratchDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    // Of different lengths, so that one run ends while the other goes on.
    const std::vector<std::string> sources = {dir / "a/box.pst", dir / "b/box.pst"};
    writeBox(sources[0], "long", 120);
    writeBox(sources[1], "short", 15);
    engine::ProcessingOptions options;
    options.targetFolder = dir / "out";
    options.replaceByArchive = 1;  // archives are made in the run's temporary folder
    options.archivePassword = "pw";
    std::filesystem::create_directories(options.targetFolder);
    const auto plan = engine::PlanDestinations(options.targetFolder, sources);

    testmail::RecordingObserver observers[2];
    std::unique_ptr<engine::RunDriver> drivers[2];
    for (int i = 0; i < 2; ++i) {
        drivers[i] = std::make_unique<engine::RunDriver>(observers[i]);
        ASSERT_TRUE(drivers[i]->start({sources[i]}, options, {plan[i]}));
    }
    for (auto& d : drivers) d->wait();

    const char* tags[] = {"long", "short"};
    const int counts[] = {120, 15};
    for (int i = 0; i < 2; ++i) {
        const engine::RunSummary s = drivers[i]->summary();
        ASSERT_EQ(s.sources.size(), 1u);
        EXPECT_FALSE(s.hadFailures()) << observers[i].texts(engine::LogColour::Failure).size() << " red lines, first: "
                                      << (observers[i].texts(engine::LogColour::Failure).empty()
                                              ? std::string()
                                              : observers[i].texts(engine::LogColour::Failure)[0]);
        EXPECT_EQ(s.sources[0].itemsCopied, static_cast<uint64_t>(counts[i]));
        EXPECT_EQ(s.sources[0].attachmentsArchived, static_cast<uint64_t>(counts[i]));
        EXPECT_EQ(s.sources[0].destinationPath, plan[i].place.pstPath);
        // Each observer heard only its own source.
        EXPECT_EQ(observers[i].pstLabels, (std::vector<std::string>{sources[i]}));
        const auto subjects = inboxSubjects(plan[i].place.pstPath);
        ASSERT_EQ(subjects.size(), static_cast<size_t>(counts[i]));
        for (const auto& subject : subjects) EXPECT_EQ(subject.rfind(tags[i], 0), 0u) << subject;
    }
    EXPECT_EQ(plan[1].place.pstPath, dir / "out/box1.pst");
}

TEST(ParallelRuns, AStopReachesOnlyTheRunItWasGivenTo)
{
    testmail::ScratchDir dir;
    const std::vector<std::string> sources = {dir / "one.pst", dir / "two.pst"};
    writeBox(sources[0], "one", 200);
    writeBox(sources[1], "two", 40);
    engine::ProcessingOptions options;
    options.targetFolder = dir / "out";
    options.backupAttachments = 1;
    std::filesystem::create_directories(options.targetFolder);
    testmail::RecordingObserver observers[2];
    engine::RunDriver first(observers[0]);
    engine::RunDriver second(observers[1]);
    observers[0].onCounter = [&](const std::string& text) {
        if (text == "Process \"3\" Items From \"200\"") first.requestStop();
    };
    ASSERT_TRUE(first.start({sources[0]}, options));
    ASSERT_TRUE(second.start({sources[1]}, options));
    first.wait();
    second.wait();
    EXPECT_TRUE(first.summary().stopped);
    EXPECT_LT(first.summary().sources.at(0).itemsCopied, 200u);
    EXPECT_FALSE(second.summary().stopped);
    EXPECT_EQ(second.summary().sources.at(0).itemsCopied, 40u);
}
