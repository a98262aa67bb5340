/*
 * Runs blocking GET requests through libsoup on the calling thread. Each request has its own main
 * context, session and cancellable, plus a timer thread if it has a time limit; requests share the
 * one-time TLS setup, the set of live cancellables and the stop flag. send() checks the address,
 * follows redirects itself, reports the head and then streams the body to the caller. Timeouts and
 * cancel_all both act by cancelling the request's GCancellable, so a failed call consults the stop
 * flag first and the timer second to choose its error text.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/net/http_error_text.h"
#include "platform/http_client.h"
#include "platform/linux/glib_handles.h"
#include "platform/linux/system_trust.h"

// A TLS database that accepts a chain when either the system's trust store
// or the extra CA file accepts it. Global namespace: GObject type macros.
typedef struct {
  // Must stay the first member: GObject casts between this struct and GTlsDatabase by address.
  GTlsDatabase parent_instance;
  // Both references belong to this object: set_up hands them over and finalize drops them.
  GTlsDatabase* system;
  GTlsDatabase* extra;
} KinoraEitherTlsDatabase;

typedef struct {
  GTlsDatabaseClass parent_class;
} KinoraEitherTlsDatabaseClass;

G_DEFINE_TYPE(KinoraEitherTlsDatabase, kinora_either_tls_database, G_TYPE_TLS_DATABASE)

static GTlsCertificateFlags kinora_either_verify_chain(GTlsDatabase* db, GTlsCertificate* chain,
                                                       const gchar* purpose,
                                                       GSocketConnectable* identity,
                                                       GTlsInteraction* interaction,
                                                       GTlsDatabaseVerifyFlags flags,
                                                       GCancellable* cancellable, GError** error) {
  using kinora::platform::GErrorPtr, kinora::platform::out;
  auto* self = reinterpret_cast<KinoraEitherTlsDatabase*>(db);
  GErrorPtr first_error;
  GTlsCertificateFlags first = g_tls_database_verify_chain(
      self->system, chain, purpose, identity, interaction, flags, cancellable, out(first_error));
  // Acceptance takes zero flags and no error; anything else goes on to the extra CA file.
  if (first == 0 && !first_error) return first;
  GErrorPtr second_error;
  GTlsCertificateFlags second = g_tls_database_verify_chain(
      self->extra, chain, purpose, identity, interaction, flags, cancellable, out(second_error));
  if (second == 0 && !second_error) return second;
  // When both refuse, the caller gets the system store's flags and error, and the second error is
  // dropped. g_propagate_error takes ownership, hence release().
  if (first_error) g_propagate_error(error, first_error.release());
  return first;
}

static void kinora_either_tls_database_finalize(GObject* object) {
  auto* self = reinterpret_cast<KinoraEitherTlsDatabase*>(object);
  g_clear_object(&self->system);
  g_clear_object(&self->extra);
  // The parent's finalize runs last because it ends the life of the instance itself.
  G_OBJECT_CLASS(kinora_either_tls_database_parent_class)->finalize(object);
}

static void kinora_either_tls_database_class_init(KinoraEitherTlsDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = kinora_either_tls_database_finalize;
  G_TLS_DATABASE_CLASS(klass)->verify_chain = kinora_either_verify_chain;
}

// GObject zero-fills new instances, so both pointers are null until set_up assigns them.
static void kinora_either_tls_database_init(KinoraEitherTlsDatabase*) {}

namespace kinora::platform {
namespace {

std::string message_of(const GErrorPtr& error) {
  return error && error->message ? error->message : "unknown error";
}

// Cancels the request when its time is up.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::optional<std::chrono::milliseconds> timeout) {
    // Without a limit no thread is started and expired() stays false.
    if (!timeout) return;
    thread_ = std::thread([this, cancellable, limit = *timeout] {
      std::unique_lock lock(mutex_);
      // wait_for returns the predicate's value, so false means the limit passed with done_ still
      // unset. expired_ is set before the cancel, so a call that fails because of it finds
      // expired() true.
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock so the timer thread cannot miss it between testing the predicate and
      // going to sleep. A request that finishes early then ends the wait at once, and the join
      // does not last until the limit.
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;
};

// Makes GLib sources created on this thread attach to a context of our own,
// never to the window's default context.
class ThreadContext {
 public:
  ThreadContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_.get());
  }
  // Must run on the thread that made the object, since GLib keeps the stack of default contexts
  // per thread.
  ~ThreadContext() { g_main_context_pop_thread_default(context_.get()); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

 private:
  GMainContextPtr context_;
};

// As many as the session would follow on its own.
constexpr int kMaxRedirects = 20;

// The address a redirect response sends the request on to, resolved against
// `from`; null for any other response (one without a usable Location
// included, which then stands as the answer).
GUriPtr redirect_target(SoupMessage* message, GUri* from) {
  switch (soup_message_get_status(message)) {
    case SOUP_STATUS_MOVED_PERMANENTLY:
    case SOUP_STATUS_FOUND:
    case SOUP_STATUS_SEE_OTHER:
    case SOUP_STATUS_TEMPORARY_REDIRECT:
    case SOUP_STATUS_PERMANENT_REDIRECT:
      break;
    // Other statuses, 304 among them, are answers for the caller.
    default:
      return nullptr;
  }
  const char* location =
      soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
  if (!location) return nullptr;
  return GUriPtr(
      g_uri_parse_relative(from, location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
}

// mutex_ guards live_ and stopped_. database_ and setup_error_ are written once inside call_once
// and only read afterwards, so they need no lock.
class SoupHttpClient final : public HttpClient {
 public:
  explicit SoupHttpClient(const HttpClientOptions& options)
      : extra_ca_file_(options.extra_ca_file) {}

  std::expected<HttpResponseHead, std::string> get(const HttpRequest& request,
                                                   const HeadHandler& on_head,
                                                   const ChunkHandler& on_chunk) override {
    auto result = send(request, on_head, on_chunk);
    // A TLS connection parses the system's whole trust store (about 4 MB of
    // heap on this thread's arena) and frees it again; without a trim the
    // freed pages stay with the process for its lifetime.
    malloc_trim(0);
    return result;
  }

  void cancel_all() override {
    std::lock_guard lock(mutex_);
    // Never reset, so requests that register later are cancelled by InFlight. Holding the mutex
    // keeps the pointers in live_ valid, because a request takes its own out before releasing it.
    stopped_ = true;
    for (GCancellable* c : live_) g_cancellable_cancel(c);
  }

 private:
  // TLS is set up at the first request, not at start-up: loading the TLS
  // backend and its libraries would otherwise delay the window.
  void set_up() {
    use_transient_system_trust();
    // database_ stays null here, which leaves the session with its default trust store.
    if (extra_ca_file_.empty()) return;
    GErrorPtr error;
    auto extra = GObjectPtr<GTlsDatabase>::adopt(
        g_tls_file_database_new(extra_ca_file_.c_str(), out(error)));
    if (!extra) {
      // Kept instead of returned: set-up is not run again, so send() gives this text to each
      // request.
      setup_error_ = http_text::ca_file_unusable(extra_ca_file_, message_of(error));
      return;
    }
    auto system = GObjectPtr<GTlsDatabase>::adopt(
        g_tls_backend_get_default_database(g_tls_backend_get_default()));
    if (!system) {
      setup_error_ = "the system has no TLS certificate store";
      return;
    }
    auto* db = static_cast<KinoraEitherTlsDatabase*>(
        g_object_new(kinora_either_tls_database_get_type(), nullptr));
    // The fields take over both references; without release() they would be unref'd twice.
    db->system = system.release();
    db->extra = extra.release();
    database_ = GObjectPtr<GTlsDatabase>::adopt(G_TLS_DATABASE(db));
  }

  std::expected<HttpResponseHead, std::string> send(const HttpRequest& request,
                                                    const HeadHandler& on_head,
                                                    const ChunkHandler& on_chunk) {
    // Threads that arrive while the first set-up is running wait here until it has finished.
    std::call_once(set_up_once_, [this] { set_up(); });
    if (!setup_error_.empty()) return std::unexpected(setup_error_);
    GErrorPtr error;
    GUriPtr uri(
        g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), out(error)));
    if (!uri) return std::unexpected(http_text::send_failed(request.url, message_of(error)));
    std::string scheme = g_uri_get_scheme(uri.get());
    // GLib gives the scheme in lower case whatever the address used, so plain comparison is
    // enough.
    if ((scheme != "https" && scheme != "http") || (request.https_only && scheme != "https")) {
      return std::unexpected(
          http_text::send_failed(request.url, http_text::unsupported_scheme(scheme)));
    }
    // Declared before the session so that it is pushed first and popped only after the session is
    // gone.
    ThreadContext thread_context;
    auto session = GObjectPtr<SoupSession>::adopt(soup_session_new());
    // The property takes its own reference, so database_ remains for later requests.
    if (database_) g_object_set(session.get(), "tls-database", database_.get(), nullptr);
    if (request.proxy) {
      if (!g_uri_is_valid(request.proxy->c_str(), G_URI_FLAGS_NONE, out(error))) {
        return std::unexpected(http_text::invalid_proxy(*request.proxy, message_of(error)));
      }
      auto resolver = GObjectPtr<GProxyResolver>::adopt(
          g_simple_proxy_resolver_new(request.proxy->c_str(), nullptr));
      soup_session_set_proxy_resolver(session.get(), resolver.get());
    }

    auto cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    // The order of these three matters, as they are destroyed in reverse: in_flight leaves live_,
    // the timer thread is joined, and only then is the cancellable released. The time limit starts
    // here and covers redirects and the body.
    Deadline deadline(cancellable.get(), request.timeout);
    InFlight in_flight(*this, cancellable.get());
    // Call only after expired() has returned true, which implies that request.timeout is set.
    auto timed_out = [&] { return http_text::timed_out(request.url, *request.timeout); };

    // Redirects are followed here rather than by the session, so that each
    // new address is seen before anything is sent to it.
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GInputStream> body;
    for (int redirects = 0;; ++redirects) {
      if (in_flight.cancelled()) return std::unexpected(http_text::cancelled(request.url));
      message = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri("GET", uri.get()));
      soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
      SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
      // Each hop uses a new message, so the headers are set again. A name listed twice keeps its
      // last value.
      for (const auto& [name, value] : request.headers) {
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
      }
      // out() stores into `error` when this statement ends, so it can be read from the next one
      // on.
      body = GObjectPtr<GInputStream>::adopt(
          soup_session_send(session.get(), message.get(), cancellable.get(), out(error)));
      if (!body.get()) {
        // A shutdown and a timeout both surface as a cancelled call, so the flags tell them apart;
        // shutdown wins if both happened.
        if (in_flight.cancelled()) return std::unexpected(http_text::cancelled(request.url));
        if (deadline.expired()) return std::unexpected(timed_out());
        return std::unexpected(http_text::send_failed(request.url, message_of(error)));
      }
      GUriPtr next = redirect_target(message.get(), uri.get());
      if (!next) break;
      g_input_stream_close(body.get(), nullptr, nullptr);
      uri = std::move(next);
      std::string to = GCharPtr(g_uri_to_string(uri.get())).get();
      std::string next_scheme = g_uri_get_scheme(uri.get());
      // The loop sends to `uri` only on its next pass, so a refused address is never contacted.
      if ((request.https_only && next_scheme != "https") ||
          (next_scheme != "https" && next_scheme != "http")) {
        return std::unexpected(http_text::refused_redirect(request.url, to));
      }
      // `redirects` counts the hops already followed. The twentieth redirect arrives with
      // redirects at 19, and 19 + 1 >= 20 ends the request, so at most 19 are followed.
      if (redirects + 1 >= kMaxRedirects) {
        return std::unexpected(http_text::too_many_redirects(request.url));
      }
    }
    uri.reset();

    HttpResponseHead head;
    head.status = static_cast<int>(soup_message_get_status(message.get()));
    SoupMessageHeaders* response = soup_message_get_response_headers(message.get());
    // For other encodings, such as chunked, content_length stays empty.
    if (soup_message_headers_get_encoding(response) == SOUP_ENCODING_CONTENT_LENGTH) {
      head.content_length =
          static_cast<uint64_t>(soup_message_headers_get_content_length(response));
    }

    std::expected<HttpResponseHead, std::string> result = head;
    // If the handler declines the body, the head alone is still returned as a success.
    if (on_head(head)) {
      // Reused for each read, so the view given to on_chunk is valid only during that call.
      std::string buffer(64 * 1024, '\0');
      for (;;) {
        gssize n = g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancellable.get(),
                                       out(error));
        if (n < 0) {
          if (in_flight.cancelled()) {
            result = std::unexpected(http_text::cancelled(request.url));
          } else if (deadline.expired()) {
            result = std::unexpected(timed_out());
          } else {
            result = std::unexpected(http_text::read_failed(request.url, message_of(error)));
          }
          break;
        }
        if (n == 0) break;
        // The handler's own error text becomes the result unchanged.
        if (auto ok = on_chunk(std::string_view(buffer.data(), static_cast<size_t>(n))); !ok) {
          result = std::unexpected(ok.error());
          break;
        }
      }
    }
    // Closing without reading the rest just drops the connection.
    g_input_stream_close(body.get(), nullptr, nullptr);
    return result;
  }

  // Registers a request's cancellable for cancel_all while it runs.
  class InFlight {
   public:
    InFlight(SoupHttpClient& client, GCancellable* cancellable)
        : client_(client), cancellable_(cancellable) {
      // Registering and testing stopped_ under one lock leaves no gap: cancel_all either finds
      // this cancellable in live_ or has already set stopped_, and then it is cancelled here.
      std::lock_guard lock(client_.mutex_);
      client_.live_.insert(cancellable_);
      if (client_.stopped_) g_cancellable_cancel(cancellable_);
    }
    ~InFlight() {
      std::lock_guard lock(client_.mutex_);
      client_.live_.erase(cancellable_);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    bool cancelled() {
      std::lock_guard lock(client_.mutex_);
      // Reads the client's flag and not the cancellable, which the deadline cancels too; a timeout
      // would otherwise pass for a shutdown.
      return client_.stopped_;
    }

   private:
    SoupHttpClient& client_;
    GCancellable* cancellable_;
  };

  std::string extra_ca_file_;
  std::once_flag set_up_once_;
  std::string setup_error_;
  GObjectPtr<GTlsDatabase> database_;
  std::mutex mutex_;
  std::set<GCancellable*> live_;
  bool stopped_ = false;
};

}  // namespace

std::filesystem::path download_folder(const std::filesystem::path& executable) {
  return executable.parent_path();
}

std::expected<std::FILE*, std::string> create_private_file(const std::filesystem::path& path) {
  // O_CREAT with O_EXCL checks for an existing name and creates the file in one step.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    // Saved first, because close and unlink may change errno.
    std::string why = std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(path.string() + ": " + why);
  }
  return file;
}

std::shared_ptr<HttpClient> make_http_client(const HttpClientOptions& options) {
  return std::make_shared<SoupHttpClient>(options);
}

}  // namespace kinora::platform
