#include "download/install_run.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <thread>

#include "manifest/entry_path.h"
#include "platform/files.h"
#include "manifest/sha256_file.h"
#include "platform/thread_priority.h"

namespace dm {

std::string base_address(std::string base_url) {
    if (base_url.empty() || base_url.back() != '/') base_url += '/';
    return base_url;
}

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

// Whether the entry's partial file already holds all of it, so that its download makes no request.
bool complete_part(const std::filesystem::path& game_folder, const Entry& entry) {
    if (entry.size == 0) return true;
    const auto info = file_info(part_file(entry_file(game_folder, entry.path)));
    return info && info->kind == FileKind::regular && info->length == entry.size;
}

}  // namespace

// The entries that share a file name, as destination or as partial file ("p" and "p.part" share
// "p.part"), form one group, known by its first entry; the rest stand alone and keep no name.
InstallRun::InstallRun(InstallPlan plan, std::shared_ptr<DownloadClient> client, ProgressFn progress, JudgeFn judge)
    : m_plan(std::move(plan)), m_judge(std::move(judge)), m_progress(std::move(progress)) {
    const auto& entries = m_plan.entries;
    {
        std::vector<std::string> rewritten;  // the names of paths that are not plain
        std::vector<std::string_view> names(entries.size());
        for (const auto& entry : entries)
            if (!plain(entry.path)) rewritten.emplace_back();
        for (std::size_t i = 0, r = 0; i < entries.size(); ++i)
            names[i] = plain(entries[i].path) ? std::string_view(entries[i].path)
                                              : std::string_view(rewritten[r++] = local_name(entries[i].path));
        // Made at the first entry that shares: usually none does.
        std::vector<std::size_t> parent;
        std::vector<char> shares;
        auto root = [&](std::size_t i) {
            while (parent[i] != i) i = parent[i] = parent[parent[i]];
            return i;
        };
        auto unite = [&](std::size_t a, std::size_t b) {
            if (parent.empty()) {
                parent.resize(entries.size());
                std::iota(parent.begin(), parent.end(), std::size_t{0});
                shares.resize(entries.size(), 0);
            }
            parent[root(a)] = root(b);
            shares[a] = shares[b] = 1;
        };
        // Destination -> its first entry, in one flat table (a node per entry costs more than
        // the whole grouping of a manifest of small files).
        const FirstOfName owner(names);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (const std::size_t first = owner.find(names[i]); first != i) unite(i, first);
        // A destination that is another entry's partial file.
        constexpr std::string_view suffix = ".part";
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (names[i].ends_with(suffix))
                if (const std::size_t first = owner.find(names[i].substr(0, names[i].size() - suffix.size()));
                    first != FirstOfName::none)
                    unite(i, first);
        std::unordered_map<std::size_t, std::size_t> first_of_root;
        for (std::size_t i = 0; i < shares.size(); ++i) {
            if (!shares[i]) continue;
            const std::size_t first = first_of_root.try_emplace(root(i), i).first->second;
            m_group_of[i] = first;
            ++m_groups[first].unjudged;
            m_destinations[i] = std::string(names[i]);
        }
    }
    m_shared.client = std::move(client);
    m_shared.transfer_permits = &m_permits;
    m_shared.progress = [this](std::string_view path, std::uint64_t downloaded, std::uint64_t) {
        report(path, downloaded);
    };
}

std::shared_ptr<InstallRun> InstallRun::start(InstallPlan plan, std::shared_ptr<DownloadClient> client,
                                              ProgressFn progress) {
    return start(std::move(plan), std::move(client), std::move(progress), nullptr);
}

std::shared_ptr<InstallRun> InstallRun::start(InstallPlan plan, std::shared_ptr<DownloadClient> client,
                                              ProgressFn progress, JudgeFn judge) {
    std::shared_ptr<InstallRun> run(
        new InstallRun(std::move(plan), std::move(client), std::move(progress), std::move(judge)));
    const std::size_t threads = std::min(transfer_slots, run->m_plan.entries.size());
    if (threads == 0) {
        run->m_judging = false;
        run->m_total_known = true;
        return run;
    }
    run->m_feeders = threads + 1;
    run->m_running = threads + 2;
    std::thread([run] { run->judge(run); }).detach();
    for (std::size_t i = 0; i < threads; ++i) std::thread([run] { run->work(); }).detach();
    std::thread([run] { run->move_files(); }).detach();
    return run;
}

