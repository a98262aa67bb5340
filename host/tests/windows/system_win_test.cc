// Small Windows services: folders, token protection, files, the main
// thread's queue, error texts.
// clang-format off
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/commands/protect_commands.h"
#include "app/services/instance_service.h"
#include "core/util/base64.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/windows/folders_win.h"
#include "platform/windows/main_loop_win.h"
#include "platform/windows/protect_win.h"
#include "support/test_support.h"
#include "windows/win_test_support.h"

namespace kinora {
namespace {

namespace fs = std::filesystem;
using platform::win::narrow;
constexpr const char* kId = "tv.kinora.client";
constexpr const wchar_t* kHideReportEnv = L"KINORA_TEST_HIDE_REPORT";

// The command line as the process block keeps it, the copy other processes
// read.
std::wstring process_block_command_line() {
  using QueryFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION info{};
  if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, nullptr)) {
    return L"(no process block)";
  }
  const UNICODE_STRING& kept = info.PebBaseAddress->ProcessParameters->CommandLine;
  return std::wstring(kept.Buffer, kept.Length / sizeof(wchar_t));
}

bool is_secret(std::string_view arg) { return arg.find("secret") != std::string_view::npos; }

// Started with kHideReportEnv naming a file, this program hides its secret
// arguments, writes what of its command line is left there and exits before
// any test runs.
[[maybe_unused]] const bool kHidesItsArguments = [] {
  wchar_t report[4096];
  DWORD n = GetEnvironmentVariableW(kHideReportEnv, report, 4096);
  if (n == 0 || n >= 4096) return false;
  platform::hide_arguments(__argc, __argv, is_secret);
  std::vector<std::string> argv;
  for (int i = 0; i < __argc; ++i) argv.emplace_back(__argv[i]);
  nlohmann::json out = {{"line", narrow(GetCommandLineW())},
                        {"process_block", narrow(process_block_command_line())},
                        {"ansi_shows_secret", is_secret(GetCommandLineA())},
                        {"args", wintest::own_arguments()},
                        {"argv_shows_secret", std::ranges::any_of(argv, is_secret)}};
  std::ofstream(fs::path(std::wstring(report, n))) << out.dump();
  std::_Exit(0);
}();

fs::path env_path(const wchar_t* name) {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH * 2);
  return n ? fs::path(std::wstring(buf, n)) : fs::path();
}

TEST(WindowsFolders, DataFoldersAreTheUsersFoldersPlusTheIdentifier) {
  auto roaming = platform::app_data_dir(kId);
  ASSERT_TRUE(roaming) << roaming.error();
  // %APPDATA% and %LOCALAPPDATA% name the same folders the shell knows.
  EXPECT_EQ(*roaming, env_path(L"APPDATA") / kId);
  EXPECT_EQ(roaming->filename(), kId);

  auto webview = platform::webview_data_dir(kId);
  ASSERT_TRUE(webview) << webview.error();
  EXPECT_EQ(*webview, env_path(L"LOCALAPPDATA") / kId);
  EXPECT_NE(*webview, *roaming);
}

TEST(WindowsProtect, TextsComeBackAsTheyWere) {
  for (std::string text : {std::string("eyJhbGciOi.access.token"), std::string(""),
                           std::string("Токен с пробелами и 日本語"),
                           std::string("nul\0inside", 10), std::string(20000, 'k')}) {
    SCOPED_TRACE(text.substr(0, 20));
    auto sealed = platform::protect_for_user(text);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find(text.empty() ? "\x01" : text.substr(0, 8)), std::string::npos)
        << "the sealed form shows the text";
    EXPECT_TRUE(base64_decode(*sealed)) << "not Base64: " << *sealed;
    auto plain = platform::unprotect_for_user(*sealed);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, text);
  }
}

