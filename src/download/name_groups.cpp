#include "download/name_groups.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string_view>

namespace dm {

namespace {

// Whether the path names its file as it stands: no "\\" and no "." part.
bool plain(std::string_view path) {
    if (path.find('\\') != std::string_view::npos) return false;
    return path != "." && !path.starts_with("./") && !path.ends_with("/.") && path.find("/./") == std::string_view::npos;
}

// The entry's file below the game folder as the file system sees it: "\\" separates like "/",
// and "." parts name nothing.
std::string local_name(std::string_view path) {
    std::string name;
    name.reserve(path.size());
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (const auto part = path.substr(start, end - start); part != ".") {
            if (!name.empty()) name += '/';
            name += part;
        }
        start = end + 1;
    }
    return name;
}

// The first of a list of names that equals a given name: open addressing over the list's
// indices, in a table at least twice as long as the list.
class FirstOfName {
public:
    static constexpr std::size_t none = SIZE_MAX;

    explicit FirstOfName(const std::vector<std::string_view>& names)
        : m_names(names), m_slots(std::bit_ceil(std::max<std::size_t>(2 * names.size(), 16)), none),
          m_mask(m_slots.size() - 1) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (std::size_t& slot = m_slots[slot_of(names[i])]; slot == none) slot = i;
    }

    std::size_t find(std::string_view name) const { return m_slots[slot_of(name)]; }

private:
    // The slot holding `name`'s first index, or the empty slot where it would go.
    std::size_t slot_of(std::string_view name) const {
        for (std::size_t at = std::hash<std::string_view>{}(name) & m_mask;; at = (at + 1) & m_mask)
            if (m_slots[at] == none || m_names[m_slots[at]] == name) return at;
    }

    const std::vector<std::string_view>& m_names;
    std::vector<std::size_t> m_slots;
    std::size_t m_mask;
};

// Union-find over entry indexes, made at the first union: usually no entry shares a name.
class Unions {
public:
    explicit Unions(std::size_t count) : m_count(count) {}

    void unite(std::size_t a, std::size_t b) {
        if (m_parent.empty()) {
            m_parent.resize(m_count);
            std::iota(m_parent.begin(), m_parent.end(), std::size_t{0});
            m_united.resize(m_count, 0);
        }
        m_parent[root(a)] = root(b);
        m_united[a] = m_united[b] = 1;
    }

    // Whether any union named the entry (false for all before the first union).
    bool united(std::size_t i) const { return !m_united.empty() && m_united[i]; }

    std::size_t root(std::size_t i) {
        while (m_parent[i] != i) i = m_parent[i] = m_parent[m_parent[i]];
        return i;
    }

private:
    std::size_t m_count;
    std::vector<std::size_t> m_parent;
    std::vector<char> m_united;
};

}  // namespace

NameGroups group_shared_names(const std::vector<Entry>& entries) {
    std::vector<std::string> rewritten;  // the names of paths that are not plain
    std::vector<std::string_view> names(entries.size());
    for (const auto& entry : entries)
        if (!plain(entry.path)) rewritten.emplace_back();
    for (std::size_t i = 0, r = 0; i < entries.size(); ++i)
        names[i] = plain(entries[i].path) ? std::string_view(entries[i].path)
                                          : std::string_view(rewritten[r++] = local_name(entries[i].path));
    Unions unions(entries.size());
    // Destination -> its first entry, in one flat table (a node per entry costs more than the
    // whole grouping of a manifest of small files).
    const FirstOfName owner(names);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const std::size_t first = owner.find(names[i]); first != i) unions.unite(i, first);
    // A destination that is another entry's partial file.
    constexpr std::string_view suffix = ".part";
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (names[i].ends_with(suffix))
            if (const std::size_t first = owner.find(names[i].substr(0, names[i].size() - suffix.size()));
                first != FirstOfName::none)
                unions.unite(i, first);
    NameGroups groups;
    std::unordered_map<std::size_t, std::size_t> first_of_root;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!unions.united(i)) continue;
        groups.group_of[i] = first_of_root.try_emplace(unions.root(i), i).first->second;
        groups.destinations[i] = std::string(names[i]);
    }
    return groups;
}

}  // namespace dm
