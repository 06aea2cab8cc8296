// The conversion list's lookups that stay fast for large lists: contains() by name, and
// a walk that resumes where it stood yet sees every entry once whatever the list does.
#include "engine/filelist.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace sonomorph {
namespace {

TFilesItem named(const std::string& filename) {
    TFilesItem item;
    item.filename = filename;
    item.name = filename;
    return item;
}

TEST(FileListContains, FollowsAppendRemoveAndClearWithDuplicateNames) {
    TFileList list;
    const TFileEntry a1 = list.append(named("/m/a.wav"));
    const TFileEntry a2 = list.append(named("/m/a.wav"));  // a CUE sheet's tracks share it
    const TFileEntry b = list.append(named("/m/b.wav"));
    EXPECT_TRUE(list.contains("/m/a.wav"));
    EXPECT_FALSE(list.contains("/m/A.wav"));
    list.remove({a1});
    EXPECT_TRUE(list.contains("/m/a.wav")) << "another entry still has the name";
    list.remove({a2, b});
    EXPECT_FALSE(list.contains("/m/a.wav"));
    EXPECT_FALSE(list.contains("/m/b.wav"));
    list.append(named("/m/c.wav"));
    list.clear();
    EXPECT_FALSE(list.contains("/m/c.wav"));
    list.append(named("/m/c.wav"));
    EXPECT_TRUE(list.contains("/m/c.wav"));
}

// A change the main thread makes after the walk has taken `step` entries.
struct WalkCase {
    const char* name;
    int step;
    std::function<void(TFileList&, std::vector<TFileEntry>&)> change;
};

class WalkWithCursor : public ::testing::TestWithParam<WalkCase> {};

// The walk with a cursor takes the same entries in the same order as the walk that
// searches from the start every time, and each entry once.
TEST_P(WalkWithCursor, TakesWhatASearchFromTheStartTakes) {
    const WalkCase& c = GetParam();
    auto walk = [&](bool withCursor) {
        TFileList list;
        std::vector<TFileEntry> entries;
        for (int i = 0; i < 8; ++i) entries.push_back(list.append(named(std::to_string(i))));
        std::unordered_set<TFileEntry> visited;
        TWalkCursor cursor;
        std::vector<std::string> taken;
        for (int step = 0;; ++step) {
            if (step == c.step) c.change(list, entries);
            const TFileEntry e =
                withCursor ? list.nextUnvisited(visited, cursor) : list.nextUnvisited(visited);
            if (!e) break;
            visited.insert(e);
            taken.push_back(e->filename);
        }
        return taken;
    };
    const auto expected = walk(false);
    EXPECT_EQ(walk(true), expected);
    std::map<std::string, int> times;
    for (const auto& name : expected) EXPECT_EQ(++times[name], 1) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WalkWithCursor,
    ::testing::Values(WalkCase{"Nothing", 0, [](TFileList&, std::vector<TFileEntry>&) {}},
                      WalkCase{
                          "Append", 3,
                          [](TFileList& l, std::vector<TFileEntry>&) { l.append(named("new")); }},
                      WalkCase{"MoveAnUnvisitedOneToTheFront", 4,
                               [](TFileList& l, std::vector<TFileEntry>& e) { l.move(e[6], 0); }},
                      WalkCase{"MoveAVisitedOneToTheEnd", 4,
                               [](TFileList& l, std::vector<TFileEntry>& e) { l.move(e[1], 100); }},
                      WalkCase{"RemoveVisitedAndUnvisited", 4,
                               [](TFileList& l, std::vector<TFileEntry>& e) {
                                   l.remove({e[0], e[2], e[5]});
                               }},
                      WalkCase{"SortBackwards", 3,
                               [](TFileList& l, std::vector<TFileEntry>&) {
                                   l.sort([](const TFilesItem& a, const TFilesItem& b) {
                                       return a.filename > b.filename;
                                   });
                               }},
                      WalkCase{"ClearAndRefill", 5,
                               [](TFileList& l, std::vector<TFileEntry>& e) {
                                   l.clear();
                                   l.append(named("x"));
                                   l.append(named("y"));
                                   (void)e;
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sonomorph
