#include "platform/windows/protect_win.h"

// windows.h first: the other Win32 headers build on it.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <sodium.h>

#include "core/util/base64.h"
#include "platform/protect.h"
#include "platform/system.h"

namespace kinora::platform {

namespace {

constexpr const char* kNotProtected = "text is not in protected form";
constexpr const char* kAltered = "protected text was altered or sealed by another user";
// The system's blob does not cover every byte of its own header with its
// check (a flipped byte there can still open), so a digest of the whole blob
// follows it: any changed byte is refused.
constexpr size_t kDigest = 32;

std::string digest(std::string_view blob) {
  std::string out(kDigest, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), kDigest,
                     reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), nullptr, 0);
  return out;
}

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
  std::string_view blob(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
  return base64_encode(std::string(blob) + digest(blob));
}

std::expected<std::string, std::string> unprotect_for_user(std::string_view sealed) {
  auto decoded = base64_decode(sealed);
  if (!decoded || decoded->size() <= kDigest) return std::unexpected(std::string(kNotProtected));
  std::string_view blob = std::string_view(*decoded).substr(0, decoded->size() - kDigest);
  if (sodium_memcmp(digest(blob).data(), decoded->data() + blob.size(), kDigest) != 0) {
    return std::unexpected(std::string(kAltered));
  }
  DATA_BLOB in = view(blob);
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    return std::unexpected(std::string(kAltered) + ": " +
                           system_error_text(static_cast<int>(GetLastError())));
  }
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

// The system keeps the user's key, so no key file is made or read.
std::expected<std::string, std::string> protect_text(const std::filesystem::path&,
                                                     std::string_view text) {
  return protect_for_user(text);
}

std::expected<std::string, std::string> unprotect_text(const std::filesystem::path&,
                                                       std::string_view sealed) {
  return unprotect_for_user(sealed);
}

}  // namespace kinora::platform
