// The update hand-over on Windows, for real: the installer is written to the
// temporary folder and started, and the process ends. A stand-in installer
// (kinora_win_fake_installer) reports how it was started. The hand-over ends
// its process, so it runs in a copy of this test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/updater/installer.h"
#include "platform/install.h"
#include "support/test_support.h"
#include "windows/win_test_support.h"

namespace kinora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;
using test::slurp;
using test::spit;

constexpr const wchar_t* kChildEnv = L"KINORA_TEST_HAND_OVER";
constexpr const char* kReportEnv = "KINORA_FAKE_INSTALLER_REPORT";

// Exit codes of the child.
constexpr DWORD kReturned = 3;
constexpr DWORD kBadPlan = 4;

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

// Started with kChildEnv naming a JSON file, this program hands over to the
// update it describes before any test runs. Should the hand-over return, its
// answer goes to the plan's "answer" file and the child exits with kReturned.
[[maybe_unused]] const bool kIsHandOverChild = [] {
  std::wstring plan_path = env(kChildEnv);
  if (plan_path.empty()) return false;
  nlohmann::json plan;
  try {
    std::ifstream in{fs::path(plan_path)};
    plan = nlohmann::json::parse(in);
  } catch (const std::exception&) {
    std::_Exit(kBadPlan);
  }
  std::string content = slurp(fs::path(widen(plan["content"].get<std::string>())));
  fs::path released(widen(plan["released"].get<std::string>()));
  platform::UpdateHandOver update;
  update.content = content;
  update.product_name = "kinora";
  update.version = "0.6.0";
  update.install_mode = InstallMode::passive;
  update.argv = plan["argv"].get<std::vector<std::string>>();
  update.release_for_exit = [released] { spit(released, "released"); };
  // Wine gives every new process its own SYSTEMROOT, so the child sets it.
  if (auto root = plan.value("system_root", std::string()); !root.empty()) {
    SetEnvironmentVariableW(L"SYSTEMROOT", widen(root).c_str());
    _putenv_s("SYSTEMROOT", root.c_str());
  }
  bool wanted = plan["still_wanted"].get<bool>();
  update.still_wanted = [wanted] { return wanted; };
  std::string answer = platform::hand_over_to_update(update);
  spit(fs::path(widen(plan["answer"].get<std::string>())), answer);
  std::_Exit(kReturned);
}();

fs::path fake_installer() {
  return wintest::self_path().parent_path() / "kinora_win_fake_installer.exe";
}

struct Report {
  std::string program;
  std::string command_line;
  std::string cwd;
};

std::optional<Report> wait_report(const fs::path& p, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Under Wine the renamed report can show before its text can be read:
  // wait for the text, not only the name.
  std::string text;
  while ((text = fs::exists(p) ? slurp(p) : std::string()).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    Sleep(20);
  }
  std::istringstream in(text);
  Report r;
  std::getline(in, r.program);
  std::getline(in, r.command_line);
  std::getline(in, r.cwd);
  return r;
}

std::vector<std::string> split_command_line(const std::string& line) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(widen(line).c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(narrow(argv[i]));
  if (argv) LocalFree(argv);
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).generic_string());
  return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The start-again arguments: one needing quotes for a space, one holding
// quotes and a backslash before them, one ending in a backslash.
const std::vector<std::string> kStartArgs = {"--minimized", "C:\\My Videos\\",
                                             "say \"hi\" \\\"there\\\"", "knra-next"};

// One hand-over in a child: a private temporary folder, the fake's report
// file, and what the child answered should it return.
class HandOver : public ::testing::Test {
 protected:
  fs::path tmp() const { return scratch.path() / "tmp"; }
  fs::path report_path() const { return scratch.path() / "report.txt"; }
  fs::path answer_path() const { return scratch.path() / "answer.txt"; }
  fs::path released_path() const { return scratch.path() / "released.txt"; }

  void SetUp() override {
    fs::create_directories(tmp());
    ASSERT_TRUE(fs::exists(fake_installer())) << wintest::utf8(fake_installer());
  }

