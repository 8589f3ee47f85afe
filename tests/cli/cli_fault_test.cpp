// pellicor-cli run over damaged copies of fixtures and hostile conditions:
// for each case what the new PST holds (our reader, pffinfo, readpst, pypff),
// what the log says, the exit status, that the source is unchanged and that
// no temporary file is left.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pst/messaging/pst_reader.h"
#include "pst/messaging/property_access.h"
#include "tests/engine/test_mailbox.h"
#include "tests/pst/check/pst_patcher.h"
#include "tests/support/fixtures.h"

using testmail::runShell;

namespace {

const std::string kCli = PELLICOR_CLI;

std::string q(const std::string& s) { return test_support::ShellQuote(s); }

std::string fixture(const std::string& name) { return test_support::FixturePath(name); }

struct RunOutput {
    int status = -1;
    std::string out;
};

// Runs the CLI with its own temporary root, so that leftovers can be seen.
RunOutput runCli(const std::string& tmpRoot, const std::string& args)
{
    std::filesystem::create_directories(tmpRoot);
    RunOutput r;
    // A run that hangs (e.g. waiting on a FIFO) is ended and fails the test.
    r.out = runShell("TMPDIR=" + q(tmpRoot) + " timeout -s KILL 300 " + q(kCli) + " run " + args + " 2>&1", &r.status);
    return r;
}

bool emptyFolder(const std::string& path)
{
    return std::filesystem::is_empty(path);
}

// What a folder still holds, for a failure message.
std::string listTree(const std::string& path)
{
    std::string out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec)) out += e.path().string() + "\n";
    return out;
}

// Every block of the file whose decoded bytes satisfy `match`; the first one
// found gets one stored byte changed and keeps its old CRC.
bool breakBlock(pst_check_test::PstPatcher& p, const std::function<bool(const pst::Bytes&)>& match)
{
    for (const auto& b : p.blocks) {
        if (b.bid & 2) continue;  // internal blocks hold no object data
        const pst::Bytes d = p.blockData(b);
        if (!match(d)) continue;
        p.data[b.ib + b.cb / 2] ^= 0x5A;
        return true;
    }
    return false;
}

[[maybe_unused]] bool contains(const pst::Bytes& d, std::initializer_list<uint8_t> needle)
{
    return std::search(d.begin(), d.end(), needle.begin(), needle.end()) != d.end();
}

// The first message with an attachment of at least 1000 bytes, and a slice of that data.
pst::Bytes attachmentSlice(const std::string& path)
{
    auto r = pst::PstReader::open(path);
    std::function<pst::Bytes(uint32_t)> walk = [&](uint32_t nid) -> pst::Bytes {
        pst::Folder f = r->folder(nid);
        for (uint32_t m : f.messageNids()) {
            auto msg = r->message(m);
            for (size_t i = 0; i < msg->attachmentCount(); ++i) {
                auto data = msg->openAttachment(i)->data();
                if (!data || data->size() < 1000) continue;
                pst::Bytes all = pst::readAll(*data);
                return pst::Bytes(all.begin() + 400, all.begin() + 432);
            }
        }
        for (uint32_t c : f.subfolderNids())
            if (auto s = walk(c); !s.empty()) return s;
        return {};
    };
    return walk(r->ipmSubtreeNid());
}

uint32_t firstMessageWithAttachments(const std::string& path)
{
    auto r = pst::PstReader::open(path);
    std::function<uint32_t(uint32_t)> walk = [&](uint32_t nid) -> uint32_t {
        pst::Folder f = r->folder(nid);
        for (uint32_t m : f.messageNids())
            if (r->message(m)->attachmentCount() > 0) return m;
        for (uint32_t c : f.subfolderNids())
            if (uint32_t m = walk(c)) return m;
        return 0;
    };
    return walk(r->ipmSubtreeNid());
}

struct FaultCase {
    const char* name;
    const char* fixture;
    // Changes the copy; false when the structure to damage was not found.
    std::function<bool(pst_check_test::PstPatcher&, const std::string& path)> plant;
    const char* logText;        // a red line that names the fault
    int itemsExpected;          // items the new PST must still hold
    const char* placeholder;    // name part of the note that stands for what was lost ("" none)
};

