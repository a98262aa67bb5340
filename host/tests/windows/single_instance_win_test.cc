// One running copy per user on Windows: later launches reach the first copy
// through WM_COPYDATA, as separate processes of this test program.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/services/instance_service.h"
#include "support/main_queue.h"
#include "support/test_support.h"
#include "windows/win_test_support.h"

namespace kinora {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;

// Set by the tests for the processes they start and read by kPlaysALaunch when such a process
// loads.
constexpr const wchar_t* kRoleEnv = L"KINORA_TEST_INSTANCE";

// Names unique to one test, so parallel test processes never meet.
std::string unique_identifier(std::string_view what) {
  return "tv.kinora.test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

// Gives an empty string for a variable that is unset, empty or too long. For 5000 characters the
// call returns the size it needs, 5001, which fails the check against 4096.
std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

using test::MainQueue;

// One forwarded launch as the first copy's handler got it.
struct Received {
  std::vector<std::string> args;
  std::string cwd;
};

// Started with kRoleEnv set ("first:<id>:<file>" or "second:<id>"), this
// program plays a launch of the client and exits before any test runs.
[[maybe_unused]] const bool kPlaysALaunch = [] {
  // This runs while the file's globals are being set up, in order of declaration, so kArguments
  // further down is not built yet and must not be used here.
  std::wstring role = env(kRoleEnv);
  if (role.empty()) return false;
  std::string spec = narrow(role);
  // "first:abc:C:\r.json" splits into kind "first", id "abc" and the file "C:\r.json"; the drive's
  // colon does no harm because the search stops at the first one. "second:abc" has no further
  // colon, so the whole rest is the id. An id must therefore hold no colon.
  std::string kind = spec.substr(0, spec.find(':'));
  std::string rest = spec.substr(kind.size() + 1);
  std::string id = rest.substr(0, rest.find(':'));
  if (kind == "second") {
    auto si =
        SingleInstance::acquire(id, current_dir_or_empty(), wintest::own_arguments(), nullptr);
    // _Exit ends the process before main, so no test runs in it. Code 0 means the launch was
    // forwarded; other roles show as 10 plus the role.
    std::_Exit(si->role() == InstanceRole::second_forwarded ? 0
                                                            : 10 + static_cast<int>(si->role()));
  }
  // The first copy: reports "ready", then the first command line it gets.
  std::filesystem::path out(widen(rest.substr(id.size() + 1)));
  MainQueue queue;
  std::optional<Received> got;
  // The handler is delivered through queue, so got stays empty until pump_until below runs it.
  auto si = SingleInstance::acquire(
      id, current_dir_or_empty(), wintest::own_arguments(),
      [&](std::vector<std::string> args, std::string cwd) {
        got = Received{std::move(args), std::move(cwd)};
      },
      queue.poster());
  // Exit codes tell the parent what went wrong: 20 plus the role when this copy is not the first,
  // 30 when no launch arrived in time.
  if (si->role() != InstanceRole::first) std::_Exit(20 + static_cast<int>(si->role()));
  // Written only once this copy holds the first role, because the parent takes the file as leave
  // to start the second launch.
  std::ofstream(std::filesystem::path(out.wstring() + L".ready")) << "ready";
  // The limit lets this process end by itself if the second launch never comes.
  if (!queue.pump_until([&] { return got.has_value(); }, 15s)) std::_Exit(30);
  nlohmann::json report = {{"cwd", got->cwd}, {"args", got->args}};
  // The temporary stream closes at the end of the statement, which puts the report on disk; _Exit
  // would not flush an open one.
  std::ofstream(out) << report.dump();
  // Called by hand because _Exit runs no destructors.
  si->release();
  std::_Exit(0);
}();

// Looks for the file every 20 ms and checks that it exists, not what it holds. False means the
// limit passed first.
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(20);
  }
  return true;
}

// Arguments a second launch may carry; "|" is left out, the receiver splits
// at it by design.
const std::vector<std::string> kArguments = {"knra://auth?access=a.b&refresh=c",
                                             "with space",
                                             "",
                                             "кириллица и 日本語",
                                             "quote\"inside",
                                             "trailing\\",
                                             "--flag=1"};

