#include "game/language_files.h"

#include <system_error>

namespace dm {
namespace {

std::string in_destination(std::string_view name) {
    return std::string(language_destination_name) + "/" + std::string(name);
}

// What one read request gives from the start; nothing from a file that could not be opened or read.
std::string first_read(Result<File, FileError> file) {
    if (!file) return {};
    std::string bytes(language_compare_bytes, '\0');
    const auto n = file->read(bytes);
    bytes.resize(n ? *n : 0);
    return bytes;
}

// Same size, and the first read of each gives the same bytes. A destination that is a link is
// never the same: it is replaced, not read through.
bool looks_the_same(const Folder& source, const Folder& game, std::string_view name) {
    const auto from = source.target_info(name);
    const auto to = game.info(in_destination(name));
    if (!from || !to || to->kind == FileKind::link || from->length != to->length) return false;
    return first_read(source.open_target_for_reading(name)) ==
           first_read(game.open_file(in_destination(name), OpenMode::read));
}

Err<FileError> not_a_file() { return Err{FileError(std::make_error_code(std::errc::invalid_argument))}; }

// The destination emptied for the copy: a file of its own in place; a link or a file that other
// names share removed first and made anew, like the source.
Result<File, FileError> open_destination(const Folder& data, std::string_view name, const File& source) {
    const auto info = data.info(name);
    const bool shared =
        info && (info->kind == FileKind::link || (info->kind == FileKind::regular && info->links > 1));
    if (info && !shared) {
        auto out = data.open_file(name, OpenMode::read_write);
        if (!out) return out;
        // Looked at again through the descriptor: another name may have come meanwhile.
        const auto now = out->info();
        if (!now) return Err{now.error()};
        if (now->kind != FileKind::regular || now->links != 1) return not_a_file();
        if (auto emptied = out->resize_to(0); !emptied) return Err{emptied.error()};
        return out;
    }
    if (shared) {
        if (auto removed = data.remove(name); !removed && removed.error() != std::errc::no_such_file_or_directory)
            return Err{removed.error()};
    }
    return data.create_file_like(name, source);
}

Status<FileError> copy_one(const Folder& source, const Folder& data, std::string_view name) {
    auto in = source.open_target_for_reading(name);
    if (!in) return Err{in.error()};
    const auto kind = in->info();
    if (!kind) return Err{kind.error()};
    if (kind->kind != FileKind::regular) return not_a_file();
    auto out = open_destination(data, name, *in);
    if (!out) return Err{out.error()};
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const auto n = in->read(buffer);
        if (!n) return Err{n.error()};
        if (*n == 0) break;
        if (auto written = out->write_all(std::span(buffer).first(*n)); !written) return written;
    }
    return out->close();
}

}  // namespace

std::string language_code(std::string_view language) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (language.size() == 2 && lower(language[0]) == 'e' && lower(language[1]) == 'n') return "en";
    return "tr";
}

std::string language_source_name(std::string_view code) { return "lang/" + std::string(code); }

Status<> check_language_files(const Folder& game, std::string_view code) {
    const auto source = game.open_folder(language_source_name(code));
    if (!source) return fail("language_missing");
    for (std::string_view name : language_file_names) {
        const auto info = source->target_info(name);
        if (!info || info->kind != FileKind::regular) return fail("language_missing");
    }
    return Ok{};
}

Status<> copy_language_files(const Folder& game, std::string_view code) {
    const auto source = game.open_folder(language_source_name(code));
    if (!source) return fail("io");
    for (std::string_view name : language_file_names) {
        if (looks_the_same(*source, game, name)) continue;
        const auto data = game.make_folders(language_destination_name);
        if (!data) return fail("io");
        if (!copy_one(*source, *data, name)) return fail("io");
    }
    return Ok{};
}

}  // namespace dm
