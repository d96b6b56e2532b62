#include "download/install_run.h"

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "manifest/entry_path.h"
#include "manifest/pending.h"
#include "manifest/sha256_file.h"
#include "platform/thread_priority.h"

namespace dm {

std::string base_address(std::string base_url) {
    if (base_url.empty() || base_url.back() != '/') base_url += '/';
    return base_url;
}

namespace {

// The entries that share a file name, as destination or as partial file ("p" and "p.part" share
// "p.part"), form one piece; pieces keep the pending order of their first entries. Within a
// piece an entry whose destination is another's partial file runs after it (the shorter name
// first), and entries of one destination keep their order.
std::vector<std::vector<std::size_t>> group_by_file_names(const std::filesystem::path& game_folder,
                                                          const std::vector<Entry>& pending,
                                                          std::vector<std::string>& destinations) {
    std::vector<std::size_t> parent(pending.size());
    std::function<std::size_t(std::size_t)> root = [&](std::size_t i) {
        return parent[i] == i ? i : parent[i] = root(parent[i]);
    };
    std::map<std::string, std::size_t> owner;  // file name, as the file system sees it -> entry
    destinations.clear();
    for (std::size_t i = 0; i < pending.size(); ++i) {
        parent[i] = i;
        const auto destination = entry_file(game_folder, pending[i].path).lexically_normal();
        destinations.push_back(destination.string());
        for (const std::string& name : {destinations.back(), part_file(destination).string()}) {
            auto [it, fresh] = owner.try_emplace(name, i);
            if (!fresh) parent[root(i)] = root(it->second);
        }
    }
    std::vector<std::vector<std::size_t>> pieces;
    std::map<std::size_t, std::size_t> piece_of_root;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        auto [it, fresh] = piece_of_root.try_emplace(root(i), pieces.size());
        if (fresh) pieces.emplace_back();
        pieces[it->second].push_back(i);
    }
    for (auto& piece : pieces)
        std::stable_sort(piece.begin(), piece.end(), [&](std::size_t a, std::size_t b) {
            return destinations[a].size() < destinations[b].size();
        });
    return pieces;
}

}  // namespace

InstallRun::InstallRun(InstallPlan plan, std::shared_ptr<DownloadClient> client, ProgressFn progress)
    : m_plan(std::move(plan)), m_progress(std::move(progress)) {
    m_pieces = group_by_file_names(m_plan.game_folder, m_plan.pending, m_destinations);
    m_shared.client = std::move(client);
    m_shared.total = total_size(m_plan.pending);
    m_shared.progress = [this](std::string_view path, std::uint64_t downloaded, std::uint64_t total) {
        report(path, downloaded, total);
    };
}

std::shared_ptr<InstallRun> InstallRun::start(InstallPlan plan, std::shared_ptr<DownloadClient> client,
                                              ProgressFn progress) {
    std::shared_ptr<InstallRun> run(new InstallRun(std::move(plan), std::move(client), std::move(progress)));
    const std::size_t threads = std::min(transfer_slots, run->m_pieces.size());
    run->m_transfers = threads;
    run->m_running = threads == 0 ? 0 : threads + 1;
    for (std::size_t i = 0; i < threads; ++i) std::thread([run] { run->work(); }).detach();
    if (threads > 0) std::thread([run] { run->move_files(); }).detach();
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

void InstallRun::work() {
    lower_this_thread_priority();
    // Verified files wait for the mover, which makes them durable together. Entries sharing a
    // destination move one by one: the next of them needs the claim that a waiting one would hold.
    bool failed = false;
    for (;;) {
        std::size_t piece;
        {
            std::lock_guard lock(m_mutex);
            if (m_next_piece == m_pieces.size() || m_shared.stop) break;
            piece = m_next_piece++;
        }
        // What each destination of the piece verifiably holds now.
        std::map<std::string_view, const Entry*> verified;
        const bool alone = m_pieces[piece].size() == 1;
        for (std::size_t index : m_pieces[piece]) {
            const Entry& entry = m_plan.pending[index];
            const std::string_view destination = m_destinations[index];
            if (auto it = verified.find(destination); it != verified.end() && it->second->size == entry.size &&
                                                      digest_matches(it->second->sha256, entry.sha256)) {
                // A repeated entry is satisfied by the file its first copy put in place.
                const std::uint64_t now = m_shared.downloaded += entry.size;
                report(entry.path, now, m_shared.total);
                continue;
            }
            auto result = guarded([&] {
                return download_entry(m_plan.game_folder, m_plan.base_address, entry, m_shared,
                                      alone ? &m_moves : nullptr, &m_folders);
            });
            if (result) {
                verified[destination] = &entry;
                continue;
            }
            fail(result.error());
            failed = true;
            break;
        }
        if (failed) break;
    }
    std::lock_guard lock(m_mutex);
    if (--m_transfers == 0) m_moves.finish();
    --m_running;
    m_changed.notify_all();
}

void InstallRun::move_files() {
    lower_this_thread_priority();
    // After a stop the waiting files stay as complete partial files for the next install.
    if (auto moved = guarded([&] { return m_moves.run(); }); !moved) fail(moved.error());
    std::lock_guard lock(m_mutex);
    --m_running;
    m_changed.notify_all();
}

void InstallRun::fail(const DownloadError& error) {
    std::lock_guard lock(m_mutex);
    if (!m_first_failure && !m_shared.stop) {
        m_first_failure = error;
        m_shared.stop = true;
        m_changed.notify_all();
    }
}

Status<DownloadError> InstallRun::outcome() {
    std::optional<DownloadError> failure;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_first_failure || m_running == 0; });
        failure = m_first_failure;
        m_shared.stop = true;  // a no-op after success; after a failure the rest wind down
    }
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

void InstallRun::report(std::string_view path, std::uint64_t downloaded, std::uint64_t total) {
    std::shared_lock gate(m_gate);
    if (!m_gate_closed && m_progress) m_progress(path, downloaded, total);
}

}  // namespace dm