// Items and attachment names of a PST, as pypff sees them (independent of our reader).
std::string pypffListing(const std::string& path)
{
    const std::string script =
        "import pypff,sys\n"
        "f=pypff.file(); f.open(sys.argv[1])\n"
        "def walk(fo):\n"
        "  for m in fo.sub_messages:\n"
        "    print(\"item\", m.number_of_attachments)\n"
        "  for s in fo.sub_folders: walk(s)\n"
        "walk(f.get_root_folder())\n";
    return runShell("/usr/bin/python3 -c " + q(script) + " " + q(path) + " 2>&1");
}

int countOf(const std::string& text, const std::string& word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// Every problem a source counts has its failure in the report, and every
// failure there is told in the log: one per red line, none left uncounted.
void expectEveryProblemReported(const std::string& reportPath, const std::string& log)
{
    std::ifstream in(reportPath);
    ASSERT_TRUE(in) << reportPath;
    const auto doc = nlohmann::json::parse(in);
    for (const auto& s : doc.at("sources")) {
        const uint64_t counted = (s.at("opened").get<bool>() ? 0u : 1u) + s.at("items").at("failed").get<uint64_t>() +
                                 s.at("attachments").at("problems").get<uint64_t>() +
                                 s.at("foldersNotRead").get<uint64_t>();
        EXPECT_EQ(s.at("failures").size(), counted) << s.dump(1);
        for (const auto& f : s.at("failures")) {
            // An attachment without a name is named by its place there.
            std::string why = f.at("why").get<std::string>();
            if (why.starts_with("attachment ")) why.erase(0, why.find(": ") + 2);
            EXPECT_NE(log.find(why), std::string::npos) << f.dump() << "\n" << log;
        }
    }
}

} // namespace

