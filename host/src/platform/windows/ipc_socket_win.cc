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

// Why a transfer stopped: the peer closed its end while we read (the caller
// decides what that means), or the system's text for anything else.
struct TransferError {
  enum class Kind { end_of_data, failed };
  Kind kind;
  std::string text;
};

class PipeStream final : public IpcStream {
 public:
  PipeStream(win::Handle pipe, win::Handle event)
      : event_(std::move(event)), pipe_(std::move(pipe)) {}

  void set_deadline(IpcDeadline deadline) override { deadline_ = deadline; }

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      size_t chunk = std::min<size_t>(bytes.size(), 1u << 20);
      auto n = transfer(false, bytes.substr(0, chunk));
      if (!n) return std::unexpected(std::move(n.error().text));
      bytes.remove_prefix(*n);
    }
    return {};
  }

  std::expected<std::string, std::string> read_exact(size_t n) override {
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
      auto got =
          transfer(true, std::string_view(nullptr, 0), std::min<size_t>(n - out.size(), 1u << 20));
      if (!got) {
        if (got.error().kind == TransferError::Kind::end_of_data) {
          return std::unexpected(std::string("failed to fill whole buffer"));
        }
        return std::unexpected(std::move(got.error().text));
      }
      out.append(buffer_.data(), *got);
    }
    return out;
  }

 private:
  // One overlapped read (into buffer_) or write (of `bytes`). The OVERLAPPED
  // and the buffer are members: a cancelled operation the system has not
  // finished yet may still write to them after we gave up.
  std::expected<DWORD, TransferError> transfer(bool reading, std::string_view bytes,
                                               size_t want = 0) {
    if (abandoned_) return timed_out();
    buffer_.assign(reading ? want : bytes.size(), '\0');
    if (!reading) std::copy(bytes.begin(), bytes.end(), buffer_.begin());
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.get();
    ResetEvent(event_.get());
    const DWORD size = static_cast<DWORD>(buffer_.size());
    BOOL ok = reading ? ReadFile(pipe_.get(), buffer_.data(), size, nullptr, &ov_)
                      : WriteFile(pipe_.get(), buffer_.data(), size, nullptr, &ov_);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && err != ERROR_IO_PENDING) return failure(reading, err);
    if (!ok) {
      while (true) {
        DWORD wait = WaitForSingleObject(event_.get(), millis_left(deadline_));
        if (wait == WAIT_OBJECT_0) break;
        if (wait == WAIT_TIMEOUT && millis_left(deadline_) != 0) continue;
        CancelIoEx(pipe_.get(), &ov_);
        // The cancelled operation normally ends at once; if it does not,
        // this stream is given up rather than the caller held.
        if (WaitForSingleObject(event_.get(), 1000) != WAIT_OBJECT_0) {
          abandoned_ = true;
          return timed_out();
        }
        DWORD done = 0;
        if (GetOverlappedResult(pipe_.get(), &ov_, &done, FALSE) && done > 0) return done;
        return timed_out();
      }
    }
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE)) return failure(reading, GetLastError());
    if (reading && n == 0)
      return std::unexpected(TransferError{TransferError::Kind::end_of_data, {}});
    return n;
  }

  static std::unexpected<TransferError> failure(bool reading, DWORD err) {
    if (reading &&
        (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_HANDLE_EOF)) {
      return std::unexpected(TransferError{TransferError::Kind::end_of_data, {}});
    }
    return std::unexpected(
        TransferError{TransferError::Kind::failed, system_error_text(static_cast<int>(err))});
  }

  static std::unexpected<TransferError> timed_out() {
    return std::unexpected(TransferError{TransferError::Kind::failed, timed_out_text()});
  }

  // Declared before the pipe: the pipe is closed first, which ends any
  // operation still writing to them.
  OVERLAPPED ov_{};
  std::string buffer_;
  win::Handle event_;
  win::Handle pipe_;
  IpcDeadline deadline_ = IpcDeadline::max();
  bool abandoned_ = false;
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
      auto stream = std::make_unique<PipeStream>(std::move(pipe), std::move(event));
      // The handshake that follows is bounded by the same moment.
      stream->set_deadline(deadline);
      return stream;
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
