/*
 * Turns a downloaded update into something that can be started: on Windows a file on disk plus its
 * command line, on Linux the bytes of the new executable. Both paths identify the content with
 * detect_format, and a guard deletes their temporary folder on early returns. The Windows path
 * finally hands its folder over to the installer, while the Linux path reads the executable into
 * memory and lets the folder go. Arguments are quoted one by one and joined afterwards. Deep links
 * are filtered from restart arguments by a separate step.
 */
#include "core/updater/installer.h"

#include <algorithm>
#include <cctype>

#include "core/updater/archive.h"

namespace kinora::updater {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotFound = "binary for the current target not found in the archive";
constexpr std::string_view kInvalidFormat = "invalid updater binary format";

// Adds no quoting, so each part must already be in its final command-line form.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

// A file named Setup.EXE gives ".exe", so the comparisons made by the caller need just one
// spelling.
std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Removes a temporary folder unless the installer still needs it.
struct TempDirGuard {
  // An empty path means there is nothing to delete.
  fs::path dir;
  void keep() { dir.clear(); }
  ~TempDirGuard() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

}  // namespace

std::string temp_dir_prefix(std::string_view product, std::string_view version) {
  return std::string(product) + "-" + std::string(version) + "-updater-";
}

std::string installer_file_name(std::string_view product, std::string_view version,
                                InstallerKind kind) {
  return std::string(product) + "-" + std::string(version) + "-installer" +
         (kind == InstallerKind::nsis ? ".exe" : ".msi");
}

std::string quote_windows_argument(std::string_view arg) {
  // An empty argument falls through to be quoted, because without quotes it would vanish from the
  // command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  // Backslashes are literal except before a quote, where they must be doubled.
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the pending backslashes and adds one that escapes the quote: a backslash and a
      // quote in the input become three backslashes and a quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<std::string> installer_arguments(InstallerKind kind, InstallMode mode,
                                             const fs::path& installer,
                                             const std::vector<std::string>& start_args) {
  std::vector<std::string> args;
  if (kind == InstallerKind::nsis) {
    // basic_ui adds no switch here, unlike in the MSI branch, where each mode has its own.
    switch (mode) {
      case InstallMode::basic_ui:
        break;
      case InstallMode::quiet:
        args = {"/S", "/R"};
        break;
      case InstallMode::passive:
        args = {"/P", "/R"};
        break;
    }
    args.push_back("/UPDATE");
    // The start arguments follow /ARGS as separate parts and close the list. A switch added after
    // them would end up among them.
    args.push_back("/ARGS");
    for (const auto& a : start_args) args.push_back(quote_windows_argument(a));
    return args;
  }
  // The quotes are added by hand because the path can contain spaces and join will not protect
  // them.
  args = {"/i", "\"" + installer.string() + "\""};
  switch (mode) {
    case InstallMode::basic_ui:
      args.push_back("/qb+");
      break;
    case InstallMode::quiet:
      args.push_back("/quiet");
      break;
    case InstallMode::passive:
      args.push_back("/passive");
      break;
  }
  args.push_back("/promptrestart");
  args.push_back("AUTOLAUNCHAPP=True");
  // Inside a property value a double quote is written twice.
  std::string value;
  for (const auto& a : start_args) {
    // Empty text reliably means that this is the first argument, since even an empty argument is
    // quoted to two characters.
    if (!value.empty()) value += ' ';
    value += quote_windows_argument(a);
  }
  std::string escaped;
  // The single argument a b is first quoted to "a b", then doubled to ""a b"", and ends up as
  // LAUNCHAPPARGS="""a b""".
  for (char c : value) {
    escaped += c;
    if (c == '"') escaped += '"';
  }
  args.push_back("LAUNCHAPPARGS=\"" + escaped + "\"");
  return args;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
  // Without a system root, the bare name is left for whoever starts it to resolve.
  if (!system_root || system_root->empty()) return "msiexec.exe";
  return *system_root + "\\System32\\msiexec.exe";
}

std::expected<InstallerLaunch, std::string> prepare_windows_installer(
    std::string_view bytes, std::string_view product, std::string_view version, InstallMode mode,
    const std::vector<std::string>& start_args, const std::optional<std::string>& system_root) {
  ContentFormat format = detect_format(bytes);
  // An ELF file is recognised but refused just like unknown content, before any folder is created.
  if (format != ContentFormat::zip && format != ContentFormat::pe && format != ContentFormat::msi) {
    return std::unexpected(std::string(kInvalidFormat));
  }
  auto dir = make_temp_dir(temp_dir_prefix(product, version));
  if (!dir) return std::unexpected(dir.error());
  TempDirGuard guard{*dir};

  InstallerLaunch launch;
  if (format == ContentFormat::zip) {
    if (auto ok = extract_zip(bytes, *dir); !ok) return std::unexpected(ok.error());
    std::error_code ec;
    bool found = false;
    // Subfolders are not searched, and the first match in listing order is taken. The extension,
    // not the content, decides the kind.
    for (const auto& entry : fs::directory_iterator(*dir, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      std::string ext = lower_extension(entry.path());
      if (ext == ".exe" || ext == ".msi") {
        launch.installer = entry.path();
        launch.kind = ext == ".exe" ? InstallerKind::nsis : InstallerKind::msi;
        found = true;
        break;
      }
    }
    if (!found) return std::unexpected(std::string(kNotFound));
  } else {
    launch.kind = format == ContentFormat::pe ? InstallerKind::nsis : InstallerKind::msi;
    launch.installer = *dir / installer_file_name(product, version, launch.kind);
    if (auto ok = write_new_file(launch.installer, bytes); !ok) return std::unexpected(ok.error());
  }
  // An MSI package is not started itself: msiexec is, and the package path is passed among its
  // parameters.
  launch.file =
      launch.kind == InstallerKind::nsis ? launch.installer.string() : msiexec_path(system_root);
  launch.parameters = join(installer_arguments(launch.kind, mode, launch.installer, start_args));
  // The installer runs after we are gone: its folder stays.
  guard.keep();
  return launch;
}

std::expected<std::string, std::string> select_linux_executable(std::string_view bytes,
                                                                std::string_view product,
                                                                std::string_view version) {
  switch (detect_format(bytes)) {
    case ContentFormat::elf:
      if (!is_native_elf_executable(bytes)) {
        return std::unexpected("the update executable is not built for this platform");
      }
      return std::string(bytes);
    case ContentFormat::zip:
      break;
    default:
      return std::unexpected(std::string(kInvalidFormat));
  }
  auto dir = make_temp_dir(temp_dir_prefix(product, version));
  if (!dir) return std::unexpected(dir.error());
  // The result is a copy in memory, so the folder can be deleted on every way out, success
  // included.
  TempDirGuard guard{*dir};
  if (auto ok = extract_zip(bytes, *dir); !ok) return std::unexpected(ok.error());
  // The listing order of a Linux folder is arbitrary, so there must be no choice to make.
  std::optional<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    auto content = read_file(entry.path());
    if (!content) return std::unexpected(content.error());
    // The content decides, whatever the file is called, so a text file or a build for another
    // machine does not count as a second match.
    if (!is_native_elf_executable(*content)) continue;
    if (found)
      return std::unexpected("the archive holds more than one executable for this platform");
    found = std::move(*content);
  }
  // A folder that cannot be opened gives a loop with no rounds; without this test that would be
  // reported as a missing binary.
  if (ec) return std::unexpected("could not list the extracted archive: " + ec.message());
  if (!found) return std::unexpected(std::string(kNotFound));
  return std::move(*found);
}

bool is_scheme_link(std::string_view arg, std::string_view scheme) {
  // The length test comes first so that the index of the colon is valid. For the scheme knra, a
  // bare "knra:" passes and "knrax:" does not.
  if (scheme.empty() || arg.size() <= scheme.size() || arg[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(arg[i]) != lower(scheme[i])) return false;
  }
  return true;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& argv,
                                           std::string_view scheme) {
  std::vector<std::string> out;
  for (size_t i = 0; i < argv.size(); ++i) {
    // The first element is kept whatever it looks like, as it is the program path. A caller that
    // needs just the start arguments has to drop it.
    if (i > 0 && is_scheme_link(argv[i], scheme)) continue;
    out.push_back(argv[i]);
  }
  return out;
}

}  // namespace kinora::updater
