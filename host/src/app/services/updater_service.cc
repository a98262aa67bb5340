/*
 * Finds, downloads, verifies and installs program updates at the page's request. A check fetches
 * the release manifest and, for a newer version, stores a PendingUpdate under a number for the
 * page. A download turns that number into a file on disk, whose signature has to hold before it is
 * stored or installed. Arguments are decoded on the calling thread; network, disk and install work
 * runs on the worker pool. The jobs share one Service, whose handle table, install lock and
 * closing flag let the returned stop function end the work in order.
 */
#include "app/services/updater_service.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <variant>

#include "core/bridge/args.h"
#include "core/updater/installer.h"
#include "core/updater/manifest.h"
#include "core/updater/minisign.h"
#include "core/updater/semver.h"
#include "platform/install.h"
#include "platform/update_target.h"

namespace kinora {
namespace {

using updater::DownloadTarget;
using updater::UpdateManifest;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Each name is both the key its handler is registered under and the command named in argument
// errors, so the decoders take it as a parameter.
constexpr const char* kCheck = "plugin:updater|check";
constexpr const char* kDownload = "plugin:updater|download";
constexpr const char* kInstall = "plugin:updater|install";
constexpr const char* kDownloadAndInstall = "plugin:updater|download_and_install";
constexpr const char* kClose = "plugin:resources|close";

// The manifest is collected in memory, hence the bound: 4 << 20 is 4194304 bytes, and a body of
// exactly that size still passes.
constexpr size_t kMaxManifestBytes = 4u << 20;
// A longer wait is no different from none, and anything near the type's
// limit would overflow once the clocks convert it to nanoseconds.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 30);

// Whole mebibytes are shown as MiB, other caps as bytes: 1 << 30 leaves no remainder and reads
// "1024 MiB", while 1500 reads "1500 bytes".
std::string too_large(uint64_t cap) {
  if (cap % (1u << 20) == 0) {
    return "the update is larger than " + std::to_string(cap >> 20) + " MiB";
  }
  return "the update is larger than " + std::to_string(cap) + " bytes";
}

// A found update, as the check left it for the download.
struct PendingUpdate {
  UpdateManifest manifest;
  // The entry for one platform, picked at check time; the download takes its URL and its signature
  // from here.
  DownloadTarget target;
  // The proxy the check was given; the download uses this one again.
  std::optional<std::string> proxy;
};

namespace fs = std::filesystem;

// A download on disk, in a private file of its own; the file goes when the
// last holder lets go, or earlier by discard().
class DownloadFile {
 public:
  // Tries up to eight random names and reports the last error if none could be created. The caller
  // owns the file through the returned pointer, so dropping that pointer on an error path also
  // removes the file.
  static std::expected<std::shared_ptr<DownloadFile>, std::string> create(
      const fs::path& dir, std::string_view product) {
    std::random_device random;
    std::string last_error;
    // A fresh random name each try: another file there is never reused.
    for (int attempt = 0; attempt < 8; ++attempt) {
      // Two 32-bit values at eight hex digits each make 16 characters, plus the terminating NUL.
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
      fs::path path = dir / ("." + std::string(product) + "-update-" + suffix + ".part");
      auto file = platform::create_private_file(path);
      // The constructor is private, which rules out make_shared here.
      if (file) return std::shared_ptr<DownloadFile>(new DownloadFile(std::move(path), *file));
      last_error = file.error();
    }
    return std::unexpected("could not create the download file: " + last_error);
  }

  ~DownloadFile() { discard(); }
  // A copy would close the same stream and remove the same path a second time.
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Takes no lock: only download() writes, and it does so before any other thread can reach the
  // file. A short write, such as on a full disk, counts as failure, and so does a write after
  // finish(), when file_ is null.
  std::expected<void, std::string> write(std::string_view bytes) {
    if (!file_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return std::unexpected("could not write the download file " + path_.string());
    }
    return {};
  }

