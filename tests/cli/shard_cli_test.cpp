// sonomorph-cli convert --shard K/N: separate processes, each given one shard of the same
// tree, convert every source exactly once and write what a single run writes.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Number of processes in each sharded run and the N of every "--shard K/N" argument. SetUp makes
// 12 sources, so with 3 shards each process should hold some of them but not all, which the first
// test checks.
constexpr int kShards = 3;

// Splits on '\n' with getline. A trailing newline adds no empty last element, so "a\nb\n" gives
// {"a", "b"}; an empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The source of a "STATUS\tSOURCE -> OUTPUT" line, by status.
std::map<std::string, std::string> statuses(const std::string& out) {
    std::map<std::string, std::string> bySource;
    for (const auto& line : lines(out)) {
        const auto tab = line.find('\t'), arrow = line.find(" -> ");
        // Lines without a tab or without " -> " are skipped, so only per-source status lines count
        // and any other output is ignored.
        if (tab == std::string::npos || arrow == std::string::npos) continue;
        // The source is the text between the first tab and the first " -> ", and the status is the
        // text before the tab. For example, "Done!\t/s/t.wav -> /o/t.flac" maps "/s/t.wav" to
        // "Done!". If one output names a source twice, only its last status is kept.
        bySource[line.substr(tab + 1, arrow - tab - 1)] = line.substr(0, tab);
    }
    return bySource;
}

// Maps each regular file under dir, keyed by its path relative to dir, to its bytes; folders are
// not entries. The map is ordered by name, so two output trees can be compared entry by entry.
std::map<std::string, std::vector<uint8_t>> filesIn(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = readFile(e.path().string());
    return files;
}

// Each test gets fresh folders: home_ for single CLI runs, src_ for the generated tree, and
// single_ and sharded_ as the output roots of a single run and a sharded run, so the two trees can
// be compared file by file.
class Shards : public ::testing::Test {
  protected:
    void SetUp() override {
        // Three folders of short tones, each its own pitch, so that every output differs.
        for (int i = 0; i < 12; ++i) {
            // i % 3 spreads the 12 tracks over artist0 to artist2, four each. track4 lands in
            // artist1 (4 % 3 = 1), which is the path the second test deletes and expects back.
            const fs::path folder = src_.path() / ("artist" + std::to_string(i % 3));
            fs::create_directories(folder);
            const std::string path = (folder / ("track" + std::to_string(i) + ".wav")).string();
            // The frequency 300 + 37 * i gives twelve distinct pitches, from 300 Hz at i = 0 to
            // 707 Hz at i = 11, so no two outputs can be byte-identical.
            const auto r = run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                "0.3", "sine", std::to_string(300 + 37 * i)});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // Holds full source paths. The tests compare these strings with the sources parsed
            // from status lines, so they must be spelled the way the CLI prints them.
            sources_.insert(path);
        }
    }

    // "--keep-structure" recreates the artistN folders under out, and "-r" makes the CLI descend
    // into them. Extra options go before the source folder, which is always the last argument.
    std::vector<std::string> convertArgs(const fs::path& out, std::vector<std::string> extra) {
        std::vector<std::string> args{"convert",          "-f", "flac", "-o", out.string(),
                                      "--keep-structure", "-r", "-j",   "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(src_.path().string());
        return args;
    }

    // Runs the shards side by side; each one's standard output.
    std::vector<std::string> runShards(const fs::path& out, std::vector<std::string> extra) {
        // unique_ptr keeps each TempDir at a fixed address while the vector grows. homes is
        // declared before shards, so it is destroyed after them and outlives every process built
        // from it.
        std::vector<std::unique_ptr<TempDir>> homes;
        std::vector<std::unique_ptr<CliProcess>> shards;
        // All processes are started before any is waited on, so they run at the same time over the
        // same output tree. K counts from 1 because shard numbers are 1-based, and the argument
        // test refuses "0/3".
        for (int k = 1; k <= kShards; ++k) {
            auto args = extra;
            args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(kShards)});
            homes.push_back(std::make_unique<TempDir>());
            shards.push_back(std::make_unique<CliProcess>(*homes.back(), convertArgs(out, args)));
        }
        std::vector<std::string> outs;
        for (auto& shard : shards) {
            // EXPECT rather than ASSERT, so a shard that failed is recorded and the loop still
            // waits for and collects the others.
            EXPECT_GT(shard->pid(), 0) << "not started";
            EXPECT_EQ(shard->wait(), 0) << shard->err();
            outs.push_back(shard->out());
        }
        return outs;
    }

    TempDir home_, src_, single_, sharded_;
    std::set<std::string> sources_;
};