TEST(CliFaults, DamagedSourcesLoseNothingSilently)
{
    const FaultCase cases[] = {
        {"attachment data block", "emk__pstsdk__sample1.pst",
         [](pst_check_test::PstPatcher& p, const std::string& path) {
             const pst::Bytes slice = attachmentSlice(path);
             return !slice.empty() && breakBlock(p, [&](const pst::Bytes& d) {
                 return std::search(d.begin(), d.end(), slice.begin(), slice.end()) != d.end();
             });
         },
         "could not be read and was replaced by a note in the copy", 1, "(not readable).txt"},
        {"attachment object", "emk__pstsdk__sample1.pst",
         [](pst_check_test::PstPatcher& p, const std::string&) {
             // The attachment's property context: a heap (0xEC) of a PC (0xBC) keyed by PR_ATTACH_METHOD.
             return breakBlock(p, [](const pst::Bytes& d) {
                 return d.size() > 4 && d[2] == 0xEC && d[3] == 0xBC && contains(d, {0x05, 0x37, 0x03, 0x00});
             });
         },
         "could not be read and was replaced by a note in the copy", 1, "(not readable).txt"},
        {"attachment table", "emk__pstsdk__sample1.pst",
         [](pst_check_test::PstPatcher& p, const std::string& path) {
             // The message's own attachment table: subnode 0x671 in its subnode block.
             const uint32_t nid = firstMessageWithAttachments(path);
             // Subnode blocks are internal blocks: stored as they are, not encoded.
             const auto& sb = p.block(p.node(nid).bidSub);
             const pst::Bytes sub(p.data.begin() + static_cast<long>(sb.ib), p.data.begin() + static_cast<long>(sb.ib + sb.cb));
             if (sub.size() < 8 || sub[0] != 0x02 || sub[1] != 0) return false;
             for (size_t i = 0, n = pst::readU16(sub, 2); i < n && 8 + i * 24 + 24 <= sub.size(); ++i) {
                 if (pst::readU32(sub, 8 + i * 24) != 0x671) continue;
                 p.data[p.block(pst::readU64(sub, 8 + i * 24 + 8)).ib + 6] ^= 0x5A;
                 return true;
             }
             return false;
         },
         "its attachments could not be read", 1, "Attachments not readable.txt"},
        {"contents table of the top folder", "emk__pstsdk__sample1.pst",
         [](pst_check_test::PstPatcher& p, const std::string& path) {
             const uint32_t ipm = pst::PstReader::open(path)->ipmSubtreeNid();
             const auto& node = p.node((ipm & ~0x1Fu) | 0x0E);
             p.data[p.block(node.bidData).ib + 8] ^= 0x5A;
             return true;
         },
         "The items of the top of the store could not be read", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testmail::ScratchDir dir;
        const std::string source = dir / "box.pst";
        std::filesystem::copy_file(fixture(c.fixture), source);
        {
            pst_check_test::PstPatcher p(source);
            ASSERT_TRUE(c.plant(p, source));
            p.save(source);
        }
        const std::string before = testmail::sha256File(source);
        // The last mode selects no attachment: the kept ones are read only
        // where the copy is written, which must then put the note in place.
        for (const char* mode : {"remove", "archive", "archive --min-size 1G"}) {
            SCOPED_TRACE(mode);
            const std::string target = dir / ("out-" + std::to_string(std::hash<std::string>{}(mode)));
            const std::string report = target + ".json";
            RunOutput r = runCli(dir / "tmp", "--target " + q(target) + " --report " + q(report) + " --attachments " +
                                                  mode + " " + q(source));
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find(c.logText), std::string::npos) << r.out;
            expectEveryProblemReported(report, r.out);
            EXPECT_EQ(countOf(r.out, "Process completed with "), 1) << r.out;
            EXPECT_EQ(r.out.find("Process completed successfully."), std::string::npos) << r.out;
            const std::string output = target + "/box.pst";
            ASSERT_TRUE(std::filesystem::exists(output)) << r.out;
            int status = -1;
            runShell("pffinfo " + q(output) + " >/dev/null 2>&1", &status);
            EXPECT_EQ(status, 0) << "pffinfo";
            const std::string listing = pypffListing(output);
            EXPECT_EQ(countOf(listing, "item "), c.itemsExpected) << listing;
            // readpst writes every attachment as its own file: the note is one of them.
            const std::string exported = dir / ("readpst-" + std::to_string(std::hash<std::string>{}(mode)));
            std::filesystem::create_directories(exported);
            std::string text = runShell("readpst -q -S -o " + q(exported) + " " + q(output) + " 2>&1", &status);
            EXPECT_EQ(status, 0) << text;
            if (*c.placeholder) {
                std::string noteText;
                for (const auto& e : std::filesystem::recursive_directory_iterator(exported)) {
                    if (e.path().filename().string().find(c.placeholder) == std::string::npos) continue;
                    std::ifstream in(e.path(), std::ios::binary);
                    noteText.assign(std::istreambuf_iterator<char>(in), {});
                }
                EXPECT_NE(noteText.find("could not be read from the source PST file"), std::string::npos)
                    << "no readable note named *" << c.placeholder << " in the readpst export";
                EXPECT_NE(noteText.find("Reason: "), std::string::npos) << noteText;
            }
            EXPECT_TRUE(emptyFolder(dir / "tmp")) << "temporary files left";
        }
        EXPECT_EQ(testmail::sha256File(source), before);
    }
}

namespace {

// The store's PidTagPstPassword as pypff reads it ("" when absent).
std::string storePasswordHex(const std::string& path)
{
    const std::string script =
        "import pypff,sys\n"
        "f=pypff.file(); f.open(sys.argv[1])\n"
        "for e in f.get_message_store().get_record_set(0).entries:\n"
        "  if e.entry_type==0x67ff: print(e.data.hex())\n";
    return runShell("/usr/bin/python3 -c " + q(script) + " " + q(path) + " 2>&1");
}

// Runs the CLI on a terminal of its own (a pseudo-terminal), answering each
// prompt with the next line.
RunOutput runOnTerminal(const std::string& args, const std::vector<std::string>& answers)
{
    const std::string script =
        "import os,pty,sys,time\n"
        "pid,fd=pty.fork()\n"
        "if pid==0:\n"
        "  os.execv(\"/bin/sh\",[\"sh\",\"-c\",os.environ[\"PELLICOR_TTY_COMMAND\"]])\n"
        "out=b\"\"\n"
        "answers=sys.argv[1:]\n"
        "while True:\n"
        "  try: chunk=os.read(fd,4096)\n"
        "  except OSError: break\n"
        "  if not chunk: break\n"
        "  out+=chunk\n"
        "  if answers and out.rstrip().endswith(b\":\"):\n"
        "    time.sleep(0.2); os.write(fd,(answers.pop(0)+\"\\n\").encode()); out+=b\"\\n\"\n"
        "_,st=os.waitpid(pid,0)\n"
        "sys.stdout.write(out.decode(errors=\"replace\"))\n"
        "sys.exit(os.waitstatus_to_exitcode(st))\n";
    // The command goes by the environment, so that its own quotes stay intact.
    setenv("PELLICOR_TTY_COMMAND", (q(kCli) + " run " + args + " 2>&1").c_str(), 1);
    std::string command = "/usr/bin/python3 -c " + q(script);
    for (const auto& a : answers) command += " " + q(a);
    RunOutput r;
    r.out = runShell(command, &r.status);
    return r;
}

} // namespace

