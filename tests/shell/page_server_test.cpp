/*
 * Tests the embedded page files and how serve_page answers a path. page_files() supplies the
 * compressed entries, the injected shell scripts and their hashes; build_context turns them into
 * the AppContext that serve_page reads, and each test builds a fresh one through context(). The
 * checks cover decompression and its failures, the content policy built from the script hashes,
 * content types by extension, and that an unknown path gets the entry page and nothing from disk.
 * policy_hash works each hash out again from the script bytes, so the policy is checked against
 * the scripts themselves.
 */
#include "shell/page_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace dm {
namespace {

// Builds a policy source expression: the SHA-256 of the text, base64-encoded and wrapped as
// 'sha256-…'. A 32-byte digest encodes to 44 characters, well inside the 64-byte buffer.
// EVP_EncodeBlock also writes a terminating NUL, and its return value leaves that NUL out, so
// resizing to it drops the NUL and the spare bytes.
std::string policy_hash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    std::string b64(64, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, len)));
    return "'sha256-" + b64 + "'";
}

// Every test starts from a freshly built context. value() assumes that building from the embedded
// files succeeds.
AppContext context() { return build_context(page_files()).value(); }

TEST(PageFiles, EveryEntryDecompressesToItsPlainSize) {
    const auto& files = page_files();
    // At least three embedded files. Each path must be absolute, and each stream must inflate to
    // exactly the size recorded for it.
    ASSERT_GE(files.files.size(), 3u);
    for (const auto& f : files.files) {
        EXPECT_EQ(f.path.front(), '/');
        auto plain = decompress(f);
        ASSERT_TRUE(plain.ok()) << f.path;
        EXPECT_EQ(plain->size(), f.plain_size) << f.path;
    }
    // Lookup is exact: no leading slash is added and no letter case is folded.
    EXPECT_NE(files.find("/index.html"), nullptr);
    EXPECT_EQ(files.find("index.html"), nullptr);
    EXPECT_EQ(files.find("/INDEX.HTML"), nullptr);
}

TEST(PageFiles, BrokenStreamIsAFailureNotAPage) {
    const PageFile& real = *page_files().find("/index.html");
    // Keeps only the first half of the stored bytes. A cut stream must fail rather than yield a
    // partial page.
    PageFile truncated{real.path, real.stored.first(real.stored.size() / 2), real.plain_size};
    EXPECT_FALSE(decompress(truncated).ok());
    // Claims one byte less than the real output. decompress must check the inflated length against
    // plain_size, not just stop when it has read that many bytes.
    PageFile wrong_size{real.path, real.stored, real.plain_size - 1};
    EXPECT_FALSE(decompress(wrong_size).ok());
}

TEST(PageFiles, HashesAreThoseOfTheShellScripts) {
    const auto& files = page_files();
    // scripts and global_hashes are parallel: hash i belongs to script i.
    ASSERT_EQ(files.scripts.size(), files.global_hashes.size());
    ASSERT_FALSE(files.scripts.empty());
    for (size_t i = 0; i < files.scripts.size(); ++i)
        EXPECT_EQ(files.global_hashes[i], policy_hash(files.scripts[i].source)) << files.scripts[i].name;
    // hashes_for gives the entry page nothing of its own; the hashes in its policy, checked below,
    // are the global ones.
    EXPECT_TRUE(files.hashes_for("/index.html").empty());
}

TEST(PageServer, EntryPageCarriesThePolicyWithTheScriptHashes) {
    auto ctx = context();
    // The root, the explicit file and an empty path all resolve to the entry page.
    for (const char* path : {"/", "/index.html", ""}) {
        auto r = serve_page(ctx, path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.content_type, "text/html");
        EXPECT_NE(r.body.find("<div id=\"root\" data-first-screen="), std::string::npos);
        // The configured directives, then script-src with 'self' and the hash of each injected
        // script, worked out here from the scripts themselves.
        std::string expected =
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https://dunmarrow.orvane.tr; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'";
        // One hash per script, in the scripts' order, each after a single space.
        for (const auto& script : page_files().scripts) expected += " " + policy_hash(script.source);
        EXPECT_EQ(r.content_policy, expected);
    }
}