  // Runs the hand-over of `content` in a child and answers its exit code.
  std::optional<DWORD> run_child(const std::string& content, bool still_wanted,
                                 const fs::path& system_root = {}) {
    spit(scratch.path() / "content.bin", content);
    std::vector<std::string> argv = {wintest::utf8(wintest::self_path())};
    argv.insert(argv.end(), kStartArgs.begin(), kStartArgs.end());
    nlohmann::json plan = {{"content", wintest::utf8(scratch.path() / "content.bin")},
                           {"released", wintest::utf8(released_path())},
                           {"answer", wintest::utf8(answer_path())},
                           {"argv", argv},
                           {"still_wanted", still_wanted},
                           {"system_root", wintest::utf8(system_root)}};
    fs::path plan_path = scratch.path() / "plan.json";
    spit(plan_path, plan.dump());
    test::ScopedEnv temp(test::kTempDirVariable, wintest::utf8(tmp()));
    test::ScopedEnv report(kReportEnv, wintest::utf8(report_path()));
    auto child = wintest::start_process(wintest::self_path(), {wintest::utf8(wintest::self_path())},
                                        scratch.path(), kChildEnv, plan_path.wstring());
    if (!child) return std::nullopt;
    return wintest::wait_exit(child->process.get(), 30s);
  }

  // The one installer the hand-over left in the temporary folder.
  fs::path installer_in_tmp(const std::string& file_name) {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(tmp())) dirs.push_back(e.path());
    EXPECT_EQ(dirs.size(), 1u);
    if (dirs.empty()) return {};
    EXPECT_THAT(dirs[0].filename().string(), ::testing::StartsWith("kinora-0.6.0-updater-"));
    return dirs[0] / file_name;
  }

  test::TempDir scratch{"kinora-hand-over-"};
};

TEST_F(HandOver, AnInstallerIsWrittenToTheTempFolderStartedWithTheArgumentsAndTheProcessEnds) {
  const std::string content = slurp(fake_installer());
  auto code = run_child(content, true);
  ASSERT_TRUE(code) << "the child did not end";
  EXPECT_EQ(*code, 0u) << "answer: " << slurp(answer_path());
  EXPECT_EQ(slurp(released_path()), "released");

  auto report = wait_report(report_path(), 20s);
  ASSERT_TRUE(report) << "the installer was not started";
  fs::path installer = installer_in_tmp("kinora-0.6.0-installer.exe");
  EXPECT_EQ(slurp(installer), content);
  EXPECT_TRUE(same_file(fs::path(widen(report->program)), installer)) << report->program;

  // Exactly the parameters the builder makes, after the program itself.
  std::string parameters;
  for (const auto& a : updater::installer_arguments(updater::InstallerKind::nsis,
                                                    InstallMode::passive, installer, kStartArgs)) {
    parameters += (parameters.empty() ? "" : " ") + a;
  }
  EXPECT_THAT(report->command_line, ::testing::EndsWith(" " + parameters));
  std::vector<std::string> expected = {"/P", "/R", "/UPDATE", "/ARGS"};
  expected.insert(expected.end(), kStartArgs.begin(), kStartArgs.end());
  auto args = split_command_line(report->command_line);
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(same_file(fs::path(widen(args[0])), installer)) << args[0];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);
}

TEST_F(HandOver, APackageIsOpenedByMsiexecOfTheSystemFolder) {
  // A throw-away system folder whose msiexec is the fake.
  fs::path root = scratch.path() / "Windows";
  fs::create_directories(root / "System32");
  fs::copy_file(fake_installer(), root / "System32" / "msiexec.exe");

  const std::string package("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 a package", 18);
  auto code = run_child(package, true, root);
  ASSERT_TRUE(code) << "the child did not end";
  EXPECT_EQ(*code, 0u) << "answer: " << slurp(answer_path());

  auto report = wait_report(report_path(), 20s);
  ASSERT_TRUE(report) << "msiexec was not started";
  fs::path installer = installer_in_tmp("kinora-0.6.0-installer.msi");
  EXPECT_EQ(slurp(installer), package);
  EXPECT_TRUE(same_file(fs::path(widen(report->program)), root / "System32" / "msiexec.exe"))
      << report->program;
  std::string parameters;
  for (const auto& a : updater::installer_arguments(updater::InstallerKind::msi,
                                                    InstallMode::passive, installer, kStartArgs)) {
    parameters += (parameters.empty() ? "" : " ") + a;
  }
  EXPECT_THAT(report->command_line, ::testing::EndsWith(" " + parameters));
  auto args = split_command_line(report->command_line);
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[1], "/i");
  EXPECT_TRUE(same_file(fs::path(widen(args[2])), installer)) << args[2];
}