TEST(CliFaults, PasswordsTheArchivesCannotKeepAreRefused)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "box.pst";
    std::filesystem::copy_file(fixture("emk__pstsdk__sample1.pst"), source);
    std::filesystem::create_directories(dir / "pwdir");
    { std::ofstream(dir / "empty.txt") << ""; }
    { std::ofstream(dir / "cjk.txt") << "\xE5\xAF\x86\xE7\xA0\x81\n"; }
    { std::ofstream(dir / "long.txt") << std::string(260, 'a') << "\n"; }
    { std::ofstream(dir / "latin1.txt") << "caf\xC3\xA9\n"; }
    setenv("PELLICOR_EMPTY_PW", "", 1);
    struct Case {
        const char* name;
        std::string passwordArgs;
        int status;          // expected exit status
        const char* says;    // in the output
    };
    const Case cases[] = {
        {"empty file", "--password-file " + q(dir / "empty.txt"), 2, "The archive password is empty."},
        {"empty variable", "--password-env PELLICOR_EMPTY_PW", 2, "The archive password is empty."},
        {"folder as file", "--password-file " + q(dir / "pwdir"), 2, "is a folder, not a file"},
        {"CJK characters", "--password-file " + q(dir / "cjk.txt"), 2, "only Latin-1 characters"},
        {"over-long", "--password-file " + q(dir / "long.txt"), 2, "260 characters; archive passwords keep at most 259"},
        {"Latin-1 beyond ASCII", "--password-file " + q(dir / "latin1.txt"), 0, "warning: The archive password holds characters beyond ASCII"},
    };
    const std::string before = testmail::sha256File(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir / (std::string("out-") + c.name);
        RunOutput r = runCli(dir / "tmp", "--target " + q(target) + " --attachments archive " + c.passwordArgs + " " + q(source));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // A refused password writes nothing at all.
        EXPECT_EQ(std::filesystem::exists(target + "/box.pst"), c.status == 0);
        EXPECT_TRUE(emptyFolder(dir / "tmp"));
    }
    // The prompt asks twice: a mismatch and an empty answer are refused.
    RunOutput r = runOnTerminal("--target " + q(dir / "out-prompt") + " --attachments archive --password-prompt " + q(source),
                                {"Sesam 0pen", "Sesam 0pem"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("the two passwords typed differ"), std::string::npos) << r.out;
    r = runOnTerminal("--target " + q(dir / "out-prompt") + " --attachments archive --password-prompt " + q(source), {""});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("The archive password is empty."), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "out-prompt/box.pst"));
    r = runOnTerminal("--target " + q(dir / "out-prompt") + " --attachments archive --password-prompt " + q(source),
                      {"Sesam 0pen", "Sesam 0pen"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir / "out-prompt/box.pst"));
    EXPECT_EQ(testmail::sha256File(source), before);
}

