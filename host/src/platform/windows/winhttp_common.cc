/*
 * Turns URLs into the pieces WinHTTP's calls take, error codes into text, and a PEM file into
 * extra trusted roots for judging a TLS server. The roots go into an in-memory certificate store
 * first, which the later check only reads. That check needs a request whose TLS handshake is done,
 * since it asks the request for the server's certificate. Failures come back as text in
 * std::expected, ready for a caller's own prefix.
 */
#include "platform/windows/winhttp_common.h"

#include <wincrypt.h>

#include <fstream>
#include <sstream>

#include "platform/system.h"
#include "platform/windows/win_text.h"

namespace kinora::platform::win {

std::expected<UrlParts, std::string> split_url(const std::string& url, const char* plain,
                                               const char* secure) {
  std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 beside a null pointer asks for a pointer into the cracked string instead of a
  // copy. So `cracked` must outlive `parts`, and the pieces are read by length because no
  // terminator follows them.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  // WinHTTP only knows http and https: ws and wss are cracked as those.
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != plain && scheme != secure) {
    return std::unexpected("unsupported URL scheme " + scheme);
  }
  const bool is_secure = scheme == secure;
  // The matched scheme is ASCII, so its byte count is also its length in UTF-16: for wss, 3 units
  // are cut and https takes their place. The port then defaults to 443, or to 80 for http.
  std::wstring cracked = (is_secure ? L"https" : L"http") + wide.substr(scheme.size());
  if (!WinHttpCrackUrl(cracked.c_str(), 0, 0, &parts)) {
    return std::unexpected("invalid URL " + url + ": " + winhttp_error_text(GetLastError()));
  }
  UrlParts out;
  out.secure = is_secure;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query travels with the path, as WinHttpOpenRequest takes both as one name: /a and ?b=1
  // become /a?b=1.
  if (parts.lpszExtraInfo) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  if (out.host.empty()) return std::unexpected("invalid URL " + url + ": no host");
  return out;
}

// WinHTTP's own codes, from 12000 up, have their messages in winhttp.dll and not in the system's
// table, hence the two routes.
std::string winhttp_error_text(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             GetModuleHandleW(L"winhttp.dll"), code, 0,
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
      std::wstring_view w(buf, n);
      // System messages end in a line break, which would split the text from the code appended
      // below.
      while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) {
        w.remove_suffix(1);
      }
      text = narrow(w);
    }
    if (buf) LocalFree(buf);
    if (text.empty()) text = "WinHTTP error";
    return text + " (os error " + std::to_string(code) + ")";
  }
  return system_error_text(static_cast<int>(code));
}

ExtraRoots::~ExtraRoots() {
  if (store_) CertCloseStore(store_, 0);
}

// An empty name is a success that adds no roots. The store is kept only once a certificate is in
// it, so a failed load leaves the object as it was.
std::expected<void, std::string> ExtraRoots::load(const std::string& pem_file) {
  if (pem_file.empty()) return {};
  std::ifstream in(std::filesystem::path(widen(pem_file)), std::ios::binary);
  if (!in) return std::unexpected(std::string("the file cannot be read"));
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string pem = ss.str();
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) return std::unexpected(last_error_text());
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    end += kEnd.size();
    std::string block = pem.substr(at, end - at);
    // Moving on before decoding lets every `continue` below skip a bad block without finding it
    // again.
    at = end;
    DWORD size = 0;
    // The first call only measures; the second decodes and sets `size` to the bytes written.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr)) {
      continue;
    }
    // A certificate listed twice succeeds both times, so `added` counts accepted blocks, not
    // distinct certificates.
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) {
    CertCloseStore(store, 0);
    return std::unexpected(std::string("no certificate in it"));
  }
  store_ = store;
  return {};
}

std::expected<void, std::string> ExtraRoots::verify(HINTERNET request,
                                                    const std::wstring& host) const {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) {
    return std::unexpected("no server certificate: " + winhttp_error_text(GetLastError()));
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The extra store only offers certificates for building the chain; being in it does not make a
  // root trusted here. The chain keeps its own reference to the server's certificate.
  BOOL built = CertGetCertificateChain(nullptr, server, nullptr, store_, &para, 0, nullptr, &chain);
  CertFreeCertificateContext(server);
  if (!built || !chain) return std::unexpected("certificate chain: " + last_error_text());
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> owned(
      chain, CertFreeCertificateChain);

  // A chain the system does not trust is still good when its root is one
  // of ours, byte for byte.
  bool root_is_ours = false;
  if (chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // The chain runs from the server's certificate upwards: with 3 elements, index 2 is the top
    // one.
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (found) {
      root_is_ours = true;
      CertFreeCertificateContext(found);
    }
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // Only the unknown root is forgiven; the host name and validity dates still count. With 0 the
  // system's verdict on the root stands, even if the request was told to ignore it.
  ssl.fdwChecks = root_is_ours ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return std::unexpected("certificate check: " + last_error_text());
  }
  // The call's return value says only that the check ran; the verdict is here.
  if (status.dwError != 0) {
    return std::unexpected("invalid peer certificate: " +
                           system_error_text(static_cast<int>(status.dwError)));
  }
  return {};
}

}  // namespace kinora::platform::win