TEST(SingleInstanceWindows, SecondLaunchHandsItsFolderAndArgumentsToTheFirstAndExits) {
  test::TempDir scratch;
  // The second launch runs in a folder whose name needs more than ASCII.
  std::filesystem::path cwd = scratch.path() / L"Папка с пробелом";
  // The folder has to exist before a process can be started in it.
  std::filesystem::create_directories(cwd);
  std::filesystem::path report = scratch.path() / L"report.json";
  const std::string id = unique_identifier("two-launches");
  const auto exe = wintest::self_path();

  auto first = wintest::start_process(exe, {wintest::utf8(exe)}, scratch.path(), kRoleEnv,
                                      widen("first:" + id + ":" + wintest::utf8(report)));
  ASSERT_TRUE(first);
  // Starting the second launch earlier could make it the first copy itself.
  ASSERT_TRUE(wait_for_file(report.wstring() + L".ready", 20s)) << "the first copy never started";

  // The program path leads the list as argv[0], and the first copy is expected to receive it along
  // with the seven arguments.
  std::vector<std::string> argv = {wintest::utf8(exe)};
  argv.insert(argv.end(), kArguments.begin(), kArguments.end());
  auto second = wintest::start_process(exe, argv, cwd, kRoleEnv, widen("second:" + id));
  ASSERT_TRUE(second);
  // The short limit is part of the test: the second launch has to hand over and leave, while the
  // first may take up to 10 s to finish.
  auto code = wintest::wait_exit(second->process.get(), 2s);
  ASSERT_TRUE(code.has_value()) << "the second launch still runs after 2 s";
  EXPECT_EQ(*code, 0u);

  // The first copy exits after writing its report, so waiting for a clean exit ensures the file is
  // complete before it is parsed.
  auto first_code = wintest::wait_exit(first->process.get(), 10s);
  ASSERT_TRUE(first_code.has_value());
  ASSERT_EQ(*first_code, 0u);
  std::ifstream in(report);
  auto got = nlohmann::json::parse(in);
  // The first copy was started in scratch, so this folder can only have come from the second
  // launch.
  EXPECT_EQ(got["cwd"].get<std::string>(), wintest::utf8(cwd));
  // Comparing whole lists also catches a dropped empty argument, a changed order or broken
  // quoting.
  EXPECT_EQ(got["args"].get<std::vector<std::string>>(), argv);
}

TEST(SingleInstanceWindows, OnlyTheForwardTagIsTakenAndTheWindowAnswersWhich) {
  const std::string id = unique_identifier("tags");
  MainQueue queue;
  std::vector<Received> got;
  auto si = SingleInstance::acquire(
      id, "C:\\", {"kinora.exe"},
      [&](std::vector<std::string> args, std::string cwd) {
        got.push_back({std::move(args), std::move(cwd)});
      },
      queue.poster());
  ASSERT_EQ(si->role(), InstanceRole::first);

  // Message-only windows are left out of ordinary window searches; they are found as children of
  // HWND_MESSAGE.
  HWND window =
      FindWindowExW(HWND_MESSAGE, nullptr, widen(id + "-sic").c_str(), widen(id + "-siw").c_str());
  ASSERT_NE(window, nullptr) << "no message-only window of class <id>-sic titled <id>-siw";
  // Sends bytes under the given tag and returns the window's answer. A call that fails or takes
  // longer than 2 s returns 0 and fails the check.
  auto send = [&](ULONG_PTR tag, const std::string& bytes) {
    COPYDATASTRUCT cds{tag, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
    DWORD_PTR answer = 99;
    EXPECT_NE(SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                                  SMTO_BLOCK, 2000, &answer),
              0);
    return answer;
  };

  // The same valid payload goes out under every tag, so a refusal can only be due to the tag.
  const std::string payload = encode_forwarded("D:\\work", {"kinora.exe", "knra://x"});
  EXPECT_EQ(send(1541, payload), kIgnoredAnswer);
  EXPECT_EQ(send(1543, payload), kIgnoredAnswer);
  // Nothing was queued for the main thread by the other tags.
  queue.pump_until([] { return false; }, 200ms);
  // The condition above is never true, so the queue was pumped for the full 200 ms before this
  // look.
  EXPECT_TRUE(got.empty());

  EXPECT_EQ(send(kForwardTag, payload), kForwardedAnswer);
  // The window's answer says the launch was accepted; the handler's effect shows once the queue
  // has been pumped.
  ASSERT_TRUE(queue.pump_until([&] { return !got.empty(); }));
  // Exactly one entry also shows that neither refused message turned up late.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cwd, "D:\\work");
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"kinora.exe", "knra://x"}));
}

TEST(SingleInstanceWindows, ReleaseLetsTheNextLaunchBecomeFirst) {
  const std::string id = unique_identifier("release");
  // The test looks at roles alone, so there is no handler and the poster drops whatever it is
  // given.
  auto first = SingleInstance::acquire(id, "C:\\", {"a"}, nullptr, [](auto) {});
  ASSERT_EQ(first->role(), InstanceRole::first);
  // Same process, same names: the mutex is already there.
  auto again = SingleInstance::acquire(id, "C:\\", {"b"}, nullptr, [](auto) {});
  EXPECT_EQ(again->role(), InstanceRole::second_forwarded);

  first->release();
  // With no title given, any window of this class would be found.
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, widen(id + "-sic").c_str(), nullptr), nullptr)
      << "the window outlived release()";
  // first and again are both still in scope, so the role becomes free through release() and not
  // through a destructor.
  auto next = SingleInstance::acquire(id, "C:\\", {"c"}, nullptr, [](auto) {});
  EXPECT_EQ(next->role(), InstanceRole::first);
}

}  // namespace
}  // namespace kinora
