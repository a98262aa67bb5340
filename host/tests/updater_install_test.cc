/*
 * Checks how an update package is recognised, unpacked and turned into an installer command line,
 * and how the running program is replaced and restarted. Most tests build their package in memory
 * with fake_elf or make_zip, pass the bytes to the function under test and compare the result or
 * the error text. Tests that look for leftover folders redirect the temporary folder through
 * PrivateTmp before the first call. Steps that would spoil the test process, such as a file size
 * limit, a blocked signal or a successful exec, run in the child of an exit test, and the parent
 * then inspects the files left on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/updater/archive.h"
#include "core/updater/installer.h"
#include "platform/install.h"
#include "support/test_support.h"

namespace kinora::updater {
namespace {
namespace fs = std::filesystem;

using test::slurp;
using test::spit;

// A 64-byte ELF header for this machine (enough for format checks).
std::string fake_elf(uint16_t type = 2, uint16_t machine = 62, char elf_class = 2) {
  // Bytes that are not set below stay zero. The fixed length of 64 is what makes
  // fake_elf().substr(0, 40) a header that is cut short.
  std::string h(64, '\0');
  // The literal is split because a hex escape takes in every hex digit that follows it, so the E
  // of ELF would become part of the escape.
  h.replace(0, 4,
            "\x7f"
            "ELF");
  h[4] = elf_class;
  h[5] = 1;
  h[6] = 1;
  // The field is 16 bits wide with the low byte first. Its high byte stays zero, so this helper
  // can only express types up to 255.
  h[16] = static_cast<char>(type);
  // Both bytes are stored, low byte first: 183 becomes 0xB7 then 0x00.
  h[18] = static_cast<char>(machine & 0xff);
  h[19] = static_cast<char>(machine >> 8);
  return h + "rest of the program";
}

// One archive member. The data is ignored when directory is set, and unix_mode carries the file
// type bits as well as the permissions, as in 0120777 for a symbolic link.
struct ZipEntry {
  std::string name;
  std::string data;
  bool directory = false;
  uint32_t unix_mode = 0;  // 0: leave libzip's default
};

// Writes a ZIP with exactly the names given (libzip does not clean them up).
std::string make_zip(const std::vector<ZipEntry>& entries) {
  // The archive has to pass through a real file. Its bytes are read back for the return value
  // before this folder goes out of scope.
  test::TempDir scratch("kinora-zip-");
  fs::path path = scratch.path() / "archive.zip";
  int error = 0;
  // libzip takes UTF-8 file names on every system.
  zip_t* z = zip_open(reinterpret_cast<const char*>(path.u8string().c_str()),
                      ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (e.directory) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 tells libzip not to free the buffer. It does not copy it either and
      // reads it during zip_close, so the entries must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    // libzip reports a failed add with a negative index, and its reason is read from the archive
    // handle.
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(z);
    if (e.unix_mode) {
      // ZIP keeps the Unix mode in the upper 16 bits of the external attributes, hence the shift.
      // The attributes must also be marked as Unix ones for a reader to take them as a mode.
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       e.unix_mode << 16);
    }
  }
  // libzip writes the archive only on closing, so slurp has to come after this call.
  EXPECT_EQ(zip_close(z), 0);
  return slurp(path);
}

// A temporary folder removed at the end of the test.
struct TempDir : test::TempDir {
  // Hides the base class name inside this namespace, so tests can declare a folder without giving
  // a prefix.
  TempDir() : test::TempDir("kinora-updater-test-") {}
};

// Points the system's temporary folder at a private one for one test, so
// leftovers can be seen even while other tests run.
struct PrivateTmp {
  // Must be declared before env. Members are built in this order, and env needs the path; on the
  // way out env ends first, so the variable does not outlive the folder it names.
  test::TempDir dir{"kinora-updater-tmp-"};
  test::ScopedEnv env{test::kTempDirVariable, dir.path().string()};
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Looks at direct children only and in no fixed order, which is enough for the callers, who
    // expect an empty list.
    for (const auto& e : fs::directory_iterator(dir.path()))
      out.push_back(e.path().filename().string());
    return out;
  }
};

TEST(UpdaterInstall, DetectsFormatsByLeadingBytes) {
  struct Case {
    std::string bytes;
    ContentFormat format;
  };
  // Strings with NUL bytes that matter are given a length, because a string built from a plain
  // literal ends at its first NUL. The "MZ" case has none and therefore holds just three bytes,
  // which still suffice. The two MSI cases show that the whole 8-byte signature is needed, as 7
  // bytes of it are unknown.
  const Case cases[] = {
      {std::string("PK\x03\x04rest", 8), ContentFormat::zip},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), ContentFormat::zip},  // empty archive
      {"MZ\x90\x00rest", ContentFormat::pe},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), ContentFormat::msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), ContentFormat::unknown},  // cut short
      {fake_elf(), ContentFormat::elf},
      {"M", ContentFormat::unknown},
      {"PK", ContentFormat::unknown},
      {"", ContentFormat::unknown},
      {"#!/bin/sh\n", ContentFormat::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_format(c.bytes), c.format) << c.bytes;

  // Having the ELF signature is not enough here: type, machine, class and header length are varied
  // one at a time, and one wrong value is enough for a refusal.
  EXPECT_TRUE(is_native_elf_executable(fake_elf(2)));
  EXPECT_TRUE(is_native_elf_executable(fake_elf(3)));          // position-independent
  EXPECT_FALSE(is_native_elf_executable(fake_elf(1)));         // relocatable object
  EXPECT_FALSE(is_native_elf_executable(fake_elf(2, 183)));    // another instruction set
  EXPECT_FALSE(is_native_elf_executable(fake_elf(2, 62, 1)));  // 32-bit
  EXPECT_FALSE(is_native_elf_executable(fake_elf().substr(0, 40)));
  // The test program itself serves as a real executable, so the checks are not proved against
  // hand-made headers alone.
  auto self = platform::running_executable();
  ASSERT_TRUE(self) << self.error();
#if defined(_WIN32)
  EXPECT_EQ(detect_format(slurp(*self)), ContentFormat::pe);
  EXPECT_FALSE(is_native_elf_executable(slurp(*self)));
#else
  EXPECT_TRUE(is_native_elf_executable(slurp(*self)));
#endif
}

TEST(UpdaterInstall, EntryNamesThatEscapeAreRefused) {
  // The list is the same on every system, so drive letters, backslashes and stream names are
  // refused on Linux too. "a/.." is refused although it would only lead back to the extraction
  // folder itself.
  const char* refused[] = {"../evil",
                           "a/../../evil",
                           "a/..",
                           "..\\evil",
                           "a\\..\\..\\x",
                           "/etc/passwd",
                           "\\windows\\x",
                           "C:/x",
                           "c:x",
                           "file.txt:stream",
                           ""};
  for (const char* name : refused) EXPECT_FALSE(safe_entry_path(name)) << name;
  // A backslash counts as a separator and a "." part is dropped. The fallback value turns a
  // refusal into a plain mismatch.
  EXPECT_EQ(safe_entry_path("a/./b\\c.exe").value_or(""), fs::path("a/b/c.exe"));
  // Two dots inside a longer name are ordinary characters; only a part that is exactly ".."
  // climbs.
  EXPECT_EQ(safe_entry_path("a..b/..c").value_or(""), fs::path("a..b/..c"));
  // An empty path is a valid result here, meaning the extraction folder itself, so the fallback is
  // "x" to tell it from a refusal.
  EXPECT_EQ(safe_entry_path("./").value_or("x"), fs::path());
}

TEST(UpdaterInstall, ExtractsAnArchive) {
  TempDir dir;
  auto ok = extract_zip(make_zip({{"setup.exe", "MZ installer"},
                                  {"docs/", "", true},
                                  {"docs/readme.txt", "hello"},
                                  {"deep/er/file", "x"}}),
                        dir.path());
  ASSERT_TRUE(ok) << ok.error();
  // The list includes nested paths. "deep" and "deep/er" have no entries of their own in the
  // archive, so extraction has to create missing parents.
  EXPECT_THAT(dir.names(), ::testing::ElementsAre("deep", "deep/er", "deep/er/file", "docs",
                                                  "docs/readme.txt", "setup.exe"));
  EXPECT_EQ(slurp(dir.path() / "docs/readme.txt"), "hello");
}

TEST(UpdaterInstall, ArchivesThatEscapeAreRefusedBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* error;
  };
  // Each archive starts with a harmless file, so checking entries one by one while writing would
  // leave ok.txt behind. The last two cases have harmless names and must be refused by their Unix
  // mode: 0120777 is a link and 0020666 a character device.
  const Case cases[] = {
      {"parent path",
       {{"ok.txt", "fine"}, {"../escaped.txt", "bad"}},
       "the archive entry \"../escaped.txt\" would be written outside the extraction folder"},
      {"nested parent path",
       {{"ok.txt", "fine"}, {"sub/../../escaped.txt", "bad"}},
       "would be written outside the extraction folder"},
      {"absolute path",
       {{"ok.txt", "fine"}, {"/tmp/escaped.txt", "bad"}},
       "the archive entry \"/tmp/escaped.txt\" has an absolute path"},
      {"symbolic link",
       {{"ok.txt", "fine"}, {"link", "/etc", false, 0120777}},
       "the archive entry \"link\" is a symbolic link"},
      {"device",
       {{"ok.txt", "fine"}, {"dev", "", false, 0020666}},
       "the archive entry \"dev\" is not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = extract_zip(make_zip(c.entries), dir.path());
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error(), ::testing::HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(dir.names().empty()) << c.name;  // not even the harmless first entry
  }
  // This is the very path named by the absolute entry where the temporary folder is /tmp.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escaped.txt"));

  TempDir dir;
  // The leading bytes are those of a ZIP, but no archive directory follows, so the failure comes
  // from opening it. Only the prefix of the message is fixed.
  auto r = extract_zip("PK\x03\x04 but not really an archive", dir.path());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("could not read the archive: "));
}

TEST(UpdaterInstall, InstallerArgumentsForEveryMode) {
  // The space in the path would split it into two arguments if the MSI command line left it
  // unquoted.
  const fs::path pkg = "C:\\Users\\A B\\Temp\\kinora-0.6.0-installer.msi";
  struct Case {
    InstallerKind kind;
    InstallMode mode;
    std::vector<std::string> start_args;
    std::vector<std::string> expected;
  };
  // For NSIS, /ARGS comes last because what follows it belongs to the restarted program, each
  // argument quoted on its own. For MSI, the arguments are joined into one property value and each
  // quote in it is doubled: b c is first quoted as "b c" and then written as ""b c"" inside the
  // outer quotes. Without arguments the property is still passed, with an empty value.
  const Case cases[] = {
      {InstallerKind::nsis, InstallMode::passive, {}, {"/P", "/R", "/UPDATE", "/ARGS"}},
      {InstallerKind::nsis, InstallMode::quiet, {}, {"/S", "/R", "/UPDATE", "/ARGS"}},
      {InstallerKind::nsis, InstallMode::basic_ui, {}, {"/UPDATE", "/ARGS"}},
      {InstallerKind::nsis,
       InstallMode::passive,
       {"knra://anime?id=5", "two words", ""},
       {"/P", "/R", "/UPDATE", "/ARGS", "knra://anime?id=5", "\"two words\"", "\"\""}},
      {InstallerKind::msi,
       InstallMode::passive,
       {},
       {"/i", "\"" + pkg.string() + "\"", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
        "LAUNCHAPPARGS=\"\""}},
      {InstallerKind::msi,
       InstallMode::quiet,
       {},
       {"/i", "\"" + pkg.string() + "\"", "/quiet", "/promptrestart", "AUTOLAUNCHAPP=True",
        "LAUNCHAPPARGS=\"\""}},
      {InstallerKind::msi,
       InstallMode::basic_ui,
       {"a", "b c", "say \"hi\""},
       {"/i", "\"" + pkg.string() + "\"", "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True",
        "LAUNCHAPPARGS=\"a \"\"b c\"\" \"\"say \\\"\"hi\\\"\"\"\"\""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installer_arguments(c.kind, c.mode, pkg, c.start_args), c.expected);
  }
}

TEST(UpdaterInstall, QuotesWindowsArguments) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  // Windows programs take a backslash literally unless a quote follows the run of backslashes. In
  // the last case the one backslash before the quote is doubled and the quote gets one of its own,
  // which makes three. An empty argument needs quotes, or it would vanish from the command line.
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},              // no space: backslashes stay as they are
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // before the closing quote they double
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

TEST(UpdaterInstall, PreparesTheWindowsInstallerFile) {
  // Has to be in place before the first preparation, so that the folders made by it show up in the
  // final check.
  PrivateTmp tmp;
  EXPECT_EQ(installer_file_name("kinora", "0.6.0", InstallerKind::nsis),
            "kinora-0.6.0-installer.exe");
  EXPECT_EQ(installer_file_name("kinora", "0.6.0", InstallerKind::msi),
            "kinora-0.6.0-installer.msi");
  // Without a Windows folder only the bare program name is left; with one, the full path into
  // System32 is built.
  EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msiexec_path("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");

  auto nsis = prepare_windows_installer("MZ an installer", "kinora", "0.6.0", InstallMode::passive,
                                        {}, std::nullopt);
  ASSERT_TRUE(nsis) << nsis.error();
  EXPECT_EQ(nsis->installer.filename(), "kinora-0.6.0-installer.exe");
  EXPECT_TRUE(
      nsis->installer.parent_path().filename().string().starts_with("kinora-0.6.0-updater-"));
  EXPECT_EQ(slurp(nsis->installer), "MZ an installer");
  // An NSIS installer is the program to start, while an MSI package below is started through
  // msiexec and appears in the parameters.
  EXPECT_EQ(nsis->file, nsis->installer.string());
  EXPECT_EQ(nsis->parameters, "/P /R /UPDATE /ARGS");
  // A successful preparation hands its folder over to the caller. It is removed here, since it
  // would otherwise count as a leftover at the end.
  fs::remove_all(nsis->installer.parent_path());

  // The length 16 is the 8-byte signature plus the 8 characters of " package".
  std::string msi_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package", 16);
  auto msi = prepare_windows_installer(msi_bytes, "kinora", "0.6.0", InstallMode::passive, {"x"},
                                       "C:\\Windows");
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(msi->installer.filename(), "kinora-0.6.0-installer.msi");
  EXPECT_EQ(msi->file, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi->parameters,
            "/i \"" + msi->installer.string() +
                "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"x\"");
  fs::remove_all(msi->installer.parent_path());

  // In an archive only the top level counts.
  auto zipped = prepare_windows_installer(
      make_zip({{"nested/other.exe", "MZ nested"}, {"notes.txt", "n"}, {"Setup.MSI", msi_bytes}}),
      "kinora", "0.6.0", InstallMode::quiet, {}, std::nullopt);
  ASSERT_TRUE(zipped) << zipped.error();
  // The file keeps its name from the archive instead of getting the usual installer name, and its
  // upper-case extension is still recognised as MSI.
  EXPECT_EQ(zipped->installer.filename(), "Setup.MSI");
  EXPECT_EQ(zipped->kind, InstallerKind::msi);
  fs::remove_all(zipped->installer.parent_path());

  struct Bad {
    std::string bytes;
    const char* error;
  };
  // An ELF program is refused here on every system, since this function prepares Windows
  // installers only. The archive cases fail later than the first two: one has no installer at its
  // top level, the other is refused for an entry name even though its setup.exe would fit.
  const Bad bad[] = {
      {"just text", "invalid updater binary format"},
      {fake_elf(), "invalid updater binary format"},
      {make_zip({{"nested/setup.exe", "MZ"}, {"readme.txt", "r"}}),
       "binary for the current target not found in the archive"},
      {make_zip({{"setup.exe", "MZ"}, {"../x", "r"}}),
       "the archive entry \"../x\" would be written outside the extraction folder"},
  };
  for (const auto& b : bad) {
    auto r = prepare_windows_installer(b.bytes, "kinora", "0.6.0", InstallMode::passive, {},
                                       std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.error);
  }
  // A failed preparation leaves no folder behind.
  EXPECT_THAT(tmp.names(), ::testing::IsEmpty());
}

TEST(UpdaterInstall, PicksTheLinuxExecutable) {
  PrivateTmp tmp;
  auto plain = select_linux_executable(fake_elf(), "kinora", "0.6.0");
  ASSERT_TRUE(plain) << plain.error();
  // The result is the program's bytes and not a path, so nothing on disk has to outlive the call.
  EXPECT_EQ(*plain, fake_elf());

  auto zipped = select_linux_executable(
      make_zip({{"README", "r"}, {"lib/helper", fake_elf()}, {"kinora", fake_elf(3)}}), "kinora",
      "0.6.0");
  ASSERT_TRUE(zipped) << zipped.error();
  // The two executables differ in their type byte, so this comparison shows that the top-level one
  // was picked and not lib/helper.
  EXPECT_EQ(*zipped, fake_elf(3));

  struct Bad {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // A wrong machine has its own message, apart from data that is no ELF file at all. With two
  // fitting executables the choice is refused, even though one of them bears the program's name.
  const Bad bad[] = {
      {"text", "#!/bin/sh\necho hi\n", "invalid updater binary format"},
      {"Windows installer", "MZ installer", "invalid updater binary format"},
      {"other machine", fake_elf(2, 183), "the update executable is not built for this platform"},
      {"archive without one", make_zip({{"README", "r"}, {"sub/kinora", fake_elf()}}),
       "binary for the current target not found in the archive"},
      {"archive with two", make_zip({{"kinora", fake_elf()}, {"kinora-old", fake_elf()}}),
       "the archive holds more than one executable for this platform"},
      {"archive that escapes", make_zip({{"../kinora", fake_elf()}}),
       "would be written outside the extraction folder"},
  };
  for (const auto& b : bad) {
    auto r = select_linux_executable(b.bytes, "kinora", "0.6.0");
    ASSERT_FALSE(r) << b.name;
    EXPECT_THAT(r.error(), ::testing::HasSubstr(b.error)) << b.name;
  }
  // The extraction folders are gone again.
  EXPECT_THAT(tmp.names(), ::testing::IsEmpty());
}

TEST(UpdaterInstall, ReplacesAnExecutableAtomically) {
  TempDir dir;
  fs::path target = dir.path() / "kinora";
  spit(target, "old version");
  // Starts without execute permission, so the 0755 expected below has to come from the replacement
  // and cannot be left over from the old file.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  auto ok = platform::replace_executable(target, "new version");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(slurp(target), "new version");
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask keeps the permission and special bits and drops the file type, which st_mode also
  // holds.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
  EXPECT_THAT(dir.names(), ::testing::ElementsAre("kinora"));  // no temporary file left

  // A target that cannot be replaced stays as it was.
  fs::create_directory(dir.path() / "busy");
  // A file cannot take the place of a folder that has content. The file inside shows later that
  // nothing was cleared away to make room.
  spit(dir.path() / "busy" / "inside", "x");
  auto refused = platform::replace_executable(dir.path() / "busy", "new version");
  ASSERT_FALSE(refused);
  // The number and text differ between systems, so only the common part of the message is checked.
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("(os error"));
  EXPECT_EQ(slurp(dir.path() / "busy" / "inside"), "x");
  EXPECT_THAT(dir.names(), ::testing::ElementsAre("busy", "busy/inside", "kinora"));

  // The missing parent folder is not created; the call fails with the system's own error, which is
  // 3 on Windows and 2 elsewhere.
  auto no_folder = platform::replace_executable(dir.path() / "missing" / "kinora", "x");
  ASSERT_FALSE(no_folder);
#if defined(_WIN32)
  EXPECT_THAT(no_folder.error(), ::testing::HasSubstr("(os error 3)"));
#else
  EXPECT_THAT(no_folder.error(), ::testing::HasSubstr("No such file or directory (os error 2)"));
#endif
}

#if !defined(_WIN32)
// POSIX only: a file size limit, signal masks and exec. Windows's restart
// and hand-over are tested in windows/update_hand_over_win_test.cc.

// Runs in a child process: a write that fails half-way (file size limit)
// must leave the target alone.
[[noreturn]] void replace_under_size_limit(const fs::path& target) {
  // By default this signal ends the process when a write passes the limit. Once it is ignored, the
  // write fails with "File too large" and the error path can run.
  std::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limit are both 100 bytes, so the 1000 bytes written below cannot fit.
  rlimit limit{100, 100};
  setrlimit(RLIMIT_FSIZE, &limit);
  auto r = platform::replace_executable(target, std::string(1000, 'n'));
  // The exit code carries the result to the parent: 1 for an unexpected success, 2 for some other
  // error, 3 for the expected one. _Exit skips exit handlers and static destructors in the child.
  std::_Exit(r ? 1 : (r.error().find("File too large") != std::string::npos ? 3 : 2));
}

TEST(UpdaterInstall, FailedWriteLeavesTheTargetAlone) {
  TempDir dir;
  fs::path target = dir.path() / "kinora";
  spit(target, "old version");
  // The limit is set in the child only; an ordinary process could not raise its hard limit again
  // afterwards.
  EXPECT_EXIT(replace_under_size_limit(target), ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(slurp(target), "old version");
  EXPECT_THAT(dir.names(), ::testing::ElementsAre("kinora"));
}

TEST(UpdaterInstall, ReexecRunsTheProgramWithTheArguments) {
  TempDir dir;
  fs::path script = dir.path() / "prog";
  fs::path out = dir.path() / "out";
  // Prints the program name and each argument with a bar after it, so empty arguments and spaces
  // stay visible. The exit code 7 shows that the script really took the place of the child.
  spit(script, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$KINORA_TEST_OUT\"\nexit 7\n");
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("KINORA_TEST_OUT", out.c_str(), 1);
  EXPECT_EXIT(platform::reexec(script, {script.string(), "a b", "", "--flag"}),
              ::testing::ExitedWithCode(7), "");
  ::unsetenv("KINORA_TEST_OUT");
  // The empty argument appears as two bars in a row. The output path reaches the script through
  // the environment, so this also shows that the environment is passed on.
  EXPECT_EQ(slurp(out), script.string() + "|a b||--flag|");

  // reexec returns only when it fails, and then with the error text, so this call can run in the
  // test process itself.
  auto missing = platform::reexec(dir.path() / "nothing", {"nothing"});
  EXPECT_EQ(missing, "No such file or directory (os error 2)");
}

// A worker thread may block signals; the restarted program must not inherit
// that. grep reports its own mask (a shell would clear it at start).
[[noreturn]] void reexec_with_blocked_signal(const fs::path& out) {
  // Becomes standard output on the next line. That descriptor stays open across exec, so the
  // output of grep ends up in this file.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 1);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  // A signal mask survives exec unless it is reset. SIGUSR1 is signal 10 on x86-64 Linux, so a
  // mask left in place would be reported as 0000000000000200.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  platform::reexec("/bin/grep", {"grep", "SigBlk", "/proc/self/status"});
  // Reached only if reexec failed. The code 99 cannot be mistaken for the 0 that grep returns for
  // a match.
  std::_Exit(99);
}

TEST(UpdaterInstall, ReexecStartsWithNoBlockedSignals) {
  TempDir dir;
  EXPECT_EXIT(reexec_with_blocked_signal(dir.path() / "out"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp(dir.path() / "out"), "SigBlk:\t0000000000000000\n");
}
#endif

}  // namespace
}  // namespace kinora::updater
