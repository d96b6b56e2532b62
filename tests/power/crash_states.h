// The states a disk may hold after a power cut, built from a record of a process's file-system
// calls (tools/fs_record) over a folder whose starting content is known.
//
// The model: what was flushed stays; a write not yet flushed (fsync or fdatasync of its file,
// or a flush of the whole file system) may be lost wholly or block by block (4 KiB blocks of
// the file); a size change likewise; a name made, moved or removed in a folder that was not
// flushed afterwards (fsync of that folder, both folders for a move, or the whole file system)
// may be lost. Each such change is kept or lost on its own, and the changes kept are applied in
// their recorded order (one whose name is gone by then does nothing).
//
//   Record record = Record::read(log, before, inodes);  // the folder before the run, its inodes then
//   for (std::size_t cut = 0; cut <= record.size(); ++cut)
//       for (const auto& choice : record.sample_choices(cut))
//           Tree tree = record.state_at(cut, choice);
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/game_files.h"

namespace dm::test::power {

inline constexpr std::uint64_t block_size = 4096;

struct Op {
    char kind = 0;  // as in the record: C D L W T S F R U X
    int node = -1;  // the file or folder it changes (W T S X), or that it makes (C D L)
    int dir = -1, dir2 = -1;
    std::string name, name2;
    std::uint64_t offset = 0, length = 0, data_offset = 0;
};

// The node of a file or folder: a folder's names, or a file's starting bytes and the changes
// kept since.
struct Node {
    bool folder = false;
    std::map<std::string, int> names;
    std::string start;  // a file's bytes before the run
    struct Piece {
        int op;
        std::uint64_t mask;  // the blocks of a write that were kept, bit b for block b (b < 64, the rest with bit 63)
    };
    std::vector<Piece> pieces;
};

// What one state keeps of the changes that were not flushed at its cut: each op, by index,
// kept with the mask of its blocks (all bits: wholly), or lost (0).
using Choice = std::vector<std::uint64_t>;
inline constexpr std::uint64_t whole = ~std::uint64_t{0};

struct Tree {
    std::vector<Node> nodes;
    int root = 0;

    // The node at a "/"-separated path below the root; -1 when there is none.
    int find(const std::string& path) const {
        int at = root;
        std::stringstream parts(path);
        for (std::string part; std::getline(parts, part, '/');) {
            if (part.empty()) continue;
            if (!nodes[at].folder) return -1;
            auto it = nodes[at].names.find(part);
            if (it == nodes[at].names.end()) return -1;
            at = it->second;
        }
        return at;
    }
};

class Record {
public:
    // The inode of every name below `root` (and of `root` itself, under ""), taken before the run.
    using Inodes = std::map<std::string, std::uint64_t>;
    static Inodes inodes_below(const std::filesystem::path& root) {
        Inodes out;
        struct stat st;
        if (::lstat(root.c_str(), &st) != 0) throw std::runtime_error("no folder " + root.string());
        out[""] = st.st_ino;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (::lstat(entry.path().c_str(), &st) != 0)
                throw std::runtime_error("cannot look at " + entry.path().string());
            out[entry.path().lexically_relative(root).string()] = st.st_ino;
        }
        return out;
    }

    // Reads the record at `log` (and `log`.data) of a run over a folder whose content before the
    // run is the copy `snapshot`, with the inodes `inodes` of its names then.
    static Record read(const std::filesystem::path& log, const std::filesystem::path& snapshot, const Inodes& inodes) {
        Record r;
        r.load_start(snapshot, inodes);
        r.load_ops(log);
        r.load_data(log.string() + ".data");
        r.find_covers();
        return r;
    }

    std::size_t size() const { return m_ops.size(); }
    const Op& op(std::size_t i) const { return m_ops[i]; }
    const std::vector<Op>& ops() const { return m_ops; }

    // Whether op `i` has surely reached the disk at a cut after the first `cut` ops.
    bool durable(std::size_t i, std::size_t cut) const { return m_cover[i] < cut; }