TEST_F(Shards, ConvertEverySourceOnceAndWriteWhatOneRunWrites) {
    // The reference run: one process, no --shard, into single_.
    const auto one = cli(home_, convertArgs(single_.path(), {}));
    ASSERT_EQ(one.exitCode, 0) << one.err;

    std::map<std::string, int> converted;
    for (const auto& out : runShards(sharded_.path(), {})) {
        const auto done = statuses(out);
        // Each process is given a share of the work, not all of it nor none.
        EXPECT_LT(done.size(), sources_.size()) << out;
        for (const auto& [source, status] : done) {
            // Every source a shard reports must have been converted here, not skipped or failed.
            EXPECT_EQ(status, "Done!") << source;
            ++converted[source];
        }
    }
    // operator[] inserts 0 for a source that no shard reported. A missed source therefore fails
    // with 0, and one converted by two shards fails with 2.
    for (const auto& source : sources_) EXPECT_EQ(converted[source], 1) << source;
    // The loop above only adds keys from sources_. A size above 12 therefore means some shard
    // reported a source that is not in sources_, for example a path spelled differently.
    EXPECT_EQ(converted.size(), sources_.size());

    const auto expected = filesIn(single_.path());
    // The single run writes one FLAC per source, 12 in all.
    ASSERT_EQ(expected.size(), sources_.size());
    const auto got = filesIn(sharded_.path());
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(got.contains(name)) << name;
        // Byte equality: sharding may change which process encodes a file, but not a single byte
        // it writes.
        EXPECT_TRUE(got.at(name) == bytes) << name << " differs from the single run's";
    }
}

TEST_F(Shards, RunAgainConvertOnlyWhatIsMissing) {
    // The first pass fills sharded_ with all 12 outputs. Both passes pass --skip-up-to-date, so
    // the second pass can only tell the missing file from the others by what is on disk.
    runShards(sharded_.path(), {"--skip-up-to-date"});
    // As if the machine converting this one had been killed before it got to it.
    const fs::path lost = sharded_.path() / "artist1" / "track4.flac";
    // ASSERT_TRUE also proves that the first pass wrote the file at the path --keep-structure
    // implies.
    ASSERT_TRUE(fs::remove(lost));

    std::map<std::string, std::string> again;
    // The statuses of all shards merge into one map. Each source belongs to one shard, so no key
    // is written twice.
    for (const auto& out : runShards(sharded_.path(), {"--skip-up-to-date"}))
        for (const auto& [source, status] : statuses(out)) again[source] = status;
    // Skipped sources are reported too: all 12 must appear in the second pass.
    ASSERT_EQ(again.size(), sources_.size());
    for (const auto& [source, status] : again) {
        const bool isLost = source == (src_.path() / "artist1" / "track4.wav").string();
        EXPECT_EQ(status, isLost ? "Done!" : "Skipped") << source;
    }
    EXPECT_TRUE(fs::exists(lost));
}

TEST_F(Shards, DryRunsListTheSameLinesAsOneDryRunBetweenThem) {
    const auto whole = cli(home_, convertArgs(single_.path(), {"--dry-run"}));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // multisets, so the order of lines across shards does not matter but a line listed by two
    // shards counts twice.
    std::multiset<std::string> expected, got;
    for (const auto& line : lines(whole.out)) expected.insert(line);
    for (int k = 1; k <= kShards; ++k) {
        // These shards run one after another and share home_, unlike the concurrent processes in
        // runShards.
        const auto r = cli(home_, convertArgs(single_.path(),
                                              {"--dry-run", "--shard",
                                               std::to_string(k) + "/" + std::to_string(kShards)}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto& line : lines(r.out)) got.insert(line);
    }
    EXPECT_EQ(got, expected);
    // One line per source, so the dry run's output is the list of sources and nothing else.
    EXPECT_EQ(expected.size(), sources_.size());
    EXPECT_TRUE(fs::is_empty(single_.path())) << "a dry run writes nothing";
}

TEST_F(Shards, AShardWithNothingInItSucceedsWithoutWriting) {
    // One source named directly: of 6 shards exactly one holds it.
    const std::string source = *sources_.begin();
    int empty = 0, holding = 0;
    for (int k = 1; k <= 6; ++k) {
        // No -r or --keep-structure here: the source is a file named directly, so the list holds
        // exactly one entry.
        const auto r = cli(home_, {"convert", "-f", "flac", "-o", single_.path().string(),
                                   "--shard", std::to_string(k) + "/6", source});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Empty standard output marks a shard without the source. It must still exit 0 and say on
        // stderr why it did nothing.
        if (r.out.empty()) {
            ++empty;
            EXPECT_NE(r.err.find("holds none of the 1 sources"), std::string::npos) << r.err;
        } else {
            ++holding;
        }
    }
    // Exactly one of the six shards holds the source, whichever one that is.
    EXPECT_EQ(holding, 1);
    EXPECT_EQ(empty, 5);
    // Only the holding shard wrote, one file.
    EXPECT_EQ(filesIn(single_.path()).size(), 1u);
}

TEST(ShardArgument, IsRefusedWithAClearErrorUnlessKIsFromOneToN) {
    TempDir home, out;
    const std::string source = home.file("none.wav");
    // K zero, K above N, N zero, no slash, a lone number, three parts, and an empty value.
    for (const std::string bad : {"0/3", "4/3", "1/0", "x", "2", "1/2/3", ""}) {
        const auto r = cli(home, {"convert", "-o", out.path().string(), "--shard", bad, source});
        // Exit code 2 for a bad argument, apart from the 1 the other tests see for failed
        // conversions.
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("--shard"), std::string::npos) << bad << ": " << r.err;
    }
    // "--shard" as the very last argument, with no value to read, has its own message.
    const auto r = cli(home, {"convert", "-o", out.path().string(), source, "--shard"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("missing K/N after --shard"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sonomorph
