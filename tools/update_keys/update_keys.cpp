// Developer tool: makes the launcher's update signing key pair. The public half, as the Base64
// text of a two-line minisign public-key file, goes into the built-in configuration; the secret
// half is written to a file outside the repository and never committed.
//
//   update_keys generate ~/.config/dunmarrow/update-signing.key
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string base64(const unsigned char* data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "generate") != 0) {
        std::fprintf(stderr, "usage: update_keys generate SECRET_KEY_FILE\n");
        return 2;
    }
    if (sodium_init() < 0) return 1;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], key_id[8];
    crypto_sign_keypair(pk, sk);
    randombytes_buf(key_id, sizeof key_id);

    // "Ed", the key id (little-endian), the key: the payload of a minisign key line.
    unsigned char pub_line[2 + 8 + crypto_sign_PUBLICKEYBYTES] = {'E', 'd'};
    std::memcpy(pub_line + 2, key_id, 8);
    std::memcpy(pub_line + 10, pk, sizeof pk);
    unsigned char sec_line[2 + 8 + crypto_sign_SECRETKEYBYTES] = {'E', 'd'};
    std::memcpy(sec_line + 2, key_id, 8);
    std::memcpy(sec_line + 10, sk, sizeof sk);

    char id_hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(id_hex + 2 * i, 3, "%02X", key_id[7 - i]);
    std::string pub_file = "untrusted comment: minisign public key: " + std::string(id_hex) + "\n" +
                           base64(pub_line, sizeof pub_line) + "\n";

    std::ofstream secret(argv[2], std::ios::binary | std::ios::trunc);
    secret << "untrusted comment: Dunmarrow update signing secret key " << id_hex << "\n"
           << base64(sec_line, sizeof sec_line) << "\n";
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(sec_line, sizeof sec_line);
    if (!secret) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s\n", base64(reinterpret_cast<const unsigned char*>(pub_file.data()), pub_file.size()).c_str());
    return 0;
}
