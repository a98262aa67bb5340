/*
 * Runs a libsoup server inside a GLib main loop on a background thread, so a test can make
 * blocking requests from its own thread. The constructor returns once the server listens or has
 * failed, and `base()` then gives the root to build URLs from. Tests set answers by path at any
 * time; the handler, on the server thread, records each request, looks up its path and builds the
 * reply. A mutex guards the routes, locations and recorded requests that both sides touch.
 * Destruction stops the loop and joins the thread.
 */
#pragma once

// A loopback HTTPS server on its own thread, answering set routes; the
// updater tests and the download benchmark share it.
#include <libsoup/soup.h>

#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kinora::test {

// What one path of the test server answers.
struct Route {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool chunked = false;  // no Content-Length, the body in two pieces
  bool stall = false;    // never answer
};

class HttpsServer {
 public:
  // Without a certificate the server speaks plain HTTP.
  HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    // The thread borrows `ready`, `cert` and `key` from this call, so it must not use them once
    // `set_value` has let the constructor return. On failure the promise carries the error text in
    // place of the URL.
    std::promise<std::string> ready;
    thread_ = std::thread([&] {
      // Makes libsoup attach its sources to this context, and makes this thread the context's
      // owner, which the destructor relies on.
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      const bool tls_wanted = !cert.empty();
      if (tls_wanted) {
        GTlsCertificate* tls = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
        if (!tls) {
          ready.set_value(std::string("certificate: ") + error->message);
          g_error_free(error);
          g_main_context_pop_thread_default(context_);
          return;
        }
        server_ = soup_server_new("tls-certificate", tls, nullptr);
        g_object_unref(tls);
      } else {
        server_ = soup_server_new(nullptr, nullptr);
      }
      soup_server_add_handler(server_, nullptr, &HttpsServer::handle, this, nullptr);
      auto listen_options =
          tls_wanted ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
      // Port 0 lets the system pick a free port, so servers running side by side don't collide.
      if (!soup_server_listen_local(server_, 0, listen_options, &error)) {
        ready.set_value(std::string("listen: ") + error->message);
        g_error_free(error);
      } else {
        GSList* uris = soup_server_get_uris(server_);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        ready.set_value(text);
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        g_main_loop_run(loop_);
      }
      for (SoupServerMessage* m : stalled_) g_object_unref(m);
      g_object_unref(server_);
      g_main_context_pop_thread_default(context_);
    });
    base_ = ready.get_future().get();
    if (base_.ends_with('/')) base_.pop_back();
  }

  ~HttpsServer() {
    // The server thread owns the context, so the quit is queued and runs inside the loop, even
    // when the loop has yet to start. A direct quit could come before `g_main_loop_run` and be
    // lost, and the join would then never end.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  const std::string& base() const { return base_; }  // "https://127.0.0.1:port"

  void set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    // A path that used to redirect must not keep its old Location header.
    locations_.erase(path);
    routes_[path] = std::move(route);
  }

  // Answers `path` with `status` and a Location header of `location`.
  void redirect(const std::string& path, unsigned status, const std::string& location) {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{status, "", "text/plain", false, false};
    locations_[path] = location;
  }

  struct Seen {
    std::string path;
    // Names compare case-sensitively, and a repeated header keeps only the last value.
    std::map<std::string, std::string> headers;
  };
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<HttpsServer*>(data);
    Seen seen{path, {}};
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) seen.headers[name] = value;
    // Copied under the lock, so the reply is built without it and a test may replace the route
    // meanwhile.
    Route route;
    std::string location;
    bool known;
    {
      std::lock_guard lock(self->mutex_);
      // Recorded before the lookup, so unknown and stalled paths show up in `requests()` too.
      self->seen_.push_back(seen);
      auto r = self->routes_.find(path);
      known = r != self->routes_.end();
      if (known) route = r->second;
      if (auto l = self->locations_.find(path); known && l != self->locations_.end()) {
        location = l->second;
      }
    }
    if (!known) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    if (route.stall) {
      // The extra reference keeps the paused message alive until the server thread winds down.
      self->stalled_.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
      soup_server_message_pause(msg);
      return;
    }
    soup_server_message_set_status(msg, route.status, nullptr);
    if (!location.empty()) {
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location",
                                   location.c_str());
    }
    if (route.chunked) {
      SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
      soup_message_headers_set_content_type(headers, route.content_type.c_str(), nullptr);
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      // A 5-byte body goes out as 2 bytes, then 3.
      size_t half = route.body.size() / 2;
      soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data(), half);
      soup_message_body_append(body, SOUP_MEMORY_COPY, route.body.data() + half,
                               route.body.size() - half);
      soup_message_body_complete(body);
    } else if (!route.body.empty()) {
      soup_server_message_set_response(msg, route.content_type.c_str(), SOUP_MEMORY_COPY,
                                       route.body.data(), route.body.size());
    }
  }

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  SoupServer* server_ = nullptr;
  // Touched only on the server thread, so it needs no lock.
  std::vector<SoupServerMessage*> stalled_;
  std::thread thread_;
  std::string base_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::string> locations_;
  std::vector<Seen> seen_;
};

}  // namespace kinora::test