TEST(CliFaults, ProtectedSourceGivesProtectedCopies)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "locked.pst";
    std::filesystem::copy_file(fixture("tghanem__PST__user1@test.lab.pst"), source);
    const std::string password = storePasswordHex(source);
    ASSERT_FALSE(password.empty());
    ASSERT_NE(password, "00000000\n");
    RunOutput r = runCli(dir / "tmp", "--target " + q(dir / "out") + " " + q(source));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(storePasswordHex(dir / "out/locked.pst"), password);
    int status = -1;
    std::string text = runShell(q(kCli) + " copy " + q(source) + " " + q(dir / "copied.pst") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(storePasswordHex(dir / "copied.pst"), password);
    // A source without a password gives a copy without one.
    std::filesystem::copy_file(fixture("emk__pstsdk__sample1.pst"), dir / "open.pst");
    r = runCli(dir / "tmp", "--target " + q(dir / "out") + " " + q(dir / "open.pst"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(storePasswordHex(dir / "out/open.pst"), "00000000\n");
}

TEST(CliFaults, SourcesThatAreNotFilesAreRefusedAtOnce)
{
    testmail::ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.pst").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.pst");
    std::filesystem::copy_file(fixture("emk__pstsdk__sample1.pst"), dir / "good.pst");
    const std::string report = dir / "report.json";
    RunOutput r = runCli(dir / "tmp", "--target " + q(dir / "out") + " --report " + q(report) + " " + q(dir / "pipe.pst") +
                                          " " + q(dir / "folder.pst") + " " + q(dir / "good.pst") + " /dev/null");
    EXPECT_EQ(r.status, 1) << r.out;
    expectEveryProblemReported(report, r.out);
    EXPECT_NE(r.out.find("pipe.pst: it is a named pipe (FIFO), not a regular file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("folder.pst: it is a folder, not a file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/dev/null: it is a device, not a regular file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Process completed with 3 problems. The red lines in the log name them."), std::string::npos) << r.out;
    EXPECT_EQ(countOf(r.out, "Process completed"), 1) << r.out;
    // Nothing is made for the refused ones; the good one is copied and named in the summary.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/pipe.pst"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out/folder.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/good.pst"));
    EXPECT_EQ(countOf(r.out, "New file: "), 1) << r.out;
    EXPECT_TRUE(emptyFolder(dir / "tmp"));
}

namespace {

struct Interrupted {
    int exitStatus = -1;  // -1 when killed by a signal
    std::string out;
};

// Starts a run on `source`, and once its first folder has started sends the
// signals in order (a short pause between them); with closeOutput, closes the
// reading end of its output instead and lets it run on.
Interrupted interruptRun(const std::string& tmpRoot, const std::string& target, const std::string& source,
                         const std::vector<int>& signals, bool closeOutput)
{
    std::filesystem::create_directories(tmpRoot);
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        setenv("TMPDIR", tmpRoot.c_str(), 1);
        execl(kCli.c_str(), kCli.c_str(), "run", "--target", target.c_str(), "--attachments", "archive",
              source.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    Interrupted result;
    char buf[4096];
    bool sent = false;
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        result.out.append(buf, static_cast<size_t>(n));
        if (sent || result.out.find("Process Start Folder") == std::string::npos) continue;
        sent = true;
        if (closeOutput) break;
        for (int sig : signals) {
            kill(pid, sig);
            usleep(200 * 1000);
        }
    }
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) result.exitStatus = WEXITSTATUS(wstatus);
    return result;
}

std::vector<std::string> hiddenFiles(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.path().filename().string().front() == '.') out.push_back(e.path().string());
    return out;
}

} // namespace

// A new file that reaches the file size limit (as a full disk would stop it)
// cannot take anything more: its source ends there with one line that says
// so, instead of a red line for every item left, and the next source goes
// on. Under every attachment mode and limit, a new file either is whole
// (it passes the strict check) or is not there, and nothing hidden or
// temporary is left behind.
TEST(CliFaults, ANewFileThatCanNoLongerBeWrittenEndsOnlyItsOwnSource)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "big.pst";
    int status = -1;
    runShell(q(kCli) + " sample " + q(source) + " --folders 3 --messages 600 --seed 7 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(std::filesystem::file_size(source), 8'000'000u);
    const std::string before = testmail::sha256File(source);
    std::filesystem::copy_file(fixture("emk__pstsdk__sample1.pst"), dir / "small.pst");
    ASSERT_LT(std::filesystem::file_size(dir / "small.pst"), 2'000'000u);
    struct Case {
        const char* mode;
        const char* fileSizeLimit;
        bool smallOneFits;
    };
    const Case cases[] = {
        {"remove", "2000000", true},        {"remove-note", "2000000", true}, {"archive", "2000000", true},
        {"archive-backup", "2000000", true}, {"remove", "100000", false},     {"archive", "100000", false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.mode) + "-" + c.fileSizeLimit;
        SCOPED_TRACE(name);
        const std::string target = dir / ("out-" + name);
        const std::string tmp = dir / ("tmp-" + name);
        std::filesystem::create_directories(tmp);
        RunOutput r;
        r.out = runShell("TMPDIR=" + q(tmp) + " timeout -s KILL 300 prlimit --fsize=" + c.fileSizeLimit + " " +
                             q(kCli) + " run --attachments " + c.mode + " --target " + q(target) + " " + q(source) +
                             " " + q(dir / "small.pst") + " 2>&1",
                         &r.status);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(countOf(r.out, "/big.pst can no longer be written: the rest of its source is left out."), 1)
            << r.out;
        EXPECT_LE(countOf(r.out, "was not copied: cannot write "), 2) << r.out;  // the item of each source that met it
        EXPECT_NE(r.out.find("/big.pst could not be written: cannot write "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Not finished: its new file could not be written."), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(target + "/big.pst"));
        // The backups written for it before the file was lost stay, and the
        // line that says no new file was made names their folder.
        const bool backupsLeft = std::filesystem::exists(target + "/big");
        EXPECT_EQ(backupsLeft, std::string(c.mode) != "archive") << r.out;
        EXPECT_EQ(r.out.find("No new file was made. The backups already written for it are in " + target + "/big.") !=
                      std::string::npos,
                  backupsLeft)
            << r.out;
        EXPECT_EQ(std::filesystem::exists(target + "/small.pst"), c.smallOneFits);
        EXPECT_EQ(countOf(r.out, "New file: "), c.smallOneFits ? 1 : 0) << r.out;
        if (c.smallOneFits) {
            runShell(q(kCli) + " verify --strict " + q(target + "/small.pst") + " >/dev/null 2>&1", &status);
            EXPECT_EQ(status, 0) << "the next source's new file";
        }
        EXPECT_TRUE(hiddenFiles(target).empty()) << hiddenFiles(target).front();
        EXPECT_TRUE(emptyFolder(tmp)) << "temporary files left";
    }
    EXPECT_EQ(testmail::sha256File(source), before);
}

TEST(CliFaults, EveryWayARunEndsRemovesItsTemporaryFiles)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "big.pst";
    int status = -1;
    runShell(q(kCli) + " sample " + q(source) + " --folders 3 --messages 600 --seed 7 >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string before = testmail::sha256File(source);
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool closeOutput;
        int exitStatus;
        bool completeFile;  // the new PST is finished and readable
        const char* newFile;  // its name: a stop that cut it short says so
    };
    const Case cases[] = {
        {"TERM", {SIGTERM}, false, 130, true, "big (incomplete).pst"},
        {"HUP", {SIGHUP}, false, 130, true, "big (incomplete).pst"},
        {"Ctrl-C twice", {SIGINT, SIGINT}, false, 130, false, ""},
        {"TERM twice", {SIGTERM, SIGTERM}, false, 130, false, ""},
        {"closed output", {}, true, 0, true, "big.pst"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir / (std::string("out-") + c.name);
        const std::string tmp = dir / (std::string("tmp-") + c.name);
        Interrupted r = interruptRun(tmp, target, source, c.signals, c.closeOutput);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
        if (!c.closeOutput && c.completeFile) {
            EXPECT_NE(r.out.find("Process stop by user."), std::string::npos) << r.out;
        }
        EXPECT_TRUE(emptyFolder(tmp)) << "temporary files left: " << listTree(tmp) << r.out;
        EXPECT_TRUE(hiddenFiles(target).empty()) << hiddenFiles(target).front();
        if (c.completeFile) {
            runShell("pffinfo " + q(target + "/" + c.newFile) + " >/dev/null 2>&1", &status);
            EXPECT_EQ(status, 0) << "pffinfo";
        }
    }
    EXPECT_EQ(testmail::sha256File(source), before);
}

// The second Ctrl-C comes once the first has been seen and the run is
// winding down (its large archives still being made): it must end the run
// there and then, say so, remove the unfinished files, and log nothing about
// the files removed under the run's threads.
TEST(CliFaults, ASecondCtrlCWhileTheRunWindsDownEndsItAtOnce)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "large.pst";
    int status = -1;
    runShell(q(kCli) + " sample " + q(source) + " --messages 3 --attachment-size 33554432 --seed 761 >/dev/null 2>&1",
             &status);
    ASSERT_EQ(status, 0);
    for (const char* mode : {"archive", "archive-backup"}) {
        SCOPED_TRACE(mode);
        const std::string target = dir / (std::string("out-") + mode);
        const std::string tmp = dir / (std::string("tmp-") + mode);
        std::filesystem::create_directories(tmp);
        int sent = 0;
        test_support::ProcessOptions options = test_support::ErrorIntoOutput();
        options.environment = {{"TMPDIR", tmp}};
        options.onOutput = [&](const std::string& out, pid_t pid) {
            if ((sent == 0 && out.find("Process Start Folder : Projects\\2024") != std::string::npos) ||
                (sent == 1 && out.find("Stopping after the item in hand") != std::string::npos)) {
                kill(pid, SIGINT);
                ++sent;
            }
            return true;
        };
        const test_support::ProcessResult r =
            test_support::Run({kCli, "run", "--target", target, "--attachments", mode, source}, options);
        EXPECT_EQ(sent, 2) << r.out;
        EXPECT_EQ(r.exitCode, 130) << r.out;
        EXPECT_NE(r.out.find("Ended at once: new files not finished are removed."), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Summary"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("was not"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("cannot"), std::string::npos) << r.out;
        EXPECT_TRUE(emptyFolder(tmp)) << "temporary files left";
        EXPECT_TRUE(hiddenFiles(target).empty()) << hiddenFiles(target).front();
        EXPECT_FALSE(std::filesystem::exists(target + "/large.pst"));
    }
}

TEST(CliFaults, ErrorLinesSayWhy)
{
    testmail::ScratchDir dir;
    std::filesystem::copy_file(fixture("emk__pstsdk__sample1.pst"), dir / "box.pst");
    // A file where a folder of the target path would have to be (refused for root as well).
    { std::ofstream(dir / "plain") << "a file"; }
    RunOutput r = runCli(dir / "tmp", "--target " + q(dir / "plain/out") + " " + q(dir / "box.pst"));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("plain/out cannot be made: Not a directory"), std::string::npos) << r.out;
    if (geteuid() == 0) return;  // permissions are not enforced for root
    std::filesystem::create_directories(dir / "locked");
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0500), 0);
    r = runCli(dir / "tmp", "--target " + q(dir / "locked/out") + " " + q(dir / "box.pst"));
    chmod((dir / "locked").c_str(), 0700);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("locked/out cannot be made: Permission denied"), std::string::npos) << r.out;
}