TEST(PageServer, EntryPageHoldsNoInlineScriptOrStyle) {
    auto r = serve_page(context(), "/index.html");
    // Visits every opening script tag. Each must load its code through src, and "</script>" must
    // follow its '>' at once, so no inline code can hide between them.
    for (size_t at = r.body.find("<script"); at != std::string::npos; at = r.body.find("<script", at + 1)) {
        auto end = r.body.find('>', at);
        EXPECT_NE(r.body.substr(at, end - at).find(" src="), std::string::npos);
        EXPECT_EQ(r.body.substr(end + 1, 9), "</script>");
    }
    EXPECT_EQ(r.body.find("<style"), std::string::npos);
    // The root holds the first screen as the views render it, their style attributes included.
    const auto root = r.body.find("<div id=\"root\"");
    ASSERT_NE(root, std::string::npos);
    // No style attribute may appear before the root div; attributes inside the root come from the
    // rendered views and are allowed.
    EXPECT_EQ(r.body.substr(0, root).find("style="), std::string::npos);
}

TEST(PageServer, ContentTypesFollowTheExtension) {
    auto ctx = context();
    const std::pair<const char*, const char*> served[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"},
        {".ttf", "font/ttf"}};
    // Every embedded file, served under its own path, must get the type its extension maps to and
    // its full plain size. It must carry a policy exactly when it is HTML.
    for (const auto& f : page_files().files) {
        auto r = serve_page(ctx, f.path);
        const auto ext = std::filesystem::path(std::string(f.path)).extension().string();
        auto type = std::find_if(std::begin(served), std::end(served), [&](const auto& e) { return ext == e.first; });
        ASSERT_NE(type, std::end(served)) << f.path << ": a page file of a kind the page does not have";
        EXPECT_EQ(r.content_type, type->second) << f.path;
        EXPECT_EQ(r.body.size(), f.plain_size) << f.path;
        EXPECT_EQ(r.content_policy.empty(), r.content_type != "text/html") << f.path;
    }
    // content_type_for on its own, including an unknown extension falling back to
    // application/octet-stream.
    const std::pair<const char*, const char*> types[] = {
        {"/a.html", "text/html"}, {"/a.js", "text/javascript"}, {"/a.css", "text/css"}, {"/a.svg", "image/svg+xml"},
        {"/a.ttf", "font/ttf"},   {"/a.bin", "application/octet-stream"}};
    for (const auto& [path, type] : types) EXPECT_EQ(content_type_for(path), type);
}

TEST(PageServer, MissingPathFallsBackToTheEntryPageWithoutTouchingTheDisk) {
    // A file by that name in the current folder must not be served.
    auto dir = std::filesystem::temp_directory_path() / ("dm-page-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "assets");
    std::ofstream(dir / "assets" / "secret.js") << "disk";
    auto cwd = std::filesystem::current_path();
    // Moving into the folder means a lookup relative to the working directory would find
    // assets/secret.js on disk.
    std::filesystem::current_path(dir);
    auto r = serve_page(context(), "/assets/secret.js");
    auto escape = serve_page(context(), "/../../../../etc/passwd");
    // The working directory is restored and the folder removed before any check, so a failed check
    // cannot leave later tests in a deleted directory.
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_EQ(r.body.find("disk"), std::string::npos);
    EXPECT_NE(r.body.find("<div id=\"root\" data-first-screen="), std::string::npos);
    EXPECT_EQ(escape.content_type, "text/html");
    // A path that climbs out of the root also gets the entry page, with none of the system file's
    // text in it.
    EXPECT_EQ(escape.body.find("root:"), std::string::npos);
}

}  // namespace
}  // namespace dm