    // The ops before `cut` that may yet be lost there, with the number of their blocks.
    std::vector<std::size_t> volatile_ops(std::size_t cut) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < cut; ++i)
            if (!durable(i, cut) && changes_something(m_ops[i])) out.push_back(i);
        return out;
    }

    // The states looked at for `cut`: every combination when the changes that may be lost have
    // at most `exhaustive_units` blocks and names between them; else a fixed set (everything
    // kept, everything lost, names without data, data without names, names with torn data) and
    // `random_states` more, drawn from a generator seeded with the cut, each name change kept
    // or lost by a coin and each write kept, lost or torn block by block.
    std::vector<Choice> sample_choices(std::size_t cut, std::size_t exhaustive_units = 8,
                                       std::size_t random_states = 6) const {
        const auto open = volatile_ops(cut);
        std::vector<Choice> out;
        std::size_t units = 0;
        for (std::size_t i : open) units += blocks_of(m_ops[i]);
        if (units <= exhaustive_units) {
            for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << units); ++bits) {
                Choice c(cut, whole);
                std::size_t bit = 0;
                for (std::size_t i : open) {
                    std::uint64_t mask = 0;
                    for (std::size_t b = 0; b < blocks_of(m_ops[i]); ++b, ++bit)
                        if (bits >> bit & 1) mask |= std::uint64_t{1} << b;
                    c[i] = mask == (std::uint64_t{1} << blocks_of(m_ops[i])) - 1 ? whole : mask;
                }
                out.push_back(std::move(c));
            }
            return out;
        }
        std::mt19937_64 random(cut * 7919 + 17);
        auto make = [&](auto pick) {
            Choice c(cut, whole);
            for (std::size_t i : open) c[i] = pick(m_ops[i]);
            out.push_back(std::move(c));
        };
        auto torn = [&](const Op& o) {
            const std::size_t n = blocks_of(o);
            return n >= 64 ? random() : random() & ((std::uint64_t{1} << n) - 1);
        };
        auto is_data = [](const Op& o) { return o.kind == 'W' || o.kind == 'T'; };
        make([](const Op&) { return whole; });
        make([](const Op&) { return std::uint64_t{0}; });
        make([&](const Op& o) { return is_data(o) ? 0 : whole; });
        make([&](const Op& o) { return is_data(o) ? whole : 0; });
        make([&](const Op& o) { return o.kind == 'W' ? torn(o) : whole; });
        for (std::size_t s = 0; s < random_states; ++s)
            make([&](const Op& o) -> std::uint64_t {
                if (o.kind != 'W') return random() & 1 ? whole : 0;
                switch (random() % 3) {
                case 0: return whole;
                case 1: return 0;
                default: return torn(o);
                }
            });
        return out;
    }

    // The tree after the first `cut` ops, of which those not durable there are kept as `choice` says.
    Tree state_at(std::size_t cut, const Choice& choice) const {
        Tree t = m_start;
        for (std::size_t i = 0; i < cut; ++i) {
            const std::uint64_t mask = durable(i, cut) ? whole : choice[i];
            if (mask == 0) continue;
            const Op& o = m_ops[i];
            switch (o.kind) {
            case 'C':
            case 'D':
            case 'L': t.nodes[o.dir].names[o.name] = o.node; break;
            case 'W':
            case 'T': t.nodes[o.node].pieces.push_back({static_cast<int>(i), mask}); break;
            case 'R': {
                auto& from = t.nodes[o.dir].names;
                auto it = from.find(o.name);
                if (it == from.end()) break;
                const int moved = it->second;
                from.erase(it);
                t.nodes[o.dir2].names[o.name2] = moved;
                break;
            }
            case 'U': t.nodes[o.dir].names.erase(o.name); break;
            default: break;
            }
        }
        return t;
    }

    // The bytes of a file node in a state.
    std::string content(const Node& n) const {
        std::string bytes = n.start;
        for (const auto& p : n.pieces) {
            const Op& o = m_ops[p.op];
            if (o.kind == 'T') {
                bytes.resize(o.length);
                continue;
            }
            std::uint64_t at = o.offset, done = 0;
            for (std::size_t b = 0; done < o.length; ++b) {
                const std::uint64_t end = std::min(o.offset + o.length, (at / block_size + 1) * block_size);
                if (p.mask >> std::min<std::size_t>(b, 63) & 1) {
                    if (bytes.size() < end) bytes.resize(end);
                    bytes.replace(at, end - at, m_data.get() + o.data_offset + done, end - at);
                }
                done += end - at;
                at = end;
            }
        }
        return bytes;
    }

    // A key that two file nodes share when they hold the same bytes for the same reasons.
    static std::uint64_t content_key(int node, const Node& n) {
        std::uint64_t h = 1469598103934665603ull;
        auto mix = [&h](std::uint64_t v) {
            for (int b = 0; b < 64; b += 8) {
                h ^= (v >> b) & 0xff;
                h *= 1099511628211ull;
            }
        };
        mix(static_cast<std::uint64_t>(node));
        for (const auto& p : n.pieces) {
            mix(static_cast<std::uint64_t>(p.op));
            mix(p.mask);
        }
        return h;
    }

    // The SHA-256 of a file node's bytes, computed once for each content key.
    std::string digest(const Tree& t, int node) const {
        const auto key = content_key(node, t.nodes[node]);
        if (auto it = m_digests.find(key); it != m_digests.end()) return it->second;
        return m_digests[key] = digest_of(content(t.nodes[node]));
    }

    // A key of a whole state: every name reachable from the root with what it holds.
    std::uint64_t state_key(const Tree& t) const {
        std::uint64_t h = 1469598103934665603ull;
        auto mix = [&h](std::uint64_t v) {
            for (int b = 0; b < 64; b += 8) {
                h ^= (v >> b) & 0xff;
                h *= 1099511628211ull;
            }
        };
        std::vector<int> stack{t.root};
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            for (const auto& [name, child] : t.nodes[at].names) {
                mix(std::hash<std::string>{}(name));
                mix(static_cast<std::uint64_t>(at));
                mix(t.nodes[child].folder ? 1 : content_key(child, t.nodes[child]));
                if (t.nodes[child].folder) stack.push_back(child);
            }
        }
        return h;
    }

    // Writes a state into `target`, an empty folder: folders 0700, files 0600 (the launcher's
    // own data files are private, and its key file must be).
    void materialize(const Tree& t, const std::filesystem::path& target) const {
        std::vector<std::pair<int, std::filesystem::path>> stack{{t.root, target}};
        while (!stack.empty()) {
            auto [at, path] = stack.back();
            stack.pop_back();
            for (const auto& [name, child] : t.nodes[at].names) {
                const auto where = path / name;
                if (t.nodes[child].folder) {
                    std::filesystem::create_directory(where);
                    std::filesystem::permissions(where, std::filesystem::perms::owner_all);
                    stack.push_back({child, where});
                } else {
                    put_file(where, content(t.nodes[child]));
                    std::filesystem::permissions(
                        where, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
                }
            }
        }
    }

    // What happened to `node` before `cut` under `choice`: each op that wrote it or named it,
    // with whether it was durable there, kept or lost; for a failure's message.
    std::string history(int node, std::size_t cut, const Choice& choice) const {
        std::string out;
        for (std::size_t i = 0; i < cut; ++i) {
            const Op& o = m_ops[i];
            const bool names_it = (o.kind == 'C' || o.kind == 'L') && o.node == node;
            if (o.node != node && !names_it && o.kind != 'R' && o.kind != 'F') continue;
            if (o.kind == 'R' && o.name.find(".part") == std::string::npos) continue;
            out += "\n  #" + std::to_string(i) + " " + o.kind + " " + o.name +
                   (o.name2.empty() ? "" : " -> " + o.name2);
            if (o.kind == 'W') out += " [" + std::to_string(o.offset) + "+" + std::to_string(o.length) + "]";
            out += durable(i, cut) ? " durable" : choice[i] == whole ? " kept" : choice[i] == 0 ? " lost" : " torn";
        }
        return out;
    }

    // Treats every name made, moved or removed in `folder` as flushed at once: the marks a
    // recorded program leaves to show how far it got are no part of what is proven.
    void treat_as_flushed(int folder) {
        for (std::size_t i = 0; i < m_ops.size(); ++i)
            if (m_ops[i].dir == folder || m_ops[i].dir2 == folder) m_cover[i] = i;
    }

    const Tree& start() const { return m_start; }

    // The calls the record could not model ("?" lines).
    const std::vector<std::string>& unmodelled() const { return m_unmodelled; }

private:
    static bool changes_something(const Op& o) {
        return std::string_view("CDLWTRU").find(o.kind) != std::string_view::npos;
    }

    static std::size_t blocks_of(const Op& o) {
        if (o.kind != 'W') return 1;
        const std::uint64_t first = o.offset / block_size, last = (o.offset + o.length - 1) / block_size;
        return static_cast<std::size_t>(std::min<std::uint64_t>(last - first + 1, 64));
    }

    int node_of(std::uint64_t ino) const {
        auto it = m_by_ino.find(ino);
        if (it == m_by_ino.end()) throw std::runtime_error("the record names an unknown inode " + std::to_string(ino));
        return it->second;
    }

    int new_node(std::uint64_t ino, bool folder) {
        m_start.nodes.push_back({});
        m_start.nodes.back().folder = folder;
        const int id = static_cast<int>(m_start.nodes.size()) - 1;
        m_by_ino[ino] = id;
        return id;
    }

    void load_start(const std::filesystem::path& snapshot, const Inodes& inodes) {
        m_start.root = new_node(inodes.at(""), true);
        std::vector<std::pair<int, std::filesystem::path>> stack{{m_start.root, ""}};
        while (!stack.empty()) {
            auto [at, relative] = stack.back();
            stack.pop_back();
            for (const auto& entry : std::filesystem::directory_iterator(snapshot / relative)) {
                const auto name = entry.path().filename();
                const bool folder = entry.is_directory();
                const int id = new_node(inodes.at((relative / name).string()), folder);
                m_start.nodes[at].names[name.string()] = id;
                if (folder) stack.push_back({id, relative / name});
                else m_start.nodes[id].start = read_file_text(entry.path());
            }
        }
    }

    static std::string unescape(const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    void load_ops(const std::filesystem::path& log) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            std::string kind;
            f >> kind;
            Op o;
            o.kind = kind[0];
            std::uint64_t a = 0, b = 0;
            std::string n1, n2;
            switch (o.kind) {
            case 'C':
            case 'D':
            case 'L':
                f >> a >> n1 >> b;
                o.dir = node_of(a);
                o.name = unescape(n1);
                o.node = o.kind == 'L' ? node_of(b) : new_node(b, o.kind == 'D');
                break;
            case 'W':
                f >> a >> o.offset >> o.length >> o.data_offset;
                o.node = node_of(a);
                break;
            case 'T':
                f >> a >> o.length;
                o.node = node_of(a);
                break;
            case 'S':
            case 'X':
                f >> a;
                o.node = node_of(a);
                break;
            case 'F': break;
            case 'R':
                f >> a >> n1 >> b >> n2;
                o.dir = node_of(a);
                o.dir2 = node_of(b);
                o.name = unescape(n1);
                o.name2 = unescape(n2);
                break;
            case 'U':
                f >> a >> n1;
                o.dir = node_of(a);
                o.name = unescape(n1);
                break;
            default: m_unmodelled.push_back(line); continue;
            }
            m_ops.push_back(std::move(o));
        }
    }

    void load_data(const std::string& file) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0 || st.st_size == 0) return;
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) throw std::runtime_error("cannot read " + file);
        const auto size = static_cast<std::size_t>(st.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
        std::fclose(f);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + file);
        m_data = std::shared_ptr<const char>(static_cast<const char*>(mapped),
                                             [size](const char* p) { ::munmap(const_cast<char*>(p), size); });
    }

    // For each op, the first later op that makes it durable; size() when none does.
    void find_covers() {
        const std::size_t n = m_ops.size();
        m_cover.assign(n, n);
        std::unordered_map<int, std::size_t> next_flush;  // of each node, from the end
        std::size_t next_all = n;
        for (std::size_t i = n; i-- > 0;) {
            const Op& o = m_ops[i];
            auto flushed = [&](int node) {
                auto it = next_flush.find(node);
                return std::min(next_all, it == next_flush.end() ? n : it->second);
            };
            switch (o.kind) {
            case 'W':
            case 'T': m_cover[i] = flushed(o.node); break;
            case 'C':
            case 'D':
            case 'L':
            case 'U': m_cover[i] = flushed(o.dir); break;
            case 'R': m_cover[i] = std::max(flushed(o.dir), flushed(o.dir2)); break;
            default: m_cover[i] = i; break;
            }
            if (o.kind == 'S') next_flush[o.node] = i;
            if (o.kind == 'F') next_all = i;
        }
    }

    Tree m_start;
    std::unordered_map<std::uint64_t, int> m_by_ino;
    std::vector<Op> m_ops;
    std::vector<std::size_t> m_cover;
    std::vector<std::string> m_unmodelled;
    std::shared_ptr<const char> m_data;
    mutable std::unordered_map<std::uint64_t, std::string> m_digests;
};

}  // namespace dm::test::power
