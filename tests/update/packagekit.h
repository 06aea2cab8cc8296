#pragma once
// Component packages made at test time: gzip-compressed tar archives written with
// libarchive (so that entries no tar command would write can be made) and detached
// Ed25519 signatures from a key pair made for the test.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph::test {

struct TarEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
    std::string name;
    Kind kind = Kind::File;
    std::string data;  // File: the contents
    std::string link;  // Symlink, Hardlink: the target
    int mode = 0644;
};

inline TarEntry fileEntry(std::string name, std::string data, int mode = 0644) {
    return {std::move(name), TarEntry::Kind::File, std::move(data), {}, mode};
}

/// A folder, link, device or FIFO entry; `link` is a link's target.
inline TarEntry specialEntry(std::string name, TarEntry::Kind kind, std::string link = {},
                             int mode = 0755) {
    return {std::move(name), kind, {}, std::move(link), mode};
}

/// The bytes of a .tar.gz holding `entries` in order.
inline std::string makeTarGz(const std::vector<TarEntry>& entries) {
    struct Deleter {
        void operator()(archive* a) const { archive_write_free(a); }
    };
    std::unique_ptr<archive, Deleter> out(archive_write_new());
    archive_write_add_filter_gzip(out.get());
    archive_write_set_format_pax_restricted(out.get());
    std::vector<char> buffer(8 << 20);
    size_t used = 0;
    if (archive_write_open_memory(out.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_open_memory");
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
                break;
            case TarEntry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.link.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.link.c_str());
                break;
            case TarEntry::Kind::CharDevice:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                archive_entry_set_rdev(entry.get(), makedev(1, 3));
                break;
            case TarEntry::Kind::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(out.get()));
        if (!e.data.empty() && archive_write_data(out.get(), e.data.data(), e.data.size()) < 0)
            throw std::runtime_error(archive_error_string(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_close");
    return std::string(buffer.data(), used);
}

/// An Ed25519 key pair made for one test.
class TestKeyPair {
  public:
    TestKeyPair() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_sign_keypair(public_.data(), secret_.data());
    }
    std::string publicKeyBase64() const {
        std::array<char, 64> text{};
        sodium_bin2base64(text.data(), text.size(), public_.data(), public_.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        return text.data();
    }
    /// The 64-byte detached signature of `message`.
    std::string sign(std::string_view message) const {
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_.data());
        return signature;
    }

  private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

/// Bytes that do not compress, so that a package has a size worth a progress bar.
inline std::string noise(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

/// A stand-in for the decoder program: a shell script that says who it is.
inline std::string standInProgram() { return "#!/bin/sh\necho stand-in \"$@\"\n"; }

}  // namespace sonomorph::test
