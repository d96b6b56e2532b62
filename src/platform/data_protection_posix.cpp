#include "platform/data_protection.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <sodium.h>

#include "platform/files.h"
#include "support/base64.h"
#include "platform/environment.h"

namespace dm {
namespace {

constexpr unsigned char format_version = 1;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::string_view associated_label = "dunmarrow data protection\n";
// A keyring that does not answer within this time counts as absent.
constexpr std::chrono::seconds keyring_limit{10};

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string machine_id() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        if (auto text = read_file(file, 256)) {
            std::string id = *text;
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            if (!id.empty()) return id;
        }
    }
    return {};
}

std::string associated_data() { return std::string(associated_label) + machine_id(); }

std::optional<DataKey> key_from_base64(std::string_view text) {
    auto bytes = decode_base64(text);
    DataKey key;
    if (!bytes || bytes->size() != key.size()) return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

DataKey fresh_key() {
    DataKey key;
    crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
    return key;
}

// ---- the keyring ----

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "tr.orvane.dunmarrow.DataKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}
constexpr const char* key_purpose = "session-token";

// A session bus to ask: named by the environment, or the usual socket of the user's session.
// Without one nothing is tried, so no bus is ever started on the launcher's behalf.
bool session_bus_present() {
    auto address = get_env("DBUS_SESSION_BUS_ADDRESS");
    if (address && !address->empty()) return true;
    auto runtime = get_env("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime && !runtime->empty() && ::stat((*runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Cancels a keyring call that takes too long (a prompt nobody answers, a service that hangs).
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit) : m_cancellable(g_cancellable_new()) {
        m_thread = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait_for(lock, limit, [this] { return m_done; })) g_cancellable_cancel(m_cancellable);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
        g_object_unref(m_cancellable);
    }
    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

enum class Answer { key, none, no_service };

struct KeyringLookup {
    Answer answer = Answer::no_service;
    DataKey key{};
};

KeyringLookup keyring_lookup() {
    if (!session_bus_present()) return {};
    Deadline deadline(keyring_limit);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(key_schema(), deadline.cancellable(), &error, "purpose", key_purpose,
                                                nullptr);
    if (error) {
        g_error_free(error);
        return {};
    }
    if (!secret) return {Answer::none};
    auto key = key_from_base64(secret);
    secret_password_free(secret);
    // Something else under our name: the service answers, but holds no key of ours.
    if (!key) return {Answer::none};
    return {Answer::key, *key};
}

bool keyring_store(const DataKey& key) {
    Deadline deadline(keyring_limit);
    GError* error = nullptr;
    const std::string text = encode_base64({reinterpret_cast<const char*>(key.data()), key.size()});
    const gboolean stored =
        secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Dunmarrow launcher data key", text.c_str(),
                                   deadline.cancellable(), &error, "purpose", key_purpose, nullptr);
    if (error) g_error_free(error);
    return stored;
}

// ---- the key file ----

std::optional<DataKey> read_key_file(const std::filesystem::path& file) {
    // O_NONBLOCK: a FIFO planted here must not hold the caller until someone writes to it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    DataKey key;
    // Only a file of this user's that nobody else can read holds the key.
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                        (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(key.size()) &&
                        ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    ::close(fd);
    if (!usable) return std::nullopt;
    return key;
}

// Creates the key file with a fresh key, or takes the one another writer made first.
// Flushes `folder` and each folder above it up to `last`, so that the names made below `last`
// reach the disk.
bool flush_folders(std::filesystem::path folder, const std::filesystem::path& last) {
    for (;;) {
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool flushed = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!flushed) return false;
        if (folder == last || folder == folder.parent_path() || folder.empty()) return true;
        folder = folder.parent_path();
    }
}

std::optional<DataKey> create_key_file(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path existing = file.parent_path();  // the nearest folder that is there already
    while (!existing.empty() && existing != existing.parent_path() && !std::filesystem::exists(existing, ec))
        existing = existing.parent_path();
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::nullopt;
    const DataKey key = fresh_key();
    const std::string temporary = file.native() + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    // link() never replaces: of two writers at once, one key wins and both use it.
    const bool linked = written && ::link(temporary.c_str(), file.c_str()) == 0;
    ::unlink(temporary.c_str());
    // Nothing may be sealed with the key before its name is on the disk: a power cut would keep
    // what was sealed and lose the key.
    if (linked) return flush_folders(file.parent_path(), existing) ? std::optional(key) : std::nullopt;
    return read_key_file(file);
}

std::mutex key_mutex;  // one key made at a time in this process

}  // namespace

std::optional<std::filesystem::path> user_key_file() {
    std::filesystem::path base;
    if (auto data = get_env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
        base = *data;
    } else if (auto home = get_env("HOME"); home && !home->empty()) {
        base = std::filesystem::path(*home) / ".local/share";
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) {
        base = std::filesystem::path(pw->pw_dir) / ".local/share";
    } else {
        return std::nullopt;
    }
    return base / "dunmarrow" / "data.key";
}

std::string seal_bytes(const DataKey& key, std::string_view associated, std::string_view bytes) {
    (void)sodium_ready();
    std::string out(1 + nonce_size + bytes.size() + tag_size, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = format_version;
    randombytes_buf(o + 1, nonce_size);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        o + 1 + nonce_size, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr, o + 1, key.data());
    out.resize(1 + nonce_size + length);
    return out;
}

std::optional<std::string> open_sealed(const DataKey& key, std::string_view associated, std::string_view sealed) {
    if (!sodium_ready() || sealed.size() < 1 + nonce_size + tag_size ||
        static_cast<unsigned char>(sealed[0]) != format_version)
        return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string out(sealed.size() - 1 - nonce_size - tag_size, '\0');
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(out.data()), &length, nullptr, s + 1 + nonce_size,
            sealed.size() - 1 - nonce_size, reinterpret_cast<const unsigned char*>(associated.data()),
            associated.size(), s + 1, key.data()) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

Result<std::string> protect(std::string_view bytes) {
    if (!sodium_ready()) return fail("the cryptography library could not start");
    std::optional<DataKey> key;
    {
        std::lock_guard lock(key_mutex);
        auto keyring = keyring_lookup();
        if (keyring.answer == Answer::key) {
            key = keyring.key;
        } else if (keyring.answer == Answer::none) {
            // Stored, then read back: of two launchers storing at once, the keyring keeps one.
            if (keyring_store(fresh_key())) {
                if (auto again = keyring_lookup(); again.answer == Answer::key) key = again.key;
            }
        }
        if (!key) {
            auto file = user_key_file();
            if (!file) return fail("no place for the data protection key");
            key = read_key_file(*file);
            if (!key && !std::filesystem::exists(*file)) key = create_key_file(*file);
            if (!key) return fail("the data protection key could not be read or made: " + file->string());
        }
    }
    return seal_bytes(*key, associated_data(), bytes);
}

std::optional<std::string> unprotect(std::string_view bytes) {
    if (!sodium_ready() || bytes.empty() || static_cast<unsigned char>(bytes[0]) != format_version) return std::nullopt;
    const std::string associated = associated_data();
    // The keyring's key first, then a key file left from a run without a keyring.
    if (auto keyring = keyring_lookup(); keyring.answer == Answer::key) {
        if (auto plain = open_sealed(keyring.key, associated, bytes)) return plain;
    }
    if (auto file = user_key_file()) {
        if (auto key = read_key_file(*file)) return open_sealed(*key, associated, bytes);
    }
    return std::nullopt;
}

}  // namespace dm