TEST(WindowsProtect, AnAlteredValueIsRefusedNeverMisread) {
  auto sealed = platform::protect_for_user("refresh-token-value");
  ASSERT_TRUE(sealed);
  std::string bytes = *base64_decode(*sealed);
  // Flipping any byte - header, payload or the trailing check - must fail.
  for (size_t at : {size_t{0}, size_t{30}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(at);
    std::string tampered = bytes;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    auto plain = platform::unprotect_for_user(base64_encode(tampered));
    EXPECT_FALSE(plain) << "read as: " << *plain;
  }
  for (std::string junk : {"", "not base64 at all!", "QUJD", "plain-token"}) {
    auto plain = platform::unprotect_for_user(junk);
    ASSERT_FALSE(plain) << junk;
  }
  EXPECT_EQ(platform::unprotect_for_user("").error(), "text is not in protected form");
}

// The token store the page's protect_text / unprotect_text commands use.
TEST(WindowsProtect, TheTokenStoreUsesTheUsersSystemProtectionAndNoKeyFile) {
  test::TempDir home;
  const TextProtector store(home.path() / L"keys" / L"text.key");
  const std::string token = "eyJhbGciOi.refresh-token";
  auto sealed = store.protect(token);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->find("eyJhbGciOi"), std::string::npos);
  // The system's form: it opens with the user's protection directly, and no
  // key is written beside the data.
  auto direct = platform::unprotect_for_user(*sealed);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, token);
  EXPECT_FALSE(fs::exists(home.path() / L"keys"));
  auto back = store.unprotect(*sealed);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, token);
  auto from_system = store.unprotect(*platform::protect_for_user("sealed-by-the-system"));
  ASSERT_TRUE(from_system) << from_system.error();
  EXPECT_EQ(*from_system, "sealed-by-the-system");

  // A plain older value is told apart from one that does not open; neither
  // is ever answered with a text.
  EXPECT_EQ(store.unprotect("plain-legacy-token").error(), "text is not in protected form");
  std::string bytes = *base64_decode(*sealed);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  auto altered = store.unprotect(base64_encode(bytes));
  ASSERT_FALSE(altered) << "read as: " << *altered;
  EXPECT_NE(altered.error(), "text is not in protected form");
  // The key-file form ("KNP1", nonce, check, text) is not this platform's.
  std::string key_file_form = "KNP1" + std::string(24 + 16, 'n') + "token";
  auto foreign = store.unprotect(base64_encode(key_file_form));
  ASSERT_FALSE(foreign) << "read as: " << *foreign;
  EXPECT_NE(foreign.error(), "text is not in protected form");
  EXPECT_FALSE(fs::exists(home.path() / L"keys"));
}

TEST(WindowsFiles, WritesReplaceWholeAndCreationNeverOverwrites) {
  test::TempDir dir;
  const fs::path file = dir.path() / L"settings.json";
  ASSERT_TRUE(platform::write_file_atomically(file, "first"));
  ASSERT_TRUE(platform::write_file_atomically(file, "second, longer"));
  EXPECT_EQ(*platform::read_regular_file(file), "second, longer");

  const fs::path key = dir.path() / L"key.bin";
  auto created = platform::create_private_file(key, "A");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  auto again = platform::create_private_file(key, "B");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(*platform::read_regular_file(key), "A");
  // No temporary file is left behind.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);

  auto missing = platform::read_regular_file(dir.path() / L"none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().unavailable);
  auto folder = platform::read_regular_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().unavailable);

  ASSERT_TRUE(platform::ensure_private_dir(dir.path() / L"a" / L"b"));
  EXPECT_TRUE(fs::is_directory(dir.path() / L"a" / L"b"));
  EXPECT_FALSE(platform::ensure_private_dir(file)) << "a file taken for a folder";
}

TEST(WindowsSystem, ErrorTextsAreTheSystemsWithTheirCode) {
  std::string text = platform::system_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(platform::timed_out_text(), platform::system_error_text(ERROR_TIMEOUT));
}

TEST(WindowsMainLoop, PostedWorkRunsOnTheMainThreadInOrderUntilQuit) {
  ASSERT_TRUE(platform::start_main_loop());
  const DWORD main_thread = GetCurrentThreadId();
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;  // (poster, sequence)
  std::vector<DWORD> threads;
  std::atomic<int> posters_done{0};
  constexpr int kPosters = 3;
  constexpr int kEach = 200;
  auto record = [&](int poster, int seq) {
    return [&, poster, seq] {
      std::lock_guard lock(mutex);
      ran.emplace_back(poster, seq);
      threads.push_back(GetCurrentThreadId());
    };
  };
  // Posted before the loop runs: waits for it, never runs inside the post.
  platform::post_to_main(record(-1, 0));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(ran.empty()) << "a task ran inside post_to_main";
  }
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int k = 0; k < kEach; ++k) platform::post_to_main(record(p, k));
      // The last poster asks, through the loop itself, for the end.
      if (++posters_done == kPosters) {
        platform::post_to_main([] { platform::quit_main_loop(7); });
      }
    });
  }
  auto code = platform::run_main_loop();
  for (auto& t : posters) t.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);

  ASSERT_EQ(ran.size(), size_t{1 + kPosters * kEach});
  EXPECT_EQ(ran.front(), std::make_pair(-1, 0));
  for (DWORD t : threads) ASSERT_EQ(t, main_thread) << "a task ran off the main thread";
  // Each poster's tasks ran in the order it posted them.
  std::vector<int> next(kPosters, 0);
  for (auto [poster, seq] : ran) {
    if (poster < 0) continue;
    ASSERT_EQ(seq, next[poster]) << "poster " << poster << " out of order";
    ++next[poster];
  }
}

