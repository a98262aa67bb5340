// Small Windows services: folders, token protection, files, the main
// thread's queue, error texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/windows/folders_win.h"
#include "platform/windows/main_loop_win.h"
#include "platform/windows/protect_win.h"
#include "util/base64.h"
#include "windows/win_test_support.h"

namespace kinora {
namespace {

namespace fs = std::filesystem;
constexpr const char* kId = "tv.kinora.client";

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

TEST(WindowsFiles, WritesReplaceWholeAndCreationNeverOverwrites) {
  wintest::TempDir dir;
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

TEST(WindowsSystem, PostedTasksWaitForTheMainLoopAndRunInOrder) {
  platform::set_main_thread();
  MSG stale;
  while (PeekMessageW(&stale, nullptr, platform::kRunPostedMessage, platform::kRunPostedMessage,
                      PM_REMOVE)) {
  }
  std::vector<int> ran;
  platform::post_to_main([&] { ran.push_back(1); });
  std::thread([&] { platform::post_to_main([&] { ran.push_back(2); }); }).join();
  EXPECT_TRUE(ran.empty()) << "a task ran inside post_to_main";
  // The main thread was woken through its message queue.
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, platform::kRunPostedMessage, platform::kRunPostedMessage,
                           PM_REMOVE));
  EXPECT_EQ(platform::run_posted_tasks(), 2u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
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
