#include "download/install_run.h"

#include <map>
#include <thread>

#include "manifest/entry_path.h"
#include "manifest/pending.h"

namespace dm {

std::string base_address(std::string base_url) {
    if (base_url.empty() || base_url.back() != '/') base_url += '/';
    return base_url;
}

InstallRun::InstallRun(InstallPlan plan, std::shared_ptr<DownloadClient> client, ProgressFn progress)
    : m_plan(std::move(plan)), m_progress(std::move(progress)) {
    std::map<std::string, std::size_t> piece_of;  // destination, as the file system sees it
    for (std::size_t i = 0; i < m_plan.pending.size(); ++i) {
        const auto key = entry_file(m_plan.game_folder, m_plan.pending[i].path).lexically_normal().string();
        auto [it, fresh] = piece_of.try_emplace(key, m_pieces.size());
        if (fresh) m_pieces.emplace_back();
        m_pieces[it->second].push_back(i);
    }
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
    run->m_running = threads;
    for (std::size_t i = 0; i < threads; ++i) std::thread([run] { run->work(); }).detach();
    return run;
}

void InstallRun::work() {
    for (;;) {
        std::size_t piece;
        {
            std::lock_guard lock(m_mutex);
            if (m_next_piece == m_pieces.size() || m_shared.stop) break;
            piece = m_next_piece++;
        }
        for (std::size_t index : m_pieces[piece]) {
            Status<DownloadError> result = Ok{};
            try {
                result = download_entry(m_plan.game_folder, m_plan.base_address, m_plan.pending[index], m_shared);
            } catch (const std::exception& e) {
                result = Err{DownloadError{DownloadError::Kind::io, e.what()}};
            } catch (...) {
                result = Err{DownloadError{DownloadError::Kind::io, "download stopped unexpectedly"}};
            }
            if (result) continue;
            std::lock_guard lock(m_mutex);
            if (!m_first_failure && !m_shared.stop) {
                m_first_failure = result.error();
                m_shared.stop = true;
                m_changed.notify_all();
            }
            break;
        }
    }
    std::lock_guard lock(m_mutex);
    --m_running;
    m_changed.notify_all();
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