TEST(WindowsMainLoop, QuitEndsTheLoopAfterTheWorkPostedBeforeIt) {
  ASSERT_TRUE(platform::start_main_loop());
  std::vector<int> ran;
  // Work a task posts runs after it, never inside it; a quit asked for next
  // lets the work posted before it run first.
  platform::post_to_main([&] {
    ran.push_back(1);
    platform::post_to_main([&] { ran.push_back(3); });
    platform::quit_main_loop(0);
    ran.push_back(2);
  });
  auto first = platform::run_main_loop();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  // Once the loop has ended, posted work waits for the next run; a quit from
  // another thread ends a loop that is waiting for messages.
  platform::post_to_main([&] { ran.push_back(4); });
  EXPECT_EQ(ran.size(), 3u);
  std::thread quitter([] {
    Sleep(100);
    platform::quit_main_loop(4);
  });
  auto second = platform::run_main_loop();
  quitter.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 4);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(WindowsSystem, WorkingFolderOutsideTheAnsiCodePageComesBackWhole) {
  test::TempDir scratch;
  const std::wstring name = L"作業フォルダ Рабочая папка";
  const fs::path dir = scratch.path() / name;
  ASSERT_TRUE(fs::create_directory(dir));
  wchar_t before[MAX_PATH * 4];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH * 4, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.wstring().c_str()));
  std::string got = current_dir_or_empty();
  SetCurrentDirectoryW(before);
  EXPECT_TRUE(got.ends_with("\\" + narrow(name))) << got;
  EXPECT_TRUE(fs::equivalent(fs::path(platform::win::widen(got)), dir)) << got;
}

TEST(WindowsSystem, HiddenArgumentsLeaveTheProcessCommandLine) {
  test::TempDir scratch;
  const fs::path report = scratch.path() / L"report.json";
  const fs::path exe = wintest::self_path();
  // Secrets quoted, with blanks, with escaped quotes and alone; the others
  // must stay as they were.
  const std::vector<std::string> args = {wintest::utf8(exe),
                                         "--flag=1",
                                         "knra://auth?access=secret-a.b&refresh=c",
                                         "with space",
                                         "\"quoted secret\" and more",
                                         "trailing\\",
                                         "кириллица 日本語",
                                         "secret",
                                         "last"};
  auto child = wintest::start_process(exe, args, scratch.path(), kHideReportEnv, report.wstring());
  ASSERT_TRUE(child);
  auto code = wintest::wait_exit(child->process.get(), std::chrono::seconds(30));
  ASSERT_TRUE(code.has_value()) << "the child did not finish";
  ASSERT_EQ(*code, 0u);
  auto got = nlohmann::json::parse(test::slurp(report));

  const std::string line = got["line"];
  EXPECT_FALSE(is_secret(line)) << line;
  EXPECT_EQ(got["process_block"], line);
  EXPECT_FALSE(got["ansi_shows_secret"].get<bool>());
  EXPECT_FALSE(got["argv_shows_secret"].get<bool>());
  // What the system splits from the line now: the other arguments, intact.
  EXPECT_EQ(got["args"].get<std::vector<std::string>>(),
            (std::vector<std::string>{wintest::utf8(exe), "--flag=1", "with space", "trailing\\",
                                      "кириллица 日本語", "last"}));
}

// Deep recursion the default 1 MB thread stack cannot hold.
size_t deep(size_t n) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(n);
  return n == 0 ? pad[0] : deep(n - 1) + 1;
}

TEST(WindowsSystem, TasksGetTheStackTheyAskFor) {
  std::atomic<DWORD> thread{0};
  size_t depth = 0;
  auto ran = platform::run_on_thread_with_stack(16u << 20, [&] {
    thread = GetCurrentThreadId();
    depth = deep(8000);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(thread.load(), GetCurrentThreadId());
  EXPECT_EQ(depth, 8000u);
}

}  // namespace
}  // namespace kinora