// An attachment that the filter cannot look at (its embedded message is
// damaged) stays in the copy; that is told, counted and in the report.
TEST(CliFaults, AnAttachmentTheFilterCannotReadIsToldCountedAndReported)
{
    testmail::ScratchDir dir;
    const std::string source = dir / "box.pst";
    testmail::writeMailbox(source, {},
                           {testmail::Folder{"Inbox", "IPF.Note",
                                             {testmail::Message{"outer", "",
                                                                {testmail::Attachment{"Forwarded", "", false, true, false},
                                                                 testmail::Attachment{"a.txt", std::string(3000, 'a')}}}},
                                             {}}});
    {
        pst_check_test::PstPatcher p(source);
        const pst::Bytes body = pst::utf8ToUtf16Bytes("Body of Forwarded");
        ASSERT_TRUE(breakBlock(p, [&](const pst::Bytes& d) {
            return std::search(d.begin(), d.end(), body.begin(), body.end()) != d.end();
        }));
        p.save(source);
    }
    const std::string report = dir / "report.json";
    RunOutput r = runCli(dir / "tmp", "--target " + q(dir / "out") + " --report " + q(report) +
                                          " --attachments archive --min-size 1 " + q(source));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Item \"outer\" in folder Inbox: Attachment 1 was kept: the filter could not read it: "),
              std::string::npos)
        << r.out;
    expectEveryProblemReported(report, r.out);
    std::ifstream in(report);
    const auto doc = nlohmann::json::parse(in);
    const auto& s = doc.at("sources").at(0);
    bool found = false;
    for (const auto& f : s.at("failures"))
        found = found || (f.at("what") == "read attachment" &&
                          f.at("why").get<std::string>().starts_with("attachment 1: the filter could not read it: "));
    EXPECT_TRUE(found) << s.dump(1);
    EXPECT_GE(s.at("attachments").at("keptBecauseFailed").get<int>(), 1) << s.dump(1);
    int status = -1;
    const std::string checked = runShell(q(kCli) + " verify --strict " + q(dir / "out/box.pst") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << checked;
}
