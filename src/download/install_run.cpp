#include "download/install_run.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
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

// Whether the entry's partial file already holds all of it, so that its download makes no request.
bool complete_part(const std::filesystem::path& game_folder, const Entry& entry) {
    if (entry.size == 0) return true;
    const auto info = file_info(part_file(entry_file(game_folder, entry.path)));
    return info && info->kind == FileKind::regular && info->length == entry.size;
}

}  // namespace

InstallRun::InstallRun(InstallPlan plan, std::shared_ptr<DownloadClient> client, ProgressFn progress, JudgeFn judge)
    : m_plan(std::move(plan)), m_judge(std::move(judge)), m_names(group_shared_names(m_plan.entries)),
      m_progress(std::move(progress)) {
    for (const auto& grouped : m_names.group_of) ++m_groups[grouped.second].unjudged;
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
        const auto verdict = [this](std::size_t index, Verdict verdict) { settle(index, verdict); };
        if (m_judge)
            m_judge(m_plan.game_folder, m_plan.entries, verdict, m_shared.stop);
        else
            for (std::size_t i = 0; i < m_plan.entries.size() && !m_shared.stop; ++i) settle(i, Verdict::pending);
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
                self->leave(Role::feeder);
            }).detach();
        } catch (const std::system_error&) {
            break;  // fewer helpers: those that started share the work
        }
    }
    for (; started < helpers; ++started) leave(Role::feeder);
    verify_local();
    leave(Role::feeder);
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

void InstallRun::leave(Role role) {
    std::lock_guard lock(m_mutex);
    if (role == Role::feeder && --m_feeders == 0) m_moves.finish();
    --m_running;
    m_changed.notify_all();
}

void InstallRun::settle(std::size_t index, Verdict verdict) {
    const bool pending = verdict == Verdict::pending;
    try {
        const auto grouped = m_names.group_of.find(index);
        if (grouped == m_names.group_of.end() && !pending) return;
        const bool local =
            grouped == m_names.group_of.end() && complete_part(m_plan.game_folder, m_plan.entries[index]);
        std::lock_guard lock(m_mutex);
        if (pending && __builtin_add_overflow(m_pending_total, m_plan.entries[index].size, &m_pending_total))
            m_pending_total = UINT64_MAX;
        if (grouped == m_names.group_of.end()) {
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
            return m_names.destinations.at(a).size() < m_names.destinations.at(b).size();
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
    leave(Role::feeder);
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
            const std::string_view destination = m_names.destinations.at(index);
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
        if (!alone) verified[m_names.destinations.at(index)] = &entry;
    }
    return true;
}

void InstallRun::move_files() {
    lower_this_thread_priority();
    // After a stop the waiting files stay as complete partial files for the next install.
    if (auto moved = guarded([&] { return m_moves.run(); }); !moved) fail(moved.error());
    leave(Role::mover);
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
