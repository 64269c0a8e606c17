#include "core/os/pending_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/dir_write.hpp"
#include "core/os/fs.hpp"

namespace kiv::os {

namespace {

constexpr std::size_t kEarlyWritebackPiece = std::size_t{4} << 20;

}  // namespace

std::expected<PendingFile, IoError> PendingFile::create(UniqueFd dir, std::string_view hint) {
    std::string temp;
    // 0666 so that the file ends with the permissions of one created in place.
    auto fd = create_temp_at(dir.get(), hint, 0666, temp);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return PendingFile(std::move(dir), std::move(*fd), std::move(temp));
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
    if (temp_.empty()) return;
    fd_.reset();
    ::unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
}

std::expected<void, IoError> PendingFile::write(std::string_view data) {
    if (!fd_) return std::unexpected(IoError::from_errno(EBADF));
    if (auto w = write_all(fd_.get(), data); !w) return w;
    if (data.size() >= kEarlyWritebackPiece) {
        // Only a hint: a failure here shows again, and is reported, at the flush.
        ::sync_file_range(fd_.get(), static_cast<off_t>(written_), static_cast<off_t>(data.size()),
                          SYNC_FILE_RANGE_WRITE);
    }
    written_ += data.size();
    return {};
}

std::expected<void, IoError> PendingFile::commit(std::string_view name) {
    if (has_nul(name)) {
        discard();
        return std::unexpected(nul_in_path_error());
    }
    if (!fd_) return std::unexpected(IoError::from_errno(EBADF));
    auto fail = [&](IoError err) -> std::expected<void, IoError> {
        discard();
        return std::unexpected(std::move(err));
    };
    if (::fsync(fd_.get()) != 0) return fail(IoError::from_errno(errno));
    if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), std::string(name).c_str()) != 0)
        return fail(IoError::from_errno(errno));
    temp_.clear();
    // The file stays open until its directory is flushed: it is the way to its file system when the
    // directory cannot be opened for the flush.
    if (auto synced = sync_dir(dir_.get(), fd_.get()); !synced) return synced;
    if (fd_.close_checked() != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace kiv::os
