// Measures the updater's download throughput and signature check over
// HTTPS on loopback, through the same service operations the page calls.
//
//   bench_update --serve DIR [--runs N]
//       DIR holds server.pem, server.key, ca.pem, release.pub, artifact and
//       artifact.minisig; an HTTPS server on its own thread serves them.
//   bench_update [--runs N] [--artifact FILE]
//       uses KINORA_UPDATE_ENDPOINT, KINORA_UPDATE_PUBKEY and KINORA_CA_FILE
//       (e.g. the local service with a published release). With --artifact
//       the signature check is also timed on its own.
#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/services/updater_service.h"
#include "core/bridge/command_bridge.h"
#include "core/config/app_config.h"
#include "core/updater/manifest.h"
#include "core/updater/minisign.h"
#include "core/util/base64.h"
#include "core/util/worker_pool.h"
#include "support/https_server.h"

namespace {
namespace fs = std::filesystem;
using namespace kinora;
using Clock = std::chrono::steady_clock;

// Keeps the fraction, so a span of 1,500 microseconds reads as 1.5 and is not cut to 1.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Binary mode keeps signed bytes exactly as stored. A file that cannot be opened ends the process
// with status 2, so callers get no failure to check for.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    std::exit(2);
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string b64(std::string_view bytes) { return base64_encode(bytes); }

// Serves a manifest and one artifact from memory.
class Server {
 public:
  Server(const fs::path& dir, std::string artifact, const std::string& signature_b64)
      : https_(dir / "server.pem", dir / "server.key") {
    // When base() is not an HTTPS address, its text is printed as the reason and the run ends.
    if (!https_.base().starts_with("https://")) {
      std::fprintf(stderr, "test server: %s\n", https_.base().c_str());
      std::exit(2);
    }
    // The artifact's URL contains the server's own base address, so the manifest can be built only
    // after https_ has been constructed.
    std::string manifest =
        Json{{"version", "0.6.0"},
             {"pub_date", "2026-12-01T10:00:00Z"},
             {"platforms",
              {{"linux-x86_64",
                {{"url", https_.base() + "/artifact"}, {"signature", signature_b64}}}}}}
            .dump();
    https_.set("/pcapp/linux/x86_64/manifest.json", test::Route{200, manifest});
    https_.set("/artifact", test::Route{200, std::move(artifact), "application/octet-stream"});
  }

  // The doubled braces are literal placeholders for the updater to fill in. They must come out as
  // linux and x86_64, because the constructor sets no other manifest route.
  std::string endpoint() const {
    return https_.base() + "/pcapp/{{target}}/{{arch}}/manifest.json";
  }