TEST_F(HandOver, AnInstallerThatCannotStartIsAnErrorAndTheProcessGoesOn) {
  struct Case {
    const char* name;
    std::string content;
    bool with_system_root;
  };
  const Case cases[] = {
      // msiexec is missing from the system folder.
      {"no msiexec", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 a package", 18), true},
      // Starts like a program but is none.
      {"not a program", "MZ" + std::string(200, '\x01'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = scratch.path() / "EmptyWindows";
    fs::create_directories(root / "System32");
    auto code = run_child(c.content, true, c.with_system_root ? root : fs::path());
    ASSERT_TRUE(code) << "the child did not end";
    EXPECT_EQ(*code, kReturned) << "the process ended although nothing was started";
    EXPECT_THAT(slurp(answer_path()), ::testing::StartsWith("could not start the installer "));
    EXPECT_FALSE(wait_report(report_path(), 500ms));
    // Nothing of the failed attempt stays in the temporary folder.
    EXPECT_THAT(names_in(tmp()), ::testing::IsEmpty());
    fs::remove_all(tmp());
    fs::create_directories(tmp());
  }
}

TEST_F(HandOver, AClosingProgramStartsNothing) {
  auto code = run_child(slurp(fake_installer()), false);
  ASSERT_TRUE(code) << "the child did not end";
  EXPECT_EQ(*code, kReturned);
  EXPECT_EQ(slurp(answer_path()), "the program is closing");
  EXPECT_FALSE(fs::exists(released_path()));
  EXPECT_FALSE(wait_report(report_path(), 1s)) << "the installer was started";
  EXPECT_THAT(names_in(tmp()), ::testing::IsEmpty());
}

// The executable replaced in place, for a program that runs from a plain
// .exe: a running copy keeps running, and the file holds the new content.
TEST(ReplaceExecutable, ARunningProgramIsReplacedAndGoesOn) {
  test::TempDir dir{"kinora-replace-"};
  fs::path target = dir.path() / "kinora.exe";
  fs::copy_file(fake_installer(), target);
  fs::path report = dir.path() / "report.txt";
  auto running = wintest::start_process(target, {wintest::utf8(target), "--stay"}, dir.path(),
                                        widen(kReportEnv).c_str(), report.wstring());
  ASSERT_TRUE(running);
  ASSERT_TRUE(wait_report(report, 20s)) << "the copy never started";

  const std::string next = slurp(fake_installer()) + std::string("next version");
  auto replaced = platform::replace_executable(target, next);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(slurp(target), next);
  EXPECT_FALSE(wintest::wait_exit(running->process.get(), 0ms)) << "the running copy ended";

  // The old image is gone, or waits for removal at the next start of the system.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    EXPECT_FALSE(name.find(".new-") != std::string::npos) << name;
    if (name.find(".old-") == std::string::npos) continue;
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_READ, &key),
        ERROR_SUCCESS);
    std::wstring pending(65536, L'\0');
    DWORD size = static_cast<DWORD>(pending.size() * sizeof(wchar_t));
    LSTATUS read = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(pending.data()), &size);
    RegCloseKey(key);
    ASSERT_EQ(read, ERROR_SUCCESS) << name << " stays and is not scheduled for removal";
    pending.resize(size / sizeof(wchar_t));
    EXPECT_NE(pending.find(e.path().filename().wstring()), std::wstring::npos)
        << name << " stays and is not scheduled for removal";
  }
  TerminateProcess(running->process.get(), 0);
  wintest::wait_exit(running->process.get(), 5s);
}

TEST(ReplaceExecutable, AFailedReplaceLeavesTheOldFile) {
  test::TempDir dir{"kinora-replace-"};
  fs::path target = dir.path() / "kinora.exe";
  spit(target, "old version");

  // Held open by another program that shares no deletion (a scanner, say).
  {
    platform::win::Handle held(CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    auto r = platform::replace_executable(target, "new version");
    ASSERT_FALSE(r) << "replaced although the file was held";
    EXPECT_THAT(r.error(), ::testing::HasSubstr("(os error"));
  }
  EXPECT_EQ(slurp(target), "old version");
  EXPECT_THAT(dir.names(), ::testing::ElementsAre("kinora.exe"));

  // A folder where the program should be.
  fs::create_directory(dir.path() / "folder.exe");
  spit(dir.path() / "folder.exe" / "inside", "x");
  auto on_folder = platform::replace_executable(dir.path() / "folder.exe", "new version");
  ASSERT_FALSE(on_folder) << "a folder was replaced by a file";
  EXPECT_THAT(on_folder.error(), ::testing::HasSubstr("(os error"));
  EXPECT_EQ(slurp(dir.path() / "folder.exe" / "inside"), "x");

  // The folder itself is missing.
  auto no_folder = platform::replace_executable(dir.path() / "missing" / "kinora.exe", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.error(), ::testing::HasSubstr("(os error 3)"));
  EXPECT_THAT(dir.names(), ::testing::ElementsAre("folder.exe", "folder.exe/inside", "kinora.exe"));
}

}  // namespace
}  // namespace kinora