namespace {

// Runs `step`, turning anything it throws into an `io` failure.
template <class Step>
Status<DownloadError> guarded(Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        return Err{DownloadError{DownloadError::Kind::io, e.what()}};
    } catch (...) {
        return Err{DownloadError{DownloadError::Kind::io, "download stopped unexpectedly"}};
    }
}

}  // namespace

void InstallRun::judge(const std::shared_ptr<InstallRun>& self) {
    // The hashing competes with the transfers for the cores and may wait: its threads (this one
    // and the helpers it starts, which inherit the priority) take only what the transfers leave.
    lowest_this_thread_priority();
    auto judged = guarded([&]() -> Status<DownloadError> {
        const auto verdict = [this](std::size_t index, bool pending) { settle(index, pending); };
        if (m_judge)
            m_judge(m_plan.game_folder, m_plan.entries, verdict, m_shared.stop);
        else
            for (std::size_t i = 0; i < m_plan.entries.size() && !m_shared.stop; ++i) settle(i, true);
        return Ok{};
    });
    if (!judged) fail(judged.error());
    end_judging();
    // The hashing threads have ended; as many verify complete partial files beside the transfers.
    std::size_t helpers;
    {
        std::lock_guard lock(m_mutex);
        helpers = m_shared.stop ? 0 : hashing_threads(m_local.size());
        helpers = helpers > 0 ? helpers - 1 : 0;
        m_running += helpers;
        m_feeders += helpers;
    }
    std::size_t started = 0;
    for (; started < helpers; ++started) {
        try {
            std::thread([self] {
                self->verify_local();
                self->leave(true);
            }).detach();
        } catch (const std::system_error&) {
            break;  // fewer helpers: those that started share the work
        }
    }
    for (; started < helpers; ++started) leave(true);
    verify_local();
    leave(true);
}

void InstallRun::verify_local() {
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(m_mutex);
            if (m_shared.stop || m_local.empty()) return;
            index = m_local.top();
            m_local.pop();
        }
        if (!run_piece({index})) return;
    }
}

void InstallRun::leave(bool feeder) {
    std::lock_guard lock(m_mutex);
    if (feeder && --m_feeders == 0) m_moves.finish();
    --m_running;
    m_changed.notify_all();
}

void InstallRun::settle(std::size_t index, bool pending) {
    try {
        const auto grouped = m_group_of.find(index);
        if (grouped == m_group_of.end() && !pending) return;
        const bool local = grouped == m_group_of.end() && complete_part(m_plan.game_folder, m_plan.entries[index]);
        std::lock_guard lock(m_mutex);
        if (pending && __builtin_add_overflow(m_pending_total, m_plan.entries[index].size, &m_pending_total))
            m_pending_total = UINT64_MAX;
        if (grouped == m_group_of.end()) {
            (local ? m_local : m_ready).push(index);
            m_ready_changed.notify_one();
            return;
        }
        Group& group = m_groups[grouped->second];
        if (pending) group.pending.push_back(index);
        if (--group.unjudged > 0 || group.pending.empty()) return;
        // Within a group an entry whose destination is another's partial file runs after it
        // (the shorter name first), and entries of one destination keep the manifest's order.
        std::sort(group.pending.begin(), group.pending.end());
        std::stable_sort(group.pending.begin(), group.pending.end(), [&](std::size_t a, std::size_t b) {
            return m_destinations.at(a).size() < m_destinations.at(b).size();
        });
        m_ready.push(grouped->second);
        m_ready_changed.notify_one();
    } catch (...) {
        fail({DownloadError::Kind::io, m_plan.entries[index].path + ": cannot be queued"});
    }
}

void InstallRun::end_judging() {
    bool stopped;
    std::uint64_t total;
    {
        std::lock_guard lock(m_mutex);
        m_judging = false;
        stopped = m_shared.stop;
        total = m_pending_total;
        m_shared.total = total;
        m_ready_changed.notify_all();
    }
    {
        std::unique_lock hold(m_hold_mutex);
        if (stopped) {
            // A judging cut short knows no total: nothing more goes out.
            std::unique_lock gate(m_gate);
            m_gate_closed = true;
        } else {
            std::shared_lock gate(m_gate);
            if (!m_gate_closed && m_progress)
                for (const auto& [path, downloaded] : m_held) m_progress(path, downloaded, total);
        }
        m_held = {};
        m_total_known = true;
    }
    m_hold_changed.notify_all();
}