 private:
  test::HttpsServer https_;
};

// Notes when the download's first and last events arrive.
class TimingSink : public PushSink {
 public:
  // Sorts events by name and ignores the channel id. Chunks of 1,000 and 500 bytes leave bytes at
  // 1,500 and pieces at 2.
  void push(uint64_t, Json payload) override {
    std::lock_guard lock(mutex_);
    const std::string event = payload.value("event", "");
    if (event == "Started") {
      started = Clock::now();
      declared = payload["data"]["contentLength"];
    } else if (event == "Progress") {
      bytes += payload["data"]["chunkLength"].get<uint64_t>();
      ++pieces;
    } else if (event == "Finished") {
      finished = Clock::now();
    }
  }
  // Clears just the counters. The two times and the declared length keep the previous run's values
  // until new events overwrite them, so read them after a finished download.
  void reset() {
    std::lock_guard lock(mutex_);
    bytes = pieces = 0;
  }
  // Public because main holds it while reading several fields that push() writes.
  std::mutex mutex_;
  Clock::time_point started, finished;
  Json declared;
  uint64_t bytes = 0, pieces = 0;
};

// Turns the callback-style dispatch into a blocking call. The callback borrows `done` from this
// stack frame, so the function must wait here for the reply; if none came, it would block for
// good.
CallResult call(const CommandBridge& bridge, std::string_view name, const Json& args) {
  std::promise<CallResult> done;
  bridge.dispatch(name, args, [&](CallResult r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

// Sorts its own copy, so the caller's run order stays. An even count gives the upper of the two
// middle values: {1, 2, 3, 4} yields v[2], which is 3. An empty list yields 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// Exits with 2 when the setup fails (arguments, files, libsodium, test server) and with 1 when the
// update check, a download or a verification does.
int main(int argc, char** argv) {
  std::optional<fs::path> serve, artifact_file;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A flag that comes last, without its value, fails the bounds test and falls through to the
    // usage text.
    if (a == "--serve" && i + 1 < argc) {
      serve = argv[++i];
    } else if (a == "--artifact" && i + 1 < argc) {
      artifact_file = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, so "--runs abc" still does one run.
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--serve DIR] [--artifact FILE] [--runs N]\n", argv[0]);
      return 2;
    }
  }
  // libsodium returns 1 when it was already initialised, so only a negative result is a failure.
  if (sodium_init() < 0) return 2;

  std::map<std::string, std::string> env;
  for (const char* name : {"KINORA_UPDATE_ENDPOINT", "KINORA_UPDATE_PUBKEY", "KINORA_CA_FILE"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  std::unique_ptr<Server> server;
  std::string artifact, signature_b64;
  if (serve) {
    // Replaces any --artifact path, whatever the order of the flags.
    artifact_file = *serve / "artifact";
    artifact = slurp(*artifact_file);
    signature_b64 = b64(slurp(*serve / "artifact.minisig"));
    // The artifact is passed as a copy, since the stand-alone check at the end needs the same
    // bytes again.
    server = std::make_unique<Server>(*serve, artifact, signature_b64);
    env["KINORA_UPDATE_ENDPOINT"] = server->endpoint();
    env["KINORA_UPDATE_PUBKEY"] = b64(slurp(*serve / "release.pub"));
    env["KINORA_CA_FILE"] = (*serve / "ca.pem").string();
  }
  // The configuration looks names up in this map and not in the process environment, which lets
  // --serve override the three variables. Any other name reads as unset, even if the environment
  // has it.
  AppConfig config = build_app_config([&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });

  auto sink = std::make_shared<TimingSink>();
  WorkerPool pool(2);
  CommandBridge bridge(PagePermissions::for_config(config), sink);
  register_updater_service(bridge, config, pool, UpdaterHooks{});

  std::printf("endpoint: %s\n", config.settings.update_endpoint.c_str());
  auto t0 = Clock::now();
  auto found = call(bridge, "plugin:updater|check", Json::object());
  auto t1 = Clock::now();
  if (!found) {
    std::fprintf(stderr, "check failed: %s\n", found.error().c_str());
    return 1;
  }
  // Having no newer version is a successful answer, not an error, but it leaves the benchmark
  // nothing to download.
  if (!(*found)["available"].get<bool>()) {
    std::fprintf(stderr, "the server offers no update newer than %s\n", config.version.c_str());
    return 1;
  }
  std::printf("check: %.1f ms (offers %s)\n", ms(t1 - t0),
              (*found)["version"].get<std::string>().c_str());

  std::vector<double> throughput, verification, first_byte;
  for (int run = 1; run <= runs; ++run) {
    sink->reset();
    auto start = Clock::now();
    // Each run downloads again with the resource id from the single check above.
    auto r = call(bridge, "plugin:updater|download",
                  {{"rid", (*found)["rid"]}, {"onEvent", {{"__channel", 1}}}});
    auto end = Clock::now();
    if (!r) {
      std::fprintf(stderr, "download failed: %s\n", r.error().c_str());
      return 1;
    }
    // Closes the resource this download returned, so they do not pile up over the runs. `end` is
    // already taken, so the time spent here is not counted.
    call(bridge, "plugin:resources|close", {{"rid", *r}});
    // Held to the end of the iteration, so it is free again when the next reset() locks it.
    std::lock_guard lock(sink->mutex_);
    double transfer = ms(sink->finished - sink->started);
    // Uses decimal megabytes: 50,000,000 bytes in 400 ms is 50 / 0.4 = 125 MB/s.
    double mb_per_s = static_cast<double>(sink->bytes) / 1e6 / (transfer / 1000);
    // Counts everything between the Finished event and the reply, so the reply's own delivery is
    // included.
    double verify = ms(end - sink->finished);
    std::printf(
        "download %d: %llu bytes in %llu pieces (declared %s); first byte %.1f ms, transfer "
        "%.1f ms = %.1f MB/s, signature check %.1f ms, total %.1f ms\n",
        run, static_cast<unsigned long long>(sink->bytes),
        static_cast<unsigned long long>(sink->pieces), sink->declared.dump().c_str(),
        ms(sink->started - start), transfer, mb_per_s, verify, ms(end - start));
    throughput.push_back(mb_per_s);
    verification.push_back(verify);
    // Measured at the Started event, not at the first Progress event.
    first_byte.push_back(ms(sink->started - start));
  }
  std::printf(
      "median over %d runs: %.1f MB/s download, %.1f ms signature check (after the last "
      "byte), %.1f ms to the first byte\n",
      runs, median(throughput), median(verification), median(first_byte));

  // The check alone, on the same bytes, without the service around it.
  if (artifact_file) {
    // With --serve both values are already in memory. Otherwise they come from the --artifact file
    // and the .minisig file beside it.
    if (artifact.empty()) artifact = slurp(*artifact_file);
    if (signature_b64.empty()) {
      auto sig = slurp(artifact_file->string() + ".minisig");
      signature_b64 = b64(sig);
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      // Reading and encoding are done before the clock starts, so the time covers verification
      // alone.
      auto s = Clock::now();
      auto ok = updater::verify_minisign(artifact, signature_b64, config.settings.update_pubkey);
      times.push_back(ms(Clock::now() - s));
      if (!ok) {
        std::fprintf(stderr, "verification failed: %s\n", ok.error().c_str());
        return 1;
      }
    }
    std::printf(
        "minisign check alone (BLAKE2b-512 + 2x Ed25519) of %.1f MB: median %.1f ms = "
        "%.0f MB/s\n",
        static_cast<double>(artifact.size()) / 1e6, median(times),
        static_cast<double>(artifact.size()) / 1e6 / (median(times) / 1000));
  }
  return 0;
}
