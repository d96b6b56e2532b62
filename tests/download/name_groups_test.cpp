// Which entries of a manifest share a file name below the game folder, and so run one after the
// other as one group.
#include "download/name_groups.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dm {
namespace {

// Each grouped entry's path with the path of its group's first entry and its destination.
std::map<std::string, std::pair<std::string, std::string>> groups_of(const std::vector<std::string>& paths) {
    std::vector<Entry> entries;
    for (const auto& path : paths) entries.push_back({path, 1, std::string(64, '0')});
    const NameGroups groups = group_shared_names(entries);
    EXPECT_EQ(groups.group_of.size(), groups.destinations.size());
    std::map<std::string, std::pair<std::string, std::string>> seen;
    for (const auto& [index, first] : groups.group_of)
        seen[std::to_string(index) + " " + paths[index]] = {paths[first], groups.destinations.at(index)};
    return seen;
}

TEST(NameGroups, EntriesSharingADestinationOrAPartialFileGroupUnderTheirFirst) {
    using Groups = std::map<std::string, std::pair<std::string, std::string>>;
    struct Case {
        std::vector<std::string> paths;
        Groups expected;
    } cases[] = {
        {{}, {}},
        {{"a", "b", "d/a", "a.partial"}, {}},
        {{"a", "b", "a"}, {{"0 a", {"a", "a"}}, {"2 a", {"a", "a"}}}},
        // "p" downloads into "p.part", the destination of the other.
        {{"x", "p.part", "p"}, {{"1 p.part", {"p.part", "p.part"}}, {"2 p", {"p.part", "p"}}}},
        // "\" separates and "." names nothing, as the file system sees the names.
        {{"d/./f", "d\\f", "d/f", "./d/f", "q"},
         {{"0 d/./f", {"d/./f", "d/f"}},
          {"1 d\\f", {"d/./f", "d/f"}},
          {"2 d/f", {"d/./f", "d/f"}},
          {"3 ./d/f", {"d/./f", "d/f"}}}},
        // A chain through partial files is one group, known by its earliest entry.
        {{"z.part.part", "b", "z", "z.part"},
         {{"0 z.part.part", {"z.part.part", "z.part.part"}},
          {"2 z", {"z.part.part", "z"}},
          {"3 z.part", {"z.part.part", "z.part"}}}},
        // Two groups stay apart.
        {{"m", "n", "m", "n.part"},
         {{"0 m", {"m", "m"}}, {"2 m", {"m", "m"}}, {"1 n", {"n", "n"}}, {"3 n.part", {"n", "n.part"}}}},
    };
    for (const auto& c : cases) {
        std::string listed;
        for (const auto& path : c.paths) listed += path + " ";
        EXPECT_EQ(groups_of(c.paths), c.expected) << listed;
    }
}

// Enough entries to grow the name table well past its smallest size, every one of them alone but
// the last, which repeats the first.
TEST(NameGroups, ALargeListFindsItsOneRepeat) {
    std::vector<std::string> paths;
    for (int i = 0; i < 5000; ++i) paths.push_back("data/file" + std::to_string(i));
    paths.push_back("data/file0");
    const auto seen = groups_of(paths);
    EXPECT_EQ(seen, (std::map<std::string, std::pair<std::string, std::string>>{
                        {"0 data/file0", {"data/file0", "data/file0"}},
                        {"5000 data/file0", {"data/file0", "data/file0"}}}));
}

}  // namespace
}  // namespace dm