void InstallRun::work() {
    lower_this_thread_priority();
    for (;;) {
        std::vector<std::size_t> piece;
        {
            std::unique_lock lock(m_mutex);
            m_ready_changed.wait(lock, [&] { return m_shared.stop || !m_ready.empty() || !m_local.empty() || !m_judging; });
            if (m_shared.stop || (m_ready.empty() && m_local.empty())) break;
            // Transfers first; a complete partial file only when no transfer waits.
            auto& queue = m_ready.empty() ? m_local : m_ready;
            const std::size_t first = queue.top();
            queue.pop();
            if (auto group = m_groups.find(first); group != m_groups.end())
                piece = std::move(group->second.pending);
            else
                piece = {first};
        }
        if (!run_piece(piece)) break;
    }
    leave(true);
}

bool InstallRun::run_piece(const std::vector<std::size_t>& piece) {
    // Verified files wait for the mover, which makes them durable together. Entries sharing a
    // destination move one by one: the next of them needs the claim that a waiting one would hold.
    // What each destination of the piece verifiably holds now.
    std::map<std::string_view, const Entry*> verified;
    const bool alone = piece.size() == 1;
    for (std::size_t index : piece) {
        const Entry& entry = m_plan.entries[index];
        if (!alone) {
            const std::string_view destination = m_destinations.at(index);
            if (auto it = verified.find(destination); it != verified.end() && it->second->size == entry.size &&
                                                      digest_matches(it->second->sha256, entry.sha256)) {
                // A repeated entry is satisfied by the file its first copy put in place.
                report(entry.path, m_shared.downloaded += entry.size);
                continue;
            }
        }
        auto result = guarded([&] {
            return download_entry(m_plan.game_folder, m_plan.base_address, entry, m_shared,
                                  alone ? &m_moves : nullptr, &m_folders);
        });
        if (!result) {
            fail(result.error());
            return false;
        }
        if (!alone) verified[m_destinations.at(index)] = &entry;
    }
    return true;
}

void InstallRun::move_files() {
    lower_this_thread_priority();
    // After a stop the waiting files stay as complete partial files for the next install.
    if (auto moved = guarded([&] { return m_moves.run(); }); !moved) fail(moved.error());
    leave(false);
}

void InstallRun::fail(const DownloadError& error) {
    {
        std::lock_guard lock(m_mutex);
        if (m_first_failure || m_shared.stop) return;
        m_first_failure = error;
        m_shared.stop = true;
        m_changed.notify_all();
        m_ready_changed.notify_all();
    }
    wake_held();
}

void InstallRun::wake_held() {
    { std::lock_guard hold(m_hold_mutex); }
    m_hold_changed.notify_all();
}

Status<DownloadError> InstallRun::outcome() {
    std::optional<DownloadError> failure;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_first_failure || m_running == 0; });
        failure = m_first_failure;
        m_shared.stop = true;  // a no-op after success; after a failure the rest wind down
        m_ready_changed.notify_all();
    }
    wake_held();
    {
        std::unique_lock gate(m_gate);
        m_gate_closed = true;
    }
    if (failure) return Err{*failure};
    return Ok{};
}

void InstallRun::wait_finished() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_running == 0; });
}

void InstallRun::report(std::string_view path, std::uint64_t downloaded) {
    if (!m_total_known) {
        std::unique_lock hold(m_hold_mutex);
        m_hold_changed.wait(hold, [&] { return m_total_known || m_shared.stop || m_held.size() < held_most; });
        if (!m_total_known) {
            if (m_shared.stop) return;
            if (m_held.empty()) m_held.reserve(held_most);
            m_held.emplace_back(path, downloaded);
            return;
        }
    }
    std::shared_lock gate(m_gate);
    if (!m_gate_closed && m_progress) m_progress(path, downloaded, m_shared.total);
}

}  // namespace dm
