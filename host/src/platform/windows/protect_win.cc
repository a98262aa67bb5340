#include "platform/windows/protect_win.h"

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include "platform/system.h"
#include "util/base64.h"

namespace kinora::platform {

namespace {

constexpr const char* kNotProtected = "text is not in protected form";

struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

DATA_BLOB view(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()),
          reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

std::expected<std::string, std::string> protect_for_user(std::string_view text) {
  DATA_BLOB in = view(text);
  LocalBlob out;
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob)) {
    return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  }
  return base64_encode(
      std::string_view(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData));
}

std::expected<std::string, std::string> unprotect_for_user(std::string_view sealed) {
  auto decoded = base64_decode(sealed);
  if (!decoded || decoded->empty()) return std::unexpected(std::string(kNotProtected));
  DATA_BLOB in = view(*decoded);
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    return std::unexpected("protected text was altered or sealed by another user: " +
                           system_error_text(static_cast<int>(GetLastError())));
  }
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace kinora::platform
