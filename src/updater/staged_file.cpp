/*
 * Creates the staged file under a random hidden name in the target's folder, writes through its
 * open handle, and installs it by copying the target's permission bits and calling durable_move
 * onto the target's name. The folder handle is opened once, and creation, removal and renaming all
 * go through it by name. m_installed decides cleanup: until install succeeds, discard removes the
 * staged name, and discard runs from the destructor and from move assignment.
 */
#include "updater/staged_file.h"

#include <cstdio>
#include <random>
#include <utility>

namespace dm {
namespace {

// "CALL PATH: the system's text".
Err<std::string> fail_call(const FileError& error, const std::filesystem::path& file) {
    return fail(std::string(error.call()) + " " + file.string() + ": " + error.message());
}

std::string staged_name(const std::filesystem::path& target) {
    // One generator per thread, seeded once from random_device, so concurrent callers share no
    // state. For target "bin/launcher" and a draw of 255, the name is
    // ".launcher.update-00000000000000ff".
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".update-%016llx", static_cast<unsigned long long>(random()));
    return "." + target.filename().string() + suffix;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
    // A bare file name has an empty parent, which stands for the current folder.
    return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

}  // namespace

// Members are initialised in declaration order, so m_path is built after m_name is set and before
// m_target moves the target away.
StagedFile::StagedFile(Folder folder, File file, std::string name, std::filesystem::path target)
    : m_folder(std::move(folder)), m_file(std::move(file)), m_name(std::move(name)),
      m_path(target.parent_path() / m_name), m_target(std::move(target)) {}

Result<StagedFile> StagedFile::create(const std::filesystem::path& target) {
    if (target.filename().empty()) return fail("no launcher file to update: " + target.string());
    const auto folder_path = folder_of(target);
    auto folder = Folder::open(folder_path);
    if (!folder) return fail_call(folder.error(), folder_path);
    // Up to 16 names are tried. Only a name collision leads to another try, and any other error
    // ends at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto name = staged_name(target);
        auto file = folder->open_file(name, OpenMode::create_new_private);
        if (file) return StagedFile(std::move(*folder), std::move(*file), std::move(name), target);
        if (file.error() != std::errc::file_exists) return fail_call(file.error(), target.parent_path() / name);
    }
    return fail("no free temporary name beside " + target.string());
}

// The moved-from object is marked installed, so its destructor removes nothing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_file(std::move(other.m_file)), m_name(std::move(other.m_name)),
      m_path(std::move(other.m_path)), m_target(std::move(other.m_target)),
      m_installed(std::exchange(other.m_installed, true)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file this object held is removed before it takes over the other's.
        discard();
        m_folder = std::move(other.m_folder);
        m_file = std::move(other.m_file);
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_target = std::move(other.m_target);
        m_installed = std::exchange(other.m_installed, true);
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    // The handle is closed before the name is removed. m_installed is then set, so later calls do
    // nothing.
    m_file = File();
    if (!m_installed && !m_name.empty()) (void)m_folder.remove(m_name);
    m_installed = true;
}

Status<> StagedFile::write(std::span<const char> bytes) {
    if (!m_file.is_open()) return fail("the staged file is closed");
    if (auto written = m_file.write_all(bytes); !written) return fail_call(written.error(), m_path);
    return Ok{};
}

Status<> StagedFile::finish() {
    if (!m_file.is_open()) return fail("the staged file is closed");
    if (auto flushed = m_file.flush(); !flushed) return fail_call(flushed.error(), m_path);
    return Ok{};
}

Status<> StagedFile::install() {
    if (!m_file.is_open() || m_installed) return fail("the staged file is closed");
    auto target = file_info(m_target);
    if (!target) return fail_call(target.error(), m_target);
    if (target->kind != FileKind::regular) return fail(m_target.string() + " is not a regular file");
    if (auto mode = m_file.set_permissions(target->permissions); !mode) return fail_call(mode.error(), m_path);
    // The data, then the rename, then the folder's entry reach the disk.
    if (auto moved = durable_move(m_file, m_folder, m_name, m_target.filename().string()); !moved)
        return fail_call(moved.error(), m_path);
    m_installed = true;
    (void)m_file.close();  // flushed already
    return Ok{};
}

}  // namespace dm
