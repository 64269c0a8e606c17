// Manifests in files and YAML texts. Writing goes through a temporary file beside the target that is renamed
// (or linked) into place, so a crash or a full disk leaves either the old manifest or the new one, never a
// torn file.
#include <string>

#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/manifest_yaml_read.hpp"
#include "core/os/beneath.hpp"
#include "core/os/fs.hpp"
#include "core/text/unicode.hpp"

namespace kiv::model {

// Renders the YAML text before touching the disk, so a record that cannot be written leaves the
// file system unchanged. A path holding a NUL byte is rejected next, then the parent directories
// are created. Only an error from the final write carries the path, decoded lossily for the
// message.
std::expected<void, KivError> Manifest::to_file(std::string_view path) const {
    auto text = to_yaml();
    if (!text) return std::unexpected(std::move(text.error()));
    if (os::has_nul(path)) return std::unexpected(KivError::io(os::nul_in_path_error()));
    if (auto r = os::create_dir_all(os::parent_of(path)); !r) return std::unexpected(KivError::io(std::move(r.error())));
    if (auto r = os::write_file_atomic(path, *text); !r)
        return std::unexpected(KivError::manifest_write(text::decode_lossy(path), std::move(r.error())));
    return {};
}

// Works like to_file, but every step goes through the tree handle with the relative path.
// CreateNew creates the file exclusively with mode 0666, so an existing file makes the write fail;
// the other mode replaces it atomically. The error names the tree's path joined with the relative
// one.
std::expected<void, KivError> Manifest::to_file_beneath(const os::RootDir& tree, std::string_view relative,
                                                        FileWrite mode) const {
    auto text = to_yaml();
    if (!text) return std::unexpected(std::move(text.error()));
    if (os::has_nul(relative)) return std::unexpected(KivError::io(os::nul_in_path_error()));
    if (auto r = tree.create_dir_all(os::parent_of(relative)); !r)
        return std::unexpected(KivError::io(std::move(r.error())));
    auto written = mode == FileWrite::CreateNew ? tree.create_file_exclusive(relative, *text, 0666)
                                                : tree.write_file_atomic(relative, *text);
    if (!written)
        return std::unexpected(
            KivError::manifest_write(text::decode_lossy(os::join(tree.path(), relative)), std::move(written.error())));
    return {};
}

namespace {

// A failed read becomes an I/O error. A text the YAML reader refuses becomes a parse error naming
// the path and carrying the reader's message.
std::expected<Manifest, KivError> parse_file_text(std::expected<std::string, os::IoError> text,
                                                  std::string_view path) {
    if (!text) return std::unexpected(KivError::io(std::move(text.error())));
    auto m = manifest_from_yaml_text(*text);
    if (!m) return std::unexpected(KivError::manifest_parse(text::decode_lossy(path), m.error().message()));
    return std::move(*m);
}

}  // namespace

std::expected<Manifest, KivError> Manifest::from_file(std::string_view path) {
    return parse_file_text(os::read_utf8_file(path), path);
}

std::expected<Manifest, KivError> Manifest::from_file_beneath(const os::RootDir& tree, std::string_view relative) {
    const std::string path = os::join(tree.path(), relative);
    // The bytes read through the tree are checked as UTF-8 against the joined path before they are
    // parsed, so the path in any error is the same one.
    return parse_file_text(os::checked_utf8(tree.read_file(relative), path), path);
}

std::expected<Manifest, KivError> Manifest::from_yaml(std::string_view text) {
    auto m = manifest_from_yaml_text(text);
    // No file is involved, so the parse error names "<string>" in place of a path.
    if (!m) return std::unexpected(KivError::manifest_parse("<string>", m.error().message()));
    return std::move(*m);
}

}  // namespace kiv::model
