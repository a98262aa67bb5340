// Discord's IPC endpoints on Windows are named pipes. Every read and write is
// overlapped and waited for with a timeout, so no call blocks past the
// stream's deadline.
// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/ipc_socket.h"
#include "platform/system.h"
#include "platform/windows/win_text.h"

namespace kinora::platform {

namespace {

// Milliseconds left until `deadline` (INFINITE for none), 0 once passed.
DWORD millis_left(IpcDeadline deadline) {
  if (deadline == IpcDeadline::max()) return INFINITE;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<int64_t>(left.count(), 60'000));
}

class PipeStream final : public IpcStream {
 public:
  PipeStream(win::Handle pipe, win::Handle event)
      : pipe_(std::move(pipe)), event_(std::move(event)) {}

  void set_deadline(IpcDeadline deadline) override { deadline_ = deadline; }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      auto n = transfer(false, const_cast<char*>(bytes.data()), chunk);
      if (!n) return std::unexpected(n.error());
      bytes.remove_prefix(*n);
    }
    return {};
  }

  std::expected<std::string, std::string> read_exact(size_t n) override {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 20));
      auto got = transfer(true, out.data() + done, chunk);
      if (!got) {
        if (got.error().empty()) return std::unexpected(std::string("failed to fill whole buffer"));
        return std::unexpected(got.error());
      }
      done += *got;
    }
    return out;
  }

 private:
  // One overlapped read or write. An empty error: the peer closed its end
  // while reading (end of data).
  std::expected<DWORD, std::string> transfer(bool reading, char* data, DWORD size) {
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ResetEvent(event_.get());
    BOOL ok = reading ? ReadFile(pipe_.get(), data, size, nullptr, &ov)
                      : WriteFile(pipe_.get(), data, size, nullptr, &ov);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && err != ERROR_IO_PENDING) return failure(reading, err);
    if (!ok) {
      while (true) {
        DWORD wait = WaitForSingleObject(event_.get(), millis_left(deadline_));
        if (wait == WAIT_OBJECT_0) break;
        if (wait == WAIT_TIMEOUT && millis_left(deadline_) != 0) continue;
        // Cancelled I/O still completes; wait for it so `ov` and `data` are
        // not written to after we return.
        CancelIoEx(pipe_.get(), &ov);
        DWORD ignored = 0;
        if (GetOverlappedResult(pipe_.get(), &ov, &ignored, TRUE) && ignored > 0) return ignored;
        return std::unexpected(timed_out_text());
      }
    }
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_.get(), &ov, &n, FALSE)) return failure(reading, GetLastError());
    if (reading && n == 0) return std::unexpected(std::string());
    return n;
  }

  static std::unexpected<std::string> failure(bool reading, DWORD err) {
    if (reading &&
        (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_HANDLE_EOF)) {
      return std::unexpected(std::string());
    }
    return std::unexpected(system_error_text(static_cast<int>(err)));
  }

  win::Handle pipe_;
  win::Handle event_;
  IpcDeadline deadline_ = IpcDeadline::max();
};

// The SID of the user a token or this process runs as, as text.
std::string token_user_sid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::string buf(size, '\0');
  if (!GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
  auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return {};
  std::string sid = win::narrow(text);
  LocalFree(text);
  return sid;
}

std::string process_user_sid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  win::Handle owned(token);
  return token_user_sid(token);
}

// The pipe namespace is shared by every session on the machine: only a
// server process running as this user is taken for Discord.
bool served_by_this_user(HANDLE pipe) {
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server)) return false;
  win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
  if (!process) return false;
  std::string theirs = process_user_sid(process.get());
  return !theirs.empty() && theirs == process_user_sid(GetCurrentProcess());
}

}  // namespace

std::vector<std::string> discord_ipc_candidates(int n) {
  return {"\\\\?\\pipe\\discord-ipc-" + std::to_string(n)};
}

std::expected<std::unique_ptr<IpcStream>, std::string> connect_ipc(const std::string& path,
                                                                   IpcDeadline deadline) {
  const std::wstring name = win::widen(path);
  while (true) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      win::Handle pipe(h);
      if (!served_by_this_user(pipe.get())) {
        return std::unexpected("the pipe " + path + " is served by another user");
      }
      win::Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!event) return std::unexpected(win::last_error_text());
      return std::make_unique<PipeStream>(std::move(pipe), std::move(event));
    }
    DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return std::unexpected(system_error_text(static_cast<int>(err)));
    // Every instance is taken: wait for one, never past the deadline.
    DWORD left = millis_left(deadline);
    if (left == 0) return std::unexpected(timed_out_text());
    if (!WaitNamedPipeW(name.c_str(), left == INFINITE ? NMPWAIT_WAIT_FOREVER : left)) {
      DWORD wait_err = GetLastError();
      if (wait_err == ERROR_SEM_TIMEOUT) return std::unexpected(timed_out_text());
      if (wait_err != ERROR_PIPE_BUSY) {
        return std::unexpected(system_error_text(static_cast<int>(wait_err)));
      }
    }
  }
}

int64_t current_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

}  // namespace kinora::platform