  // Everything written is on disk; no more writes.
  std::expected<void, std::string> finish() {
    // The stream is closed even if the flush failed, because an error may surface only at close.
    // Clearing file_ afterwards keeps discard() from closing it a second time.
    bool ok = file_ && std::fflush(file_) == 0;
    if (file_ && std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (!ok) return std::unexpected("could not write the download file " + path_.string());
    return {};
  }

  // Calls `piece` with the file's content, in order, a piece at a time.
  std::expected<void, std::string> read(const std::function<void(std::string_view)>& piece) const {
    // The lock stays held while `piece` runs, so discard() can't remove the file halfway through.
    // For the same reason `piece` must not call read() or discard() on this object: the mutex is
    // not recursive.
    std::lock_guard lock(mutex_);
    std::ifstream in(path_, std::ios::binary);
    // The flag is tested as well as the open, since discard() ignores a failed removal and the
    // file might still be there.
    if (!in || discarded_) return std::unexpected(gone());
    std::string buffer(1u << 20, '\0');
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // The last read usually falls short and sets the fail bit, yet its bytes count. A file of
      // 2.5 MiB arrives as pieces of 1, 1 and 0.5 MiB.
      if (in.gcount() > 0) piece(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
    }
    // The loop also stops on a read error; only reaching the end of the file means that all of it
    // was delivered.
    if (!in.eof()) return std::unexpected(gone());
    return {};
  }

  // Can be called repeatedly: the destructor calls it again after an explicit discard, and the
  // flag makes the second call do nothing. The stream is closed before the removal because some
  // systems refuse to delete an open file.
  void discard() {
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (discarded_) return;
    discarded_ = true;
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  DownloadFile(fs::path path, std::FILE* file) : path_(std::move(path)), file_(file) {
    // Each piece reaches the file as it arrives, not a buffer's worth later.
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  std::string gone() const { return "the downloaded update could not be read: " + path_.string(); }

  fs::path path_;
  // Open from construction until finish() or discard(), null from then on.
  std::FILE* file_;
  // Keeps read() and discard() apart; mutable so that the const read() can lock it.
  mutable std::mutex mutex_;
  bool discarded_ = false;
};

// A downloaded update whose signature held.
struct VerifiedFile {
  // The very object the download started from; an install compares this pointer with the update
  // the page names.
  std::shared_ptr<const PendingUpdate> update;
  std::shared_ptr<DownloadFile> file;
};

using Resource =
    std::variant<std::shared_ptr<const PendingUpdate>, std::shared_ptr<const VerifiedFile>>;

// The page holds found and downloaded updates by number ("rid"), as it holds
// every host resource.
class UpdateHandles {
 public:
  // Numbers start at 1 and count up, so a closed number isn't handed out again until the 32-bit
  // counter wraps.
  uint32_t add(Resource r) {
    std::lock_guard lock(mutex_);
    uint32_t rid = next_++;
    items_.emplace(rid, std::move(r));
    return rid;
  }
  std::optional<Resource> get(uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    if (it == items_.end()) return std::nullopt;
    // Returns a copy of the shared pointer, so a job keeps its update or file alive even if the
    // page closes the handle meanwhile.
    return it->second;
  }
  bool close(uint32_t rid) {
    std::lock_guard lock(mutex_);
    return items_.erase(rid) > 0;
  }
  // Lets go of every handle, and with them of the downloads on disk.
  void clear() {
    // Declared outside the locked block so that the handles are destroyed after the mutex is
    // released; destroying them may delete files.
    std::map<uint32_t, Resource> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(items_);
    }
  }

 private:
  std::mutex mutex_;
  uint32_t next_ = 1;
  std::map<uint32_t, Resource> items_;
};

// What the page may pass to a check or a download, already validated. An unset member means the
// page gave no value for it.
struct Options {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
};

// State shared by the handlers, the pool's jobs and the stop function. Each holds it by
// shared_ptr, so it outlives the registration call.
struct Service {
  AppConfig config;
  // A reference: the pool has to outlive every handler that may still post to it.
  WorkerPool& pool;
  UpdaterHooks hooks;
  std::shared_ptr<platform::HttpClient> http;
  UpdateHandles resources;
  // Held for the whole of an install. A second install fails at once instead of waiting, while the
  // stop function does wait for it.
  std::mutex install_mutex;
  // Set once, by the stop function, and read by jobs on other threads; hence atomic.
  std::atomic<bool> closing = false;

  std::string user_agent() const { return config.product_name + "-updater/" + config.version; }
};

// The characters HTTP allows in a header name. Setting bit 0x20 folds capitals onto small letters,
// 'A' (0x41) to 'a' (0x61), so one range test serves both. Bytes from 0x80 up match nothing and
// are refused.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Accepts an object or a list of [name, value] pairs; only the list can repeat a name. The shape
// is checked first, then each name and value, and the first bad entry refuses the whole set.
std::expected<Headers, std::string> decode_headers(const Json& args, const char* cmd) {
  Headers out;
  auto value = args::optional(args, "headers");
  if (!value) return out;
  auto bad = [&] {
    return std::unexpected(
        args::invalid_type("headers", cmd, *value, "a list of [name, value] pairs"));
  };
  if (value->is_object()) {
    for (const auto& [name, v] : value->items()) {
      if (!v.is_string()) return bad();
      out.emplace_back(name, v.get<std::string>());
    }
  } else if (value->is_array()) {
    for (const auto& pair : *value) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return bad();
      }
      out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  } else {
    return bad();
  }
  for (const auto& [name, v] : out) {
    bool ok = !name.empty();
    for (unsigned char c : name) ok = ok && is_token_char(c);
    if (!ok) return std::unexpected("invalid header name: " + Json(name).dump());
    // A line break in a value would end the header early and start another. The explicit length 3
    // is needed because a plain C string would stop before the NUL.
    if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return std::unexpected("invalid value for header " + name);
    }
  }
  return out;
}

// Shared by the check and both download commands; `cmd` only serves the error texts.
std::expected<Options, std::string> decode_options(const Json& args, const char* cmd) {
  Options o;
  auto headers = decode_headers(args, cmd);
  if (!headers) return std::unexpected(headers.error());
  o.headers = std::move(*headers);
  if (auto t = args::optional(args, "timeout")) {
    if (t->is_number_unsigned()) {
      // Clamped while still unsigned, because a huge value could turn negative in the signed
      // millisecond count. The ceiling is 30 days, 2592000000 ms, so 5000000000 becomes that.
      o.timeout = std::chrono::milliseconds(
          std::min<uint64_t>(t->get<uint64_t>(), static_cast<uint64_t>(kLongestTimeout.count())));
    } else if (t->is_number_integer() && t->get<int64_t>() >= 0) {
      o.timeout = std::min(std::chrono::milliseconds(t->get<int64_t>()), kLongestTimeout);
    } else {
      return std::unexpected(args::invalid_type("timeout", cmd, *t, "a timeout in milliseconds"));
    }
  }
  for (auto [key, field] : {std::pair{"proxy", &o.proxy}, std::pair{"target", &o.target}}) {
    if (auto v = args::optional(args, key)) {
      if (!v->is_string()) return std::unexpected(args::invalid_type(key, cmd, *v, "a string"));
      *field = v->get<std::string>();
    }
  }
  return o;
}

// A rid must be an integer from 0 to 4294967295. Unsigned JSON numbers above the int64 range come
// out negative here and fail the first comparison instead of being cut down to some other valid
// rid.
std::expected<uint32_t, std::string> decode_rid(const Json& args, const char* key,
                                                const char* cmd) {
  auto v = args::value(args, key, cmd);
  if (!v) return std::unexpected(v.error());
  if (!v->is_number_integer() || v->get<int64_t>() < 0 || v->get<int64_t>() > UINT32_MAX) {
    return std::unexpected(args::invalid_type(key, cmd, *v, "a resource id"));
  }
  return static_cast<uint32_t>(v->get<int64_t>());
}

// One text for both a number that isn't in the table and one of the wrong kind, as lookup() uses
// it.
std::string unknown_rid(uint32_t rid) {
  return "resource id " + std::to_string(rid) + " is invalid";
}

template <typename T>
std::expected<std::shared_ptr<const T>, std::string> lookup(Service& s, uint32_t rid) {
  // The number alone doesn't tell what it stands for, so the variant's type is checked too: a
  // download's rid passed where a found update is expected is refused.
  auto r = s.resources.get(rid);
  if (!r || !std::holds_alternative<std::shared_ptr<const T>>(*r)) {
    return std::unexpected(unknown_rid(rid));
  }
  return std::get<std::shared_ptr<const T>>(*r);
}

platform::HttpRequest make_request(const Service& s, std::string url, const char* accept,
                                   const Options& o) {
  platform::HttpRequest req;
  req.url = std::move(url);
  req.headers = {{"Accept", accept}, {"User-Agent", s.user_agent()}};
  // The page's headers are appended; one named Accept or User-Agent is added beside the entry set
  // above rather than replacing it in this list.
  req.headers.insert(req.headers.end(), o.headers.begin(), o.headers.end());
  req.timeout = o.timeout;
  req.proxy = o.proxy;
  // The manifest's version is not signed, so neither it nor the download
  // may come from a plain-HTTP redirect.
  req.https_only = true;
  return req;
}

// Runs on a pool thread. Returns {"available": false} when there is nothing newer, an error when
// no endpoint gave a usable manifest, and otherwise the release with the rid to download it by.
CallResult check(Service& s, const Options& o) {
  auto current = updater::parse_version(s.config.version);
  if (!current) return std::unexpected("invalid program version: " + current.error());
  // A target from the page stands in for both values: the one filled into the endpoint and the key
  // looked up in the manifest. Without it the two come from separate platform constants.
  const std::string target_value(o.target ? *o.target : std::string(platform::kTarget));
  const std::string platform_key(o.target ? *o.target : std::string(platform::kPlatformKey));

  std::optional<UpdateManifest> manifest;
  std::optional<std::string> remembered;
  const std::vector<std::string> endpoints = {s.config.settings.update_endpoint};
  for (const auto& endpoint : endpoints) {
    std::string url =
        updater::fill_endpoint(endpoint, s.config.version, target_value, platform::kArch);
    // Tested after the placeholders are filled, on the exact address to be requested. A refused
    // endpoint is remembered and the next one is tried.
    if (!url.starts_with("https://")) {
      remembered = "the update endpoint must use https: " + url;
      continue;
    }
    std::string body;
    bool too_large = false;
    auto head = s.http->get(
        make_request(s, url, "application/json", o),
        [](const platform::HttpResponseHead& h) {
          // Only a successful answer that has content is worth reading; 204 means there is no
          // update and is handled below.
          return h.status >= 200 && h.status <= 299 && h.status != 204;
        },
        [&](std::string_view chunk) -> std::expected<void, std::string> {
          // Checked before appending, so the body never grows past the cap.
          if (body.size() + chunk.size() > kMaxManifestBytes) {
            too_large = true;
            return std::unexpected("the release JSON is larger than " +
                                   std::to_string(kMaxManifestBytes >> 20) + " MiB");
          }
          body.append(chunk);
          return {};
        });
    if (!head) {
      remembered = head.error();
      continue;
    }
    if (head->status == 204) return Json{{"available", false}};
    // Another status leaves `remembered` as it was; if no endpoint recorded an error, the general
    // message below is returned.
    if (head->status < 200 || head->status > 299) continue;
    auto decoded = updater::decode_manifest(body);
    if (!decoded) {
      remembered = decoded.error();
      continue;
    }
    manifest = std::move(*decoded);
    break;
  }
  if (!manifest) {
    if (remembered) return std::unexpected(*remembered);
    return std::unexpected("Could not fetch a valid release JSON from the remote");
  }
  // An equal version counts as no update, and so does an older one: with 1.2.0 running, a manifest
  // for 1.2.0 or 1.1.9 gives false.
  if (!(manifest->version > *current)) return Json{{"available", false}};

  auto target = updater::download_target(*manifest, platform_key);
  if (!target) return std::unexpected(target.error());

  auto pending = std::make_shared<PendingUpdate>();
  pending->manifest = *manifest;
  pending->target = std::move(*target);
  pending->proxy = o.proxy;
  // Stored only once the manifest and its platform entry have held up, so a failed check leaves no
  // handle behind.
  uint32_t rid = s.resources.add(std::shared_ptr<const PendingUpdate>(pending));

  Json release = {{"available", true},
                  {"rid", rid},
                  {"currentVersion", s.config.version},
                  {"version", manifest->version_text},
                  {"rawJson", manifest->raw}};
  // These two keys are left out, not set to null, when the manifest lacks them.
  if (manifest->pub_date) release["date"] = *manifest->pub_date;
  if (manifest->notes) release["body"] = *manifest->notes;
  return release;
}

// Where the download goes: beside the executable the update replaces.
std::expected<fs::path, std::string> download_dir(const Service& s) {
  // The hook's path wins; the running executable is looked up only when the hook is empty.
  fs::path exe = s.hooks.executable;
  if (exe.empty()) {
    auto running = platform::running_executable();
    if (!running) return std::unexpected(running.error());
    exe = *running;
  }
  return platform::download_folder(exe);
}

// Streams the update into a private file, reporting progress, then checks
// the signature over that file. On any failure the file is gone.
std::expected<std::shared_ptr<const VerifiedFile>, std::string> download(
    Service& s, const std::shared_ptr<const PendingUpdate>& update, const Channel& events,
    Options o) {
  // Replaces whatever proxy the download call itself carried.
  o.proxy = update->proxy;
  const uint64_t cap = s.hooks.max_download_bytes;
  auto dir = download_dir(s);
  if (!dir) return std::unexpected(dir.error());
  auto file = DownloadFile::create(*dir, s.config.product_name);
  if (!file) return std::unexpected(file.error());
  uint64_t written = 0;
  std::optional<std::string> refused;
  auto head = s.http->get(
      make_request(s, update->target.url, "application/octet-stream", o),
      [&](const platform::HttpResponseHead& h) {
        if (h.status < 200 || h.status > 299) return false;
        // An announced length over the cap is refused before the body is read. The reason goes
        // through `refused`, as this callback can only say yes or no; a missing length is let
        // through and the running count below decides.
        if (h.content_length && *h.content_length > cap) {
          refused = too_large(cap);
          return false;
        }
        events.send(
            {{"event", "Started"},
             {"data", {{"contentLength", h.content_length ? Json(*h.content_length) : Json()}}}});
        return true;
      },
      [&](std::string_view chunk) -> std::expected<void, std::string> {
        if (s.closing) return std::unexpected(std::string("the program is closing"));
        // `written` never exceeds the cap, so the subtraction can't wrap, whereas a sum could
        // overflow. With a cap of 100 and 90 written, a chunk of 10 fits and one of 11 is refused.
        if (chunk.size() > cap - written) return std::unexpected(too_large(cap));
        if (auto ok = (*file)->write(chunk); !ok) return ok;
        written += chunk.size();
        events.send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        return {};
      });
  if (!head) return std::unexpected(head.error());
  if (head->status < 200 || head->status > 299) {
    // Returning here, as on every other early exit, drops the only pointer to the file and so
    // deletes it.
    return std::unexpected("Download request failed with status: " + std::to_string(head->status));
  }
  if (refused) return std::unexpected(*refused);
  // Has to come before the read below: an error that shows only on closing must end the download
  // before "Finished" is sent.
  if (auto ok = (*file)->finish(); !ok) return std::unexpected(ok.error());
  events.send({{"event", "Finished"}});

  updater::MinisignHasher hasher;
  // Hashes what can be read back from the disk, piece by piece, so the whole update needn't fit in
  // memory.
  if (auto ok = (*file)->read([&](std::string_view piece) { hasher.update(piece); }); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = updater::verify_minisign_prehash(hasher.finish(), update->target.signature,
                                                 s.config.settings.update_pubkey);
      !ok) {
    return std::unexpected(ok.error());
  }
  return std::shared_ptr<const VerifiedFile>(new VerifiedFile{update, std::move(*file)});
}

// Hands the process over to the new version. Returns only on failure.
std::string install(Service& s, const VerifiedFile& verified) {
  // Tries the lock without waiting, so a second request fails at once. The closing flag is read
  // under the lock: the stop function sets it before taking the same lock, so an install that
  // starts later sees it.
  std::unique_lock lock(s.install_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return "an update is already being installed";
  if (s.closing) return "the program is closing";
  std::string content;
  // The whole update is in memory before the file is discarded below. If the hand-over then fails,
  // another install with the same bytesRid gets a read error, and the page has to download again.
  if (auto ok = verified.file->read([&](std::string_view piece) { content.append(piece); }); !ok) {
    return ok.error();
  }
  // A hand-over that succeeds never returns: nothing would remove the file.
  verified.file->discard();
  platform::UpdateHandOver update;
  update.content = content;
  update.product_name = s.config.product_name;
  update.version = verified.update->manifest.version_text;
  update.install_mode = s.config.install_mode;
  update.argv = s.hooks.argv;
  update.executable = s.hooks.executable;
  update.release_for_exit = s.hooks.release_for_exit;
  // Lets the hand-over ask, while it is running, whether the program has begun to close since the
  // test above.
  update.still_wanted = [&s] { return !s.closing; };
  return platform::hand_over_to_update(update);
}

// Each handler captures the shared Service. Bad arguments are answered straight from the handler;
// only valid calls are posted to the pool.
void register_all(CommandBridge& bridge, std::shared_ptr<Service> s) {
  bridge.add(kCheck, [s](const Json& args, const CallContext&, Reply reply) {
    auto o = decode_options(args, kCheck);
    if (!o) return reply(std::unexpected(o.error()));
    s->pool.post([s, o = std::move(*o), reply] { reply(check(*s, o)); });
  });

  // Both download commands share this; `then_install` decides whether the result is stored under a
  // new rid or installed directly.
  auto start_download = [s](const Json& args, const CallContext& ctx, const char* cmd,
                            bool then_install, Reply reply) {
    auto rid = decode_rid(args, "rid", cmd);
    if (!rid) return reply(std::unexpected(rid.error()));
    auto events = ctx.channel(args, "onEvent", cmd);
    if (!events) return reply(std::unexpected(events.error()));
    auto o = decode_options(args, cmd);
    if (!o) return reply(std::unexpected(o.error()));
    // Looked up before posting, so the job owns its update and closing the rid afterwards doesn't
    // disturb the download.
    auto update = lookup<PendingUpdate>(*s, *rid);
    if (!update) return reply(std::unexpected(update.error()));
    s->pool.post([s, update = *update, events = *events, o = std::move(*o), then_install, reply] {
      auto verified = download(*s, update, events, o);
      if (!verified) return reply(std::unexpected(verified.error()));
      // install() returns only when it fails, so its text is always an error. After a successful
      // hand-over no reply is sent.
      if (then_install) return reply(std::unexpected(install(*s, **verified)));
      reply(Json(s->resources.add(*verified)));
    });
  };
  bridge.add(kDownload, [start_download](const Json& args, const CallContext& ctx, Reply reply) {
    start_download(args, ctx, kDownload, false, std::move(reply));
  });
  bridge.add(kDownloadAndInstall,
             [start_download](const Json& args, const CallContext& ctx, Reply reply) {
               start_download(args, ctx, kDownloadAndInstall, true, std::move(reply));
             });

  bridge.add(kInstall, [s](const Json& args, const CallContext&, Reply reply) {
    auto update_rid = decode_rid(args, "updateRid", kInstall);
    if (!update_rid) return reply(std::unexpected(update_rid.error()));
    auto bytes_rid = decode_rid(args, "bytesRid", kInstall);
    if (!bytes_rid) return reply(std::unexpected(bytes_rid.error()));
    auto update = lookup<PendingUpdate>(*s, *update_rid);
    if (!update) return reply(std::unexpected(update.error()));
    auto bytes = lookup<VerifiedFile>(*s, *bytes_rid);
    if (!bytes) return reply(std::unexpected(bytes.error()));
    // Compares pointers, not versions: two checks that find the same release make two updates, and
    // a download from the first can't be installed with the second's rid.
    if ((*bytes)->update != *update) {
      return reply(std::unexpected("the downloaded bytes belong to another update"));
    }
    s->pool.post([s, bytes = *bytes, reply] { reply(std::unexpected(install(*s, *bytes))); });
  });

  bridge.add(kClose, [s](const Json& args, const CallContext&, Reply reply) {
    auto rid = decode_rid(args, "rid", kClose);
    if (!rid) return reply(std::unexpected(rid.error()));
    // Closing a download deletes its file once no job holds it. Closing a found update keeps its
    // downloads, but kInstall needs that rid too and will then fail.
    if (!s->resources.close(*rid)) return reply(std::unexpected(unknown_rid(*rid)));
    reply(Json());
  });
}

}  // namespace

UpdaterStop register_updater_service(CommandBridge& bridge, const AppConfig& config,
                                     WorkerPool& pool, UpdaterHooks hooks,
                                     std::shared_ptr<platform::HttpClient> http) {
  // The configuration is copied into the Service; later changes to the caller's object don't reach
  // it.
  auto s = std::shared_ptr<Service>(
      new Service{config, pool, std::move(hooks), std::move(http), {}, {}});
  register_all(bridge, s);
  return [s] {
    // The order matters: the flag stops new installs and further chunks, the cancel ends requests
    // in flight, and taking the lock waits for a running install. Only then are the handles
    // dropped.
    s->closing = true;
    s->http->cancel_all();
    // An install already writing finishes its file, then sees the flag.
    std::lock_guard wait(s->install_mutex);
    s->resources.clear();
  };
}

UpdaterStop register_updater_service(CommandBridge& bridge, const AppConfig& config,
                                     WorkerPool& pool, UpdaterHooks hooks) {
  platform::HttpClientOptions options;
  options.extra_ca_file = config.settings.ca_file;
  return register_updater_service(bridge, config, pool, std::move(hooks),
                                  platform::make_http_client(options));
}

}  // namespace kinora
